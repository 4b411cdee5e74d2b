/*
 * Checks the JSON lines the service answers with, mostly as exact text, because clients see the
 * bytes and not only the parsed value. Results go through okReply, exceptions through errorReply,
 * and sendReplyAndClose puts a finished line on a connection. The texts themselves hold no line
 * feed, since that byte ends a reply on the wire.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestConnections.h"
#include "orvane_computers/ComputerRecord.h"
#include "orvane_computers/Connection/Connection.h"
#include "orvane_computers/Connection/Reply.h"
#include "orvane_computers/ServiceError.h"
#include "text/JsonText.h"

using namespace computers;
using text::dumpJson;
using namespace std::string_literals;

using nlohmann::json;

TEST(OkReply, ResultsOfEveryShape) {
  using namespace std::chrono;
  ComputerRecord record;
  record.id = "x";
  record.image = "docker.io/a/b:1";
  // The 750 ms are there to be dropped: the reply is expected to say 14:05:09Z, neither rounded up
  // nor with a fraction.
  record.created = sys_days{2026y / 3 / 1} + 14h + 5min + 9s + 750ms;
  ComputerState state{record, true, "10.0.0.2"};

  // Slashes are written as \/ in keys as well as values. Object keys come out sorted, so done
  // stands before totalBytes, and an empty optional is left out.
  EXPECT_EQ(okReply(std::map<std::string, bool>{{"ok", true}}),
            R"({"ok":true,"result":{"ok":true}})");
  EXPECT_EQ(okReply(std::map<std::string, std::string>{{"id", "sha256:ab/cd"}}),
            R"({"ok":true,"result":{"id":"sha256:ab\/cd"}})");
  EXPECT_EQ(okReply(std::vector<std::string>{"docker.io/x:1"}),
            R"({"ok":true,"result":["docker.io\/x:1"]})");
  EXPECT_EQ(okReply(std::vector<ComputerState>{}), R"({"ok":true,"result":[]})");
  EXPECT_EQ(okReply(std::map<std::string, DownloadProgress>{{"a/b", {1, 2, true, std::nullopt}}}),
            R"({"ok":true,"result":{"a\/b":{"bytes":1,"done":true,"totalBytes":2}}})");

  std::string text = okReply(state);
  ASSERT_TRUE(text.starts_with(okReplyPrefix));
  ASSERT_TRUE(text.ends_with("}"));
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find(R"("image":"docker.io\/a\/b:1")"), std::string::npos);
  EXPECT_NE(text.find(R"("created":"2026-03-01T14:05:09Z")"), std::string::npos);
  json parsed = json::parse(text);
  EXPECT_EQ(parsed["result"].get<ComputerState>().ip, "10.0.0.2");
}

// \xc3 opens a two-byte UTF-8 sequence that never continues, so the value cannot be written as
// JSON. The exception itself then has to be usable for a 500 reply.
TEST(OkReply, EncodingFailureIsThrownForAnErrorReply) {
  std::vector<std::string> bad = {"\xc3"};
  EXPECT_THROW(okReply(bad), json::exception);
  try {
    okReply(bad);
  } catch (const std::exception& error) {
    json reply = json::parse(errorReply(error));
    EXPECT_EQ(reply["status"], 500);
  }
}

TEST(ErrorReply, StatusAndMessage) {
  struct Case {
    // An exception_ptr can also hold something that is no std::exception, such as the int 42
    // below, which has no message to report.
    std::exception_ptr error;
    int status;
    std::string message;
  };
  // A ServiceError brings its own status; anything else becomes 500.
  const Case cases[] = {
      {std::make_exception_ptr(ServiceError::noSuchComputer("/web")), 404, "no such computer /web"},
      {std::make_exception_ptr(ServiceError::unknownOp("")), 400, "unknown op "},
      {std::make_exception_ptr(ServiceError::downloadFailed("a/b", "timeout")), 502,
       "could not download a/b: timeout"},
      {std::make_exception_ptr(std::runtime_error("open /x: Permission denied")), 500,
       "open /x: Permission denied"},
      {std::make_exception_ptr(42), 500, "unknown error"},
      // A NUL in a quoted reference does not cut the message short.
      {std::make_exception_ptr(ServiceError::noSuchComputer("a\0b"s)), 404,
       "no such computer a\0b"s},
      {std::make_exception_ptr(runtime::Error("reference \"x\0y\": bad"s)), 500,
       "reference \"x\0y\": bad"s},
  };
  for (const Case& c : cases) {
    std::string text = errorReply(c.error);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    json reply = json::parse(text);
    // Together with the three checks below, this rules out any further key in an error reply.
    EXPECT_EQ(reply.size(), 3u);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["status"], c.status);
    EXPECT_EQ(reply["error"], c.message);
    // Writing the parsed reply again has to give the same bytes, which pins key order, spacing and
    // escaping at once.
    EXPECT_EQ(dumpJson(reply), text) << "not the program's compact form: " << text;
  }
  EXPECT_NE(errorReply(std::runtime_error("open /x")).find(R"("open \/x")"), std::string::npos);
}

TEST(ErrorReply, NeverFailsOnInvalidUtf8) {
  // The byte \xff is never valid UTF-8. It is replaced by U+FFFD, the bytes EF BF BD, so reporting
  // an error cannot itself fail.
  json reply = json::parse(errorReply(std::runtime_error("bad \xff name")));
  EXPECT_EQ(reply["error"], "bad \xef\xbf\xbd name");
}

TEST(SendReplyAndClose, WritesTheLineThenCloses) {
  RecordingConnection connection;
  // The text is passed without a line feed; the function adds it before closing.
  sendReplyAndClose(connection, R"({"ok":true,"result":{"ok":true}})");
  EXPECT_EQ(connection.sent, "{\"ok\":true,\"result\":{\"ok\":true}}\n");
  EXPECT_TRUE(connection.closed);
}

TEST(ExecAcknowledgement, IsTwelveBytes) {
  // The JSON takes eleven bytes and the line feed is the twelfth.
  EXPECT_EQ(execAcknowledgement, std::string_view("{\"ok\":true}\n", 12));
}
