// What choosing a row or a clipboard item does.
#include "Sources/OrvaneLauncher/Model/LauncherModel.h"

namespace launcher {

void LauncherModel::activate() {
  Batch batch(*this);
  switch (screen_) {
    case Screen::clipboard:
      if (auto clip = selectedClip())
        pasteClip(*clip);
      break;
    case Screen::ask:
      sendAsk(std::nullopt, false);
      break;
    case Screen::search:
      activateRow(selection_);
      break;
  }
}

void LauncherModel::activateRow(int index) {
  Batch batch(*this);
  const auto all = rows();
  if (index < 0 || index >= static_cast<int>(all.size()))
    return;
  selection_ = index;
  usage_.record(all[index].id, services_.clock->now());
  run(all[index].action);
}

void LauncherModel::run(const RowAction& action) {
  using Kind = RowAction::Kind;
  switch (action.kind) {
    case Kind::openApp:
      dismiss();
      services_.workspace->open(action.app);
      break;
    case Kind::ask:
      setQuery("");
      openAsk(action.bot, false);
      break;
    case Kind::copy:
      services_.clipboard->writeText(action.text);
      dismiss();
      break;
    case Kind::askDefault:
      openAsk(std::nullopt, false);
      break;
    case Kind::openClipboard:
      openClipboard();
      break;
    case Kind::openOrvane:
      dismiss();
      services_.workspace->open(
          services_.workspace->knownApplication(Workspace::Known::orvane).url);
      break;
    case Kind::pauseClipboard:
      pauseClipboard();
      break;
    case Kind::clearClipboard:
      confirmClear();
      break;
    case Kind::sleepDisplay:
      dismiss();
      services_.workspace->sleepDisplay();
      break;
    case Kind::allowPasting:
      allowPasting();
      break;
    case Kind::quit:
      quit();
      break;
  }
}

void LauncherModel::allowPasting() {
  Batch batch(*this);
  dismiss();
  services_.clipboard->askToAllowPasting();
}

void LauncherModel::pasteClip(const ClipboardItem& item) {
  Batch batch(*this);
  services_.clipboard->write(item);
  markUsed(item);
  dismiss();
  if (!services_.clipboard->canPaste()) {
    services_.clipboard->askToAllowPasting();
    return;
  }
  // The paste keys must reach the application behind the panel, so they wait until it is hidden.
  services_.clock->after(0.2, [model = QPointer(this)] {
    if (model)
      model->services_.clipboard->paste();
  });
}

void LauncherModel::markUsed(const ClipboardItem& item) {
  if (auto* store = services_.clipboard->store()) {
    try {
      store->markUsed(item.id, services_.clock->now());
    } catch (const std::exception&) {
      // Only the history's order suffers.
    }
  }
}

void LauncherModel::copyClip(const ClipboardItem& item) {
  services_.clipboard->write(item);
  markUsed(item);
  dismiss();
}

void LauncherModel::togglePin(const ClipboardItem& item) {
  if (auto* store = services_.clipboard->store()) {
    try {
      store->setPinned(!item.pinned, item.id);
    } catch (const std::exception&) {
      // The reload below shows the store as it is.
    }
  }
  reloadClips();
  refreshClips();
}

void LauncherModel::deleteClip(const ClipboardItem& item) {
  if (auto* store = services_.clipboard->store()) {
    try {
      store->remove(item.id);
    } catch (const std::exception&) {
      // The reload below shows the store as it is.
    }
  }
  reloadClips();
  refreshClips();
}

std::vector<ClipAction> LauncherModel::clipActions() {
  // Each entry holds the model weakly: a menu kept by a view must not outlive it in use.
  auto bound = [model = QPointer(this)](void (LauncherModel::*operation)(const ClipboardItem&)) {
    return [model, operation](const ClipboardItem& item) {
      if (!model)
        return;
      Batch batch(*model);
      ((*model).*operation)(item);
    };
  };
  return {
      {"Paste", "\u21B5", bound(&LauncherModel::pasteClip)},
      // Shown as a Linux keyboard names the keys: Ctrl where other systems have Command.
      {"Copy", "Ctrl+C", bound(&LauncherModel::copyClip)},
      {"Pin or Unpin", "Ctrl+P", bound(&LauncherModel::togglePin)},
      {"Delete", "Ctrl+Backspace", bound(&LauncherModel::deleteClip)},
      {"Never Save from This App", "", bound(&LauncherModel::neverSave)},
  };
}

void LauncherModel::openClipboard() {
  screen_ = Screen::clipboard;
  setQuery("");
  selection_ = 0;
  reloadClips();
  refreshClips();
  ++focusToken_;
}

void LauncherModel::confirmClear() {
  dismiss();
  const bool clear = services_.dialog->confirm(
      {"Clear clipboard history?",
       "Everything except pinned items is deleted. This can't be undone.", "Clear", "Cancel"});
  if (!clear)
    return;
  if (auto* store = services_.clipboard->store()) {
    try {
      store->clear();
    } catch (const std::exception&) {
      // Nothing is shown: the panel is hidden, and the list reloads when it opens again.
    }
  }
}

bool LauncherModel::editSettings(const std::function<void(LauncherSettings&)>& edit) {
  auto& settings = services_.settings->current();
  const LauncherSettings before = settings;
  edit(settings);
  bool saved = true;
  try {
    settings.save(services_.settings->settingsFile());
  } catch (const std::exception&) {
    // The watcher's next poll reads the old file back and reports that change too.
    saved = false;
  }
  services_.settings->changed(before, settings);
  return saved;
}

void LauncherModel::pauseClipboard() {
  editSettings(
      [](LauncherSettings& settings) { settings.clipboardEnabled = !settings.clipboardEnabled; });
  refresh();
}

void LauncherModel::neverSave(const ClipboardItem& item) {
  // Only a successful exclusion is reported as one: an item without a source application, or
  // settings that could not be saved, exclude nothing.
  if (!item.sourceApp) {
    notice_ = "Can't tell which app this came from";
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
    notice_ = "Couldn't save the settings";
    return;
  }
  notice_ = "Won't save from " + item.sourceName.value_or("this app") + " again";
}

}  // namespace launcher
