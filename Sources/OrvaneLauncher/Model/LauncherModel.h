#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Sources/LauncherCore/AgendaLabel.h"
#include "Sources/LauncherCore/ClipboardItem.h"
#include "Sources/OrvaneLauncher/Model/AssistantClient.h"
#include "Sources/OrvaneLauncher/Model/AssistantTypes.h"
#include "Sources/OrvaneLauncher/Model/ClipboardAccess.h"
#include "Sources/OrvaneLauncher/Model/ClipboardList.h"
#include "Sources/OrvaneLauncher/Model/Clock.h"
#include "Sources/OrvaneLauncher/Model/ConfirmationDialog.h"
#include "Sources/OrvaneLauncher/Model/Conversation.h"
#include "Sources/OrvaneLauncher/Model/Exchange.h"
#include "Sources/OrvaneLauncher/Model/KeyPress.h"
#include "Sources/OrvaneLauncher/Model/ListedClip.h"
#include "Sources/OrvaneLauncher/Model/ReplySpeaker.h"
#include "Sources/OrvaneLauncher/Model/Row.h"
#include "Sources/OrvaneLauncher/Model/Screen.h"
#include "Sources/OrvaneLauncher/Model/SearchRows.h"
#include "Sources/OrvaneLauncher/Model/SettingsAccess.h"
#include "Sources/OrvaneLauncher/Model/Workspace.h"

namespace launcher {

// The state behind the launcher panel and everything its keys and rows do. It keeps what the
// screens share (the screen shown, the query, the selection, the notice, the keys) and hands
// each screen's work to the class that holds that screen's state: `SearchRows`, `ClipboardList`
// and `Conversation`.
//
// Views read the state through the accessors and redraw on `changed()`, which is emitted once
// after each operation (or arriving answer) that changed anything; they drive the model through
// the operations below. Main thread only: every service answers on the main thread, and no
// callback outlives the model.
class LauncherModel final : public QObject {
  Q_OBJECT

 public:
  // What the model works with. The model owns all of it but `settings`, which it shares with the
  // controller.
  struct Services {
    std::shared_ptr<SettingsAccess> settings;
    std::unique_ptr<AssistantClient> assistant;
    std::unique_ptr<ReplySpeaker> speaker;
    std::unique_ptr<ClipboardAccess> clipboard;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<ConfirmationDialog> dialog;
    std::unique_ptr<Clock> clock;
    std::filesystem::path userDefaultsFile;  // where the usage counts live
    AgendaLabel::Calendar calendar = AgendaLabel::Calendar::current();
  };

  explicit LauncherModel(Services services, QObject* parent = nullptr);
  ~LauncherModel() override;

  // Published state.
  const std::string& query() const { return query_; }
  Screen screen() const { return screen_; }
  const std::vector<RowSection>& sections() const { return searchRows_.sections(); }
  const std::vector<ListedClip>& clips() const { return clipList_.clips(); }
  bool clipsListed() const { return clipList_.listed(); }
  int selection() const { return selection_; }
  // Grows by one whenever the search field must take the keyboard focus.
  int focusToken() const { return focusToken_; }
  bool showingActions() const { return clipList_.showingActions(); }
  int actionIndex() const { return clipList_.actionIndex(); }
  const std::optional<std::string>& notice() const { return notice_; }
  const std::optional<BotChoice>& askBot() const { return conversation_.bot(); }
  const std::vector<Exchange>& exchanges() const { return conversation_.exchanges(); }
  bool asking() const { return conversation_.asking(); }
  bool speaking() const { return conversation_.speaking(); }
  // The applications of the last scan (the views load their icons ahead of the rows).
  const std::vector<LaunchableApp>& apps() const { return searchRows_.apps(); }

  // Derived state.
  // The rows of all sections in order; `selection` counts positions in it.
  std::vector<Row> rows() const { return searchRows_.rows(); }
  // The item at `selection` on the clipboard list, or null.
  std::shared_ptr<const ClipboardItem> selectedClip() const { return clipList_.selected(); }
  // The bot that the ask row and a question without a bot go to.
  std::optional<BotChoice> defaultBot() const { return conversation_.defaultBot(); }
  // The action menu of a clipboard item, built anew on each call.
  std::vector<ClipAction> clipActions() { return clipList_.actions(); }
  // Whether the clipboard history is open (otherwise its screen says it is off).
  bool clipboardReady() { return clipList_.ready(); }
  // Whether pasting into other applications works.
  bool canPaste() { return clipList_.canPaste(); }
  // The speaker that reads replies aloud; push-to-talk silences it while the user speaks.
  ReplySpeaker& speaker() { return *services_.speaker; }

  // Hides the panel; set by the controller.
  std::function<void()> dismiss = [] {};
  // Ends the application ("Quit Launcher"; the panel is not dismissed first).
  std::function<void()> quit = [] { QCoreApplication::quit(); };

  // Operations of the views and the controller.
  void setQuery(const std::string& text);
  void setSelection(int index);
  // Return, or a click on a row: runs the selected row, pastes the selected item, or sends the
  // question typed on the ask screen.
  void activate();
  void activateRow(int index);
  void pasteClip(const ClipboardItem& item);
  // The clipboard screen's button that lets the launcher paste.
  void allowPasting();
  // The panel is about to show.
  void willShow();
  // A spoken question.
  void ask(const std::string& text);
  // A key went down while the panel is key; true when the model consumed it.
  bool handle(const KeyPress& key);

 signals:
  void changed();

 private:
  // The screens' classes change the shared state directly and answer within a batch.
  friend class SearchRows;
  friend class ClipboardList;
  friend class Conversation;

  // Collects the changes of one operation, so that the views hear `changed()` once at its end.
  class Batch {
   public:
    explicit Batch(LauncherModel& model) : model_(model) { ++model_.batchDepth_; }
    ~Batch() {
      if (--model_.batchDepth_ == 0 && !unchanged_)
        emit model_.changed();
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // The operation turned out to change nothing: the views are not told to redraw.
    void changedNothing() { unchanged_ = true; }

   private:
    LauncherModel& model_;
    bool unchanged_ = false;
  };

  // What `handle` does with the key, within its batch: true when consumed.
  bool consumeKey(const KeyPress& press);
  // Rebuilds the shown screen's list for the query.
  void refresh();
  void run(const RowAction& action);
  void move(int step);
  void backToSearch();

  // Shared.
  Services services_;
  std::string query_;
  Screen screen_ = Screen::search;
  int selection_ = 0;
  int focusToken_ = 0;
  std::optional<std::string> notice_;
  int batchDepth_ = 0;

  // Each screen's own; made after the services they use, and gone before them.
  SearchRows searchRows_;
  ClipboardList clipList_;
  Conversation conversation_;
};

}  // namespace launcher
