#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "Sources/OrvaneLauncher/Model/AssistantClient.h"

class QNetworkReply;
class QNetworkRequest;

namespace launcher {

// The launcher's connection to the assistant's local HTTP server: JSON procedure calls posted
// under "/rpc/", speech audio from "/api/voice/speak", the session token (in memory and in the
// keychain account "orvane-session") and pairing: every 3 s it looks for a "link-code" file in
// the launcher folder, redeems the code for a token and marks the pairing with a "linked" file.
//
// Plain HTTP to the loopback address only, so it never uses a proxy (whatever the environment
// says) and never follows a redirect: the session token must not leave the machine.
//
// Main thread only; see AssistantClient for the callbacks. The keychain is reached on a worker
// thread of its own, one operation at a time, so its reads and writes keep their order.
class OrvaneClient final : public QObject, public AssistantClient {
 public:
  // `base`: the server's scheme, address and port, without a trailing "/". The launcher's
  // client looks for a pairing code in the launcher folder every 3 s.
  explicit OrvaneClient(QString base = "http://127.0.0.1:3100");
  // `folder` is where the pairing code is looked for, every `pairingInterval`.
  OrvaneClient(QString base, std::filesystem::path folder,
               std::chrono::milliseconds pairingInterval);
  ~OrvaneClient() override;

  void bots(Done<std::vector<BotChoice>> done) override;
  void agenda(Done<Agenda> done) override;
  void send(const std::string& question, const std::string& botId,
            Done<std::optional<std::string>> done) override;
  void reply(const std::string& botId, const std::string& runId,
             Done<std::optional<std::string>> done) override;
  void speech(const std::string& text, const std::string& botId,
              std::function<void(std::optional<std::string>)> done) override;

 private:
  using Payload = std::optional<nlohmann::json>;
  // A token with the session it belongs to, so that a late answer can tell whether the session
  // has changed since.
  struct Session {
    std::string token;
    std::uint64_t generation = 0;
  };

  void call(const std::string& procedure, const Payload& input, bool signedIn, Done<Payload> done);
  void post(const Payload& input, const std::optional<Session>& session,
            const std::string& procedure, Done<Payload> done);
  void loadToken(std::function<void(std::optional<Session>)> done);
  void redeemWaitingCode();
  void storePairedToken(const std::string& token, std::uint64_t pairing);
  void forgetSession(const Session& rejected);
  QNetworkRequest request(const QString& path, int timeout, const std::string* token) const;

  // Runs `work` on the keychain's thread, then `then` with its result here, unless the client
  // is gone by then.
  template <class Result>
  void onKeychainThread(std::function<Result()> work, std::function<void(Result)> then);

  const QString base_;
  const std::filesystem::path folder_;
  QNetworkAccessManager network_;
  QThreadPool keychain_;
  QTimer pairingTimer_;
  std::optional<std::string> cachedToken_;
  // Changes whenever a pairing or a forget changes the session; a keychain read that began in
  // an older session is not trusted.
  std::uint64_t sessionGeneration_ = 0;
  // Pairings are numbered as their codes are read; an answer older than the newest stored
  // pairing is dropped, so the later pairing wins whichever answer arrives last.
  std::uint64_t pairingsStarted_ = 0;
  std::uint64_t newestPairingStored_ = 0;
};

}  // namespace launcher
