/*
 * Copies an image from an OCI layout folder to a registry over its HTTP API with libcurl.
 * pushLayout() finds the named entry in index.json and gives it to a Pusher, whose pushTree()
 * walks down from there, uploading blobs and then the manifests that refer to them. The Pusher's
 * uploads go through request(), which adds the current token and answers a bearer challenge;
 * send() makes one HTTP exchange. The token and the set of uploaded digests last for one push. An
 * error throws and ends the walk, leaving in the registry what has already been uploaded.
 */
#include "tests/support/RegistryPush.h"

#include <curl/curl.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace testsupport {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream)
    throw std::runtime_error("push: cannot read " + path.string());
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  return bytes.str();
}

// libcurl may deliver a body in several pieces, hence the append. Returning any other count than
// it passed would abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

struct Answer {
  long status = 0;
  std::string body;
  std::string location;
  std::string challenge;
};

// `nameLength` includes the colon: "Location: /v2/x\r\n" with 9 gives "/v2/x". libcurl passes
// header lines with their line end, which would otherwise end up in the next URL.
std::string headerValue(const std::string& line, size_t nameLength) {
  std::string value = line.substr(nameLength);
  while (!value.empty() && (value.front() == ' '))
    value.erase(0, 1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
    value.pop_back();
  return value;
}

// Called for one header line at a time. The data has no terminating null, so it is copied before
// comparing. Header names are compared without case, since servers differ in it and HTTP/2 sends
// lower case. If a header comes twice, the last one counts.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  std::string line(data, size * count);
  auto* answer = static_cast<Answer*>(user);
  if (line.size() > 9 && strncasecmp(line.c_str(), "location:", 9) == 0)
    answer->location = headerValue(line, 9);
  if (line.size() > 17 && strncasecmp(line.c_str(), "www-authenticate:", 17) == 0)
    answer->challenge = headerValue(line, 17);
  return size * count;
}

// `realm="…",service="…",scope="…"` of a bearer challenge.
std::string challengeParameter(const std::string& challenge, const std::string& name) {
  size_t start = challenge.find(name + "=\"");
  if (start == std::string::npos)
    return "";
  // Steps over the name, the equals sign and the opening quote: for service="reg" that is 7 + 2 =
  // 9 characters, leaving `start` at the r.
  start += name.size() + 2;
  return challenge.substr(start, challenge.find('"', start) - start);
}

// Percent-encodes a query value: "repository:a/b:pull" becomes "repository%3Aa%2Fb%3Apull".
// libcurl allocates the result, so it is copied and then given back with curl_free().
std::string escape(const std::string& text) {
  char* escaped = curl_escape(text.c_str(), static_cast<int>(text.size()));
  std::string result = escaped;
  curl_free(escaped);
  return result;
}

// Throws only when the exchange itself fails; an HTTP error status is returned, because request()
// must see a 401 and the callers each expect their own success code.
Answer send(const std::string& method, const std::string& url, const std::string& contentType,
            const std::string* body, const std::string& token = "") {
  std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
  Answer answer;
  curl_slist* headers = nullptr;
  if (!contentType.empty())
    headers = curl_slist_append(headers, ("Content-Type: " + contentType).c_str());
  if (!token.empty())
    headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  // Replaces just the method word. Setting POSTFIELDS below makes libcurl send a body, and this
  // turns that POST into the PUT that uploads need.
  curl_easy_setopt(easy.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  // Keeps libcurl from using signals for timeouts, which matters in a program with several
  // threads.
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_PROXY, "");
  // Makes libcurl trust the same authority as the rest of the process; when the variable is unset
  // its default bundle stays in force.
  if (const char* bundle = std::getenv("SSL_CERT_FILE"))
    curl_easy_setopt(easy.get(), CURLOPT_CAINFO, bundle);
  if (body != nullptr) {
    // libcurl keeps only the pointer, so `body` must live until the transfer is over. The size is
    // given explicitly because layers contain null bytes, at which the data would otherwise end.
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(body->size()));
  } else if (method == "POST") {
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE, 0L);
  }
  curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &answer);
  CURLcode code = curl_easy_perform(easy.get());
  // The list is not copied by libcurl, so it can be freed only after the transfer; doing it before
  // the check covers the failing path too.
  curl_slist_free_all(headers);
  if (code != CURLE_OK)
    throw std::runtime_error("push: " + method + " " + url + ": " + curl_easy_strerror(code));
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

class Pusher {
 public:
  Pusher(fs::path layout, std::string registryUrl, std::string repository)
      : layout_(std::move(layout)),
        registryUrl_(std::move(registryUrl)),
        base_(registryUrl_ + "/v2/" + repository) {}

  // Children first: a registry takes a manifest only when what it names is there.
  void pushTree(const nlohmann::json& descriptor, const std::string& tag) {
    std::string digest = descriptor.at("digest");
    std::string mediaType = descriptor.value("mediaType", "");
    // Tells documents with children from plain blobs by media type. Manifests, Docker manifest
    // lists and OCI indexes match; configurations such as
    // "application/vnd.oci.image.config.v1+json" and layers do not. A descriptor without a media
    // type is uploaded as a blob.
    bool isManifest = mediaType.find("manifest") != std::string::npos ||
                      mediaType.find("index") != std::string::npos;
    std::string bytes = readFile(layout_ / "blobs" / "sha256" / digest.substr(7));
    if (!isManifest) {
      pushBlob(digest, bytes);
      return;
    }
    // Parsed only to find the children. The upload below sends `bytes` as read, since writing the
    // JSON out again could change its spacing or key order and with them the digest.
    nlohmann::json document = nlohmann::json::parse(bytes);
    if (document.contains("manifests"))
      for (const auto& child : document["manifests"])
        pushTree(child, "");
    if (document.contains("config"))
      pushTree(document["config"], "");
    if (document.contains("layers"))
      for (const auto& layer : document["layers"])
        pushTree(layer, "");
    // Only the top document gets the tag, as in …/v2/tools/busybox/manifests/1; children are
    // passed no tag and are stored under their digest.
    std::string url = base_ + "/manifests/" + (tag.empty() ? digest : tag);
    Answer answer = request("PUT", url, mediaType, &bytes);
    if (answer.status != 201)
      throw std::runtime_error("push: PUT " + url + " answered " + std::to_string(answer.status) +
                               ": " + answer.body);
  }

 private:
  // Sends, and after a bearer challenge fetches a token (as anyone) and sends again.
  Answer request(const std::string& method, const std::string& url, const std::string& type,
                 const std::string* body) {
    // A token from an earlier request is tried first. If the registry challenges it, for example
    // for another scope, a new one replaces it. There is one retry: a second 401 goes back to the
    // caller, which reports it.
    Answer answer = send(method, url, type, body, token_);
    if (answer.status != 401 || answer.challenge.rfind("Bearer ", 0) != 0)
      return answer;
    std::string tokenUrl = challengeParameter(answer.challenge, "realm") +
                           "?service=" + escape(challengeParameter(answer.challenge, "service")) +
                           "&scope=" + escape(challengeParameter(answer.challenge, "scope"));
    Answer token = send("GET", tokenUrl, "", nullptr);
    if (token.status != 200)
      throw std::runtime_error("push: token request answered " + std::to_string(token.status) +
                               ": " + token.body);
    token_ = nlohmann::json::parse(token.body).at("token");
    return send(method, url, type, body, token_);
  }

  void pushBlob(const std::string& digest, const std::string& bytes) {
    // A blob shared by several images, such as a common base layer, is uploaded once. The digest
    // is recorded before the upload, which is enough because a failure ends the whole push.
    if (!pushed_.insert(digest).second)
      return;
    // An upload takes two steps: the POST opens a session and is answered 202 with its Location,
    // then one PUT to that place sends all the bytes and names the digest they must match.
    Answer start = request("POST", base_ + "/blobs/uploads/", "", nullptr);
    if (start.status != 202 || start.location.empty())
      throw std::runtime_error("push: upload start answered " + std::to_string(start.status) +
                               ": " + start.body);
    std::string url = start.location;
    // The Location may be a full URL or just a path; "/v2/…" gets the registry's address put in
    // front.
    if (url.rfind("http", 0) != 0)
      url = registryUrl_ + url;
    // The session URL may already carry a query, which must be kept: "…/id?s=1" becomes
    // "…/id?s=1&digest=sha256:…", while "…/id" gets "?digest=…".
    url += (url.find('?') == std::string::npos ? "?" : "&") + std::string("digest=") + digest;
    Answer done = request("PUT", url, "application/octet-stream", &bytes);
    if (done.status != 201)
      throw std::runtime_error("push: blob " + digest + " answered " + std::to_string(done.status) +
                               ": " + done.body);
  }

  fs::path layout_;
  std::string registryUrl_;
  std::string base_;
  std::set<std::string> pushed_;
  std::string token_;
};

}  // namespace

void pushLayout(const fs::path& layout, const std::string& refName, const std::string& registryUrl,
                const std::string& repositoryAndTag) {
  // Splits at the last colon: "tools/busybox:1" gives the repository "tools/busybox" and the tag
  // "1".
  size_t colon = repositoryAndTag.rfind(':');
  if (colon == std::string::npos)
    throw std::runtime_error("push: \"" + repositoryAndTag + "\" has no tag");
  nlohmann::json index = nlohmann::json::parse(readFile(layout / "index.json"));
  // The first entry with the name is pushed and the search ends there; entries without annotations
  // are passed over.
  for (const auto& entry : index["manifests"]) {
    if (entry.contains("annotations") &&
        entry["annotations"].value("org.opencontainers.image.ref.name", "") == refName) {
      Pusher(layout, registryUrl, repositoryAndTag.substr(0, colon))
          .pushTree(entry, repositoryAndTag.substr(colon + 1));
      return;
    }
  }
  throw std::runtime_error("push: no image named \"" + refName + "\" in " + layout.string());
}

}  // namespace testsupport
