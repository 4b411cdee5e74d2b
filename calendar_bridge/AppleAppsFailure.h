#pragma once

#include <string>
#include <string_view>

namespace calendar_bridge {

// A failure the bridge detects itself. Its message is the sentence the caller reads as the
// answer's "error" value, unchanged, so it is written for the person behind the caller. Every
// sentence is made here, by a named factory. A plain value: safe on any thread.
struct AppleAppsFailure {
  std::string message;

  static AppleAppsFailure invalidRequest() { return {"The request wasn't valid JSON."}; }
  static AppleAppsFailure unknownRequest() { return {"Unknown request."}; }
  static AppleAppsFailure unwritableAnswer() { return {"The answer couldn't be written as JSON."}; }
  // application is "Calendar" or "Reminders", pane the settings' name for its data.
  static AppleAppsFailure accessRefused(std::string_view application, std::string_view pane) {
    return {"Orvane can't reach " + std::string(application) +
            " yet. Allow it in System Settings, under Privacy & Security, then " +
            std::string(pane) + "."};
  }
  static AppleAppsFailure required(std::string_view key) {
    return {std::string(key) + " is required."};
  }
  static AppleAppsFailure notADate(std::string_view key) {
    return {std::string(key) +
            " must look like 2026-11-05T14:30, with an offset if it isn't Mac time."};
  }
  static AppleAppsFailure notAfter(std::string_view later, std::string_view earlier) {
    return {std::string(later) + " must be after " + std::string(earlier) + "."};
  }
  static AppleAppsFailure windowTooLong(int mostDays) {
    return {"Ask for " + std::to_string(mostDays) + " days or fewer at a time."};
  }
  static AppleAppsFailure repeatsTooOften(std::string_view title, std::string_view calendar,
                                          size_t mostOccurrences) {
    return {"\"" + std::string(title) + "\" in " + std::string(calendar) + " repeats more than " +
            std::to_string(mostOccurrences) + " times in that time. Ask for fewer days at a time."};
  }
  // kind is "calendar" or "list"; titles are those the user can use, already joined.
  static AppleAppsFailure noneCalled(std::string_view kind, std::string_view name,
                                     std::string_view titles) {
    return {"There's no " + std::string(kind) + " called " + std::string(name) +
            ". You can use: " + std::string(titles) + "."};
  }
  static AppleAppsFailure nothingToAddTo(std::string_view kind) {
    return {"This Mac has no " + std::string(kind) + " to add to."};
  }
  // application is "Calendar" or "Reminders".
  static AppleAppsFailure notSaved(std::string_view application, std::string_view reason) {
    return {std::string(application) + " wouldn't save it: " + std::string(reason)};
  }
};

}  // namespace calendar_bridge
