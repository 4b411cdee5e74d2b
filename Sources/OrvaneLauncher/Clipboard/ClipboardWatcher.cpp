#include "Sources/OrvaneLauncher/Clipboard/ClipboardWatcher.h"

#include <exception>
#include <vector>

#include "Sources/LauncherCore/ClipboardPolicy.h"
#include "Sources/LauncherCore/ClipboardStore.h"
#include "Sources/OrvaneLauncher/Clipboard/ApplicationIdentity.h"
#include "Sources/OrvaneLauncher/Clipboard/ClipboardContent.h"
#include "Sources/OrvaneLauncher/Clipboard/ClipboardKey.h"
#include "Sources/OrvaneLauncher/Clipboard/GioDesktopEntries.h"
#include "Sources/OrvaneLauncher/Clipboard/PasteKeys.h"
#include "Sources/OrvaneLauncher/Services/LauncherFolder.h"

namespace launcher {

using namespace std::chrono_literals;

namespace {

constexpr auto pollInterval = 400ms;
constexpr auto pruneInterval = 6h;
constexpr auto pasteFocusLimit = 500ms;
constexpr auto pasteFocusCheck = 10ms;
// How long PRIMARY stays ours after a paste into xterm: the terminal asks for it at once.
constexpr auto primaryHold = 5s;

}  // namespace

// One clipboard change on its way into the store.
struct ClipboardCapture {
  std::optional<FrontmostApplication> source;
  std::vector<ClipboardContent::Reading> readings;
  std::size_t next = 0;
};

ClipboardWatcher::ClipboardWatcher(SettingsSource settings, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      selection_(XcbSelection::open(static_cast<std::size_t>(ClipboardPolicy::largestItem))),
      windows_(XcbWindows::open()) {
  lastChange_ = selection_ ? selection_->changeCount() : 0;
  openStore();

  connect(&pollTimer_, &QTimer::timeout, this, &ClipboardWatcher::check);
  pollTimer_.start(pollInterval);
  connect(&pruneTimer_, &QTimer::timeout, this, &ClipboardWatcher::prune);
  pruneTimer_.start(pruneInterval);
  connect(&pasteTimer_, &QTimer::timeout, this, &ClipboardWatcher::typeWhenActive);
  // Giving PRIMARY up leaves it without owner, as a closed window does; the user's own text
  // selection is not lost for longer than the paste.
  primaryTimer_.setSingleShot(true);
  connect(&primaryTimer_, &QTimer::timeout, this, [this] { primary_.reset(); });
}

ClipboardWatcher::~ClipboardWatcher() {
  // The opener posts to this object, so it must be done before the object goes.
  if (opener_.joinable())
    opener_.join();
}

void ClipboardWatcher::openStore() {
  createLauncherFolder();
  std::filesystem::path database = launcherFolder() / "clipboard.sqlite";
  opener_ = std::thread([this, database] {
    openInBackground(database);
    // Captures and pastes name the application by its window class; the first lookup would
    // otherwise read every desktop entry on the main thread.
    GioDesktopEntries::prepareWindowClasses();
  });
}

void ClipboardWatcher::openInBackground(const std::filesystem::path& database) {
  std::optional<std::string> key = ClipboardKey::load();
  if (!key)
    return;
  auto opened = std::make_shared<std::unique_ptr<ClipboardStore>>();
  try {
    *opened = std::make_unique<ClipboardStore>(database, *key);
  } catch (const std::exception&) {
    return;
  }
  // From here on the store is used only by the writer's thread.
  QMetaObject::invokeMethod(
      this,
      [this, opened] {
        history_ = std::make_unique<ClipboardWriter>(std::move(*opened));
        prune();
      },
      Qt::QueuedConnection);
}

bool ClipboardWatcher::capturing() const {
  return history_ && settings_().clipboardEnabled;
}

std::set<std::string> ClipboardWatcher::excluded() const {
  std::set<std::string> ids;
  for (const LauncherSettings::ExcludedApp& app : settings_().excludedApps)
    ids.insert(app.id);
  return ids;
}

void ClipboardWatcher::prune() {
  if (!history_)
    return;
  // A failure waits for the next prune, at most six hours away.
  history_->write([retention = settings_().retention(), now = std::chrono::system_clock::now()](
                      ClipboardStore& store) { store.prune(retention, now); });
}

void ClipboardWatcher::check() {
  if (capture_ || !selection_)
    return;
  std::int64_t change = selection_->changeCount();
  if (change == lastChange_)
    return;
  // Seen from here on, whatever comes of it: a copy refused or made while capture was off is
  // never captured later.
  lastChange_ = change;
  if (!settings_().clipboardEnabled || !history_)
    return;
  capture_ = std::make_unique<ClipboardCapture>();
  capture_->source = frontmostApplication();
  selection_->readTargets([this](std::optional<std::vector<std::string>> targets) {
    QMetaObject::invokeMethod(
        this, [this, targets = std::move(targets)]() mutable { decide(std::move(targets)); },
        Qt::QueuedConnection);
  });
}

void ClipboardWatcher::decide(std::optional<std::vector<std::string>> targets) {
  std::optional<std::string> sourceId;
  if (capture_->source)
    sourceId = capture_->source->id;
  if (!targets || !ClipboardPolicy::keeps(*targets, sourceId, excluded())) {
    capture_.reset();
    return;
  }
  capture_->readings = ClipboardContent::readingOrder(*targets);
  readNext();
}

void ClipboardWatcher::readNext() {
  if (capture_->next == capture_->readings.size()) {
    capture_.reset();
    return;
  }
  const ClipboardContent::Reading& reading = capture_->readings[capture_->next++];
  selection_->read(reading.target, [this](XcbSelection::Read read) {
    QMetaObject::invokeMethod(
        this, [this, read = std::move(read)]() mutable { readingDone(std::move(read)); },
        Qt::QueuedConnection);
  });
}

void ClipboardWatcher::readingDone(XcbSelection::Read read) {
  using Outcome = XcbSelection::Read::Outcome;
  // Content past the size limit, or an owner that stopped answering, ends the capture: nothing
  // of it is kept, and the next change is read afresh.
  if (read.outcome == Outcome::abandoned) {
    capture_.reset();
    return;
  }
  std::optional<std::pair<ClipboardKind, std::string>> content;
  if (read.outcome == Outcome::received)
    content =
        ClipboardContent::decode(capture_->readings[capture_->next - 1], std::move(read.bytes));
  if (!content) {
    readNext();
    return;
  }
  std::optional<FrontmostApplication> source = std::move(capture_->source);
  capture_.reset();
  if (!history_)
    return;
  std::optional<std::string> sourceId, sourceName;
  if (source) {
    sourceId = source->id;
    sourceName = source->name;
  }
  history_->write([kind = content->first, bytes = std::move(content->second),
                   sourceId = std::move(sourceId), sourceName = std::move(sourceName),
                   now = std::chrono::system_clock::now()](ClipboardStore& store) {
    store.add(kind, bytes, sourceId, sourceName, now);
  });
}

void ClipboardWatcher::write(const ClipboardItem& item) {
  offer(ClipboardContent::offersFor(item));
}

void ClipboardWatcher::writeText(const std::string& text) {
  offer(ClipboardContent::offersForText(text));
}

void ClipboardWatcher::offer(XcbSelection::Offers offers) {
  if (!selection_)
    return;
  written_ = offers;
  selection_->own(std::move(offers));
  lastChange_ = selection_->changeCount();
}

std::optional<FrontmostApplication> ClipboardWatcher::frontmostApplication() const {
  if (!windows_)
    return std::nullopt;
  std::optional<std::uint32_t> window = windows_->activeWindow();
  if (window && windows_->ownWindow(*window))
    window = previousWindow_ && windows_->exists(*previousWindow_) ? previousWindow_ : std::nullopt;
  if (!window)
    return std::nullopt;
  return applicationOf(windows_->identity(*window));
}

void ClipboardWatcher::rememberActiveWindow() {
  if (!windows_)
    return;
  std::optional<std::uint32_t> window = windows_->activeWindow();
  if (window && !windows_->ownWindow(*window))
    previousWindow_ = window;
}

bool ClipboardWatcher::canPaste() const {
  return windows_ && windows_->canSynthesiseKeys();
}

void ClipboardWatcher::paste() {
  if (!windows_)
    return;
  if (previousWindow_ && windows_->exists(*previousWindow_) &&
      windows_->activeWindow() != previousWindow_) {
    windows_->activate(*previousWindow_);
    pasteDeadline_ = std::chrono::steady_clock::now() + pasteFocusLimit;
    pasteTimer_.start(pasteFocusCheck);
    return;
  }
  typePasteKeys();
}

void ClipboardWatcher::typeWhenActive() {
  if (windows_->activeWindow() != previousWindow_ &&
      std::chrono::steady_clock::now() < pasteDeadline_)
    return;
  pasteTimer_.stop();
  typePasteKeys();
}

void ClipboardWatcher::typePasteKeys() {
  constexpr std::uint32_t control = 0xffe3, shift = 0xffe1, v = 0x0076, insert = 0xff63;
  std::optional<std::uint32_t> window = windows_->activeWindow();
  const PasteKeys keys = window ? pasteKeysFor(windows_->identity(*window)) : PasteKeys::controlV;
  switch (keys) {
    case PasteKeys::controlV:
      windows_->typeKeys({control, v});
      break;
    case PasteKeys::controlShiftV:
      windows_->typeKeys({control, shift, v});
      break;
    case PasteKeys::primaryShiftInsert:
      if (!primary_)
        primary_ =
            XcbSelection::open(static_cast<std::size_t>(ClipboardPolicy::largestItem), "PRIMARY");
      if (primary_ && primary_->own(written_)) {
        primaryTimer_.start(primaryHold);
        windows_->typeKeys({shift, insert});
      }
      break;
  }
}

}  // namespace launcher
