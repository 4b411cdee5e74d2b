#pragma once

// Stand-ins for the services the launcher model works through, each scripted by the test that
// holds it: answers arrive only when the test gives them, delays run only when it moves time on.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Sources/OrvaneLauncher/Model/AssistantClient.h"
#include "Sources/OrvaneLauncher/Model/ClipboardAccess.h"
#include "Sources/OrvaneLauncher/Model/Clock.h"
#include "Sources/OrvaneLauncher/Model/ConfirmationDialog.h"
#include "Sources/OrvaneLauncher/Model/ReplySpeaker.h"
#include "Sources/OrvaneLauncher/Model/SettingsAccess.h"
#include "Sources/OrvaneLauncher/Model/Workspace.h"

namespace modeltest {

using namespace launcher;

// A clock that stands still until the test moves it; delayed tasks run as it passes them.
class ManualClock final : public Clock {
 public:
  Date now() override { return now_; }
  void after(double seconds, std::function<void()> task) override {
    tasks_.emplace(now_ + std::chrono::duration<double>(seconds), std::move(task));
  }
  // Moves time on by `seconds`, running each task when its time comes, in time order.
  void advance(double seconds) {
    const Date end = now_ + std::chrono::duration<double>(seconds);
    while (!tasks_.empty() && tasks_.begin()->first <= end) {
      auto task = tasks_.begin();
      now_ = std::max(now_, task->first);
      auto run = std::move(task->second);
      tasks_.erase(task);
      run();
    }
    now_ = end;
  }
  size_t waitingTasks() const { return tasks_.size(); }

 private:
  Date now_ = dateFromSecondsSince1970(1'800'000'000);
  std::multimap<Date, std::function<void()>> tasks_;
};

// The assistant client: every call waits in its queue until the test answers it.
class ScriptedAssistant final : public AssistantClient {
 public:
  struct Send {
    std::string question, botId;
    Done<std::optional<std::string>> done;
  };
  struct Reply {
    std::string botId, runId;
    Done<std::optional<std::string>> done;
  };
  struct Speech {
    std::string text, botId;
    std::function<void(std::optional<std::string>)> done;
  };

  void bots(Done<std::vector<BotChoice>> done) override { botCalls.push_back(std::move(done)); }
  void agenda(Done<Agenda> done) override { agendaCalls.push_back(std::move(done)); }
  void send(const std::string& question, const std::string& botId,
            Done<std::optional<std::string>> done) override {
    sends.push_back({question, botId, std::move(done)});
  }
  void reply(const std::string& botId, const std::string& runId,
             Done<std::optional<std::string>> done) override {
    replies.push_back({botId, runId, std::move(done)});
  }
  void speech(const std::string& text, const std::string& botId,
              std::function<void(std::optional<std::string>)> done) override {
    speeches.push_back({text, botId, std::move(done)});
  }

  // Answers the oldest waiting call of that queue.
  template <class Call, class Answer>
  static void answer(std::deque<Call>& calls, Answer value) {
    auto call = std::move(calls.front());
    calls.pop_front();
    if constexpr (requires { call.done; })
      call.done(std::move(value));
    else
      call(std::move(value));
  }

  std::deque<Done<std::vector<BotChoice>>> botCalls;
  std::deque<Done<Agenda>> agendaCalls;
  std::deque<Send> sends;
  std::deque<Reply> replies;
  std::deque<Speech> speeches;
};

class RecordingSpeaker final : public ReplySpeaker {
 public:
  bool play(const std::string& audio, const std::string& text) override {
    played.push_back({audio, text});
    if (!playable)
      return false;
    setSpeaking(true);
    return true;
  }
  void say(const std::string& text) override {
    said.push_back(text);
    setSpeaking(true);
  }
  void stop() override {
    ++stops;
    setSpeaking(false);
  }
  bool speaking() const override { return speaking_; }
  void setSpeaking(bool value) {
    if (value == speaking_)
      return;
    speaking_ = value;
    onChange(value);
  }

  bool playable = true;
  std::vector<std::pair<std::string, std::string>> played;
  std::vector<std::string> said;
  int stops = 0;

 private:
  bool speaking_ = false;
};

// The clipboard: a real history when the test opens one, and a record of what went to the
// clipboard and of the paste keys. The test fills and reads the history through store(), a
// connection of its own on the test's thread; the model writes through its writer.
class RecordingClipboard final : public ClipboardAccess {
 public:
  ClipboardWriter* history() override { return history_.get(); }
  ClipboardStore* store() { return store_.get(); }
  void write(const ClipboardItem& item) override { written.push_back(item.text()); }
  void writeText(const std::string& text) override { written.push_back(text); }
  bool canPaste() override { return pasteAllowed; }
  void askToAllowPasting() override { ++pastingRequests; }
  void paste() override { ++pastes; }

  void open(const std::filesystem::path& file) {
    store_ = std::make_unique<ClipboardStore>(file, std::string(32, 'k'));
    history_ = std::make_unique<ClipboardWriter>(store_->anotherOpener()());
  }

  bool pasteAllowed = true;
  std::vector<std::string> written;
  int pastingRequests = 0;
  int pastes = 0;

 private:
  std::unique_ptr<ClipboardStore> store_;
  std::unique_ptr<ClipboardWriter> history_;
};

class RecordingWorkspace final : public Workspace {
 public:
  void scanApplications(std::function<void(std::vector<LaunchableApp>)> done) override {
    scans.push_back(std::move(done));
  }
  LaunchableApp knownApplication(Known which) override {
    switch (which) {
      case Known::orvane:
        return {"com.valdrenik.orvane.desktop", "Orvane", "/apps/com.valdrenik.orvane.desktop",
                "orvane"};
      case Known::calendar:
        return {"calendar.desktop", "Calendar", "/apps/calendar.desktop", "x-office-calendar"};
      case Known::reminders:
        return {"todo.desktop", "To Do", "/apps/todo.desktop", ""};
    }
    return {};
  }
  std::vector<std::string> runningApplications() override { return running; }
  void open(const std::string& app) override { opened.push_back(app); }
  void sleepDisplay() override { ++sleeps; }

  // Finishes the oldest scan with `apps`.
  void finishScan(std::vector<LaunchableApp> apps) {
    auto done = std::move(scans.front());
    scans.pop_front();
    done(std::move(apps));
  }

  std::deque<std::function<void(std::vector<LaunchableApp>)>> scans;
  std::vector<std::string> running;
  std::vector<std::string> opened;
  int sleeps = 0;
};

class ScriptedDialog final : public ConfirmationDialog {
 public:
  bool confirm(const Question& question) override {
    asked.push_back(question.message);
    return confirmAnswer;
  }
  bool confirmAnswer = false;
  std::vector<std::string> asked;
};

// The settings of a real settings file, with every reported change recorded.
class RecordingSettings final : public SettingsAccess {
 public:
  explicit RecordingSettings(std::filesystem::path file) : file_(std::move(file)) {}
  LauncherSettings& current() override { return current_; }
  std::filesystem::path settingsFile() const override { return file_; }
  void changed(const LauncherSettings& before, const LauncherSettings& after) override {
    changes.emplace_back(before, after);
  }

  std::vector<std::pair<LauncherSettings, LauncherSettings>> changes;

 private:
  std::filesystem::path file_;
  LauncherSettings current_;
};

}  // namespace modeltest
