/*
 * Parses image reference text into its normalised parts and puts them back together as text.
 * Parsing cuts from the right: first the digest, then the tag, then a leading registry host, and
 * what remains is the repository. Each part is checked as it is cut off, then the Docker Hub
 * defaults and the "latest" tag are filled in, so "debian" becomes
 * "docker.io/library/debian:latest". Errors quote the whole text that was given, not just the part
 * that failed.
 */
#include "runtime/images/Reference.h"

#include <algorithm>
#include <cctype>

#include "runtime/Error.h"
#include "runtime/images/Digest.h"

namespace runtime::images {
namespace {

constexpr std::string_view dockerHub = "docker.io";

bool isLowerAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
bool isAlnum(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// One repository component: runs of [a-z0-9] joined by ".", "_", "__" or any number of "-".
bool isPathComponent(std::string_view part) {
  // With letters or digits at both ends, each separator found below stands between two runs.
  if (part.empty() || !isLowerAlnum(part.front()) || !isLowerAlnum(part.back()))
    return false;
  size_t i = 0;
  while (i < part.size()) {
    if (isLowerAlnum(part[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < part.size() && !isLowerAlnum(part[i]))
      ++i;
    // The whole run between two alphanumeric stretches is judged at once: "a__b" and "a---b" pass,
    // while "a..b" and "a_-b" fail.
    std::string_view separator = part.substr(start, i - start);
    bool dashes = std::all_of(separator.begin(), separator.end(), [](char c) { return c == '-'; });
    if (!(separator == "." || separator == "_" || separator == "__" || dashes))
      return false;
  }
  return true;
}

// A host name or address with an optional port: "registry.example.com:5000", "[::1]:5000".
bool isDomain(std::string_view domain) {
  std::string_view host = domain;
  size_t colon = domain.rfind(':');
  size_t bracket = domain.rfind(']');
  // A colon before the closing bracket belongs to an IPv6 address: "[::1]" has no port,
  // "[::1]:5000" has port 5000.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    std::string_view port = domain.substr(colon + 1);
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    host = domain.substr(0, colon);
  }
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    std::string_view address = host.substr(1, host.size() - 2);
    return std::all_of(address.begin(), address.end(), [](char c) {
      return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
  }
  if (host.empty())
    return false;
  size_t start = 0;
  // The comparison is <= so that a trailing dot leaves an empty last label, which is refused: for
  // "a." the second round starts at 2, the size of the text.
  while (start <= host.size()) {
    size_t end = host.find('.', start);
    if (end == std::string_view::npos)
      end = host.size();
    std::string_view label = host.substr(start, end - start);
    if (label.empty() || !isAlnum(label.front()) || !isAlnum(label.back()) ||
        !std::all_of(label.begin(), label.end(), [](char c) { return isAlnum(c) || c == '-'; }))
      return false;
    start = end + 1;
  }
  return true;
}

bool isTag(std::string_view tag) {
  auto word = [](char c) { return isAlnum(c) || c == '_'; };
  // A tag may hold dots and dashes but not start with one, and has at most 128 characters.
  return !tag.empty() && tag.size() <= 128 && word(tag.front()) &&
         std::all_of(tag.begin(), tag.end(),
                     [&](char c) { return word(c) || c == '.' || c == '-'; });
}

}  // namespace

Reference Reference::parse(std::string_view text) {
  auto invalid = [&](std::string_view why) {
    return Error("invalid image reference \"" + std::string(text) + "\": " + std::string(why));
  };
  if (text.empty())
    throw invalid("empty");
  Reference reference;
  std::string_view rest = text;
  // The digest goes first because it holds a colon itself, which the tag search below would
  // otherwise find.
  if (size_t at = rest.find('@'); at != std::string_view::npos) {
    reference.digest = std::string(rest.substr(at + 1));
    rest = rest.substr(0, at);
    if (!isSha256Digest(reference.digest))
      throw invalid("the digest must be sha256: and 64 lowercase hexadecimal characters");
  }
  size_t lastSlash = rest.rfind('/');
  // A colon counts as the start of a tag only after the last slash: in "localhost:5000/app" it
  // belongs to the port, while "localhost:5000" alone is repository "localhost" with tag "5000".
  size_t colon = rest.rfind(':');
  if (colon != std::string_view::npos &&
      (lastSlash == std::string_view::npos || colon > lastSlash)) {
    reference.tag = std::string(rest.substr(colon + 1));
    rest = rest.substr(0, colon);
    if (!isTag(reference.tag))
      throw invalid("bad tag \"" + reference.tag + "\"");
  }
  if (rest.empty())
    throw invalid("no repository name");

  // The first component is a registry when it looks like a host: a dot, a port, "localhost",
  // or upper-case letters (which a repository may not have).
  std::string_view path = rest;
  size_t slash = rest.find('/');
  if (slash != std::string_view::npos) {
    std::string_view first = rest.substr(0, slash);
    bool looksLikeHost =
        first.find_first_of(".:[") != std::string_view::npos || first == "localhost" ||
        std::any_of(first.begin(), first.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (looksLikeHost) {
      if (!isDomain(first))
        throw invalid("bad registry host \"" + std::string(first) + "\"");
      reference.domain = std::string(first);
      path = rest.substr(slash + 1);
    }
  }
  if (reference.domain.empty() || reference.domain == "index.docker.io")
    reference.domain = dockerHub;
  // Only Docker Hub names get "library/": "ghcr.io/app" keeps the repository "app", and
  // "docker.io/debian" becomes "library/debian".
  if (reference.domain == dockerHub && path.find('/') == std::string_view::npos)
    reference.repository = "library/" + std::string(path);
  else
    reference.repository = std::string(path);

  size_t start = 0;
  // As in isDomain, <= lets a trailing slash show up as an empty component, which is refused.
  while (start <= reference.repository.size()) {
    size_t end = reference.repository.find('/', start);
    if (end == std::string::npos)
      end = reference.repository.size();
    std::string_view part = std::string_view(reference.repository).substr(start, end - start);
    if (!isPathComponent(part)) {
      bool upper =
          std::any_of(part.begin(), part.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
      throw invalid(upper ? "repository names must be lowercase"
                          : "bad repository component \"" + std::string(part) + "\"");
    }
    start = end + 1;
  }
  // The limit applies to the normalised name, so an added "docker.io/library/" counts too.
  if (reference.name().size() > 255)
    throw invalid("the name is longer than 255 characters");
  // A reference with a digest gets no default tag, since the digest already says which image is
  // meant.
  if (reference.tag.empty() && reference.digest.empty())
    reference.tag = "latest";
  return reference;
}

// The result parses back to the same reference, and the image store uses it as the key for names.
std::string Reference::text() const {
  std::string text = name();
  if (!tag.empty())
    text += ":" + tag;
  if (!digest.empty())
    text += "@" + digest;
  return text;
}

// Docker Hub serves its registry API from another host than the one its image names carry.
std::string Reference::registryHost() const {
  return domain == dockerHub ? "registry-1.docker.io" : domain;
}

}  // namespace runtime::images
