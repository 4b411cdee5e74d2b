#include "Sources/OrvaneLauncher/Model/LauncherModel.h"

#include <algorithm>

#include "Sources/OrvaneLauncher/Model/Trimming.h"

namespace launcher {

LauncherModel::LauncherModel(Services services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      searchRows_(*this, services_.userDefaultsFile),
      clipList_(*this),
      conversation_(*this) {}

LauncherModel::~LauncherModel() = default;

void LauncherModel::setQuery(const std::string& text) {
  Batch batch(*this);
  query_ = text;
  refresh();
}

void LauncherModel::setSelection(int index) {
  Batch batch(*this);
  selection_ = index;
}

void LauncherModel::refresh() {
  if (screen_ == Screen::clipboard) {
    clipList_.refresh();
    return;
  }
  const std::string text = trimBlanksAndTabs(query_);
  searchRows_.rebuild(text);
  const int count = static_cast<int>(rows().size());
  selection_ = std::max(std::min(selection_, count - 1), 0);
  if (!text.empty())
    selection_ = 0;
}

void LauncherModel::willShow() {
  Batch batch(*this);
  conversation_.load();
  if (screen_ == Screen::ask && conversation_.askedWithin(std::chrono::seconds(300))) {
    setQuery("");
    ++focusToken_;
    return;
  }
  conversation_.clear();
  setQuery("");
  screen_ = Screen::search;
  selection_ = 0;
  clipList_.hideActions();
  notice_.reset();
  searchRows_.scanAppsIfStale();
  refresh();
  ++focusToken_;
}

void LauncherModel::ask(const std::string& text) {
  Batch batch(*this);
  if (screen_ == Screen::ask && conversation_.bot()) {
    conversation_.send(text, true);
    return;
  }
  setQuery(text);
  conversation_.open(std::nullopt, true);
}

void LauncherModel::activate() {
  Batch batch(*this);
  switch (screen_) {
    case Screen::clipboard:
      if (auto clip = selectedClip())
        pasteClip(*clip);
      break;
    case Screen::ask:
      conversation_.send(std::nullopt, false);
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
  searchRows_.recordUse(all[index].id);
  run(all[index].action);
}

void LauncherModel::run(const RowAction& action) {
  using Kind = RowAction::Kind;
  auto& workspace = *services_.workspace;
  switch (action.kind) {
    case Kind::openApp:
      dismiss();
      workspace.open(action.app);
      break;
    case Kind::ask:
      setQuery("");
      conversation_.open(action.bot, false);
      break;
    case Kind::copy:
      services_.clipboard->writeText(action.text);
      dismiss();
      break;
    case Kind::askDefault:
      conversation_.open(std::nullopt, false);
      break;
    case Kind::openClipboard:
      clipList_.open();
      break;
    case Kind::openOrvane:
      dismiss();
      workspace.open(workspace.knownApplication(Workspace::Known::orvane).url);
      break;
    case Kind::pauseClipboard:
      clipList_.togglePause();
      break;
    case Kind::clearClipboard:
      clipList_.confirmClear();
      break;
    case Kind::sleepDisplay:
      dismiss();
      workspace.sleepDisplay();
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
  clipList_.allowPasting();
}

void LauncherModel::pasteClip(const ClipboardItem& item) {
  Batch batch(*this);
  clipList_.paste(item);
}

void LauncherModel::backToSearch() {
  screen_ = Screen::search;
  setQuery("");
  ++focusToken_;
}

void LauncherModel::move(int step) {
  if (screen_ == Screen::ask)
    return;
  const int count = static_cast<int>(screen_ == Screen::clipboard ? clips().size() : rows().size());
  if (count == 0)
    return;
  selection_ = ((selection_ + step) % count + count) % count;
}

bool LauncherModel::handle(const KeyPress& press) {
  Batch batch(*this);
  const bool consumed = consumeKey(press);
  // A key passed on has changed nothing here; a letter typed into the field comes back as the
  // query, with a redraw of its own. Redrawing for the key as well would double the work of
  // every keystroke.
  if (!consumed)
    batch.changedNothing();
  return consumed;
}

bool LauncherModel::consumeKey(const KeyPress& press) {
  // Keypad Enter is Return and Shift-Tab is Tab; of the modifiers only Ctrl matters.
  int key = press.key;
  if (key == Qt::Key_Enter)
    key = Qt::Key_Return;
  if (key == Qt::Key_Backtab)
    key = Qt::Key_Tab;
  const bool ctrl = press.modifiers.testFlag(Qt::ControlModifier);
  if (clipList_.showingActions())
    return clipList_.handleMenuKey(key, ctrl);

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
        conversation_.open(std::nullopt, false);
      return true;
    case Qt::Key_Escape:
      if (speaking())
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
      clipList_.copy(*clip);
      return true;
    }
    case Qt::Key_P:
      if (!ctrl || !onClipboard)
        return false;
      if (auto clip = selectedClip())
        clipList_.togglePin(*clip);
      return true;
    case Qt::Key_Backspace: {
      auto clip = selectedClip();
      if (!ctrl || !onClipboard || !clip)
        return false;
      clipList_.remove(*clip);
      return true;
    }
    case Qt::Key_K:
      if (!ctrl)
        return false;
      if (onClipboard && selectedClip())
        clipList_.showActions();
      return true;
    default:
      return false;
  }
}

}  // namespace launcher
