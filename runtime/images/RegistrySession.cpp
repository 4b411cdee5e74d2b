/*
 * Turns a registry's 401 challenge into an anonymous bearer token and its error answers into
 * exceptions. A challenge is parsed into a scheme and parameters, authenticate asks the token
 * service named there through the shared transfers object, and headers then adds the stored token
 * to later requests. The token, the challenge it answered and the time it arrived stay in the
 * session, so a repeated 401 can be told apart from an expired token. A request's headers must
 * therefore be built again after authenticate returns true.
 */
#include "runtime/images/RegistrySession.h"

#include <chrono>
#include <map>

#include <nlohmann/json.hpp>

#include "runtime/Error.h"

namespace runtime::images {
namespace {

// In bytes, 1 MiB. The sink in authenticate checks it before appending, so the collected body
// never grows past it.
constexpr size_t maxTokenAnswer = 1 << 20;
constexpr std::chrono::seconds tokenRefreshAfter{30};

// `Bearer realm="…",service="…",scope="…"` → scheme and parameters.
std::pair<std::string, std::map<std::string, std::string>> parseChallenge(const std::string& text) {
  std::map<std::string, std::string> parameters;
  size_t space = text.find(' ');
  std::string scheme = text.substr(0, space);
  for (char& c : scheme)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Without a space the whole text is the scheme, and starting at the end leaves the parameters
  // empty.
  size_t i = space == std::string::npos ? text.size() : space + 1;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == ','))
      ++i;
    size_t equals = text.find('=', i);
    if (equals == std::string::npos)
      break;
    std::string key = text.substr(i, equals - i);
    i = equals + 1;
    std::string value;
    // A quoted value may hold commas: scope="repository:a/b:pull,push" stays one value, where an
    // unquoted one would end at the comma.
    if (i < text.size() && text[i] == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') {
        if (text[i] == '\\' && i + 1 < text.size())
          ++i;
        value += text[i++];
      }
      // Steps over the closing quote. If the quote was never closed, i ends one past the size,
      // which still stops the outer loop.
      ++i;
    } else {
      size_t end = text.find(',', i);
      value = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
      i = end == std::string::npos ? text.size() : end;
    }
    // Lower-cased so that lookups such as "realm" match however the registry writes the key; a
    // repeated key keeps its last value.
    for (char& c : key)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    parameters[key] = value;
  }
  return {scheme, parameters};
}

// The first error of a registry's error document: "CODE", "message".
std::pair<std::string, std::string> registryError(const std::string& body) {
  // With exceptions turned off, a body that is not JSON gives a discarded value, which is no
  // object and so ends in the empty pair. Callers can pass any error body, an HTML page included.
  nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_object() && json.contains("errors") && json["errors"].is_array() &&
      !json["errors"].empty() && json["errors"][0].is_object()) {
    const auto& error = json["errors"][0];
    std::string code = error.contains("code") && error["code"].is_string() ? error["code"] : "";
    std::string message =
        error.contains("message") && error["message"].is_string() ? error["message"] : "";
    return {code, message};
  }
  return {"", ""};
}

}  // namespace

RegistrySession::RegistrySession(HttpTransfers& transfers, const Reference& reference,
                                 std::chrono::milliseconds answerDeadline)
    : transfers_(transfers),
      reference_(reference),
      answerDeadline_(answerDeadline),
      base_("https://" + reference.registryHost() + "/v2/" + reference.repository) {}

std::string RegistrySession::manifestUrl(const std::string& key) const {
  return base_ + "/manifests/" + key;
}

std::string RegistrySession::blobUrl(const std::string& digest) const {
  return base_ + "/blobs/" + digest;
}

std::vector<std::string> RegistrySession::headers(std::vector<std::string> extra) const {
  // Drops the old token's header first, so a retried request does not carry two. The match is
  // case-sensitive and fits the spelling added below.
  std::erase_if(extra,
                [](const std::string& header) { return header.rfind("Authorization:", 0) == 0; });
  if (!token_.empty())
    extra.push_back("Authorization: Bearer " + token_);
  return extra;
}

bool RegistrySession::authenticate(const HttpRequest& answer) {
  std::string host = reference_.registryHost();
  auto [scheme, parameters] = parseChallenge(answer.wwwAuthenticate);
  if (scheme != "bearer" || parameters["realm"].empty()) {
    if (scheme == "basic")
      throw Error("authentication refused by " + host +
                  ": the registry asks for a user name and password (only anonymous pulls are "
                  "supported)");
    // Does not return, so everything below has a bearer challenge with a realm.
    fail(answer, "repository " + reference_.name());
  }
  // The same challenge right after a token was got means the registry refuses that token; later
  // on it means the token has expired during a long pull, and a new one is fetched.
  auto now = std::chrono::steady_clock::now();
  // With the same challenge, a token 10 seconds old means refusal and returns false, while one 45
  // seconds old is replaced. A different challenge, for instance with another scope, fetches a new
  // token at any age.
  if (!token_.empty() && answer.wwwAuthenticate == lastChallenge_ &&
      now - tokenTime_ < tokenRefreshAfter)
    return false;
  lastChallenge_ = answer.wwwAuthenticate;

  std::string scope = parameters.count("scope") ? parameters["scope"]
                                                : "repository:" + reference_.repository + ":pull";
  std::string url = parameters["realm"];
  url += url.find('?') == std::string::npos ? "?" : "&";
  if (parameters.count("service"))
    url += "service=" + urlEncode(parameters["service"]) + "&";
  url += "scope=" + urlEncode(scope);

  std::string body;
  HttpRequest request;
  request.url = url;
  request.deadline = answerDeadline_;
  request.deadlineText = "the token answer of " + urlHost(url) + " took longer than " +
                         describeDuration(answerDeadline_);
  // The sink refers to body and url in this stack frame, so the request must not be used after
  // this function returns.
  request.sink = [&](std::string_view bytes) {
    if (body.size() + bytes.size() > maxTokenAnswer)
      throw Error("the token answer of " + urlHost(url) + " is too large");
    body.append(bytes);
  };
  transfers_.runOne(request);
  // Looked at before failure and status, so that the sink's own message about the size wins when
  // several are set.
  if (request.sinkError)
    std::rethrow_exception(request.sinkError);
  if (!request.failure.empty())
    throw Error("authentication with " + urlHost(url) + " failed: " + request.failure);
  if (request.status < 200 || request.status >= 300) {
    auto [code, message] = registryError(request.errorBody);
    throw Error("authentication refused by " + urlHost(url) + ": the token service answered HTTP " +
                std::to_string(request.status) + (message.empty() ? "" : " (" + message + ")"));
  }
  nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
  std::string token;
  if (json.is_object()) {
    if (json.contains("token") && json["token"].is_string())
      token = json["token"];
    else if (json.contains("access_token") && json["access_token"].is_string())
      token = json["access_token"];
  }
  if (token.empty())
    throw Error("authentication with " + urlHost(url) + " failed: its answer holds no token");
  // Replaced only once a new token is in hand; a throw above leaves the earlier one in place. The
  // time is taken after the answer, so a slow token service does not use up the refusal window.
  token_ = token;
  tokenTime_ = std::chrono::steady_clock::now();
  return true;
}

// Causes are tried from the most specific: an exception from the sink, then a failed transfer, and
// only then the HTTP status, which means something only when an answer came.
void RegistrySession::fail(const HttpRequest& answer, const std::string& what) const {
  std::string host = reference_.registryHost();
  if (answer.sinkError)
    std::rethrow_exception(answer.sinkError);
  if (!answer.failure.empty())
    throw Error(answer.failure);
  auto [code, message] = registryError(answer.errorBody);
  std::string detail = message.empty() ? "" : " (" + message + ")";
  switch (answer.status) {
    case 401:
      throw Error("authentication refused by " + host + " for " + reference_.name() + detail);
    case 403:
      throw Error("access to " + reference_.name() + " denied by " + host + detail);
    case 404:
      // The registry's code separates a missing repository from a missing item in it. With any
      // other code and `what` as "tag 12", the text reads "tag 12 not found in repository …".
      if (code == "NAME_UNKNOWN")
        throw Error("repository " + reference_.name() + " not found");
      throw Error(what + " not found in repository " + reference_.name());
    case 429:
      throw Error(host + " refuses more requests for now (too many requests)" + detail);
    default:
      throw Error(host + " answered HTTP " + std::to_string(answer.status) + " for " + what +
                  detail);
  }
}

}  // namespace runtime::images
