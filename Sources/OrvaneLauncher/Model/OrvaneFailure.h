#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace launcher {

// Why a call to the assistant's local server failed. The model turns it into the sentence the
// user sees, in one place.
struct OrvaneFailure {
  enum class Kind {
    refused,      // the server declined (4xx other than 401); `message` is its text for the user
    notLinked,    // no session: no token, or the server answered 401
    unreachable,  // no usable answer: transport failure, time-out, 5xx
  };

  Kind kind = Kind::unreachable;
  std::string message;  // only for `refused`

  static OrvaneFailure refused(std::string message) { return {Kind::refused, std::move(message)}; }
  static OrvaneFailure notLinked() { return {Kind::notLinked, {}}; }
  static OrvaneFailure unreachable() { return {Kind::unreachable, {}}; }

  friend bool operator==(const OrvaneFailure&, const OrvaneFailure&) = default;
};

template <class T>
using OrvaneResult = tl::expected<T, OrvaneFailure>;

}  // namespace launcher
