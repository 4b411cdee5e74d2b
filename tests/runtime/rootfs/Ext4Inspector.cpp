/*
 * Runs debugfs and e2fsck on an image through a shell and turns the text they print into values.
 * Every request ends in runCommand, which collects output and exit code; the lookups then pick
 * fields out with regular expressions or by splitting lines. The only state is the image path, so
 * calls may come in any order, and what they return reflects the image file at that moment.
 */
#include "Ext4Inspector.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace rootfs_test {
namespace {

// Single quotes keep spaces, $ and double quotes from the shell; the text must contain no single
// quote, which would end the quoting.
std::string quoted(const std::string& text) {
  return "'" + text + "'";
}

// Gives the first capture group of the first match, or an empty string without a match, so a
// pattern needs a group.
std::string field(const std::string& text, const std::string& pattern) {
  std::smatch match;
  if (std::regex_search(text, match, std::regex(pattern)))
    return match[1];
  return {};
}

}  // namespace

CommandResult runCommand(const std::string& command, bool withErrors) {
  CommandResult result;
  FILE* pipe = ::popen((command + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (!pipe)
    throw std::runtime_error("cannot run " + command);
  std::array<char, 65536> buffer;
  size_t got;
  // Reads to the end before pclose, which waits for the command. Appending by length keeps zero
  // bytes in file contents.
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    result.output.append(buffer.data(), got);
  }
  int status = ::pclose(pipe);
  // A command ended by a signal gives -1, which no real exit status (0 to 255) can equal.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

CommandResult Ext4Inspector::check() const {
  return runCommand("e2fsck -fn " + quoted(image_.string()));
}

std::string Ext4Inspector::debugfs(const std::string& request) const {
  // The exit code is dropped, so callers learn of a failure only from the text.
  return runCommand("debugfs -R " + quoted(request) + " " + quoted(image_.string())).output;
}

std::optional<InodeReport> Ext4Inspector::stat(const std::string& path) const {
  std::string text = debugfs("stat \"" + path + "\"");
  std::string inode = field(text, R"(Inode: (\d+))");
  // Without an inode number there is nothing to report. Past this point the numeric fields must be
  // present, since stoul throws on an empty string.
  if (inode.empty())
    return std::nullopt;
  InodeReport report;
  report.inode = static_cast<uint32_t>(std::stoul(inode));
  report.type = field(text, R"(Type: ([a-zA-Z ]+?)\s+Mode:)");
  // Base 8: "0644" becomes 420.
  report.mode = static_cast<uint32_t>(std::stoul(field(text, R"(Mode:\s+(\d+))"), nullptr, 8));
  report.uid = static_cast<uint32_t>(std::stoul(field(text, R"(User:\s+(\d+))")));
  report.gid = static_cast<uint32_t>(std::stoul(field(text, R"(Group:\s+(\d+))")));
  report.size = std::stoull(field(text, R"(Size:\s+(\d+))"));
  report.links = static_cast<uint32_t>(std::stoul(field(text, R"(Links:\s+(\d+))")));
  report.blockCount = std::stoull(field(text, R"(Blockcount:\s+(\d+))"));
  report.mtime = std::stoll(field(text, R"(mtime: 0x([0-9a-f]+))"), nullptr, 16);
  std::smatch device;
  // Going through numbers drops leading zeros, so "01:03" becomes "1:3".
  if (std::regex_search(text, device, std::regex(R"(Device major/minor number: (\d+):(\d+))"))) {
    report.device =
        std::to_string(std::stoul(device[1])) + ":" + std::to_string(std::stoul(device[2]));
  }
  return report;
}

std::string Ext4Inspector::content(const std::string& path) const {
  return runCommand("debugfs -R " + quoted("cat \"" + path + "\"") + " " + quoted(image_.string()),
                    false)
      .output;
}

std::string Ext4Inspector::linkTarget(const std::string& path) const {
  std::string text = debugfs("stat \"" + path + "\"");
  std::string fast = field(text, R"(Fast link dest: "([^"]*)\")");
  if (!fast.empty())
    return fast;
  // A long target lives in a data block, which cat prints as it is.
  std::string target = content(path);
  std::string prefix = "debugfs ";
  // Without a newline, npos + 1 wraps to 0 and the target stays whole.
  if (target.starts_with(prefix))
    target = target.substr(target.find('\n') + 1);
  return target;
}

std::map<std::string, std::string> Ext4Inspector::extendedAttributes(
    const std::string& path) const {
  std::map<std::string, std::string> attributes;
  std::string text = debugfs("ea_list \"" + path + "\"");
  std::istringstream lines(text);
  std::string line;
  // "  name (size) = "text"", "  name (size) = 01 02 …" or, for long values, "  name (size)".
  std::regex entry(R"re(^\s*(\S+) \((\d+)\)(?: = (.*?))?\s*$)re");
  while (std::getline(lines, line)) {
    std::smatch match;
    if (!std::regex_match(line, match, entry))
      continue;
    std::string value = match[3];
    // The size test keeps a lone quote from counting as both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    attributes[match[1]] = value;
  }
  return attributes;
}

std::vector<std::string> Ext4Inspector::list(const std::string& path) const {
  std::vector<std::string> names;
  std::string text = debugfs("ls -p \"" + path + "\"");
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // "/inode/mode/uid/gid/name/size/"
    if (line.empty() || line[0] != '/')
      continue;
    std::vector<std::string> parts;
    std::string part;
    // Without the leading slash, "/12/100644/0/0/name/5/" splits with the inode at index 0 and the
    // name at 4.
    std::istringstream fields(line.substr(1));
    while (std::getline(fields, part, '/'))
      parts.push_back(part);
    // Inode 0 marks an unused directory entry.
    if (parts.size() < 5 || parts[0] == "0")
      continue;
    if (parts[4] == "." || parts[4] == "..")
      continue;
    names.push_back(parts[4]);
  }
  return names;
}

}  // namespace rootfs_test
