#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BridgeFixture.h"
#include "calendar_bridge/AppleRequest.h"

namespace calendar_bridge {

namespace {

class AppleRequestTest : public BridgeFixture {};

TEST_F(AppleRequestTest, RequestFrameErrors) {
  const struct {
    std::string request;
    std::string error;
  } cases[] = {
      {"", "The request wasn't valid JSON."},
      {"[]", "The request wasn't valid JSON."},
      {"[{\"op\":\"calendar.list\"}]", "The request wasn't valid JSON."},
      {"42", "The request wasn't valid JSON."},
      {"\"calendar.list\"", "The request wasn't valid JSON."},
      {"{\"op\":\"calendar.list\"", "The request wasn't valid JSON."},
      {"{\"op\":\"calendar.list\"} trailing", "The request wasn't valid JSON."},
      {"{}", "Unknown request."},
      {"{\"input\":{}}", "Unknown request."},
      {"{\"op\":7}", "Unknown request."},
      {"{\"op\":null}", "Unknown request."},
      {"{\"op\":\"CALENDAR.LIST\"}", "Unknown request."},
      {"{\"op\":\" calendar.list\"}", "Unknown request."},
      {"{\"op\":\"calendar.remove\"}", "Unknown request."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const Run result = run(c.request);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, nlohmann::json({{"error", c.error}}).dump());
  }
}

TEST_F(AppleRequestTest, InputThatIsNotAnObjectCountsAsEmpty) {
  // An empty input lists the next seven days from now; any other input would be read.
  for (const std::string input : {"\"from\"", "null", "3", "[1,2]", "{}"}) {
    SCOPED_TRACE(input);
    const Run result = run("{\"op\":\"calendar.list\",\"input\":" + input + "}");
    const auto answer = nlohmann::json::parse(result.output);
    EXPECT_FALSE(answer.contains("error")) << result.output;
    EXPECT_EQ(answer["total"], 0);
    EXPECT_EQ(answer["events"], nlohmann::json::array());
    EXPECT_EQ(answer["timeZone"], "Europe/Berlin");
  }
  // Without "input" at all, and with unknown keys beside "op".
  const auto answer = nlohmann::json::parse(run("{\"op\":\"reminders.list\",\"x\":1}").output);
  EXPECT_EQ(answer["total"], 0);
}

TEST_F(AppleRequestTest, AnswerIsOneCompactObjectWithEscapedSolidusAndNoNewline) {
  addCollection(calendars, "work", "Work/Team");
  const Run result = run(R"({"op":"calendar.add","input":{"title":"a/b","start":"2026-11-05"}})");
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_FALSE(result.output.empty());
  EXPECT_NE(result.output.back(), '\n');
  EXPECT_EQ(result.output.find(' '), std::string::npos) << result.output;
  EXPECT_NE(result.output.find(R"("added":"a\/b")"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find(R"("calendar":"Work\/Team")"), std::string::npos);
  EXPECT_EQ(result.output.find("a/b"), std::string::npos);
}

TEST_F(AppleRequestTest, InvalidUtf8FromFilesIsReplacedNotLost) {
  const auto work = addCollection(calendars, "work", std::string("Caf\xE9"));
  writeItem(work / "a.ics", timedEvent("a", "Bad \xFF\xFE title", "20261105T100000",
                                       "20261105T110000", {"LOCATION:Room \xC3"}));
  const auto answer = ask("calendar.list", {{"from", "2026-11-05"}, {"to", "2026-11-06"}});
  ASSERT_EQ(answer["total"], 1) << answer;
  const auto& event = answer["events"][0];
  EXPECT_EQ(event["title"], "Bad \xEF\xBF\xBD\xEF\xBF\xBD title");
  EXPECT_EQ(event["calendar"], "Caf\xEF\xBF\xBD");
  EXPECT_EQ(event["location"], "Room \xEF\xBF\xBD");
}

TEST(AnswerText, AnAnswerThatCannotBeWrittenIsAnErrorNotSuccess) {
  EXPECT_EQ(answerText({{"title", "a/b"}, {"total", 2}}), R"({"title":"a\/b","total":2})");
  EXPECT_EQ(answerText({{"events", {{{"title", "bad \xFF"}}}}}),
            R"({"error":"The answer couldn't be written as JSON."})");
}

TEST_F(AppleRequestTest, ReaderThatClosesThePipeDoesNotChangeTheExitStatus) {
  int input[2], output[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
  close(output[0]);  // nobody will read the answer
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  std::string program = testsupport::computersProgram(), mode = "apple";
  char* argv[] = {program.data(), mode.data(), nullptr};
  std::string tz = "TZ=UTC", root = "ORVANE_CALENDARS_DIR=" + calendars.string();
  char* envp[] = {tz.data(), root.data(), nullptr};
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv, envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  close(output[1]);
  const std::string request = R"({"op":"calendar.list"})";
  ASSERT_EQ(write(input[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
  close(input[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

}  // namespace calendar_bridge
