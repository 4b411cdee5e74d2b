#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <QTcpServer>

class QTcpSocket;

// A stand-in for the assistant's local HTTP server on 127.0.0.1 (an ephemeral port unless a test
// names one), run by the test's own event loop. It records every request and answers each path as
// told (404 with an empty body when not told); answers to a held path wait until the test releases
// them.
class FakeAssistant {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };
  struct Answer {
    Answer(int status = 200, std::string body = {}, std::string contentType = "application/json",
           std::map<std::string, std::string> headers = {})
        : status(status),
          body(std::move(body)),
          contentType(std::move(contentType)),
          headers(std::move(headers)) {}

    int status;
    std::string body;
    std::string contentType;
    std::map<std::string, std::string> headers;
  };

  explicit FakeAssistant(quint16 port = 0);
  ~FakeAssistant();

  QString base() const;
  void answer(const std::string& path, Answer answer) { answers_[path] = std::move(answer); }
  void hold(const std::string& path) { held_[path]; }

  const std::vector<Request>& requests() const { return requests_; }
  // How many requests to `path` wait for an answer.
  size_t heldCount(const std::string& path) const;
  // Answers the `index`th held request to `path` (in arrival order) with `answer`.
  void release(const std::string& path, size_t index, const Answer& answer);

 private:
  void read(QTcpSocket* socket);
  static void respond(QTcpSocket* socket, const Answer& answer);

  QTcpServer server_;
  std::map<QTcpSocket*, std::string> received_;
  std::vector<Request> requests_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, std::vector<QTcpSocket*>> held_;
};
