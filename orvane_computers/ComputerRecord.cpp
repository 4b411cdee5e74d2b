/*
 * Converts computer records, their states and download progress to and from JSON, finds a record
 * by a reference, and keeps a set of records in one registry file. Saving encodes the records as
 * one array in creation order, writes it to a temporary file and renames that over the registry.
 * Reading turns the array back into a map keyed by identifier. The decoders fill a local value and
 * assign it last, so a missing or mistyped member that throws leaves the caller's object
 * unchanged.
 */
#include "orvane_computers/ComputerRecord.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "orvane_computers/JsonFields.h"
#include "orvane_computers/ServiceError.h"
#include "runtime/Error.h"
#include "runtime/FileSystem.h"
#include "text/IsoDate.h"
#include "text/JsonText.h"
#include "text/UnicodeText.h"

namespace computers {

using nlohmann::json;

void to_json(json& out, const ComputerRecord& record) {
  out = json{{"id", record.id},         {"name", record.name},
             {"image", record.image},   {"imageId", record.imageId},
             {"labels", record.labels}, {"env", record.env},
             {"user", record.user},     {"workingDir", record.workingDir},
             {"binds", record.binds},   {"created", text::isoDateText(record.created)}};
  // An unset optional gets no key at all, rather than a null.
  if (record.cmd)
    out["cmd"] = *record.cmd;
  if (record.memoryBytes)
    out["memoryBytes"] = *record.memoryBytes;
  if (record.cpus)
    out["cpus"] = *record.cpus;
  if (record.meta)
    out["meta"] = *record.meta;
}

void from_json(const json& in, ComputerRecord& record) {
  using namespace jsonfields;
  ComputerRecord decoded;
  decoded.id = required<std::string>(in, "id");
  decoded.name = required<std::string>(in, "name");
  decoded.image = required<std::string>(in, "image");
  decoded.imageId = required<std::string>(in, "imageId");
  decoded.labels = required<std::map<std::string, std::string>>(in, "labels");
  decoded.env = required<std::vector<std::string>>(in, "env");
  decoded.user = required<std::string>(in, "user");
  decoded.workingDir = required<std::string>(in, "workingDir");
  decoded.cmd = optional<std::vector<std::string>>(in, "cmd");
  decoded.binds = required<std::vector<std::string>>(in, "binds");
  decoded.memoryBytes = optional<uint64_t>(in, "memoryBytes");
  decoded.cpus = optional<int64_t>(in, "cpus");
  decoded.meta = optional<std::string>(in, "meta");
  decoded.created = text::parseIsoDate(required<std::string>(in, "created"));
  record = std::move(decoded);
}

void to_json(json& out, const ComputerState& state) {
  out = json::object();
  out["record"] = state.record;
  out["running"] = state.running;
  if (state.ip)
    out["ip"] = *state.ip;
}

void from_json(const json& in, ComputerState& state) {
  const json* record = jsonfields::find(in, "record");
  if (!record)
    throw std::invalid_argument("member \"record\" is missing");
  ComputerState decoded;
  from_json(*record, decoded.record);
  decoded.running = jsonfields::required<bool>(in, "running");
  decoded.ip = jsonfields::optional<std::string>(in, "ip");
  state = std::move(decoded);
}

void to_json(json& out, const DownloadProgress& progress) {
  out = json::object();
  out["bytes"] = progress.bytes;
  out["totalBytes"] = progress.totalBytes;
  out["done"] = progress.done;
  if (progress.failed)
    out["failed"] = *progress.failed;
}

void from_json(const json& in, DownloadProgress& progress) {
  using namespace jsonfields;
  DownloadProgress decoded;
  decoded.bytes = required<int64_t>(in, "bytes");
  decoded.totalBytes = required<int64_t>(in, "totalBytes");
  decoded.done = required<bool>(in, "done");
  decoded.failed = optional<std::string>(in, "failed");
  progress = std::move(decoded);
}

// Writes 32 random bytes as 64 lowercase hex digits. The zero padding keeps the length fixed: a
// byte of 10 becomes "0a".
std::string randomHexID() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    throw std::runtime_error("draw a computer identifier: the system's random source failed");
  }
  std::string id;
  id.reserve(64);
  for (unsigned char byte : bytes) {
    // Two digits and the terminating null that snprintf adds.
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    id += pair;
  }
  return id;
}

// Tries the reference as a whole identifier first, so that this match wins over a computer whose
// name looks the same. Otherwise one pass over the map returns the first record that matches by
// name or by identifier prefix.
ComputerRecord findRecord(const RecordMap& records, std::string_view reference) {
  std::string wanted = text::canonicalForm(reference);
  if (auto exact = records.find(wanted); exact != records.end())
    return exact->second;
  std::string_view name = wanted;
  // The slash is dropped for the name comparison alone: "/web" finds the computer named "web",
  // while the prefix test still uses all of `wanted`.
  if (name.starts_with('/'))
    name.remove_prefix(1);
  // An empty reference or a lone "/" skips the search; an empty prefix would otherwise be a prefix
  // of every identifier.
  if (!name.empty()) {
    // Identifiers are ASCII, so only an ASCII reference can be a prefix of one, and then its
    // bytes are its characters.
    bool prefixLongEnough = wanted.size() >= 12 && text::isAscii(wanted);
    for (const auto& [id, record] : records) {
      if (text::canonicallyEqual(record.name, name))
        return record;
      if (prefixLongEnough && id.starts_with(wanted))
        return record;
    }
  }
  throw ServiceError::noSuchComputer(std::string(reference));
}

ComputerState stateOf(const ComputerRecord& record, bool running, std::optional<std::string> ip) {
  return ComputerState{record, running, std::move(ip)};
}

std::vector<ComputerRecord> recordsInCreationOrder(const RecordMap& records) {
  std::vector<ComputerRecord> ordered;
  ordered.reserve(records.size());
  for (const auto& entry : records)
    ordered.push_back(entry.second);
  // The map is ordered by identifier, so a stable sort leaves equal times in identifier order.
  std::stable_sort(
      ordered.begin(), ordered.end(),
      [](const ComputerRecord& a, const ComputerRecord& b) { return a.created < b.created; });
  return ordered;
}

std::string encodeRegistry(const RecordMap& records) {
  json array = json::array();
  for (const ComputerRecord& record : recordsInCreationOrder(records))
    array.push_back(record);
  return text::dumpJson(array);
}

using runtime::FileDescriptor;

// Replaces the registry in one step, so that a reader finds either the old contents or the new
// ones whole. The data must be flushed before the rename: otherwise a power loss could leave the
// registry's name on an incomplete file. A failure up to and including the rename throws and
// leaves the old registry in place.
void saveRecords(const std::filesystem::path& registryFile, const RecordMap& records) {
  std::string text = encodeRegistry(records);
  std::filesystem::path folder = registryFile.parent_path();
  // A bare file name has an empty parent path, which could not be opened as a directory for the
  // last flush.
  if (folder.empty())
    folder = ".";
  // The temporary file sits beside the registry because rename() does not work across filesystems.
  // For "registry.json" the template is ".registry.json.XXXXXX"; mkstemp overwrites the six X's in
  // place, so `temporary` then holds the real name.
  std::string temporary = (folder / ("." + registryFile.filename().string() + ".XXXXXX")).string();
  // The registry holds the computers' environments, which may carry secrets: owner only.
  FileDescriptor file(::mkstemp(temporary.data()));
  if (file.get() < 0)
    throw runtime::systemError("create " + temporary);
  auto failed = [&](const std::string& step) {
    // Built before the unlink, which may itself change errno.
    runtime::Error error = runtime::systemError(step + " " + temporary);
    ::unlink(temporary.c_str());
    return error;
  };
  for (size_t written = 0; written < text.size();) {
    ssize_t count = ::write(file.get(), text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0)
      throw failed("write");
    // write() may take fewer bytes than offered: if it takes 4096 of 10000, the next pass offers
    // the remaining 5904.
    written += size_t(count);
  }
  if (::fsync(file.get()) != 0)
    throw failed("flush");
  // Closing can report a write error that was held back until then, so it is checked before the
  // file takes the registry's place.
  if (file.close() != 0)
    throw failed("close");
  if (::rename(temporary.c_str(), registryFile.c_str()) != 0) {
    throw failed("replace " + registryFile.string() + " with");
  }
  // Make the rename itself durable; a failure here leaves a complete file either way.
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0)
    ::fsync(directory.get());
}

RecordMap readRecords(const std::filesystem::path& registryFile) {
  // A file left by an older service, or copied in by hand, may be readable by others, and it
  // holds the computers' environments; it would stay so until the first save replaced it. A
  // symbolic link is left alone rather than followed to whatever it names.
  ::fchmodat(AT_FDCWD, registryFile.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
  std::ifstream in(registryFile, std::ios::binary);
  if (!in)
    return {};
  std::stringstream content;
  content << in.rdbuf();
  if (in.bad())
    return {};
  // With exceptions turned off, a parse error yields a discarded value, which is not an array; the
  // next check thus covers broken text and JSON of another shape alike.
  json array = json::parse(content.str(), nullptr, false);
  if (!array.is_array())
    return {};
  RecordMap records;
  try {
    for (const json& element : array) {
      ComputerRecord record = element.get<ComputerRecord>();
      // When two elements carry the same identifier, the later one replaces the earlier.
      records.insert_or_assign(record.id, std::move(record));
    }
  } catch (const std::exception&) {
    // One element that fails to decode empties the whole result; the records read before it are
    // dropped too.
    return {};
  }
  return records;
}

}  // namespace computers
