/*
 * Turns a record's stored text and sizes into runtime settings, and refuses with ServiceError 400
 * the values that cannot work. Bind strings take one path through bindPieces and parseBind whether
 * they are being checked or mounted, so both uses agree on which binds are skipped. User text and
 * environment entries likewise have one parser and one merge, used for exec'd processes as well.
 * Nothing is kept between calls: results are returned or written into the caller's config. The
 * configure functions do not repeat the checks, which therefore have to come first.
 */
#include "orvane_computers/ComputerSetup.h"

#include <sys/sysinfo.h>

#include <filesystem>
#include <limits>
#include <map>
#include <system_error>

#include "orvane_computers/ServiceError.h"

namespace computers {

namespace {

// The key of KEY=VALUE: its first non-empty run of characters other than "=".
std::string environmentKey(const std::string& entry) {
  // Leading "=" are skipped, so "=A=1" and "A=2" share the key "A". An entry without "=" is its
  // own key, and one that is empty or only "=" has the empty key.
  size_t start = entry.find_first_not_of('=');
  if (start == std::string::npos) {
    return "";
  }
  size_t end = entry.find('=', start);
  return entry.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Empty pieces vanish, so "a::b" gives "a" and "b", and ":5" gives just "5". With no separator
// left, the end becomes the text's size and the next start passes it, which ends the loop.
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
    // Tested after each digit, so the value is at most 4294967295 before the next multiplication
    // and the 64-bit arithmetic cannot wrap, however long the text.
    if (value > std::numeric_limits<uint32_t>::max()) {
      return std::nullopt;
    }
  }
  if (negative && value != 0) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// Splits at ":" into at most three non-empty pieces; the third keeps any later colons.
std::vector<std::string> bindPieces(const std::string& bind) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t at = 0; at < bind.size(); ++at) {
    if (bind[at] != ':') {
      continue;
    }
    if (at > start) {
      pieces.push_back(bind.substr(start, at - start));
    }
    start = at + 1;
    // After two pieces the rest is taken whole: "/a:/b:ro:x" gives "/a", "/b" and "ro:x". Empty
    // pieces are dropped only before this point, so "/a:/b::ro" has ":ro" as its third piece,
    // which is not the mode "ro".
    if (pieces.size() == 2) {
      break;
    }
  }
  if (start < bind.size()) {
    pieces.push_back(bind.substr(start));
  }
  return pieces;
}

// What is wrong with a share's host folder, or nothing.
std::string sourceProblem(const std::string& source) {
  if (!std::filesystem::path(source).is_absolute()) {
    return "the host folder \"" + source + "\" is not an absolute path";
  }
  std::error_code error;
  const auto status = std::filesystem::status(source, error);
  // Looked at before the error code, because a missing path can set that too and would get the
  // vaguer message. The status follows symbolic links, so a link to a folder passes.
  if (status.type() == std::filesystem::file_type::not_found) {
    return "the host folder \"" + source + "\" does not exist";
  }
  if (error) {
    return "the host folder \"" + source + "\" cannot be read: " + error.message();
  }
  if (status.type() != std::filesystem::file_type::directory) {
    return "the host path \"" + source + "\" is not a folder";
  }
  return "";
}

}  // namespace

std::optional<BindShare> parseBind(const std::string& bind) {
  std::vector<std::string> pieces = bindPieces(bind);
  if (pieces.size() < 2) {
    return std::nullopt;
  }
  return BindShare{pieces[0], pieces[1], pieces.size() > 2 && pieces[2] != "rw"};
}

void checkBinds(const std::vector<std::string>& binds) {
  size_t shares = 0;
  for (const std::string& bind : binds) {
    // Skipped binds do not count towards the limit tested after the loop. Only the first problem
    // of the first bad bind is reported, and the file system is not consulted when the mode is
    // already wrong.
    std::optional<BindShare> share = parseBind(bind);
    if (!share) {
      continue;
    }
    ++shares;
    // The third piece keeps any later colons, so "ro:extra" is refused here as well.
    std::vector<std::string> pieces = bindPieces(bind);
    std::string problem;
    if (pieces.size() > 2 && pieces[2] != "ro" && pieces[2] != "rw") {
      problem = "the mode \"" + pieces[2] + "\" is neither ro nor rw";
    }
    if (problem.empty()) {
      problem = sourceProblem(share->source);
    }
    // Taking the first character is valid because bindPieces never returns an empty piece.
    if (problem.empty() && share->destination.front() != '/') {
      problem = "the computer's folder \"" + share->destination + "\" is not an absolute path";
    }
    if (!problem.empty()) {
      throw ServiceError(400, "bind " + bind + ": " + problem);
    }
  }
  if (shares > runtime::maxSharedFolders) {
    throw ServiceError(400, "binds: a computer can share at most " +
                                std::to_string(runtime::maxSharedFolders) + " host folders, not " +
                                std::to_string(shares));
  }
}

void checkResources(int64_t cpus, uint64_t memoryBytes) {
  // More than 255 processors needs an interrupt remapping the microVM machine does not offer.
  constexpr int64_t maxCpus = 255;
  if (cpus < 1) {
    throw ServiceError(400, "cannot start with " + std::to_string(cpus) +
                                " processors: a computer needs at least 1");
  }
  if (cpus > maxCpus) {
    throw ServiceError(400, "cannot start with " + std::to_string(cpus) + " processors: at most " +
                                std::to_string(maxCpus) + " are supported");
  }
  // Compared by subtraction, since adding the overhead to a huge size would wrap round to a small
  // number and pass.
  if (memoryBytes > std::numeric_limits<uint64_t>::max() - runtime::guestMemoryOverhead) {
    throw ServiceError(400, "cannot start with " + std::to_string(memoryBytes) +
                                " bytes of memory: with the virtual machine's overhead it exceeds "
                                "the largest size");
  }
  // The VM's memory must be one mapping on the host; a larger one is refused by the host.
  struct sysinfo host {};
  // When the host cannot report its memory, this limit is skipped and the start goes ahead.
  if (::sysinfo(&host) == 0) {
    // The totals are counted in units of mem_unit bytes; 128 bits keep both the sum and the
    // product from overflowing.
    unsigned __int128 available =
        (static_cast<unsigned __int128>(host.totalram) + host.totalswap) * host.mem_unit;
    if (static_cast<unsigned __int128>(memoryBytes) + runtime::guestMemoryOverhead > available) {
      // Narrowing the available size to 64 bits loses nothing here: it is below the requested
      // total, which the earlier check kept within 64 bits.
      throw ServiceError(
          400, "cannot start with " + std::to_string(memoryBytes) +
                   " bytes of memory: with the virtual machine's overhead it exceeds "
                   "the host's " +
                   std::to_string(static_cast<uint64_t>(available)) + " bytes of memory and swap");
    }
  }
}

std::vector<std::string> mergeEnvironment(const std::vector<std::vector<std::string>>& lists) {
  std::vector<std::string> merged;
  std::map<std::string, size_t> positions;
  for (const auto& list : lists) {
    for (const std::string& entry : list) {
      // The map holds each key's index in the merged list, and a key already present keeps its old
      // index. Merging {A=1, B=2} with {A=3} gives A=3, B=2.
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

runtime::ProcessUser parseUser(std::string_view text) {
  runtime::ProcessUser user;
  std::vector<std::string> pieces = nonEmptyPieces(text, ':');
  // Only the first piece decides between number and name: "bob:50" is kept whole as a name, and so
  // is the empty text.
  std::optional<uint32_t> uid = pieces.empty() ? std::nullopt : unsigned32(pieces[0]);
  if (!uid) {
    user.username = std::string(text);
    return user;
  }
  user.uid = *uid;
  std::optional<uint32_t> gid = pieces.size() > 1 ? unsigned32(pieces[1]) : std::nullopt;
  // A missing or non-numeric group falls back to the uid: "1000" and "1000:staff" both give
  // 1000:1000, while "1000:50" gives 1000:50.
  user.gid = gid.value_or(*uid);
  return user;
}

void configureComputer(runtime::ContainerConfig& config, const ComputerRecord& record,
                       const std::optional<runtime::ImageConfig>& image, int64_t cpus,
                       uint64_t memoryBytes, const std::vector<std::string>& environment,
                       const std::shared_ptr<runtime::OutputSink>& log) {
  config.cpus = cpus;
  config.memoryBytes = memoryBytes;
  config.process.environment = environment;
  // A command in the record replaces the image's entrypoint as well as its command, even when it
  // is an empty list.
  if (record.cmd) {
    config.process.arguments = *record.cmd;
  } else {
    config.process.arguments.clear();
    if (image && image->entrypoint) {
      config.process.arguments = *image->entrypoint;
    }
    if (image && image->cmd) {
      config.process.arguments.insert(config.process.arguments.end(), image->cmd->begin(),
                                      image->cmd->end());
    }
  }
  config.process.workingDir = record.workingDir;
  std::string user = record.user;
  if (user.empty() && image && image->user) {
    user = *image->user;
  }
  config.process.user = parseUser(user);
  config.process.standardOutput = log;
  config.process.standardError = log;
  config.hostname = record.id.substr(0, 12);
  config.hosts = runtime::HostsTable::defaultTable();
  // The computer's own name resolves to its first interface's address, so the interfaces must be
  // in the config before this call; without one, the default table stays as it is.
  if (!config.interfaces.empty()) {
    config.hosts.entries.push_back({config.interfaces.front().ipv4(), {config.hostname}, {}});
  }
  for (const std::string& bind : record.binds) {
    if (std::optional<BindShare> share = parseBind(bind)) {
      std::vector<std::string> options;
      if (share->readOnly) {
        options.push_back("ro");
      }
      config.mounts.push_back({"virtiofs", share->source, share->destination, options});
    }
  }
  config.mounts.push_back({"tmpfs", "tmpfs", "/dev/shm", {"size=256m"}});
}

void configureExecProcess(runtime::ProcessConfig& config, const ExecSpec& spec,
                          const std::vector<std::string>& computerEnvironment,
                          const ComputerRecord& record) {
  config.arguments = spec.argv;
  // The command's entries come last and so win: A=1 in the computer and A=2 in the command give
  // A=2, at the computer's position.
  config.environment = mergeEnvironment({computerEnvironment, spec.env});
  config.workingDir = spec.workingDir.value_or(record.workingDir);
  config.user = parseUser(record.user);
}

}  // namespace computers
