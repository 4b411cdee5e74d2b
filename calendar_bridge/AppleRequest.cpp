#include "calendar_bridge/AppleRequest.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "calendar_bridge/AppleAppsFailure.h"
#include "calendar_bridge/CalendarOperations.h"
#include "calendar_bridge/EventStore.h"
#include "calendar_bridge/ReminderOperations.h"
#include "text/JsonText.h"
#include "text/UnicodeText.h"

namespace calendar_bridge {

namespace {

// One operation from end to end: access to its data, its input decoded into its typed request,
// the operation, and its typed answer encoded.
template <typename Request, auto access, auto operation>
nlohmann::json answerOperation(const nlohmann::json& input, EventStore& store) {
  access(store);
  return encode(operation(Request::decode(input), store));
}

struct OperationEntry {
  std::string_view name;
  nlohmann::json (*answer)(const nlohmann::json& input, EventStore& store);
};

template <typename Request, auto access, auto operation>
constexpr OperationEntry entry() {
  return {Request::op, &answerOperation<Request, access, operation>};
}

constexpr OperationEntry kOperations[] = {
    entry<CalendarListRequest, requestCalendarAccess, calendarList>(),
    entry<CalendarAddRequest, requestCalendarAccess, calendarAdd>(),
    entry<RemindersListRequest, requestRemindersAccess, remindersList>(),
    entry<RemindersAddRequest, requestRemindersAccess, remindersAdd>(),
};

nlohmann::json errorObject(const AppleAppsFailure& failure) {
  return {{"error", failure.message}};
}

// The longest request read. A real one is a few hundred bytes; a caller that sends more is
// refused before the parser spends memory many times the size of what it got.
constexpr size_t kLongestRequest = 1024 * 1024;

// All of standard input, or nothing when it is longer than kLongestRequest.
std::optional<std::string> readStandardInput() {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count > 0) {
      if (bytes.size() + count > kLongestRequest) {
        return std::nullopt;
      }
      bytes.append(buffer, count);
    } else if (count == 0 || errno != EINTR) {
      return bytes;  // a read error ends the request as it stands
    }
  }
}

void writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;  // the reader is gone; there is no one left to tell
    }
    bytes.remove_prefix(written);
  }
}

}  // namespace

nlohmann::json answerAppleRequest(std::string_view request) {
  nlohmann::json parsed = nlohmann::json::parse(request, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return errorObject(AppleAppsFailure::invalidRequest());
  }
  const auto inputMember = parsed.find("input");
  const nlohmann::json input = inputMember != parsed.end() && inputMember->is_object()
                                   ? *inputMember
                                   : nlohmann::json::object();
  EventStore store;
  const auto op = parsed.find("op");
  if (op == parsed.end() || !op->is_string()) {
    return errorObject(AppleAppsFailure::unknownRequest());
  }
  for (const OperationEntry& operation : kOperations) {
    if (op->get_ref<const std::string&>() == operation.name) {
      try {
        return operation.answer(input, store);
      } catch (const AppleAppsFailure& failure) {
        return errorObject(failure);
      } catch (const std::exception& error) {
        return errorObject({text::repairedUtf8(error.what())});
      }
    }
  }
  return errorObject(AppleAppsFailure::unknownRequest());
}

std::string answerText(const nlohmann::json& output) {
  try {
    return text::dumpJson(output);
  } catch (const std::exception&) {
    return text::dumpJson(errorObject(AppleAppsFailure::unwritableAnswer()));
  }
}

void emitJSON(const nlohmann::json& output) {
  writeAll(answerText(output));
  std::exit(0);
}

void runAppleRequest() {
  // One request, then the process ends, which gives all of its memory back at once: freed memory
  // stays with the allocator instead of being unmapped or trimmed (each unmapping of a
  // reader's buffers stops every other thread of the process on a virtual machine), and the
  // heaps grow in large steps.
  ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  ::mallopt(M_TOP_PAD, 4 * 1024 * 1024);
  // A caller that stops reading must not end the process by a signal: the status stays 0.
  std::signal(SIGPIPE, SIG_IGN);
  // A reminders listing holds every list's folder open while it reads them; the usual soft
  // limit of 1,024 descriptors would leave lists out of the answer on a large store.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  const std::optional<std::string> request = readStandardInput();
  emitJSON(request ? answerAppleRequest(*request)
                   : errorObject(AppleAppsFailure::invalidRequest()));
}

}  // namespace calendar_bridge
