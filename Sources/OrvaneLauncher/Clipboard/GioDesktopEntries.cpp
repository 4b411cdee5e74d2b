#include "Sources/OrvaneLauncher/Clipboard/GioDesktopEntries.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace launcher::GioDesktopEntries {
namespace {

constexpr std::string_view suffix = ".desktop";

DesktopEntry entryOf(GDesktopAppInfo* info) {
  DesktopEntry entry;
  const char* id = g_app_info_get_id(G_APP_INFO(info));
  entry.id = id != nullptr ? id : "";
  if (entry.id.ends_with(suffix))
    entry.id.resize(entry.id.size() - suffix.size());
  const char* name = g_app_info_get_name(G_APP_INFO(info));
  entry.name = name != nullptr ? name : "";
  const char* categories = g_desktop_app_info_get_categories(info);
  entry.terminalEmulator =
      categories != nullptr &&
      (";" + std::string(categories) + ";").find(";TerminalEmulator;") != std::string::npos;
  return entry;
}

// When the applications folders last changed, as their modification times (a missing folder
// counts too). Adding, removing or renaming an entry changes its folder's time.
using FolderTimes = std::vector<std::pair<std::string, std::filesystem::file_time_type>>;

FolderTimes applicationFolderTimes() {
  std::vector<std::filesystem::path> folders{std::filesystem::path(g_get_user_data_dir())};
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir)
    folders.emplace_back(*dir);
  FolderTimes times;
  for (const std::filesystem::path& folder : folders) {
    std::error_code error;
    const auto applications = folder / "applications";
    times.emplace_back(applications.string(),
                       std::filesystem::last_write_time(applications, error));
  }
  return times;
}

// Every entry that names a StartupWMClass, by that class, and the folders' times it was built
// for (empty when they are not to be trusted).
struct WindowClasses {
  std::unordered_map<std::string, DesktopEntry> byClass;
  FolderTimes builtFor;
};

// GIO learns of changed folders through file monitors, a moment after the change: an index built
// within seconds of one is not trusted to be complete, and a later lookup builds it again.
std::shared_ptr<const WindowClasses> listWindowClasses() {
  using namespace std::chrono_literals;
  const auto start = std::filesystem::file_time_type::clock::now();
  auto classes = std::make_shared<WindowClasses>();
  FolderTimes times = applicationFolderTimes();
  GList* all = g_app_info_get_all();
  for (GList* item = all; item != nullptr; item = item->next) {
    if (!G_IS_DESKTOP_APP_INFO(item->data))
      continue;
    auto* info = G_DESKTOP_APP_INFO(item->data);
    const char* startupClass = g_desktop_app_info_get_startup_wm_class(info);
    if (startupClass != nullptr)
      classes->byClass.try_emplace(startupClass, entryOf(info));  // the first claim wins
  }
  g_list_free_full(all, g_object_unref);
  const bool settled = std::all_of(times.begin(), times.end(),
                                   [&](const auto& folder) { return folder.second < start - 2s; });
  if (settled)
    classes->builtFor = std::move(times);
  return classes;
}

// Listing every entry reads each of their files (about a second for 5,000), which a capture on
// the main thread must not spend: a capture looks its class up in the last listing, and once the
// applications folders change the listing is made again on a thread of its own, the previous one
// answering meanwhile.
class WindowClassIndex {
 public:
  static WindowClassIndex& shared() {
    static auto* index = new WindowClassIndex;  // never destroyed: a listing may still run at exit
    return *index;
  }

  void prepare() {
    std::lock_guard first(firstListing_);
    if (current() == nullptr)
      replace(listWindowClasses());
  }

  std::optional<DesktopEntry> find(const std::string& windowClass) {
    std::shared_ptr<const WindowClasses> classes = current();
    if (classes == nullptr) {
      prepare();
      classes = current();
    } else if (classes->builtFor != applicationFolderTimes()) {
      listAgain();
    }
    const auto found = classes->byClass.find(windowClass);
    if (found == classes->byClass.end())
      return std::nullopt;
    return found->second;
  }

 private:
  std::shared_ptr<const WindowClasses> current() {
    std::lock_guard lock(mutex_);
    return classes_;
  }
  void replace(std::shared_ptr<const WindowClasses> classes) {
    std::lock_guard lock(mutex_);
    classes_ = std::move(classes);
  }
  void listAgain() {
    {
      std::lock_guard lock(mutex_);
      if (listing_)
        return;
      listing_ = true;
    }
    std::thread([this] {
      auto classes = listWindowClasses();
      std::lock_guard lock(mutex_);
      classes_ = std::move(classes);
      listing_ = false;
    }).detach();
  }

  std::mutex firstListing_;  // held while the first listing is made, which every lookup awaits
  std::mutex mutex_;         // guards the two below
  std::shared_ptr<const WindowClasses> classes_;
  bool listing_ = false;  // a listing runs in the background
};

}  // namespace

std::optional<DesktopEntry> byId(const std::string& id) {
  if (id.empty())
    return std::nullopt;
  std::string file = id.ends_with(suffix) ? id : id + std::string(suffix);
  GDesktopAppInfo* info = g_desktop_app_info_new(file.c_str());
  if (info == nullptr)
    return std::nullopt;
  DesktopEntry entry = entryOf(info);
  g_object_unref(info);
  return entry;
}

std::optional<DesktopEntry> byWindowClass(const std::string& windowClass) {
  if (windowClass.empty())
    return std::nullopt;
  return WindowClassIndex::shared().find(windowClass);
}

void prepareWindowClasses() {
  WindowClassIndex::shared().prepare();
}

}  // namespace launcher::GioDesktopEntries
