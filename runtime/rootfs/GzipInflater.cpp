/*
 * Inflates a gzip file on demand: read() runs igzip over a fixed input buffer, which refill() tops
 * up from the descriptor. The igzip state carries the position from one call to the next: next_in
 * and avail_in mark input not yet used, and block_state tells when a member has ended. At that
 * point startsAnotherMember() decides between a reset for the next member and the end of the
 * output.
 */
#include "runtime/rootfs/GzipInflater.h"

#include <isa-l/igzip_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

namespace runtime::rootfs {
namespace {

// Small enough that the bytes read are still in the processor's cache when inflated.
constexpr size_t inputBytes = 256u << 10;

// Worded as libarchive words gzip failures, so that a damaged layer reads the same whichever
// library inflated it.
std::string inflateFailure(int status) {
  if (status == ISAL_INCORRECT_CHECKSUM)
    return "gzip decompression failed: checksum mismatch";
  return "gzip decompression failed";
}

ssize_t readSome(int fd, void* buffer, size_t size) {
  ssize_t got;
  do {
    got = ::read(fd, buffer, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

struct GzipInflater::State {
  inflate_state inflate;
};

GzipInflater::GzipInflater(int fd)
    : fd_(fd),
      state_(std::make_unique<State>()),
      inputBuffer_(inputBytes),
      input_(reinterpret_cast<unsigned char*>(inputBuffer_.data())) {
  isal_inflate_init(&state_->inflate);
  state_->inflate.crc_flag = ISAL_GZIP;
}

GzipInflater::~GzipInflater() = default;

bool GzipInflater::isGzip(int fd) {
  unsigned char magic[2] = {};
  ssize_t got;
  do {
    got = ::pread(fd, magic, sizeof magic, 0);
  } while (got < 0 && errno == EINTR);
  return got == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

// Moves the unused bytes to the front and reads behind them, so a header split across reads
// becomes contiguous: with 10 bytes kept, up to 262134 more land at input_ + 10. True does not
// promise new bytes, since the buffer may be full or the file at its end.
bool GzipInflater::refill(std::string& error) {
  inflate_state& state = state_->inflate;
  size_t kept = state.avail_in;
  if (kept > 0 && state.next_in != input_)
    std::memmove(input_, state.next_in, kept);
  state.next_in = input_;
  if (kept == inputBytes)
    return true;
  ssize_t got = readSome(fd_, input_ + kept, inputBytes - kept);
  if (got < 0) {
    error = "read: " + std::system_category().message(errno);
    return false;
  }
  if (got == 0)
    inputEnded_ = true;
  state.avail_in = static_cast<uint32_t>(kept + static_cast<size_t>(got));
  return true;
}

bool GzipInflater::startsAnotherMember() {
  inflate_state& state = state_->inflate;
  std::string ignored;
  // Loops because a read may bring a single byte, while the magic takes two.
  while (state.avail_in < 2 && !inputEnded_) {
    if (!refill(ignored))
      return false;
  }
  return state.avail_in >= 2 && state.next_in[0] == 0x1f && state.next_in[1] == 0x8b;
}

long GzipInflater::read(char* out, size_t capacity, std::string& error) {
  inflate_state& state = state_->inflate;
  auto* start = reinterpret_cast<uint8_t*>(out);
  size_t filled = 0;
  while (filled < capacity && !finished_) {
    // Tested before inflating, so a member that ends just as `out` fills is dealt with by the next
    // call.
    if (state.block_state == ISAL_BLOCK_FINISH) {
      if (!startsAnotherMember()) {
        finished_ = true;
        break;
      }
      isal_inflate_reset(&state);
      state.crc_flag = ISAL_GZIP;
    }
    // Once the file has ended, igzip still runs without input, to hand out what it holds inside.
    if (state.avail_in == 0 && !inputEnded_ && !refill(error))
      return -1;
    state.next_out = start + filled;
    // avail_out has 32 bits; a larger capacity takes several rounds.
    state.avail_out = static_cast<uint32_t>(
        std::min<size_t>(capacity - filled, std::numeric_limits<uint32_t>::max()));
    uint32_t availableBefore = state.avail_in;
    int status = isal_inflate(&state);
    if (status < 0) {
      error = inflateFailure(status);
      return -1;
    }
    size_t produced = static_cast<size_t>(state.next_out - start) - filled;
    filled += produced;
    bool progressed = produced > 0 || state.avail_in != availableBefore;
    if (!progressed && state.block_state != ISAL_BLOCK_FINISH) {
      // igzip wants more bytes than it holds: a header or block split across reads.
      if (inputEnded_) {
        error = "truncated gzip input";
        return -1;
      }
      // A full buffer leaves refill() nothing to add, so without this check the loop would never
      // end.
      if (state.avail_in == inputBytes) {
        error = inflateFailure(ISAL_INVALID_BLOCK);
        return -1;
      }
      if (!refill(error))
        return -1;
    }
  }
  return static_cast<long>(filled);
}

}  // namespace runtime::rootfs
