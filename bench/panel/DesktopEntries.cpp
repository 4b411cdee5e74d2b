// Desktop entries of a user's own, as the launcher and its peers find them.
#include <fstream>

#include <QColor>
#include <QImage>

#include "bench/panel/Benches.h"

namespace panelbench {

void writeDesktopEntries(const std::filesystem::path& dataHome, int count) {
  const auto applications = dataHome / "applications";
  const auto icons = dataHome / "bench-icons";
  std::filesystem::create_directories(applications);
  std::filesystem::create_directories(icons);
  const char* themed[] = {"xterm", "gvim", "openjdk-17", "filled-xterm", "xterm-color"};
  std::size_t index = 0;
  for (const auto& app : manyApps(count)) {
    std::string icon;
    if (index % 2 == 0) {
      const auto file = icons / ("icon" + std::to_string(index % 500) + ".png");
      if (!std::filesystem::exists(file)) {
        QImage image(48, 48, QImage::Format_ARGB32);
        image.fill(QColor::fromHsv(static_cast<int>(index % 360), 200, 200));
        image.save(QString::fromStdString(file.string()));
      }
      icon = file.string();
    } else {
      icon = themed[index % std::size(themed)];
    }
    std::ofstream(applications / app.id) << "[Desktop Entry]\nType=Application\nName=" << app.name
                                         << "\nExec=true\nIcon=" << icon << "\n";
    ++index;
  }
}

}  // namespace panelbench
