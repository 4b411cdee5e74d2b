// The icon theme the launcher draws application icons from, on a private desktop: the desktop's
// own (from its settings manager, or GNOME's setting without one), then Adwaita, then hicolor,
// and bare names from /usr/share/pixmaps; and SVG icons whose artwork holds text.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <QApplication>
#include <QFontInfo>
#include <QIcon>
#include <QImage>
#include <QTest>

#include "Sources/OrvaneLauncher/Views/Palette.h"
#include "Sources/OrvaneLauncher/Workspace/IconTheme.h"
#include "Sources/OrvaneLauncher/X11/XSettings.h"
#include "tests/Sources/OrvaneLauncher/Views/DesktopApplication.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/desktop/BackgroundProgram.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using paneltest::waitLimitMs;

fs::path home() {
  return std::getenv("HOME");
}

// A theme in the session's own icon folder with one scalable icon, "orvane-probe", and no
// parent theme.
void installTheme(const std::string& name) {
  const fs::path folder = fs::path(std::getenv("XDG_DATA_HOME")) / "icons" / name;
  fs::create_directories(folder / "apps");
  std::ofstream(folder / "index.theme") << "[Icon Theme]\nName=" << name
                                        << "\nDirectories=apps\n\n[apps]\nSize=48\nMinSize=8\n"
                                           "MaxSize=512\nType=Scalable\n";
  std::ofstream(folder / "apps" / "orvane-probe.svg")
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\">"
         "<rect width=\"48\" height=\"48\" fill=\"#ff0000\"/></svg>";
  // Qt lists the icon folders once per process, keeping only those that existed then: a test that
  // ran earlier in this program may have made it list them before this folder was made.
  const QString icons = QString::fromStdString(folder.parent_path().string());
  if (!QIcon::themeSearchPaths().contains(icons))
    QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() << icons);
}

// The desktop's settings manager, publishing one icon theme name until it is destroyed.
class SettingsManager {
 public:
  explicit SettingsManager(const std::string& theme) {
    const fs::path config = home() / "xsettingsd.conf";
    std::ofstream(config) << "Net/IconThemeName \"" << theme << "\"\n";
    program_ = std::make_unique<testsupport::BackgroundProgram>(
        std::vector<std::string>{"xsettingsd", "-c", config.string()},
        std::map<std::string, std::string>{}, home() / "xsettingsd.log");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return XSettings::text("Net/IconThemeName") == theme; }, waitLimitMs))
        << "xsettingsd did not publish the theme";
  }
  ~SettingsManager() {
    program_.reset();
    // Its selection goes with it; the next manager must not find this one's.
    EXPECT_TRUE(QTest::qWaitFor([] { return !XSettings::text("Net/IconThemeName"); }, waitLimitMs));
  }

 private:
  std::unique_ptr<testsupport::BackgroundProgram> program_;
};

// Opaque pixels of an icon drawn at 48 x 48.
int opaquePixels(const QIcon& icon) {
  const QImage image = icon.pixmap(QSize(48, 48)).toImage();
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    }
  }
  return count;
}

TEST(IconThemeTest, TheDesktopsThemeComesFromItsSettingsManagerOrGnomesSettingThenAdwaita) {
  installTheme("DeskOne");
  installTheme("DeskTwo");
  // GNOME's setting, in the key file that GSettings reads where dconf is not used. GSettings
  // picks its store once per process, so this test is the only one here that reads it.
  const fs::path keyfile = fs::path(std::getenv("XDG_CONFIG_HOME")) / "glib-2.0/settings/keyfile";
  fs::create_directories(keyfile.parent_path());
  std::ofstream(keyfile) << "[org/gnome/desktop/interface]\nicon-theme='DeskOne'\n";
  testsupport::ScopedEnvironment backend("GSETTINGS_BACKEND", "keyfile");

  EXPECT_EQ(IconTheme::desktopThemeName(), "DeskOne");
  EXPECT_EQ(IconTheme::chosenThemeName(), "DeskOne");
  {
    SettingsManager manager("DeskTwo");
    EXPECT_EQ(IconTheme::chosenThemeName(), "DeskTwo");
  }
  {
    SettingsManager manager("NotInstalled");
    EXPECT_EQ(IconTheme::desktopThemeName(), "NotInstalled");
    EXPECT_EQ(IconTheme::chosenThemeName(), "Adwaita");
  }
}

TEST(IconThemeTest, IconsComeFromTheDesktopsThemeAdwaitaHicolorAndPixmaps) {
  installTheme("DeskTwo");
  SettingsManager manager("DeskTwo");
  IconTheme::useDesktopTheme();
  EXPECT_EQ(QIcon::themeName(), "DeskTwo");
  const char* names[] = {
      "orvane-probe",             // only in the desktop's theme
      "accessories-text-editor",  // only in Adwaita
      "application-x-executable",
      "mini.xterm",   // only in hicolor
      "debian-logo",  // only in /usr/share/pixmaps
  };
  for (const char* name : names) {
    EXPECT_GT(opaquePixels(QIcon::fromTheme(name)), 0) << name;
  }
}

TEST(IconThemeTest, AnSvgIconsTextIsDrawnUnderTheApplicationsFont) {
  // XTerm's icon is mostly two letters of SVG text.
  const QFont before = QApplication::font();
  QApplication::setFont(applicationFont());
  QIcon::setThemeName("hicolor");
  const int drawn = opaquePixels(QIcon::fromTheme("mini.xterm"));
  QApplication::setFont(before);
  EXPECT_GT(drawn, 48 * 48 / 4);
  EXPECT_EQ(applicationFont().pixelSize(), -1);
  EXPECT_EQ(QFontInfo(applicationFont()).pixelSize(), 13);
}

}  // namespace
}  // namespace launcher
