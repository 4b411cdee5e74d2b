/*
 * Turns each assistant request into an HTTP POST and hands its outcome to a callback. Signed-in
 * procedure calls go through loadToken(), which answers from memory or from the keychain thread,
 * then through post(), which sorts the reply into a payload or a failure; the typed methods then
 * map the payload with the AssistantReplies readers. A 401 reply can drop the token, while a timer
 * redeems pairing codes and stores new tokens. The session generation ties these paths together:
 * it rises with each change, so that a result begun under an older number can be recognised.
 */
#include "Sources/OrvaneLauncher/Services/OrvaneClient.h"

#include <fstream>
#include <sstream>
#include <utility>

#include <QFutureWatcher>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include "Sources/OrvaneLauncher/Services/AssistantReplies.h"
#include "Sources/OrvaneLauncher/Services/LauncherFolder.h"
#include "Sources/OrvaneLauncher/Services/LauncherKeychain.h"
#include "text/JsonText.h"
#include "text/UnicodeText.h"

namespace launcher {

namespace {

using nlohmann::json;

constexpr char sessionAccount[] = "orvane-session";
// Milliseconds without any bytes transferred before Qt aborts the request, not a limit on the
// whole exchange.
constexpr int procedureTimeout = 10000;
constexpr int speechTimeout = 30000;

std::optional<std::string> utf8Contents(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) {
    return std::nullopt;
  }
  std::stringstream bytes;
  bytes << stream.rdbuf();
  auto text = bytes.str();
  // Contents that the repair would alter are turned down as a whole rather than used in repaired
  // form.
  if (text::repairedUtf8(text) != text) {
    return std::nullopt;
  }
  return text;
}

// The reply envelope's "json", absent when the body is not a JSON object holding it.
std::optional<json> payloadOf(const QByteArray& body) {
  // With exceptions turned off, a parse failure gives a discarded value, which is not an object
  // and so reads as absent.
  auto parsed = json::parse(body.begin(), body.end(), nullptr, false);
  if (!parsed.is_object()) {
    return std::nullopt;
  }
  const auto found = parsed.find("json");
  if (found == parsed.end()) {
    return std::nullopt;
  }
  return std::move(*found);
}

// The HTTP status, 0 when no HTTP answer came.
int statusOf(const QNetworkReply& reply) {
  const auto status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  return status.isValid() ? status.toInt() : 0;
}

// An answer arrived: HTTP errors (4xx, 5xx) are answers; a refused connection, a time-out or a
// broken transfer are not.
bool answered(const QNetworkReply& reply) {
  return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

// Runs `answer` with the result once the current call has returned.
template <class Result>
void answerLater(QObject* context, std::function<void(Result)> answer, Result result) {
  // The context object ties the timer to the client: once the client is destroyed, the answer is
  // no longer delivered.
  QTimer::singleShot(0, context,
                     [answer = std::move(answer), result = std::move(result)] { answer(result); });
}

}  // namespace

OrvaneClient::OrvaneClient(QString base)
    : OrvaneClient(std::move(base), launcherFolder(), std::chrono::seconds(3)) {}

OrvaneClient::OrvaneClient(QString base, std::filesystem::path folder,
                           std::chrono::milliseconds pairingInterval)
    : base_(std::move(base)), folder_(std::move(folder)), network_(this) {
  network_.setProxy(QNetworkProxy::NoProxy);
  network_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  // forgetSession() depends on the single thread: no queued write can slip in between its read,
  // its comparison and its removal.
  keychain_.setMaxThreadCount(1);
  pairingTimer_.setInterval(pairingInterval);
  connect(&pairingTimer_, &QTimer::timeout, this, [this] { redeemWaitingCode(); });
  pairingTimer_.start();
}

OrvaneClient::~OrvaneClient() {
  // Blocks until the queued keychain work is done, so a token write already queued is still
  // carried out. Its callback does not run any more, since that would need the event loop and a
  // living client.
  keychain_.waitForDone();
}

template <class Result>
void OrvaneClient::onKeychainThread(std::function<Result()> work,
                                    std::function<void(Result)> then) {
  // The watcher lives on the client's thread, so `then` is called from that thread's event loop,
  // after the caller has returned.
  auto* watcher = new QFutureWatcher<Result>(this);
  connect(watcher, &QFutureWatcher<Result>::finished, this, [watcher, then = std::move(then)] {
    then(watcher->result());
    watcher->deleteLater();
  });
  watcher->setFuture(QtConcurrent::run(&keychain_, std::move(work)));
}

QNetworkRequest OrvaneClient::request(const QString& path, int timeout,
                                      const std::string* token) const {
  QNetworkRequest request(QUrl(base_ + path));
  request.setTransferTimeout(timeout);
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  request.setRawHeader("origin", "orvane://");
  if (token != nullptr) {
    request.setRawHeader("authorization", QByteArray("Bearer ") + token->c_str());
  }
  return request;
}

void OrvaneClient::loadToken(std::function<void(std::optional<Session>)> done) {
  // Even a cached token is delivered later, so callers see the same order whether or not the
  // keychain has to be read.
  if (cachedToken_) {
    answerLater<std::optional<Session>>(this, std::move(done),
                                        Session{*cachedToken_, sessionGeneration_});
    return;
  }
  // Taken before the read is queued, so a session change while it waits or runs shows up as a
  // different number.
  const auto generation = sessionGeneration_;
  onKeychainThread<std::optional<std::string>>(
      [] {
        auto data = LauncherKeychain::read(sessionAccount).data;
        if (data && text::repairedUtf8(*data) != *data) {
          data.reset();
        }
        return data;
      },
      [this, generation, done = std::move(done)](std::optional<std::string> token) mutable {
        if (generation != sessionGeneration_) {
          // A pairing or a forget came in between: this read may hold the old session.
          loadToken(std::move(done));
          return;
        }
        // An absent token leaves the cache empty, so the next signed-in call reads the keychain
        // again.
        cachedToken_ = token;
        done(token ? std::optional<Session>(Session{*token, generation}) : std::nullopt);
      });
}

void OrvaneClient::call(const std::string& procedure, const Payload& input, bool signedIn,
                        Done<Payload> done) {
  // Unsigned calls skip the token load and go out without an authorization header; a 401 to one of
  // them leaves the stored session alone.
  if (!signedIn) {
    post(input, std::nullopt, procedure, std::move(done));
    return;
  }
  loadToken([this, input, procedure, done = std::move(done)](std::optional<Session> session) {
    if (!session) {
      done(tl::unexpected(OrvaneFailure::notLinked()));
      return;
    }
    post(input, session, procedure, done);
  });
}

void OrvaneClient::post(const Payload& input, const std::optional<Session>& session,
                        const std::string& procedure, Done<Payload> done) {
  const auto request = this->request(QString::fromStdString("/rpc/" + procedure), procedureTimeout,
                                     session ? &session->token : nullptr);
  std::string body;
  try {
    // An absent input is sent as {}, a present one is wrapped, as in {"json":{"botId":"x"}}.
    body = text::dumpJson(input ? json{{"json", *input}} : json::object());
  } catch (const json::exception&) {
    // Text that is not UTF-8 cannot be sent; the server is never reached.
    answerLater<OrvaneResult<Payload>>(this, std::move(done),
                                       tl::unexpected(OrvaneFailure::unreachable()));
    return;
  }
  if (!request.url().isValid()) {
    answerLater<OrvaneResult<Payload>>(this, std::move(done),
                                       tl::unexpected(OrvaneFailure::unreachable()));
    return;
  }
  auto* reply = network_.post(request, QByteArray::fromStdString(body));
  connect(reply, &QNetworkReply::finished, this, [this, reply, session, done = std::move(done)] {
    // Deferred because the reply is still emitting this signal and its status and body are read
    // below.
    reply->deleteLater();
    if (!answered(*reply)) {
      done(tl::unexpected(OrvaneFailure::unreachable()));
      return;
    }
    const int status = statusOf(*reply);
    auto payload = payloadOf(reply->readAll());
    if (status == 401) {
      // Done before the callback runs, so that a new call made from `done` already meets the
      // changed session state.
      if (session) {
        forgetSession(*session);
      }
      done(tl::unexpected(OrvaneFailure::notLinked()));
    } else if (status <= 399) {
      // Redirects land here too, since they are not followed. A body without "json" gives an
      // absent payload, which still counts as success.
      done(std::move(payload));
    } else if (status >= 500) {
      done(tl::unexpected(OrvaneFailure::unreachable()));
    } else {
      // Left here are the 4xx codes other than 401. The server's own message replaces this one
      // when it is a text.
      std::string message = "Orvane couldn't do that.";
      if (payload && payload->is_object() && payload->contains("message") &&
          (*payload)["message"].is_string()) {
        message = (*payload)["message"].get<std::string>();
      }
      done(tl::unexpected(OrvaneFailure::refused(message)));
    }
  });
}

void OrvaneClient::forgetSession(const Session& rejected) {
  if (rejected.generation != sessionGeneration_) {
    return;  // a pairing or a forget has replaced that session already
  }
  // Clearing the cache and raising the number come before the keychain work: a read still under
  // way is repeated, and calls made from now on queue their read behind the removal below.
  cachedToken_.reset();
  ++sessionGeneration_;
  // Compared in the keychain too: a pairing whose write is still queued stores a newer token,
  // which must stay.
  onKeychainThread<bool>(
      [token = rejected.token] {
        const auto stored = LauncherKeychain::read(sessionAccount);
        if (stored.data == token) {
          LauncherKeychain::remove(sessionAccount);
          return true;
        }
        // An item already missing counts as forgotten. A different token, or a locked or failed
        // read, leaves the "linked" file in place.
        return stored.status == LauncherKeychain::statusNotFound;
      },
      [this](bool forgotten) {
        if (forgotten) {
          std::error_code ignored;
          std::filesystem::remove(folder_ / "linked", ignored);
        }
      });
}

void OrvaneClient::redeemWaitingCode() {
  const auto codeFile = folder_ / "link-code";
  const auto text = utf8Contents(codeFile);
  if (!text) {
    return;
  }
  std::error_code ignored;
  // Removed before the code is sent, so that a failed redemption is not repeated at the next tick.
  std::filesystem::remove(codeFile, ignored);
  const auto code = QString::fromStdString(*text).trimmed().toStdString();
  const auto pairing = ++pairingsStarted_;
  call("pairing/redeem", json{{"code", code}, {"device", "Orvane Launcher"}}, false,
       [this, pairing](OrvaneResult<Payload> result) {
         // A failure, a success without a payload and a payload that is not an object all end
         // here: the session stays as it was, and pairing needs a new code file.
         if (!result || !*result || !(*result)->is_object()) {
           return;
         }
         const auto& payload = **result;
         const auto token = payload.find("token");
         if (token == payload.end() || !token->is_string()) {
           return;
         }
         storePairedToken(token->get<std::string>(), pairing);
       });
}

void OrvaneClient::storePairedToken(const std::string& token, std::uint64_t pairing) {
  // With pairings 1 and 2 under way, an answer to 2 sets the mark to 2, and a later answer to 1 is
  // dropped. In the order 1, 2 both are queued for writing, and the second write comes last.
  if (pairing < newestPairingStored_) {
    return;  // a later code has been redeemed already
  }
  newestPairingStored_ = pairing;
  // Raised before the write is queued, so a read begun earlier is repeated behind the write, and a
  // 401 to a request of the older session no longer forgets anything.
  ++sessionGeneration_;
  onKeychainThread<bool>([token] { return LauncherKeychain::write(sessionAccount, token); },
                         [this, token, pairing](bool stored) {
                           // A failed write leaves the cache as it was. If a later pairing has
                           // been accepted meanwhile, the cache is left to that pairing's own
                           // callback.
                           if (!stored || pairing != newestPairingStored_) {
                             return;
                           }
                           cachedToken_ = token;
                           ++sessionGeneration_;
                           // Opening the stream is enough: it creates the file empty, or empties
                           // an existing one.
                           std::ofstream(folder_ / "linked", std::ios::binary);
                         });
}

void OrvaneClient::bots(Done<std::vector<BotChoice>> done) {
  call("bots/list", std::nullopt, true, [done = std::move(done)](OrvaneResult<Payload> result) {
    // map() applies the reader to a success only; a failure passes through unchanged.
    done(result.map(AssistantReplies::bots));
  });
}

void OrvaneClient::agenda(Done<Agenda> done) {
  call("agenda/upcoming", std::nullopt, true,
       [done = std::move(done)](OrvaneResult<Payload> result) {
         done(result.map(AssistantReplies::agenda));
       });
}

void OrvaneClient::send(const std::string& question, const std::string& botId,
                        Done<std::optional<std::string>> done) {
  // A fresh UUID for each call, so sending the same question twice gives two different nonces.
  const auto nonce =
      "launcher-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
  call("threads/send", json{{"botId", botId}, {"clientNonce", nonce}, {"text", question}}, true,
       [done = std::move(done)](OrvaneResult<Payload> result) {
         done(result.map(AssistantReplies::runId));
       });
}

void OrvaneClient::reply(const std::string& botId, const std::string& runId,
                         Done<std::optional<std::string>> done) {
  call("threads/get", json{{"botId", botId}}, true,
       [runId, done = std::move(done)](OrvaneResult<Payload> result) {
         // Capturing by reference holds here because map() runs the reader before it returns.
         done(result.map(
             [&](const Payload& payload) { return AssistantReplies::replyText(payload, runId); }));
       });
}

// Does not go through post(), because a good answer is raw audio and not a JSON envelope. Whatever
// goes wrong, the callback gets an absent value without a reason.
void OrvaneClient::speech(const std::string& text, const std::string& botId,
                          std::function<void(std::optional<std::string>)> done) {
  std::string body;
  try {
    // Built before the token is loaded, so text that cannot be written as JSON is answered without
    // a keychain read.
    body = text::dumpJson(json{{"text", text}, {"botId", botId}});
  } catch (const json::exception&) {
    answerLater<std::optional<std::string>>(this, std::move(done), std::nullopt);
    return;
  }
  loadToken([this, body, done = std::move(done)](std::optional<Session> session) {
    const auto request =
        this->request("/api/voice/speak", speechTimeout, session ? &session->token : nullptr);
    if (!session || !request.url().isValid()) {
      done(std::nullopt);
      return;
    }
    auto* reply = network_.post(request, QByteArray::fromStdString(body));
    connect(reply, &QNetworkReply::finished, this, [reply, done] {
      reply->deleteLater();
      const auto type = reply->header(QNetworkRequest::ContentTypeHeader).toString();
      // Both conditions must hold, so a 200 that carries JSON or HTML is not handed on as sound.
      // No HTTP answer reads as status 0 and fails here as well.
      if (statusOf(*reply) != 200 || !type.startsWith("audio")) {
        done(std::nullopt);
        return;
      }
      done(reply->readAll().toStdString());
    });
  });
}

}  // namespace launcher
