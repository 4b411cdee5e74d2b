/*
 * Ties settings, hot key, push-to-talk, clipboard and panel into one running launcher. launch()
 * comes before any reopen(), since show() uses the panel without checking that it exists. A hot
 * key press is queued to toggle(), which hides the panel or runs show() and then passes on the
 * keys typed meanwhile. Waking replaces the panel, while the model, made on first use, stays.
 * Settings changes reach apply() as a before and after pair.
 */
#include "Sources/OrvaneLauncher/App/AppController.h"

#include <string>

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>

#include "Sources/LauncherCore/ClipboardStore.h"
#include "Sources/OrvaneLauncher/Clipboard/ClipboardWatcher.h"
#include "Sources/OrvaneLauncher/Services/LauncherLog.h"
#include "Sources/OrvaneLauncher/Services/LoginItem.h"
#include "Sources/OrvaneLauncher/Views/LauncherPanel.h"
#include "Sources/OrvaneLauncher/Voice/VoiceWiring.h"
#include "Sources/OrvaneLauncher/X11/HotKeyCombination.h"
#include "Sources/OrvaneLauncher/X11/X11Windows.h"

namespace launcher {

namespace {

const char* text(bool value) {
  return value ? "true" : "false";
}

// The list must hold "option" and nothing else: Alt+Shift+Space does not match.
bool isAltSpace(const LauncherSettings::Hotkey& hotkey) {
  return hotkey.keyCode == macSpaceKeyCode &&
         hotkey.modifiers == std::vector<std::string>{"option"};
}

}  // namespace

AppController::AppController(ModelFactory makeModel)
    : makeModel_(std::move(makeModel)),
      voice_([](const std::string& line) { LauncherLog::write(line); }) {}

AppController::~AppController() {
  // The panel's view refers to the model, so the panel goes first.
  panel_.reset();
  model_.reset();
}

LauncherModel& AppController::model() {
  if (!model_) {
    ModelParts parts = makeModel_(settings_);
    // Only borrowed: the services moved into the model on the next line own the watcher, so this
    // pointer is good for as long as the model lives.
    clipboard_ = parts.clipboard;
    model_ = std::make_unique<LauncherModel>(std::move(parts.services));
  }
  return *model_;
}

void AppController::launch() {
  LoginItem::apply(settings_.current.startAtLogin);
  // Built before the hot key and voice callbacks are connected, because they dereference panel_
  // without a null check.
  buildPanel();

  connect(&hotKey_, &GlobalHotKey::pressed, this, [this](std::uint32_t time) {
    LauncherLog::write("hot key pressed");
    // What is typed right after the hot key that shows the panel belongs in its search field,
    // even before the panel has the focus.
    if (!panel_->isVisible()) {
      hotKey_.holdKeys();
    }
    // Toggled from the event loop, after the key's own handling has returned.
    QMetaObject::invokeMethod(
        this, [this, time] { toggle(time); }, Qt::QueuedConnection);
  });
  connect(&hotKey_, &GlobalHotKey::regrabbed, this,
          [this](int status) { hotkeyStatus(settings_.current.hotkey, status); });
  applyHotkey(settings_.current.hotkey);

  // These two test model_ instead of calling model(), so that a mere question never creates the
  // model.
  settings_.clipboardReady = [this] { return model_ && model_->clipboardReady(); };
  settings_.canPaste = [this] { return model_ && model_->canPaste(); };
  settings_.onChange = [this](const LauncherSettings& before, const LauncherSettings& after) {
    apply(before, after);
  };

  voice_.setEnabled(settings_.current.voiceEnabled);
  connectVoice(voice_, voiceOverlay_,
               {.stopSpeaking = [this] { model().speaker().stop(); },
                .showPanel =
                    [this] {
                      if (!panel_->isVisible()) {
                        show(0);
                      }
                    },
                .ask = [this](const std::string& text) { model().ask(text); }});

  // Set once: rebuilding the panel keeps the same model, and hidePanel() looks up the current
  // panel at each call.
  model().dismiss = [this] { hidePanel(); };

  wake_ = std::make_unique<WakeWatcher>();
  connect(wake_.get(), &WakeWatcher::woke, this, [this](const QString& notice) {
    LauncherLog::write("back from " + notice.toStdString() + ", refreshing keys");
    applyHotkey(settings_.current.hotkey);
    voice_.watchKeys();
    rebuildWindows(true);
  });
}

void AppController::reopen() {
  show(0);
}

void AppController::buildPanel() {
  LauncherModel& launcherModel = model();
  // The new panel is complete before the assignment destroys the old one. The clipboard setting is
  // read through a callback, so a later change is seen without a rebuild.
  panel_ = std::make_unique<LauncherPanel>(
      launcherModel, [this] { return settings_.current.clipboardEnabled; },
      X11Windows::compositorRunning());
  connect(panel_.get(), &LauncherPanel::lostFocus, this, [this] {
    // Qt counts a keyboard grab that lasts a moment as a loss of focus: the hot key itself held
    // down, or another program's shortcut. Only a real move of the focus hides the panel.
    if (X11Windows::hasKeyboardFocus(*panel_)) {
      LauncherLog::write("keyboard held by a grab, staying shown");
      return;
    }
    LauncherLog::write("lost focus, hiding");
    hidePanel();
  });
}

void AppController::show(std::uint32_t time) {
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (screen == nullptr) {
    screen = QGuiApplication::primaryScreen();
  }
  if (screen != nullptr) {
    panel_->move(LauncherPanel::placement(screen->availableGeometry(), panel_->size()));
  }
  model().willShow();
  // Asked before the panel is mapped and activated below, since afterwards the active window could
  // be the panel itself.
  if (clipboard_ != nullptr) {
    clipboard_->rememberActiveWindow();
  }
  // The panel is on every desktop, so it always opens where the user is.
  X11Windows::markAsPanel(*panel_);
  panel_->show();
  panel_->raise();
  X11Windows::activate(*panel_, time);
  panel_->activateWindow();
  logShownWhenFocused();
}

void AppController::logShownWhenFocused() {
  // The focus signal and the timer both call the same function; the flag lets whichever comes
  // first write the line and turns the other into a no-op. The timer is tied to this object and
  // not to the panel, hence the check of panel_.
  shownLogPending_ = true;
  const auto write = [this] {
    if (!shownLogPending_ || !panel_) {
      return;
    }
    shownLogPending_ = false;
    LauncherLog::write(std::string("shown, visible ") + text(panel_->isVisible()) + ", key " +
                       text(X11Windows::hasKeyboardFocus(*panel_)));
  };
  if (X11Windows::hasKeyboardFocus(*panel_)) {
    write();
    return;
  }
  connect(panel_.get(), &LauncherPanel::gainedFocus, this, write, Qt::SingleShotConnection);
  QTimer::singleShot(1000, this, write);
}

void AppController::toggle(std::uint32_t time) {
  if (panel_->isVisible()) {
    panel_->hide();
    hotKey_.handKeysTo(0, nullptr);
    return;
  }
  show(time);
  hotKey_.handKeysTo(X11Windows::windowId(*panel_),
                     [this](std::vector<TypedKey> keys) { typeIntoPanel(std::move(keys)); });
}

void AppController::typeIntoPanel(std::vector<TypedKey> keys) {
  for (const TypedKey& key : keys) {
    if (!panel_->isVisible()) {
      return;  // a key before this one chose something, and the panel went
    }
    // Looked up again for each key, as the one before may have moved the focus. sendEvent returns
    // after the key is handled, so the visibility check above already sees its effect.
    QWidget* target = panel_->focusWidget() != nullptr ? panel_->focusWidget() : panel_.get();
    QKeyEvent event(key.type, key.key, key.modifiers, key.text);
    QApplication::sendEvent(target, &event);
  }
}

void AppController::hidePanel() {
  if (panel_ && panel_->isVisible()) {
    panel_->hide();
  }
}

void AppController::rebuildWindows(bool reopen) {
  // Read before the panel is hidden, which would make it false.
  const bool showAgain = reopen && panel_->isVisible();
  // Disconnected first, so that hiding the old panel cannot run the lost focus handler or a focus
  // log still waiting on it.
  panel_->disconnect(this);
  panel_->hide();
  buildPanel();
  voiceOverlay_.rebuildPanel();
  if (showAgain) {
    show(0);
  }
}

void AppController::apply(const LauncherSettings& before, const LauncherSettings& after) {
  if (!(before.hotkey == after.hotkey)) {
    applyHotkey(after.hotkey);
  }
  voice_.setEnabled(after.voiceEnabled);
  if (before.startAtLogin != after.startAtLogin) {
    LoginItem::apply(after.startAtLogin);
  }
  if (before.retentionDays != after.retentionDays && clipboard_ != nullptr) {
    clipboard_->prune();
  }
  ClipboardWriter* history = clipboard_ != nullptr ? clipboard_->history() : nullptr;
  // A clear request is a rising time stamp: going from 100 to 200 clears the history once, while
  // an unchanged or lower value does nothing.
  if (after.clearRequestedAt > before.clearRequestedAt && history != nullptr) {
    // A failure leaves the items listed in the settings editor, which may ask again.
    history->write([](ClipboardStore& store) { store.clear(); });
  }
}

void AppController::applyHotkey(const LauncherSettings::Hotkey& hotkey) {
  hotkeyStatus(hotkey, hotKey_.apply(hotkey.keyCode, hotkey.modifiers));
}

// Shared by applyHotkey() and the regrabbed signal, so the accepted flag also follows grabs
// renewed later. Zero means success.
void AppController::hotkeyStatus(const LauncherSettings::Hotkey& hotkey, int status) {
  settings_.hotkeyAccepted = status == 0;
  std::string line = "hot key " + hotkey.label + " registered, status " + std::to_string(status);
  if (status != 0 && isAltSpace(hotkey)) {
    line += " (Alt+Space: the window manager may keep it for its window menu)";
  }
  LauncherLog::write(line);
}

}  // namespace launcher
