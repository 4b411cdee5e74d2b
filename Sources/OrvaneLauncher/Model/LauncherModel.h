#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Sources/LauncherCore/AgendaLabel.h"
#include "Sources/LauncherCore/ClipboardItem.h"
#include "Sources/LauncherCore/Date.h"
#include "Sources/OrvaneLauncher/Model/ClipFilter.h"
#include "Sources/OrvaneLauncher/Model/ClipboardAccess.h"
#include "Sources/OrvaneLauncher/Model/Clock.h"
#include "Sources/OrvaneLauncher/Model/ConfirmationDialog.h"
#include "Sources/OrvaneLauncher/Model/Exchange.h"
#include "Sources/OrvaneLauncher/Model/KeyPress.h"
#include "Sources/OrvaneLauncher/Model/LaunchableApp.h"
#include "Sources/OrvaneLauncher/Model/ListedClip.h"
#include "Sources/OrvaneLauncher/Model/Row.h"
#include "Sources/OrvaneLauncher/Model/Screen.h"
#include "Sources/OrvaneLauncher/Model/SettingsAccess.h"
#include "Sources/OrvaneLauncher/Model/UsageMemory.h"
#include "Sources/OrvaneLauncher/Model/Workspace.h"
#include "Sources/OrvaneLauncher/Services/AssistantClient.h"
#include "Sources/OrvaneLauncher/Services/AssistantTypes.h"
#include "Sources/OrvaneLauncher/Services/ReplySpeaker.h"

namespace launcher {

// One entry of a clipboard item's action menu.
struct ClipAction {
  std::string title;
  std::string shortcut;  // shown beside the title
  std::function<void(const ClipboardItem&)> run;
};

// The state behind the launcher panel and everything its keys and rows do: the query and the rows
// it ranks, the clipboard list, the ask conversation with the assistant's bots, and the screen.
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
  const std::vector<RowSection>& sections() const { return sections_; }
  const std::vector<ListedClip>& clips() const { return clips_; }
  int selection() const { return selection_; }
  // Grows by one whenever the search field must take the keyboard focus.
  int focusToken() const { return focusToken_; }
  bool showingActions() const { return showingActions_; }
  int actionIndex() const { return actionIndex_; }
  const std::optional<std::string>& notice() const { return notice_; }
  const std::optional<BotChoice>& askBot() const { return askBot_; }
  const std::vector<Exchange>& exchanges() const { return exchanges_; }
  bool asking() const { return asking_; }
  bool speaking() const { return speaking_; }
  // The applications of the last scan (the views load their icons ahead of the rows).
  const std::vector<LaunchableApp>& apps() const { return apps_; }

  // Derived state.
  // The rows of all sections in order; `selection` counts positions in it.
  std::vector<Row> rows() const;
  // The item at `selection` on the clipboard list, or null.
  std::shared_ptr<const ClipboardItem> selectedClip() const;
  // The bot that the ask row and a question without a bot go to.
  std::optional<BotChoice> defaultBot() const;
  // The action menu of a clipboard item, built anew on each call.
  std::vector<ClipAction> clipActions();
  // Whether the clipboard history is open (otherwise its screen says it is off).
  bool clipboardReady();
  // Whether pasting into other applications works.
  bool canPaste();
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
  // Collects the changes of one operation, so that the views hear `changed()` once at its end.
  class Batch {
   public:
    explicit Batch(LauncherModel& model) : model_(model) { ++model_.batchDepth_; }
    ~Batch() {
      if (--model_.batchDepth_ == 0)
        emit model_.changed();
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    LauncherModel& model_;
  };

  void refresh();
  std::vector<Row> optionRows();
  std::vector<Row> utilityRows();
  std::vector<BotChoice> otherBots() const;
  Row agendaRow(const AgendaEntry& entry);
  std::vector<LaunchableApp> suggestedApps();
  std::vector<Row> rankedResults(const std::string& text);
  void scanAppsIfStale();
  // Lists the history on the global thread pool (decrypting a large item takes tens of
  // milliseconds) and loads the list on the main thread when it arrives.
  void reloadClips();
  void loadClips(std::vector<ClipboardItem> items);
  void refreshClips();
  void run(const RowAction& action);
  void openClipboard();
  void confirmClear();
  void neverSave(const ClipboardItem& item);
  void togglePin(const ClipboardItem& item);
  void deleteClip(const ClipboardItem& item);
  void copyClip(const ClipboardItem& item);
  void pauseClipboard();
  // Edits the settings in force, saves them and reports the change; false when saving failed.
  bool editSettings(const std::function<void(LauncherSettings&)>& edit);
  void markUsed(const ClipboardItem& item);
  void loadBots();
  void openAsk(std::optional<BotChoice> bot, bool spoken);
  void openAskNow(std::optional<BotChoice> bot, bool spoken);
  // Opens the conversation that waited for the bot list, if one waits.
  void openWaitingAsk();
  void sendAsk(std::optional<std::string> text, bool spoken);
  void poll(std::string exchangeId, BotChoice bot, std::string runId, Date deadline, bool spoken);
  void finishQuestion(const std::string& exchangeId, const BotChoice& bot, std::string text,
                      bool isReply, bool spoken);
  void speak(const std::string& text, const BotChoice& bot);
  void move(int step);
  bool handleActionMenu(int key, bool ctrl);
  void backToSearch();

  // Published.
  std::string query_;
  Screen screen_ = Screen::search;
  std::vector<RowSection> sections_;
  std::vector<ListedClip> clips_;
  int selection_ = 0;
  int focusToken_ = 0;
  bool showingActions_ = false;
  int actionIndex_ = 0;
  std::optional<std::string> notice_;
  std::optional<BotChoice> askBot_;
  std::vector<Exchange> exchanges_;
  bool asking_ = false;
  bool speaking_ = false;

  // Plain state.
  Services services_;
  UsageMemory usage_;
  std::vector<LaunchableApp> apps_;
  Date scannedAt_ = distantPast();
  ClipFilter clipFilter_;  // the list loaded last, what it shows
  int clipListing_ = 0;    // grows with every listing asked for; only the latest one is loaded
  std::vector<BotChoice> bots_;
  Agenda agenda_;
  Date agendaLoadedAt_ = distantPast();
  Date lastAskedAt_ = distantPast();
  int botLoadsInFlight_ = 0;
  // A conversation asked for before any bot was known, waiting for the bot list (its spoken
  // flag); `botWaits_` tells the bounding timer of the latest wait from older ones.
  std::optional<bool> askWaitingForBots_;
  int botWaits_ = 0;
  int batchDepth_ = 0;

  static Date distantPast() { return dateFromSecondsSince1970(-63113904000.0); }
};

}  // namespace launcher
