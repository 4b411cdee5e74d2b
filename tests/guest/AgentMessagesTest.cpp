// The JSON text of every message on the host channel, pinned: both ends of a running machine
// must keep understanding each other byte for byte.

#include "guest/protocol/AgentMessages.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace guest::protocol {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// What `action` throws, or "(no error)".
template <class Action>
std::string errorOf(Action action) {
  // Catching std::exception covers both the protocol's own errors and those of the JSON library.
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

// Compares the encoded text as a whole. The JSON library keeps object keys sorted by name, so the
// order in the expected text is alphabetical and does not depend on the order in which the encoder
// sets the fields.
TEST(AgentMessagesTest, RequestsHaveTheirWireText) {
  struct Case {
    int64_t id;
    Request request;
    std::string text;
  };
  // Fills the optional fields too, so that one lost in encoding or decoding changes the text. The
  // first host has no comment, and its key is left out instead of being written as null.
  SetupRequest fullSetup;
  fullSetup.hostname = "box";
  fullSetup.hosts = {{"127.0.0.1", {"localhost"}, std::nullopt},
                     {"10.0.2.15", {"box", "box.local"}, std::string("this machine")}};
  // The kind decides the type on the wire: a host folder is written as "9p", a tmpfs as "tmpfs".
  fullSetup.mounts = {{MountKind::hostFolder, "share0", "/shared", {"ro"}},
                      {MountKind::tmpfs, "tmpfs", "/dev/shm", {}}};
  fullSetup.interfaces = {{"02:00:00:00:00:2a", "10.0.2.15/24", "10.0.2.2"}};
  fullSetup.nameservers = {"10.0.2.3"};
  // 100 shifted left by 20 bits is 104857600, the plain number of bytes expected as memoryLimit.
  fullSetup.memoryLimitBytes = 100u << 20;
  // The umask is octal here but JSON has decimal numbers only: 077 is 7 * 8 + 7 = 63 in the text.
  CreateRequest fullCreate{
      .process = "exec-1",
      .arguments = {"sh", "-c", "echo hi"},
      .environment = {"A=1"},
      .workingDir = "/home/dev",
      .user = {.uid = 1000, .gid = 100, .groups = {27, 44}, .umask = 077, .name = "dev:staff"},
      .standardInput = true};
  // The full requests are paired with nearly empty ones, which show what is left out: hosts and
  // memoryLimit for a setup, umask and name for a user. Empty lists such as mounts are still
  // written as [].
  const Case cases[] = {
      {0, HelloRequest{}, R"({"id":0,"op":"hello","type":"request"})"},
      {3, fullSetup,
       R"({"hostname":"box","hosts":[{"ip":"127.0.0.1","names":["localhost"]},)"
       R"({"comment":"this machine","ip":"10.0.2.15","names":["box","box.local"]}],"id":3,)"
       R"("interfaces":[{"address":"10.0.2.15/24","gateway":"10.0.2.2","mac":"02:00:00:00:00:2a"}],)"
       R"("memoryLimit":104857600,"mounts":[{"destination":"/shared","options":["ro"],)"
       R"("source":"share0","type":"9p"},{"destination":"/dev/shm","options":[],"source":"tmpfs",)"
       R"("type":"tmpfs"}],"nameservers":["10.0.2.3"],"op":"setup","type":"request"})"},
      {4, SetupRequest{},
       R"({"hostname":"","id":4,"interfaces":[],"mounts":[],"nameservers":[],"op":"setup",)"
       R"("type":"request"})"},
      {5, fullCreate,
       R"({"arguments":["sh","-c","echo hi"],"environment":["A=1"],"id":5,"op":"create",)"
       R"("process":"exec-1","stdin":true,"type":"request","user":{"gid":100,"groups":[27,44],)"
       R"("name":"dev:staff","uid":1000,"umask":63},"workingDir":"/home/dev"})"},
      {6, CreateRequest{"main", {"true"}, {}, "/", {}, false},
       R"({"arguments":["true"],"environment":[],"id":6,"op":"create","process":"main",)"
       R"("stdin":false,"type":"request","user":{"gid":0,"groups":[],"uid":0},"workingDir":"/"})"},
      {7, StartRequest{"main"}, R"({"id":7,"op":"start","process":"main","type":"request"})"},
      {8, SignalRequest{"main", 15},
       R"({"id":8,"op":"signal","process":"main","signal":15,"type":"request"})"},
      {9, RemoveRequest{"main"}, R"({"id":9,"op":"remove","process":"main","type":"request"})"},
      {10, ShutdownRequest{2500ms}, R"({"graceMs":2500,"id":10,"op":"shutdown","type":"request"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encodeRequest(c.id, c.request), c.text);
    // The agent reads back every field the host wrote.
    json message = json::parse(c.text);
    EXPECT_EQ(requestIdOf(message), c.id) << c.text;
    // Compares texts, not structs: a field that decoding dropped would come back as its default
    // and give a different text.
    EXPECT_EQ(encodeRequest(c.id, decodeRequest(message)), c.text);
  }
}

TEST(AgentMessagesTest, AgentMessagesHaveTheirWireText) {
  struct Case {
    AgentMessage message;
    std::string text;
  };
  // A reply without an error has no "error" key at all, and quotes inside an error text are
  // escaped.
  const Case cases[] = {
      {Hello{}, R"({"type":"hello","version":1})"},
      {Reply{.id = 11, .error = std::nullopt}, R"({"id":11,"type":"reply"})"},
      {Reply{.id = 12, .error = "no process \"x\""},
       R"({"error":"no process \"x\"","id":12,"type":"reply"})"},
      {Exit{.process = "main", .code = 137}, R"({"code":137,"process":"main","type":"exit"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encodeMessage(c.message), c.text);
    std::optional<AgentMessage> decoded = decodeMessage(json::parse(c.text));
    // Stops the test here, because the next line reads the value inside the optional.
    ASSERT_TRUE(decoded) << c.text;
    EXPECT_EQ(encodeMessage(*decoded), c.text);
  }
}

// Decodes a sparse request and encodes it again, so the normalized text shows the default chosen
// for each missing field: working directory "/", user and group 0, no standard input, and 5000 ms
// of grace for a shutdown.
TEST(AgentMessagesTest, MissingOptionalFieldsReadAsTheirDefaults) {
  struct Case {
    std::string text;
    std::string normalized;
  };
  const Case cases[] = {
      {R"({"type":"request","id":1,"op":"setup"})",
       R"({"hostname":"","id":1,"interfaces":[],"mounts":[],"nameservers":[],"op":"setup",)"
       R"("type":"request"})"},
      {R"({"type":"request","id":1,"op":"setup","mounts":[{"type":"tmpfs","destination":"/t"}],)"
       R"("interfaces":[{"mac":"02:00:00:00:00:01","address":"10.0.0.2/24"}]})",
       R"({"hostname":"","id":1,"interfaces":[{"address":"10.0.0.2/24","gateway":"",)"
       R"("mac":"02:00:00:00:00:01"}],"mounts":[{"destination":"/t","options":[],"source":"",)"
       R"("type":"tmpfs"}],"nameservers":[],"op":"setup","type":"request"})"},
      {R"({"type":"request","id":2,"op":"create","process":"p","arguments":["x"]})",
       R"({"arguments":["x"],"environment":[],"id":2,"op":"create","process":"p","stdin":false,)"
       R"("type":"request","user":{"gid":0,"groups":[],"uid":0},"workingDir":"/"})"},
      {R"({"type":"request","op":"shutdown"})",
       R"({"graceMs":5000,"id":0,"op":"shutdown","type":"request"})"},
  };
  for (const Case& c : cases) {
    json message = json::parse(c.text);
    // The last case has no id and still counts as a request, with id 0; what makes a message a
    // request is its type.
    std::optional<int64_t> id = requestIdOf(message);
    ASSERT_TRUE(id) << c.text;
    EXPECT_EQ(encodeRequest(*id, decodeRequest(message)), c.normalized) << c.text;
  }
}

TEST(AgentMessagesTest, UnreadableRequestsSayWhy) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A missing "op" reads as an empty name and is refused like an unknown one. An unsupported mount
  // is refused while decoding, before anything could be mounted. The last two texts come from the
  // JSON library itself, so a library version that words them differently fails this test.
  const Case cases[] = {
      {R"({"type":"request","id":1,"op":"reboot"})", "unknown request \"reboot\""},
      {R"({"type":"request","id":1})", "unknown request \"\""},
      {R"({"type":"request","id":1,"op":"setup","mounts":[{"type":"virtiofs","destination":"/x"}]})",
       "mount of type \"virtiofs\" at \"/x\" is not supported"},
      {R"({"type":"request","id":1,"op":"start"})",
       "[json.exception.out_of_range.403] key 'process' not found"},
      {R"({"type":"request","id":1,"op":"signal","process":"p","signal":"TERM"})",
       "[json.exception.type_error.302] type must be number, but is string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorOf([&] { decodeRequest(json::parse(c.text)); }), c.error) << c.text;
  }
}

TEST(AgentMessagesTest, OtherMessagesAreNotTakenForOnes) {
  // A reply, an object without a type, an array and a bare number: each gives no id, and none may
  // throw, even those that are not objects.
  for (const char* text : {R"({"type":"reply","id":1})", R"({"id":1,"op":"start"})", "[1]", "3"}) {
    EXPECT_EQ(requestIdOf(json::parse(text)), std::nullopt) << text;
  }
  // A type that is not known gives no message and no error, while a known type that lacks a
  // required field throws, as the next check shows.
  EXPECT_EQ(decodeMessage(json::parse(R"({"type":"progress","id":1})")), std::nullopt);
  EXPECT_EQ(errorOf([] { decodeMessage(json::parse(R"({"type":"exit","process":"p"})")); }),
            "[json.exception.out_of_range.403] key 'code' not found");
}

}  // namespace
}  // namespace guest::protocol
