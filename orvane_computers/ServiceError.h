#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "runtime/Error.h"

namespace computers {

// The service's single error kind: a status with the meaning of an HTTP status and the message
// the client sees. Any other exception reaches the client as status 500 with its own text.
class ServiceError : public std::runtime_error {
 public:
  ServiceError(int status, const std::string& description)
      : std::runtime_error(description), status(status), text(description) {}

  // The whole message: what() stops at a NUL character, which a quoted reference may hold.
  const std::string& description() const { return text; }

  static ServiceError malformedRequest() { return {400, "malformed request"}; }
  static ServiceError unknownOp(const std::string& op) { return {400, "unknown op " + op}; }
  static ServiceError execNeedsIdAndArgv() { return {400, "exec needs id and argv"}; }
  static ServiceError imageRequired() { return {400, "image is required"}; }
  static ServiceError noSuchComputer(const std::string& reference) {
    return {404, "no such computer " + reference};
  }
  static ServiceError noSuchImage(const std::string& reference) {
    return {404, "no such image " + reference};
  }
  static ServiceError nameTaken(const std::string& name) {
    return {409, "a computer named " + name + " already exists"};
  }
  // An image or layout beyond one of the runtime's bounds; the message names the bound.
  static ServiceError overLimit(const std::string& message) { return {400, message}; }
  static ServiceError computerRunning() { return {409, "computer is running"}; }
  static ServiceError computerNotRunning() { return {409, "computer is not running"}; }
  static ServiceError downloadFailed(const std::string& source, const std::string& error) {
    return {502, "could not download " + source + ": " + error};
  }

  int status;

 private:
  std::string text;
};

// The whole text of an error, past any NUL character in it where the error keeps it.
inline std::string messageOf(const std::exception& error) {
  if (auto* serviceError = dynamic_cast<const ServiceError*>(&error))
    return serviceError->description();
  if (auto* runtimeError = dynamic_cast<const runtime::Error*>(&error))
    return runtimeError->message();
  return error.what();
}

// The text a client sees for an error that is not a ServiceError (of the runtime or the file
// system): its own message.
inline std::string errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& exception) {
    return messageOf(exception);
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace computers
