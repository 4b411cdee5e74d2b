#include "Sources/OrvaneLauncher/Model/ClipboardList.h"

#include <algorithm>

#include <QThreadPool>

#include "Sources/OrvaneLauncher/Model/LauncherModel.h"
#include "Sources/OrvaneLauncher/Model/Trimming.h"

namespace launcher {

ClipboardList::ClipboardList(LauncherModel& model) : model_(model) {}

std::shared_ptr<const ClipboardItem> ClipboardList::selected() const {
  const int selection = model_.selection_;
  if (selection < 0 || selection >= static_cast<int>(clips_.size()))
    return nullptr;
  return clips_[selection].item;
}

bool ClipboardList::ready() {
  return model_.services_.clipboard->history() != nullptr;
}

bool ClipboardList::canPaste() {
  return model_.services_.clipboard->canPaste();
}

std::vector<ClipAction> ClipboardList::actions() {
  // Each entry holds the model weakly: a menu kept by a view must not outlive it in use.
  auto bound = [model = QPointer(&model_),
                this](void (ClipboardList::*operation)(const ClipboardItem&)) {
    return [model, this, operation](const ClipboardItem& item) {
      if (!model)
        return;
      LauncherModel::Batch batch(*model);
      (this->*operation)(item);
    };
  };
  return {
      {"Paste", "\u21B5", bound(&ClipboardList::paste)},
      // Shown as a Linux keyboard names the keys: Ctrl where other systems have Command.
      {"Copy", "Ctrl+C", bound(&ClipboardList::copy)},
      {"Pin or Unpin", "Ctrl+P", bound(&ClipboardList::togglePin)},
      {"Delete", "Ctrl+Backspace", bound(&ClipboardList::remove)},
      {"Never Save from This App", "", bound(&ClipboardList::neverSave)},
  };
}

void ClipboardList::open() {
  model_.screen_ = Screen::clipboard;
  model_.setQuery("");
  model_.selection_ = 0;
  reload();
  refresh();
  ++model_.focusToken_;
}

void ClipboardList::reload() {
  // The listing runs on a connection of its own, opened on the worker too, so that captures on
  // the main thread go on and the keys typed meanwhile are answered.
  ClipboardStore::Opener opener;
  if (auto* history = model_.services_.clipboard->history())
    opener = history->anotherOpener();
  const int listing = ++listing_;
  QThreadPool::globalInstance()->start(
      [model = QPointer(&model_), this, opener, listing]() mutable {
        std::vector<ClipboardItem> items;
        if (opener) {
          try {
            items = opener()->items(500);
          } catch (const std::exception&) {
            // The list shows empty; the store's next operation may work again.
          }
          opener = nullptr;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [model, this, listing, items = std::move(items)]() mutable {
              if (!model || listing_ != listing)
                return;
              LauncherModel::Batch batch(*model);
              load(std::move(items));
            },
            Qt::QueuedConnection);
      });
}

void ClipboardList::load(std::vector<ClipboardItem> items) {
  listed_ = true;
  filter_.load(std::move(items), [model = QPointer(&model_), this] {
    // Large texts have been folded: a filter typed meanwhile may now match them.
    if (model && model->screen_ == Screen::clipboard && !trimBlanksAndTabs(model->query_).empty()) {
      LauncherModel::Batch batch(*model);
      refresh();
    }
  });
  refresh();
}

void ClipboardList::refresh() {
  clips_ = filter_.matching(trimBlanksAndTabs(model_.query_));
  model_.selection_ = std::max(std::min(model_.selection_, static_cast<int>(clips_.size()) - 1), 0);
}

void ClipboardList::paste(const ClipboardItem& item) {
  auto& clipboard = *model_.services_.clipboard;
  clipboard.write(item);
  markUsed(item);
  model_.dismiss();
  if (!clipboard.canPaste()) {
    clipboard.askToAllowPasting();
    return;
  }
  // The paste keys must reach the application behind the panel, so they wait until it is hidden.
  model_.services_.clock->after(0.2, [model = QPointer(&model_)] {
    if (model)
      model->services_.clipboard->paste();
  });
}

void ClipboardList::markUsed(const ClipboardItem& item) {
  // A failure costs only the history's order.
  write([id = item.id, now = model_.services_.clock->now()](ClipboardStore& store) {
    store.markUsed(id, now);
  });
}

void ClipboardList::write(ClipboardWriter::Change change, bool reloadAfter) {
  auto* history = model_.services_.clipboard->history();
  if (history == nullptr)
    return;
  if (!reloadAfter) {
    history->write(std::move(change));
    return;
  }
  // The list shows the store as it is once the change is in, failed or not.
  history->write(std::move(change), [model = QPointer(&model_), this] {
    if (model && model->screen_ == Screen::clipboard)
      reload();
  });
}

void ClipboardList::copy(const ClipboardItem& item) {
  model_.services_.clipboard->write(item);
  markUsed(item);
  model_.dismiss();
}

void ClipboardList::togglePin(const ClipboardItem& item) {
  write(
      [pinned = !item.pinned, id = item.id](ClipboardStore& store) { store.setPinned(pinned, id); },
      true);
}

void ClipboardList::remove(const ClipboardItem& item) {
  write([id = item.id](ClipboardStore& store) { store.remove(id); }, true);
}

void ClipboardList::allowPasting() {
  model_.dismiss();
  model_.services_.clipboard->askToAllowPasting();
}

void ClipboardList::confirmClear() {
  model_.dismiss();
  const bool clear = model_.services_.dialog->confirm(
      {"Clear clipboard history?",
       "Everything except pinned items is deleted. This can't be undone.", "Clear", "Cancel"});
  if (!clear)
    return;
  // Nothing is shown: the panel is hidden, and the list reloads when it opens again.
  write([](ClipboardStore& store) { store.clear(); });
}

bool ClipboardList::editSettings(const std::function<void(LauncherSettings&)>& edit) {
  auto& access = *model_.services_.settings;
  auto& settings = access.current();
  const LauncherSettings before = settings;
  edit(settings);
  bool saved = true;
  try {
    settings.save(access.settingsFile());
  } catch (const std::exception&) {
    // The watcher's next poll reads the old file back and reports that change too.
    saved = false;
  }
  access.changed(before, settings);
  return saved;
}

void ClipboardList::togglePause() {
  editSettings(
      [](LauncherSettings& settings) { settings.clipboardEnabled = !settings.clipboardEnabled; });
  model_.refresh();
}

void ClipboardList::neverSave(const ClipboardItem& item) {
  // Only a successful exclusion is reported as one: an item without a source application, or
  // settings that could not be saved, exclude nothing.
  if (!item.sourceApp) {
    model_.notice_ = "Can't tell which app this came from";
    return;
  }
  const std::string id = *item.sourceApp;
  const bool saved = editSettings([&](LauncherSettings& settings) {
    auto& excluded = settings.excludedApps;
    if (std::none_of(excluded.begin(), excluded.end(),
                     [&](const auto& app) { return app.id == id; }))
      excluded.push_back({id, item.sourceName.value_or(id)});
  });
  if (!saved) {
    model_.notice_ = "Couldn't save the settings";
    return;
  }
  model_.notice_ = "Won't save from " + item.sourceName.value_or("this app") + " again";
}

void ClipboardList::showActions() {
  actionIndex_ = 0;
  showingActions_ = true;
}

bool ClipboardList::handleMenuKey(int key, bool ctrl) {
  const int last = 4;  // the menu's five entries
  switch (key) {
    case Qt::Key_Return:
      if (auto clip = selected()) {
        auto menu = actions();
        if (actionIndex_ >= 0 && actionIndex_ < static_cast<int>(menu.size()))
          menu[actionIndex_].run(*clip);
      }
      showingActions_ = false;
      break;
    case Qt::Key_Escape:
      showingActions_ = false;
      break;
    case Qt::Key_K:
      if (ctrl)
        showingActions_ = false;
      break;
    case Qt::Key_Up:
      actionIndex_ = std::max(actionIndex_ - 1, 0);
      break;
    case Qt::Key_Down:
      actionIndex_ = std::min(actionIndex_ + 1, last);
      break;
    default:
      break;
  }
  return true;
}

}  // namespace launcher
