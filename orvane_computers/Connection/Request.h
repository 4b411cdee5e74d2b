#pragma once

// One client request line of the socket protocol, typed by its operation: each struct holds the
// fields its operation reads, with the defaults that stand for absent ones, so that a line is
// checked once, when it is decoded, and nothing downstream asks whether a field was sent.
//
// Values only: safe to use from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane_computers/ComputerSpec.h"
#include "orvane_computers/ExecSpec.h"

namespace computers {

struct PingRequest {
  static constexpr const char* op = "ping";
  bool operator==(const PingRequest&) const = default;
};

struct ImageInspectRequest {
  static constexpr const char* op = "image.inspect";
  std::string ref;  // absent: the empty reference
  bool operator==(const ImageInspectRequest&) const = default;
};

struct ImageStatusRequest {
  static constexpr const char* op = "image.status";
  bool operator==(const ImageStatusRequest&) const = default;
};

struct ImageDownloadRequest {
  static constexpr const char* op = "image.download";
  bool operator==(const ImageDownloadRequest&) const = default;
};

struct ImageLoadRequest {
  static constexpr const char* op = "image.load";
  std::string dir;  // never empty; a relative path is taken from the working directory
  bool operator==(const ImageLoadRequest&) const = default;
};

struct CreateRequest {
  static constexpr const char* op = "create";
  ComputerSpec spec;
  bool operator==(const CreateRequest&) const = default;
};

// The operations on one computer; `id` is the client's reference to it, empty when absent (which
// names no computer).
struct StartRequest {
  static constexpr const char* op = "start";
  std::string id;
  bool operator==(const StartRequest&) const = default;
};

struct StopRequest {
  static constexpr const char* op = "stop";
  std::string id;
  bool operator==(const StopRequest&) const = default;
};

struct ResizeRequest {
  static constexpr const char* op = "resize";
  std::string id;
  std::optional<uint64_t> memoryBytes;  // absent: unchanged
  std::optional<int64_t> cpus;          // absent: unchanged
  bool operator==(const ResizeRequest&) const = default;
};

struct RemoveRequest {
  static constexpr const char* op = "remove";
  std::string id;
  bool force = false;  // stops a running computer first instead of refusing
  bool operator==(const RemoveRequest&) const = default;
};

struct InspectRequest {
  static constexpr const char* op = "inspect";
  std::string id;
  bool operator==(const InspectRequest&) const = default;
};

struct ListRequest {
  static constexpr const char* op = "list";
  bool operator==(const ListRequest&) const = default;
};

// The operations answered with one reply line.
using OperationRequest =
    std::variant<PingRequest, ImageInspectRequest, ImageStatusRequest, ImageDownloadRequest,
                 ImageLoadRequest, CreateRequest, StartRequest, StopRequest, ResizeRequest,
                 RemoveRequest, InspectRequest, ListRequest>;

// A command run in a running computer, its output streamed back as frames.
struct ExecRequest {
  static constexpr const char* op = "exec";
  std::string id;      // sent, though it may be empty
  ExecSpec spec;       // `argv` never empty
  bool stdin = false;  // the client streams the command's standard input as frames
  bool operator==(const ExecRequest&) const = default;
};

using Request = std::variant<OperationRequest, ExecRequest>;

const char* opOf(const OperationRequest& request);
const char* opOf(const Request& request);

// Decodes one request line (without its line feed; surrounding whitespace is allowed). Keys
// outside the protocol are ignored; a key of the protocol is checked for its type whatever the
// operation, even where the operation does not read it. Throws ServiceError, the first fault
// winning: 400 "malformed request" when the line is no JSON object, `op` is missing or not text,
// or a field has the wrong type; 400 "unknown op <op>"; 400 "exec needs id and argv"; 400
// "image.load needs dir, ..." for an absent or empty folder.
Request decodeRequest(std::string_view line);

// The request as compact JSON: `op`, then the fields in the protocol's order, those at their
// default left out, so that decoding the text gives the request back.
std::string encodeRequest(const Request& request);

}  // namespace computers
