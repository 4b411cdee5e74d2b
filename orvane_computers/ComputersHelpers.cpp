// The pure helpers of the manager, shared with exec: environments, users, log files, sizes.

#include <fcntl.h>
#include <sys/sysinfo.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "orvane_computers/Computers.h"
#include "orvane_computers/ComputersDetail.h"
#include "orvane_computers/HelperError.h"
#include "runtime/Error.h"

namespace {

// The key of KEY=VALUE: its first non-empty run of characters other than "=".
std::string environmentKey(const std::string& entry) {
  size_t start = entry.find_first_not_of('=');
  if (start == std::string::npos) {
    return "";
  }
  size_t end = entry.find('=', start);
  return entry.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::vector<std::string> nonEmptyPieces(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    if (end > start) {
      pieces.emplace_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  return pieces;
}

// Decimal unsigned 32-bit: digits with an optional "+"; "-" only before zeros.
std::optional<uint32_t> unsigned32(const std::string& text) {
  size_t at = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    at = 1;
  }
  if (at == text.size()) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    if (value > std::numeric_limits<uint32_t>::max()) {
      return std::nullopt;
    }
  }
  if (negative && value != 0) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

std::vector<std::string> Computers::mergeEnvironment(
    const std::vector<std::vector<std::string>>& lists) {
  std::vector<std::string> merged;
  std::map<std::string, size_t> positions;
  for (const auto& list : lists) {
    for (const std::string& entry : list) {
      auto [position, inserted] = positions.try_emplace(environmentKey(entry), merged.size());
      if (inserted) {
        merged.push_back(entry);
      } else {
        merged[position->second] = entry;
      }
    }
  }
  return merged;
}

runtime::ProcessUser Computers::parseUser(std::string_view text) {
  runtime::ProcessUser user;
  std::vector<std::string> pieces = nonEmptyPieces(text, ':');
  std::optional<uint32_t> uid = pieces.empty() ? std::nullopt : unsigned32(pieces[0]);
  if (!uid) {
    user.username = std::string(text);
    return user;
  }
  user.uid = *uid;
  std::optional<uint32_t> gid = pieces.size() > 1 ? unsigned32(pieces[1]) : std::nullopt;
  user.gid = gid.value_or(*uid);
  return user;
}

std::shared_ptr<FileWriter> Computers::openAppending(const std::filesystem::path& file) {
  // Output of a computer can hold anything its programs print: readable by the owner only.
  int handle = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (handle < 0) {
    throw runtime::systemError("open log file \"" + file.string() + "\"");
  }
  return std::make_shared<FileWriter>(handle);
}

namespace computers_detail {

std::string errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    return "unknown error";
  }
}

void createFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    throw runtime::Error("create folder \"" + folder.string() + "\": " + error.message());
  }
}

void checkResources(int64_t cpus, uint64_t memoryBytes) {
  // More than 255 processors needs an interrupt remapping the microVM machine does not offer.
  constexpr int64_t maxCpus = 255;
  if (cpus < 1) {
    throw HelperError(400, "cannot start with " + std::to_string(cpus) +
                               " processors: a computer needs at least 1");
  }
  if (cpus > maxCpus) {
    throw HelperError(400, "cannot start with " + std::to_string(cpus) + " processors: at most " +
                               std::to_string(maxCpus) + " are supported");
  }
  if (memoryBytes > std::numeric_limits<uint64_t>::max() - runtime::guestMemoryOverhead) {
    throw HelperError(400, "cannot start with " + std::to_string(memoryBytes) +
                               " bytes of memory: with the virtual machine's overhead it exceeds "
                               "the largest size");
  }
  // The VM's memory must be one mapping on the host; a larger one is refused by the host.
  struct sysinfo host {};
  if (::sysinfo(&host) == 0) {
    unsigned __int128 available =
        (static_cast<unsigned __int128>(host.totalram) + host.totalswap) * host.mem_unit;
    if (static_cast<unsigned __int128>(memoryBytes) + runtime::guestMemoryOverhead > available) {
      throw HelperError(400, "cannot start with " + std::to_string(memoryBytes) +
                                 " bytes of memory: with the virtual machine's overhead it exceeds "
                                 "the host's " +
                                 std::to_string(static_cast<uint64_t>(available)) +
                                 " bytes of memory and swap");
    }
  }
}

}  // namespace computers_detail
