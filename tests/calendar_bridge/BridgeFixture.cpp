#include "BridgeFixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace calendar_bridge {

namespace fs = std::filesystem;

void BridgeFixture::SetUp() {
  calendars = directory / "calendars";
  reminders = directory / "reminders";
  fs::create_directories(calendars);
  fs::create_directories(reminders);
  environment = {
      {"TZ", "Europe/Berlin"},
      {"ORVANE_CALENDARS_DIR", calendars.string()},
      {"ORVANE_REMINDERS_DIR", reminders.string()},
      {"HOME", directory.string()},
      {"PATH", "/usr/bin:/bin"},
  };
}

// Gives the owner back every right that a test took away, so that the folder can be removed.
void BridgeFixture::TearDown() {
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(directory, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::permissions(calendars, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::permissions(reminders, fs::perms::owner_all, fs::perm_options::add, ignored);
}

void BridgeFixture::runUnprivileged() {
  if (geteuid() != 0) {
    return;
  }
  ASSERT_TRUE(fs::exists("/usr/bin/setpriv"));
  prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  program = (directory / "orvane-computers").string();
  fs::copy_file(testsupport::computersProgram(), program);
  const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(directory, readable);
  fs::permissions(program, readable);
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    fs::permissions(entry.path(), fs::perms::all);
  }
}

BridgeFixture::Run BridgeFixture::run(const std::string& request) {
  int input[2], output[2];
  EXPECT_EQ(pipe2(input, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(output, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  // Standard error is small and read after the exit.
  const int errors = memfd_create("bridge-errors", MFD_CLOEXEC);
  EXPECT_GE(errors, 0);
  posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);

  std::vector<std::string> arguments = prefix;
  arguments.push_back(program);
  arguments.push_back("apple");
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> variables;
  for (const auto& [name, value] : environment) {
    variables.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (std::string& variable : variables) {
    envp.push_back(variable.data());
  }
  envp.push_back(nullptr);

  pid_t child = -1;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  close(output[1]);
  Run result;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    close(input[1]);
    close(output[0]);
    close(errors);
    return result;
  }
  // Requests are small: they fit in the pipe before the program reads them.
  std::string_view rest = request;
  while (!rest.empty()) {
    const ssize_t written = write(input[1], rest.data(), rest.size());
    if (written <= 0) {
      break;
    }
    rest.remove_prefix(written);
  }
  close(input[1]);
  char buffer[65536];
  ssize_t count = 0;
  while ((count = read(output[0], buffer, sizeof buffer)) > 0) {
    result.output.append(buffer, count);
  }
  close(output[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  for (off_t at = 0; (count = pread(errors, buffer, sizeof buffer, at)) > 0; at += count) {
    result.errors.append(buffer, count);
  }
  close(errors);
  return result;
}

nlohmann::json BridgeFixture::ask(const std::string& op, const nlohmann::json& input) {
  const Run result = run(nlohmann::json{{"op", op}, {"input", input}}.dump());
  EXPECT_EQ(result.exitStatus, 0);
  const nlohmann::json answer = nlohmann::json::parse(result.output, nullptr, false);
  EXPECT_TRUE(answer.is_object()) << result.output;
  return answer;
}

fs::path BridgeFixture::addCollection(const fs::path& root, const std::string& folder,
                                      const std::optional<std::string>& displayName,
                                      const std::optional<std::string>& order) {
  const fs::path path = root / folder;
  fs::create_directories(path);
  if (displayName) {
    writeFile(path / "displayname", *displayName);
  }
  if (order) {
    writeFile(path / "order", *order);
  }
  return path;
}

void BridgeFixture::writeItem(const fs::path& path, const std::vector<std::string>& lines) {
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Fixture//EN\r\n";
  for (const std::string& line : lines) {
    text += line + "\r\n";
  }
  text += "END:VCALENDAR\r\n";
  writeFile(path, text);
}

void BridgeFixture::writeFile(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  ASSERT_TRUE(file.good()) << path;
}

std::vector<std::string> timedEvent(const std::string& uid, const std::string& summary,
                                    const std::string& start, const std::string& end,
                                    const std::vector<std::string>& extra) {
  std::vector<std::string> lines = {
      "BEGIN:VEVENT",
      "UID:" + uid,
      "DTSTAMP:20260101T000000Z",
      "DTSTART;TZID=Europe/Berlin:" + start,
      "DTEND;TZID=Europe/Berlin:" + end,
      "SUMMARY:" + summary,
  };
  lines.insert(lines.end(), extra.begin(), extra.end());
  lines.push_back("END:VEVENT");
  return lines;
}

std::vector<std::string> todo(const std::string& uid, const std::string& summary,
                              const std::vector<std::string>& extra) {
  std::vector<std::string> lines = {"BEGIN:VTODO", "UID:" + uid, "DTSTAMP:20260101T000000Z",
                                    "SUMMARY:" + summary};
  lines.insert(lines.end(), extra.begin(), extra.end());
  lines.push_back("END:VTODO");
  return lines;
}

}  // namespace calendar_bridge
