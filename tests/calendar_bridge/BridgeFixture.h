#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/BuildPaths.h"
#include "tests/support/TemporaryFolder.h"

namespace calendar_bridge {

// Runs `orvane-computers apple` end to end on vdir roots in a temporary folder of its own, with
// TZ=Europe/Berlin unless a test says otherwise.
class BridgeFixture : public ::testing::Test {
 protected:
  struct Run {
    std::string output;  // all of standard output
    std::string errors;  // all of standard error
    int exitStatus = -1;
  };

  void SetUp() override;
  void TearDown() override;

  // Runs the program with the request bytes on standard input. prefix goes before the program
  // (for running it as another user).
  Run run(const std::string& request);

  // How to run the program as a user without privileges, for tests of permissions: as root the
  // program runs through setpriv as nobody, from a copy that nobody may execute, and the test
  // folder is opened to everyone; otherwise it runs as it is. Sets prefix and program.
  void runUnprivileged();
  std::vector<std::string> prefix;
  std::string program = testsupport::computersProgram();

  // Runs {"op": op, "input": input} and parses the answer.
  nlohmann::json ask(const std::string& op, const nlohmann::json& input = nlohmann::json::object());

  // A new collection folder under root with an optional "displayname" and "order".
  std::filesystem::path addCollection(const std::filesystem::path& root, const std::string& folder,
                                      const std::optional<std::string>& displayName = {},
                                      const std::optional<std::string>& order = {});

  // Writes an item whose body lines (between BEGIN:VCALENDAR and END:VCALENDAR) are given.
  static void writeItem(const std::filesystem::path& path, const std::vector<std::string>& lines);
  static void writeFile(const std::filesystem::path& path, const std::string& text);

  testsupport::TemporaryFolder temporary_{"orvane-bridge"};
  std::filesystem::path directory = temporary_.path();
  std::filesystem::path calendars;  // the events root
  std::filesystem::path reminders;  // the reminders root
  std::map<std::string, std::string> environment;
};

// The event lines of a timed VEVENT in Europe/Berlin.
std::vector<std::string> timedEvent(const std::string& uid, const std::string& summary,
                                    const std::string& start, const std::string& end,
                                    const std::vector<std::string>& extra = {});

// A VTODO with the given extra lines.
std::vector<std::string> todo(const std::string& uid, const std::string& summary,
                              const std::vector<std::string>& extra = {});

}  // namespace calendar_bridge
