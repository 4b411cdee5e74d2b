/*
 * Serves HTTP on the loopback address from Qt signal handlers, so nothing moves unless the test
 * runs its event loop. Bytes gather per socket until a request is complete; it is then recorded
 * and either answered from the table or parked under its held path. An answer closes the
 * connection, so one connection carries one request.
 */
#include "tests/Sources/OrvaneLauncher/Services/FakeAssistant.h"

#include <stdexcept>

#include <QHostAddress>
#include <QTcpSocket>

FakeAssistant::FakeAssistant(quint16 port) {
  if (!server_.listen(QHostAddress::LocalHost, port)) {
    throw std::runtime_error("fake assistant: cannot listen on 127.0.0.1: " +
                             server_.errorString().toStdString());
  }
  QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (auto* socket = server_.nextPendingConnection()) {
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
    }
  });
}

FakeAssistant::~FakeAssistant() = default;

QString FakeAssistant::base() const {
  return QString("http://127.0.0.1:%1").arg(server_.serverPort());
}

size_t FakeAssistant::heldCount(const std::string& path) const {
  const auto found = held_.find(path);
  return found == held_.end() ? 0 : found->second.size();
}

void FakeAssistant::release(const std::string& path, size_t index, const Answer& answer) {
  // The socket stays in its list after the answer, so the indexes of the other held requests do
  // not shift. An unknown path or index throws.
  respond(held_.at(path).at(index), answer);
}

void FakeAssistant::read(QTcpSocket* socket) {
  auto& text = received_[socket];
  text += socket->readAll().toStdString();
  const auto headerEnd = text.find("\r\n\r\n");
  // A request may arrive in pieces; the text stays in received_ until the next readyRead.
  if (headerEnd == std::string::npos) {
    return;
  }
  Request request;
  size_t lineStart = 0;
  size_t contentLength = 0;
  while (lineStart < headerEnd) {
    const auto lineEnd = text.find("\r\n", lineStart);
    const auto line = text.substr(lineStart, lineEnd - lineStart);
    if (lineStart == 0) {
      // For "POST /rpc/bots/list HTTP/1.1" the spaces are at 4 and 19, so the path is the 14
      // characters from 5.
      const auto space = line.find(' ');
      request.method = line.substr(0, space);
      request.path = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
    } else {
      auto name = line.substr(0, line.find(':'));
      for (auto& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      // Skips the colon and the one space expected after it.
      const auto value = line.substr(line.find(':') + 2);
      request.headers[name] = value;
      if (name == "content-length") {
        contentLength = std::stoul(value);
      }
    }
    lineStart = lineEnd + 2;
  }
  if (text.size() < headerEnd + 4 + contentLength) {
    return;
  }
  request.body = text.substr(headerEnd + 4, contentLength);
  // Ends the life of the buffer that text refers to, so the body has to be copied out first.
  received_.erase(socket);
  requests_.push_back(request);
  const auto held = held_.find(request.path);
  // Holding a path wins over an answer set for it.
  if (held != held_.end()) {
    held->second.push_back(socket);
    return;
  }
  const auto answer = answers_.find(request.path);
  respond(socket, answer != answers_.end() ? answer->second : Answer{404, "", "text/plain", {}});
}

void FakeAssistant::respond(QTcpSocket* socket, const Answer& answer) {
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " Answer\r\n";
  head += "Content-Type: " + answer.contentType + "\r\n";
  for (const auto& [name, value] : answer.headers) {
    head += name + ": " + value + "\r\n";
  }
  head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  socket->write(QByteArray::fromStdString(head + answer.body));
  // Qt sends what is still waiting to be written before it closes the socket.
  socket->disconnectFromHost();
}
