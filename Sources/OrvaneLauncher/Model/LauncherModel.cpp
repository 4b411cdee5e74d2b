#include "Sources/OrvaneLauncher/Model/LauncherModel.h"

#include <algorithm>

namespace launcher {

LauncherModel::LauncherModel(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)), usage_(services_.userDefaultsFile) {
  services_.speaker->onChange = [model = QPointer(this)](bool speaking) {
    if (!model)
      return;
    Batch batch(*model);
    model->speaking_ = speaking;
  };
}

LauncherModel::~LauncherModel() {
  services_.speaker->onChange = [](bool) {};
}

std::vector<Row> LauncherModel::rows() const {
  std::vector<Row> all;
  for (const auto& section : sections_)
    all.insert(all.end(), section.rows.begin(), section.rows.end());
  return all;
}

std::shared_ptr<const ClipboardItem> LauncherModel::selectedClip() const {
  if (selection_ < 0 || selection_ >= static_cast<int>(clips_.size()))
    return nullptr;
  return clips_[selection_].item;
}

bool LauncherModel::clipboardReady() {
  return services_.clipboard->store() != nullptr;
}

bool LauncherModel::canPaste() {
  return services_.clipboard->canPaste();
}

void LauncherModel::setQuery(const std::string& text) {
  Batch batch(*this);
  query_ = text;
  refresh();
}

void LauncherModel::setSelection(int index) {
  Batch batch(*this);
  selection_ = index;
}

void LauncherModel::willShow() {
  Batch batch(*this);
  loadBots();
  if (screen_ == Screen::ask && services_.clock->now() - lastAskedAt_ < std::chrono::seconds(300)) {
    setQuery("");
    ++focusToken_;
    return;
  }
  exchanges_.clear();
  setQuery("");
  screen_ = Screen::search;
  selection_ = 0;
  showingActions_ = false;
  notice_.reset();
  scanAppsIfStale();
  refresh();
  ++focusToken_;
}

void LauncherModel::ask(const std::string& text) {
  Batch batch(*this);
  if (screen_ == Screen::ask && askBot_) {
    sendAsk(text, true);
    return;
  }
  setQuery(text);
  openAsk(std::nullopt, true);
}

void LauncherModel::backToSearch() {
  screen_ = Screen::search;
  setQuery("");
  ++focusToken_;
}

void LauncherModel::move(int step) {
  if (screen_ == Screen::ask)
    return;
  const int count = static_cast<int>(screen_ == Screen::clipboard ? clips_.size() : rows().size());
  if (count == 0)
    return;
  selection_ = ((selection_ + step) % count + count) % count;
}

bool LauncherModel::handleActionMenu(int key, bool ctrl) {
  const int last = 4;  // the menu's five entries
  switch (key) {
    case Qt::Key_Return:
      if (auto clip = selectedClip()) {
        auto actions = clipActions();
        if (actionIndex_ >= 0 && actionIndex_ < static_cast<int>(actions.size()))
          actions[actionIndex_].run(*clip);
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

bool LauncherModel::handle(const KeyPress& press) {
  Batch batch(*this);
  // Keypad Enter is Return and Shift-Tab is Tab; of the modifiers only Ctrl matters.
  int key = press.key;
  if (key == Qt::Key_Enter)
    key = Qt::Key_Return;
  if (key == Qt::Key_Backtab)
    key = Qt::Key_Tab;
  const bool ctrl = press.modifiers.testFlag(Qt::ControlModifier);
  if (showingActions_)
    return handleActionMenu(key, ctrl);

  const bool onClipboard = screen_ == Screen::clipboard;
  switch (key) {
    case Qt::Key_Return:
      activate();
      return true;
    case Qt::Key_Up:
      move(-1);
      return true;
    case Qt::Key_Down:
      move(+1);
      return true;
    case Qt::Key_Tab:
      if (screen_ == Screen::search)
        openAsk(std::nullopt, false);
      return true;
    case Qt::Key_Escape:
      if (speaking_)
        services_.speaker->stop();
      else if (screen_ != Screen::search)
        backToSearch();
      else
        dismiss();
      return true;
    case Qt::Key_C: {
      auto clip = selectedClip();
      if (!ctrl || !onClipboard || !clip || press.fieldHasSelection)
        return false;
      copyClip(*clip);
      return true;
    }
    case Qt::Key_P:
      if (!ctrl || !onClipboard)
        return false;
      if (auto clip = selectedClip())
        togglePin(*clip);
      return true;
    case Qt::Key_Backspace: {
      auto clip = selectedClip();
      if (!ctrl || !onClipboard || !clip)
        return false;
      deleteClip(*clip);
      return true;
    }
    case Qt::Key_K:
      if (!ctrl)
        return false;
      if (onClipboard && selectedClip()) {
        actionIndex_ = 0;
        showingActions_ = true;
      }
      return true;
    default:
      return false;
  }
}

}  // namespace launcher
