#pragma once

// The values the computers service keeps and sends, the registry file that holds the records
// across restarts, and the rules by which a client's reference finds a computer. The functions
// here are used by the Computers actor on its strand; they never suspend. They take the actor's
// maps as arguments so that the actor stays their only owner.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

using Clock = std::chrono::system_clock;

namespace computers {

struct ComputerRecord {
  std::string id;  // 64 lowercase hexadecimal characters
  std::string name;
  std::string image;
  std::string imageId;
  std::map<std::string, std::string> labels;
  std::vector<std::string> env;
  std::string user;
  std::string workingDir = "/";
  std::optional<std::vector<std::string>> cmd;
  std::vector<std::string> binds;
  std::optional<uint64_t> memoryBytes;
  std::optional<int64_t> cpus;
  std::optional<std::string> meta;
  Clock::time_point created;  // full precision in memory; whole seconds when written

  bool operator==(const ComputerRecord&) const = default;
};

struct ComputerState {
  ComputerRecord record;
  bool running = false;
  std::optional<std::string> ip;  // dotted IPv4 without prefix length

  bool operator==(const ComputerState&) const = default;
};

struct DownloadProgress {
  int64_t bytes = 0;
  int64_t totalBytes = 0;
  bool done = false;
  std::optional<std::string> failed;

  bool operator==(const DownloadProgress&) const = default;
};

using RecordMap = std::map<std::string, ComputerRecord>;

// JSON forms shared by the registry file and the replies (write them with text::dumpJson from
// text/JsonText.h). Decoding throws on a missing or mistyped required member; a missing or null
// optional member is absent; unknown members are ignored.
void to_json(nlohmann::json& json, const ComputerRecord& record);
void from_json(const nlohmann::json& json, ComputerRecord& record);
void to_json(nlohmann::json& json, const ComputerState& state);
void from_json(const nlohmann::json& json, ComputerState& state);
void to_json(nlohmann::json& json, const DownloadProgress& progress);
void from_json(const nlohmann::json& json, DownloadProgress& progress);

// 64 lowercase hexadecimal characters from the system's secure random source.
std::string randomHexID();

// The computer a client's reference names: full identifier, name (one leading "/" dropped;
// canonically equivalent spellings are equal, as text::canonicallyEqual compares), or
// identifier prefix of at least 12 characters. The empty reference and "/" match nothing. When
// several records pass, the one with the smallest identifier wins. Throws ServiceError 404
// "no such computer <reference>" otherwise.
ComputerRecord findRecord(const RecordMap& records, std::string_view reference);

// The reply shape of a record: running while the actor holds a running container for it, with
// the address recorded when it started.
ComputerState stateOf(const ComputerRecord& record, bool running, std::optional<std::string> ip);

// The same, looked up in the actor's `running` (identifier to anything) and `ips` (identifier to
// address text) maps.
template <typename RunningMap, typename IpMap>
requires requires(const RunningMap& running, const IpMap& ips, const std::string& id) {
  running.find(id) != running.end();
  ips.find(id)->second;
}
ComputerState stateOf(const ComputerRecord& record, const RunningMap& running, const IpMap& ips) {
  auto ip = ips.find(record.id);
  return stateOf(record, running.find(record.id) != running.end(),
                 ip == ips.end() ? std::nullopt : std::optional<std::string>(ip->second));
}

// Records sorted by creation time, oldest first (equal times: by identifier).
std::vector<ComputerRecord> recordsInCreationOrder(const RecordMap& records);

// The registry file's content: one compact JSON array of the records in creation order.
std::string encodeRegistry(const RecordMap& records);

// Writes every record to the registry file atomically (a temporary file beside it, flushed to
// disk, then renamed over it), so a reader sees the old or the new registry whole. Throws
// runtime::Error with the failing step and path on failure.
void saveRecords(const std::filesystem::path& registryFile, const RecordMap& records);

// Reads the registry file; a missing, unreadable or undecodable file gives an empty registry.
// A later record with the same identifier replaces an earlier one. The file is made readable by
// its owner only first, as every save makes it.
RecordMap readRecords(const std::filesystem::path& registryFile);

}  // namespace computers
