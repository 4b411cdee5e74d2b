#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "runtime/images/HttpTransfers.h"
#include "runtime/images/Reference.h"

namespace runtime::images {

// The registry side of one pull: URLs of the repository's API, an anonymous bearer token got
// from the registry's challenge, and error answers put into words.
class RegistrySession {
 public:
  // A token answer may take `answerDeadline`.
  RegistrySession(HttpTransfers& transfers, const Reference& reference,
                  std::chrono::milliseconds answerDeadline);

  std::string manifestUrl(const std::string& key) const;
  std::string blobUrl(const std::string& digest) const;
  // The request's headers with the current token, when there is one (replacing an older one).
  std::vector<std::string> headers(std::vector<std::string> extra = {}) const;

  // After a 401 answer: fetches a token as the answer's challenge says. Returns false when a
  // token was just fetched for that same challenge (the registry refuses it); throws when the
  // registry asks for credentials or its token service refuses.
  bool authenticate(const HttpRequest& answer);

  // Throws the error an unsuccessful answer means; `what` names the thing asked for
  // ("tag 12", "blob sha256:…").
  [[noreturn]] void fail(const HttpRequest& answer, const std::string& what) const;

  const Reference& reference() const { return reference_; }

 private:
  HttpTransfers& transfers_;
  Reference reference_;
  std::chrono::milliseconds answerDeadline_;
  std::string base_;
  std::string token_;
  std::string lastChallenge_;
  std::chrono::steady_clock::time_point tokenTime_;
};

}  // namespace runtime::images
