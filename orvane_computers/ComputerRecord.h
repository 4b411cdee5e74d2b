#pragma once

// The values the computers service keeps and sends, the registry file that holds the records
// across restarts, and the rules by which a client's reference finds a computer. The functions
// here are used by the Computers actor on its strand; they never suspend.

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
  std::optional<std::string> ip;
};

struct DownloadProgress {
  int64_t bytes = 0;
  int64_t totalBytes = 0;
  bool done = false;
  std::optional<std::string> failed;

  bool operator==(const DownloadProgress&) const = default;
};

using RecordMap = std::map<std::string, ComputerRecord>;

// JSON forms shared by the registry file and the replies. Decoding throws on a missing or
// mistyped required member.
void to_json(nlohmann::json& json, const ComputerRecord& record);
void from_json(const nlohmann::json& json, ComputerRecord& record);
void to_json(nlohmann::json& json, const ComputerState& state);
void to_json(nlohmann::json& json, const DownloadProgress& progress);

// 64 lowercase hexadecimal characters from the system's secure random source.
std::string randomHexID();

// The computer a client's reference names: full identifier, name (one leading "/" dropped), or
// identifier prefix of at least 12 characters. Throws HelperError 404 otherwise.
ComputerRecord findRecord(const RecordMap& records, std::string_view reference);

// Records sorted by creation time, oldest first.
std::vector<ComputerRecord> recordsInCreationOrder(const RecordMap& records);

// Writes every record to the registry file atomically. Throws on failure.
void saveRecords(const std::filesystem::path& registryFile, const RecordMap& records);

// Reads the registry file; a missing, unreadable or undecodable file gives an empty registry.
RecordMap readRecords(const std::filesystem::path& registryFile);
