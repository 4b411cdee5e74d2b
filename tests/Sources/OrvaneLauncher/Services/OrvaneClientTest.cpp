/*
 * Runs the client against a fake local server, a temporary folder and a test keyring, and checks
 * both what it sends and what it makes of the answers. Calls are asynchronous: a test starts one
 * and runs the event loop until the callback has come, which also lets the fake server work.
 * Pairing goes through the folder: the test drops link-code, the client redeems it, stores the
 * token in the keychain and creates linked. Later calls carry that token, and a 401 to an rpc call
 * ends the session it belonged to.
 */
#include "Sources/OrvaneLauncher/Services/OrvaneClient.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>

#include <QTest>

#include "Sources/OrvaneLauncher/Services/LauncherKeychain.h"
#include "tests/Sources/OrvaneLauncher/Services/FakeAssistant.h"
#include "tests/Sources/OrvaneLauncher/Services/QtTestApplication.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/desktop/KeyringSession.h"

namespace {

using launcher::BotChoice;
using launcher::OrvaneClient;
using launcher::OrvaneFailure;
using launcher::OrvaneResult;
namespace LauncherKeychain = launcher::LauncherKeychain;
using Answer = FakeAssistant::Answer;

// The client's look for a pairing code, made often so that a test waits little for it.
constexpr std::chrono::milliseconds pairingInterval(50);
// With a look every 50 ms this leaves room for about 200 looks, so a slow machine does not fail
// the test.
constexpr int pairingWait = 10000;  // ms

// The result of an asynchronous call, once its callback has run.
template <class T>
std::optional<T> await(std::function<void(std::function<void(T)>)> start) {
  std::optional<T> result;
  start([&](T value) { result = std::move(value); });
  EXPECT_FALSE(result) << "answered from inside the call";
  // Waiting here runs the event loop that both the client and the fake server need; a plain sleep
  // would stop them both.
  EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 20000));
  return result;
}

OrvaneResult<std::vector<BotChoice>> botsOf(OrvaneClient& client) {
  return *await<OrvaneResult<std::vector<BotChoice>>>([&](auto done) { client.bots(done); });
}

std::optional<std::string> speechOf(OrvaneClient& client, const std::string& text) {
  // The bot id is fixed, and the request body checked in the speech test relies on it.
  return *await<std::optional<std::string>>([&](auto done) { client.speech(text, "bot-1", done); });
}

// Counts the times a file was opened for reading and closed again, as inotify reports them.
class FileReads {
 public:
  explicit FileReads(const std::filesystem::path& file)
      : name_(file.filename()), watch_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // The folder is watched instead of the file, because the file need not exist yet and is put in
    // place by a rename. The event is the one for closing after read-only access, so the test's
    // own writing is not counted.
    EXPECT_GE(inotify_add_watch(watch_, file.parent_path().c_str(), IN_CLOSE_NOWRITE), 0);
  }
  ~FileReads() { ::close(watch_); }
  FileReads(const FileReads&) = delete;
  FileReads& operator=(const FileReads&) = delete;

  // Takes the events that have queued up since the last call and returns the running total, not
  // just the new ones. The descriptor does not block, so an empty queue makes read() fail and ends
  // the loop.
  int count() {
    // The events are read in place through a pointer, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t length; (length = ::read(watch_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // An event about the folder itself has no name and a len of 0, so its name must not be
        // looked at.
        reads_ += event->len > 0 && name_ == event->name;
        // Events differ in length: the fixed part is followed by len bytes of name, padding
        // included.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return reads_;
  }

 private:
  std::string name_;
  int watch_;
  int reads_ = 0;
};

// Gives each test its own keyring, folder and server. The client is a local of the test, made with
// the settings it needs, and so is gone before these members are destroyed.
class OrvaneClientTest : public testing::Test, WithQtApplication {
 protected:
  // Puts a token straight into the keychain, which stands for an earlier pairing.
  void signIn(const std::string& token) {
    ASSERT_TRUE(LauncherKeychain::write("orvane-session", token));
  }
  std::optional<std::string> storedToken() { return LauncherKeychain::read("orvane-session").data; }

  void dropCode(const std::string& bytes) { dropCode(folder_.path(), bytes); }
  // Written beside and renamed into place, so that the client never reads half a code.
  static void dropCode(const std::filesystem::path& folder, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the rename makes it visible.
    std::ofstream(folder / "link-code.new", std::ios::binary) << bytes;
    std::filesystem::rename(folder / "link-code.new", folder / "link-code");
  }
  // Waits until the server has seen `count` requests to `path`.
  void waitForRequests(const std::string& path, size_t count) {
    // Counts from the start of the test, not from this call, so a caller in a loop has to pass the
    // running total.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          size_t seen = 0;
          for (const auto& request : server_.requests()) {
            seen += request.path == path;
          }
          return seen >= count;
        },
        pairingWait));
  }

  testsupport::KeyringSession keyring_;
  testsupport::TemporaryFolder folder_;
  FakeAssistant server_;
};

TEST_F(OrvaneClientTest, EveryStatusMapsToAResultOrAFailure) {
  struct Case {
    int status;
    std::string body;
    OrvaneResult<std::vector<BotChoice>> expected;
  };
  using Bots = std::vector<BotChoice>;
  const auto refused = [](std::string text) {
    return tl::unexpected(OrvaneFailure::refused(std::move(text)));
  };
  // A success with a body that cannot be used still counts as a success, with an empty list. For
  // the 4xx statuses here the server's message is shown if it is a text, otherwise a fixed
  // sentence; for 500 and 503 the message is ignored.
  const std::vector<Case> cases = {
      {200, R"({"json":[{"id":"b1","name":"Mira"}]})", Bots{{"b1", "Mira", std::nullopt}}},
      {200, "not json", Bots{}},
      {200, R"({"other":[{"id":"b1","name":"Mira"}]})", Bots{}},
      {204, "", Bots{}},
      {404, R"({"json":{"message":"No such bot"}})", refused("No such bot")},
      {404, "", refused("Orvane couldn't do that.")},
      {400, R"({"json":{"message":5}})", refused("Orvane couldn't do that.")},
      {409, R"([1,2])", refused("Orvane couldn't do that.")},
      {500, R"({"json":{"message":"broken"}})", tl::unexpected(OrvaneFailure::unreachable())},
      {503, R"({"json":{"message":"busy"}})", tl::unexpected(OrvaneFailure::unreachable())},
  };
  signIn("tok/en");
  OrvaneClient client(server_.base(), folder_.path(), pairingInterval);
  for (const auto& [status, body, expected] : cases) {
    server_.answer("/rpc/bots/list", {status, body});
    EXPECT_EQ(botsOf(client), expected) << status << " " << body;
  }

  // One request per case shows that no failure was tried again.
  ASSERT_EQ(server_.requests().size(), cases.size());
  for (const auto& request : server_.requests()) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/rpc/bots/list");
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    EXPECT_EQ(request.headers.at("origin"), "orvane://");
    EXPECT_EQ(request.headers.at("authorization"), "Bearer tok/en");
    // A call without arguments sends an empty object, without the json wrapper that calls with
    // arguments have.
    EXPECT_EQ(request.body, "{}");
  }
}

TEST_F(OrvaneClientTest, ANonListeningServerIsUnreachable) {
  signIn("token");
  QString closedBase;
  {
    // Listening for a moment yields a port that was free; once the scope ends nobody answers
    // there. The address must be copied before that.
    FakeAssistant closed;
    closedBase = closed.base();
  }
  OrvaneClient client(closedBase, folder_.path(), pairingInterval);
  EXPECT_EQ(botsOf(client), tl::unexpected(OrvaneFailure::unreachable()));
}

TEST_F(OrvaneClientTest, NoProxyAndNoRedirectIsFollowed) {
  FakeAssistant proxy;
  FakeAssistant elsewhere;
  const auto proxyAddress = proxy.base().toStdString();
  // The exclusion lists are emptied because one that covers the loopback address would keep the
  // proxy unused whatever the client does.
  testsupport::ScopedEnvironment proxies{{{"http_proxy", proxyAddress},
                                          {"HTTP_PROXY", proxyAddress},
                                          {"all_proxy", proxyAddress},
                                          {"no_proxy", ""},
                                          {"NO_PROXY", ""}}};
  signIn("secret-token");
  OrvaneClient client(server_.base(), folder_.path(), pairingInterval);
  server_.answer("/rpc/bots/list",
                 {302, "", "text/plain", {{"Location", elsewhere.base().toStdString() + "/x"}}});

  // The redirect is taken as an answer without usable content, hence an empty list. The token must
  // reach neither of the two other servers.
  EXPECT_EQ(botsOf(client), std::vector<BotChoice>{});
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_TRUE(proxy.requests().empty());
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(OrvaneClientTest, WithoutATokenNothingIsSent) {
  OrvaneClient client(server_.base(), folder_.path(), pairingInterval);
  EXPECT_EQ(botsOf(client), tl::unexpected(OrvaneFailure::notLinked()));
  EXPECT_FALSE(speechOf(client, "hello"));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(OrvaneClientTest, A401ForgetsTheSession) {
  signIn("old-token");
  // Creates the empty marker file that a pairing would have left.
  std::ofstream(folder_ / "linked");
  OrvaneClient client(server_.base(), folder_.path(), pairingInterval);
  server_.answer("/rpc/bots/list", {401, ""});

  EXPECT_EQ(botsOf(client), tl::unexpected(OrvaneFailure::notLinked()));
  // Polled because the marker may go only after the callback has run.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !std::filesystem::exists(folder_ / "linked"); }, 10000));
  EXPECT_EQ(LauncherKeychain::read("orvane-session").status, LauncherKeychain::statusNotFound);
  EXPECT_EQ(botsOf(client), tl::unexpected(OrvaneFailure::notLinked()));
  // Still one request: the second call found no token and stopped before sending.
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(OrvaneClientTest, PairingRedeemsTheTrimmedCode) {
  OrvaneClient client(server_.base(), folder_.path(), pairingInterval);
  // Set before the code is dropped, because the client may pick the code up at its very next look.
  server_.answer("/rpc/pairing/redeem", {200, R"({"json":{"token":"new/token"}})"});
  dropCode("  abc/123\n");
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return std::filesystem::exists(folder_ / "linked"); }, pairingWait));

  // None of these checks waits, so they rely on linked appearing last, after the code is removed
  // and the token is stored.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "link-code"));
  EXPECT_EQ(storedToken(), "new/token");
  ASSERT_EQ(server_.requests().size(), 1u);
  const auto& redeem = server_.requests()[0];
  // Compared as text, so the escaped slash is part of what is expected; the blanks and the line
  // break around the code are gone.
  EXPECT_EQ(redeem.body, R"({"json":{"code":"abc\/123","device":"Orvane Launcher"}})");
  EXPECT_EQ(redeem.headers.count("authorization"), 0u);
  EXPECT_EQ(redeem.headers.at("origin"), "orvane://");

  server_.answer("/rpc/bots/list", {200, R"({"json":[]})"});
  EXPECT_EQ(botsOf(client), std::vector<BotChoice>{});
  EXPECT_EQ(server_.requests().back().headers.at("authorization"), "Bearer new/token");
}

TEST_F(OrvaneClientTest, AFailedPairingLeavesTheSessionAlone) {
  signIn("kept");
  std::ofstream(folder_ / "linked");
  OrvaneClient client(server_.base(), folder_.path(), pairingInterval);
  // Each answer is met by a client that already has a session, which must come through all four
  // unchanged.
  const std::vector<Answer> answers = {
      {401, ""},                                 // not signed in: forgets nothing
      {200, R"({"json":{"tok":"x"}})"},          // no token
      {200, R"({"json":{"token":5}})"},          // not a text
      {500, R"({"json":{"token":"ignored"}})"},  // failed
  };
  for (size_t index = 0; index < answers.size(); ++index) {
    server_.answer("/rpc/pairing/redeem", answers[index]);
    // The first code is nothing but white space; it is trimmed to an empty code and still sent, as
    // the check of the first body shows.
    dropCode(index == 0 ? "   \n" : "code");
    waitForRequests("/rpc/pairing/redeem", index + 1);
    // Checked as soon as the server has seen the request, so the client has to remove the file
    // before it sends the code, whatever the answer will be.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "link-code"));
  }
  EXPECT_EQ(server_.requests().front().body, R"({"json":{"code":"","device":"Orvane Launcher"}})");
  server_.answer("/rpc/bots/list", {200, R"({"json":[]})"});
  EXPECT_TRUE(botsOf(client));
  EXPECT_EQ(server_.requests().back().headers.at("authorization"), "Bearer kept");
  EXPECT_EQ(storedToken(), "kept");
  EXPECT_TRUE(std::filesystem::exists(folder_ / "linked"));
}

TEST_F(OrvaneClientTest, ACodeThatIsNotUtf8StaysInPlace) {
  OrvaneClient client(server_.base(), folder_.path(), pairingInterval);
  // The client's look at the code is its reading of the file: two of them, so that the first
  // has been handled to its end.
  FileReads reads(folder_ / "link-code");
  // The bytes FF and FE cannot occur in UTF-8. The watch has to be in place before the file
  // appears, or the first look could be missed.
  dropCode("\xff\xfe code");
  ASSERT_TRUE(QTest::qWaitFor([&] { return reads.count() >= 2; }, pairingWait));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "link-code"));
  EXPECT_TRUE(server_.requests().empty());
}

// A 401 for the token of an older session must not undo a pairing that came meanwhile.
TEST_F(OrvaneClientTest, A401ForAnOlderTokenKeepsTheNewerSession) {
  signIn("old");
  OrvaneClient client(server_.base(), folder_.path(), pairingInterval);
  // Keeps the call open, so that its 401 can be given after the pairing.
  server_.hold("/rpc/bots/list");
  std::optional<OrvaneResult<std::vector<BotChoice>>> stale;
  client.bots([&](auto result) { stale = result; });
  // The request must have left with the old token before the pairing begins, or it might carry the
  // new one and the test would show nothing.
  waitForRequests("/rpc/bots/list", 1);

  server_.answer("/rpc/pairing/redeem", {200, R"({"json":{"token":"new"}})"});
  dropCode("code");
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return std::filesystem::exists(folder_ / "linked"); }, pairingWait));
  server_.release("/rpc/bots/list", 0, {401, ""});
  ASSERT_TRUE(QTest::qWaitFor([&] { return stale.has_value(); }, 10000));
  // The late call itself still reports the failure; only the stored session is spared.
  EXPECT_EQ(*stale, tl::unexpected(OrvaneFailure::notLinked()));

  EXPECT_EQ(storedToken(), "new");
  EXPECT_TRUE(std::filesystem::exists(folder_ / "linked"));
  server_.answer("/rpc/agenda/upcoming", {200, R"({"json":{}})"});
  const auto agenda =
      await<OrvaneResult<launcher::Agenda>>([&](auto done) { client.agenda(done); });
  EXPECT_TRUE(*agenda);
  // The client must use the new token for its calls, not merely have it in the keychain.
  EXPECT_EQ(server_.requests().back().headers.at("authorization"), "Bearer new");
}

TEST_F(OrvaneClientTest, TheLaterPairingWinsWhicheverAnswerArrivesLast) {
  for (const bool laterAnswersFirst : {true, false}) {
    // Folder, server and client are new in each round, but the keyring is the fixture's, so the
    // second round starts with token-2 already stored.
    testsupport::TemporaryFolder folder;
    FakeAssistant server;
    OrvaneClient client(server.base(), folder.path(), pairingInterval);
    server.hold("/rpc/pairing/redeem");
    for (const char* code : {"first", "second"}) {
      dropCode(folder.path(), code);
      // The second code may be dropped only when the first has been taken, because the rename
      // would replace it.
      ASSERT_TRUE(QTest::qWaitFor([&] { return !std::filesystem::exists(folder / "link-code"); },
                                  pairingWait));
    }
    // A code that is gone may still have its request on the way. Both must be held before
    // release() can tell them apart by index, 0 for the first code and 1 for the second.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return server.heldCount("/rpc/pairing/redeem") == 2; }, pairingWait));
    const Answer first{200, R"({"json":{"token":"token-1"}})"};
    const Answer second{200, R"({"json":{"token":"token-2"}})"};
    if (laterAnswersFirst) {
      // Here the later pairing is settled first, so the answer to the earlier one comes too late
      // and must not replace token-2.
      server.release("/rpc/pairing/redeem", 1, second);
      ASSERT_TRUE(QTest::qWaitFor([&] { return storedToken() == "token-2"; }, 10000));
      server.release("/rpc/pairing/redeem", 0, first);
    } else {
      server.release("/rpc/pairing/redeem", 0, first);
      // In this round token-2 is left over from the one before, so seeing token-1 proves that the
      // first answer was taken in.
      ASSERT_TRUE(QTest::qWaitFor([&] { return storedToken() == "token-1"; }, 10000));
      server.release("/rpc/pairing/redeem", 1, second);
    }
    server.answer("/rpc/bots/list", {200, R"({"json":[]})"});
    // Once both answers are in, every call carries the later pairing's token.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          // Every poll makes a fresh call, which also runs the event loop so that the answer
          // released last gets handled; the first polls may still carry the other token.
          botsOf(client);
          return server.requests().back().headers.at("authorization") == "Bearer token-2";
        },
        10000))
        << laterAnswersFirst;
    EXPECT_EQ(storedToken(), "token-2") << laterAnswersFirst;
  }
}

TEST_F(OrvaneClientTest, SpeechAudioOnlyFromAnAudioAnswer) {
  struct Case {
    Answer answer;
    std::optional<std::string> expected;
  };
  // The length is given because the NULs would end the literal early: 4 + 4 + 4 = 12 bytes.
  const std::string audio("RIFF\0\0\0\0WAVE", 12);
  // Only status 200 with an audio type counts, so even 201 gives nothing. An empty audio body is
  // still an answer, an empty string and not nullopt.
  const std::vector<Case> cases = {
      {{200, audio, "audio/wav"}, audio},
      {{200, "", "audio/mpeg"}, std::string()},
      {{200, audio, "application/json"}, std::nullopt},
      {{201, audio, "audio/wav"}, std::nullopt},
      {{500, audio, "audio/wav"}, std::nullopt},
      {{401, "", "text/plain"}, std::nullopt},
  };
  signIn("voice/token");
  OrvaneClient client(server_.base(), folder_.path(), pairingInterval);
  for (const auto& [answer, expected] : cases) {
    server_.answer("/api/voice/speak", answer);
    EXPECT_EQ(speechOf(client, "Say \"hi\"/now"), expected) << answer.status << answer.contentType;
  }
  EXPECT_EQ(storedToken(), "voice/token");  // the 401 forgot nothing
  const auto& request = server_.requests().front();
  EXPECT_EQ(request.path, "/api/voice/speak");
  // Unlike the rpc bodies, this one has its fields at the top level, without a json wrapper.
  EXPECT_EQ(request.body, R"({"botId":"bot-1","text":"Say \"hi\"\/now"})");
  EXPECT_EQ(request.headers.at("authorization"), "Bearer voice/token");
  EXPECT_EQ(request.headers.at("content-type"), "application/json");
  EXPECT_EQ(request.headers.at("origin"), "orvane://");
}

TEST_F(OrvaneClientTest, SendCarriesANewNonceEachTime) {
  signIn("token");
  OrvaneClient client(server_.base(), folder_.path(), pairingInterval);
  server_.answer("/rpc/threads/send", {200, R"({"json":{"runId":"run-7"}})"});
  std::set<std::string> nonces;
  // Both calls send the same text to the same bot, so the nonce is all that may tell them apart.
  for (int call = 0; call < 2; ++call) {
    const auto runId = await<OrvaneResult<std::optional<std::string>>>(
        [&](auto done) { client.send("What's on/today?", "bot-1", done); });
    // The first star opens the optional from await, the second the client's result; what remains
    // is an optional text.
    EXPECT_EQ(**runId, "run-7");
    const auto body = nlohmann::json::parse(server_.requests().back().body).at("json");
    // Exactly the three fields checked below, so an extra one fails the test.
    EXPECT_EQ(body.size(), 3u);
    EXPECT_EQ(body.at("botId"), "bot-1");
    EXPECT_EQ(body.at("text"), "What's on/today?");
    const auto nonce = body.at("clientNonce").get<std::string>();
    EXPECT_TRUE(std::regex_match(
        nonce, std::regex("launcher-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << nonce;
    nonces.insert(nonce);
  }
  // The set drops duplicates, so a size of 2 means that the nonces differ.
  EXPECT_EQ(nonces.size(), 2u);

  server_.answer("/rpc/threads/get",
                 {200, R"({"json":{"run":{"id":"run-7","status":"done"},"messages":[
                    {"role":"bot","runId":"run-7","blocks":[{"kind":"text","text":"Nothing."}]}]}})"});
  const auto reply = await<OrvaneResult<std::optional<std::string>>>(
      [&](auto done) { client.reply("bot-1", "run-7", done); });
  EXPECT_EQ(**reply, "Nothing.");
  // The run id is not sent; it only serves to pick the reply out of the thread that comes back.
  EXPECT_EQ(server_.requests().back().body, R"({"json":{"botId":"bot-1"}})");
}

}  // namespace
