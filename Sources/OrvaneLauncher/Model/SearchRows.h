#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Sources/LauncherCore/Date.h"
#include "Sources/OrvaneLauncher/Model/AssistantTypes.h"
#include "Sources/OrvaneLauncher/Model/LaunchableApp.h"
#include "Sources/OrvaneLauncher/Model/Row.h"
#include "Sources/OrvaneLauncher/Model/UsageMemory.h"

namespace launcher {

class LauncherModel;

// The search screen's rows: the options, the agenda, the bots and suggested applications under
// an empty query; the calculator, the ranked results and the ask row under a typed one. Ranking
// is the fuzzy score plus a bonus for the row's past uses.
//
// Owned by the model, whose bots, agenda and services it reads. Main thread only: the
// application scan answers on the main thread, and never after the model is gone.
class SearchRows final {
 public:
  SearchRows(LauncherModel& model, const std::filesystem::path& usageFile);
  SearchRows(const SearchRows&) = delete;
  SearchRows& operator=(const SearchRows&) = delete;

  const std::vector<RowSection>& sections() const { return sections_; }
  // The rows of all sections in order.
  std::vector<Row> rows() const;

  // Builds the sections anew for `text`, already trimmed.
  void rebuild(const std::string& text);
  // Asks for the applications again when the last scan is over a minute old; the rows are
  // rebuilt when they arrive.
  void scanAppsIfStale();
  // Counts a use of the row with this id, which ranks it higher from now on.
  void recordUse(const std::string& id);
  const std::vector<LaunchableApp>& apps() const { return apps_; }

 private:
  std::vector<Row> optionRows();
  std::vector<Row> utilityRows();
  Row agendaRow(const AgendaEntry& entry);
  std::vector<LaunchableApp> suggestedApps();
  std::vector<Row> rankedResults(const std::string& text);

  LauncherModel& model_;
  std::vector<RowSection> sections_;
  UsageMemory usage_;
  std::vector<LaunchableApp> apps_;
  Date scannedAt_;
};

}  // namespace launcher
