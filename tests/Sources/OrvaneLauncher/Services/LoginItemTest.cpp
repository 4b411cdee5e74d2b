/*
 * Checks the systemd user unit that starts the launcher with the graphical session. apply()
 * receives whether the item is wanted, the executable and the installed folder, and the tests then
 * look at the unit file and at the link that enables it. The fixture points XDG_CONFIG_HOME at a
 * temporary folder, so the files land there.
 */
#include "Sources/OrvaneLauncher/Services/LoginItem.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/FileContents.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using launcher::LoginItem::apply;
using launcher::LoginItem::unitText;

// The order of the members matters: config_ must exist before the environment and both paths are
// built from it, and it is destroyed after the environment is released.
class LoginItemTest : public testing::Test {
 protected:
  testsupport::TemporaryFolder config_;
  testsupport::ScopedEnvironment environment_{{{"XDG_CONFIG_HOME", config_.path().string()}}};
  std::filesystem::path unit_ = config_ / "systemd/user/com.valdrenik.orvane.launcher.service";
  std::filesystem::path link_ =
      config_ / "systemd/user/graphical-session.target.wants/com.valdrenik.orvane.launcher.service";
};

TEST_F(LoginItemTest, TheUnitStartsTheExecutableWithTheGraphicalSession) {
  EXPECT_EQ(unitText("/opt/orvane/bin/OrvaneLauncher"),
            "[Unit]\n"
            "Description=Orvane Launcher\n"
            "PartOf=graphical-session.target\n"
            "After=graphical-session.target\n"
            "ConditionEnvironment=DISPLAY\n"
            "\n"
            "[Service]\n"
            "ExecStart=\"/opt/orvane/bin/OrvaneLauncher\"\n"
            "Restart=on-failure\n"
            "RestartSec=10\n"
            "RestartPreventExitStatus=69\n"
            "KillMode=process\n"
            "\n"
            "[Install]\n"
            "WantedBy=graphical-session.target\n");
  // What systemd would expand or unquote is escaped.
  const auto odd = unitText(R"(/opt/a b/100%/$HOME/"q"\x)");
  // A percent or dollar sign is doubled, a quote or backslash gets a backslash in front, and the
  // blank needs nothing because the whole path is quoted.
  EXPECT_NE(odd.find(R"(ExecStart="/opt/a b/100%%/$$HOME/\"q\"\\x")"
                     "\n"),
            std::string::npos)
      << odd;
}

TEST_F(LoginItemTest, WrittenUnchangedMovedAndRemoved) {
  apply(true, "/opt/orvane/bin/OrvaneLauncher", "/opt/orvane/bin");
  EXPECT_EQ(testsupport::readFile(unit_), unitText("/opt/orvane/bin/OrvaneLauncher"));
  // A link in the target's wants folder is what makes systemd start the unit along with that
  // target.
  EXPECT_EQ(std::filesystem::read_symlink(link_), unit_);

  // Unchanged: the file is not rewritten.
  const auto written = std::filesystem::last_write_time(unit_);
  // Set back an hour so that a rewrite would show even if the file system's clock is coarse.
  std::filesystem::last_write_time(unit_, written - std::chrono::hours(1));
  apply(true, "/opt/orvane/bin/OrvaneLauncher", "/opt/orvane/bin");
  EXPECT_EQ(std::filesystem::last_write_time(unit_), written - std::chrono::hours(1));

  // Moved within the installed folder: rewritten with the new path.
  apply(true, "/opt/orvane/bin/sub/OrvaneLauncher", "/opt/orvane/bin");
  EXPECT_EQ(testsupport::readFile(unit_), unitText("/opt/orvane/bin/sub/OrvaneLauncher"));

  // Removal does not depend on where the executable lies: this path is outside the installed
  // folder and the unit still goes.
  apply(false, "/somewhere/else/OrvaneLauncher", "/opt/orvane/bin");
  EXPECT_FALSE(std::filesystem::exists(unit_));
  EXPECT_FALSE(std::filesystem::is_symlink(link_));
  apply(false, "/somewhere/else/OrvaneLauncher", "/opt/orvane/bin");  // nothing to remove
}

TEST_F(LoginItemTest, OutsideTheInstalledFolderNothingIsWrittenAndAnExistingUnitStays) {
  // The second path begins with the same characters as the folder but lies in a sibling, so a bare
  // prefix comparison would accept it. The folder itself and an empty path are refused as well.
  for (const char* outside : {"/home/me/build/OrvaneLauncher", "/opt/orvane/binary/OrvaneLauncher",
                              "/opt/orvane/bin", ""}) {
    apply(true, outside, "/opt/orvane/bin");
    EXPECT_FALSE(std::filesystem::exists(unit_)) << outside;
  }
  apply(true, "/opt/orvane/bin/OrvaneLauncher", "/opt/orvane/bin");
  // A launcher run from elsewhere must not point the installed unit at itself.
  apply(true, "/home/me/build/OrvaneLauncher", "/opt/orvane/bin");
  EXPECT_EQ(testsupport::readFile(unit_), unitText("/opt/orvane/bin/OrvaneLauncher"));
}

}  // namespace
