/*
 * Tests the translation between request lines and typed requests in both directions. Decoding is
 * checked with lines that must be accepted, compared as whole requests, and with lines that must
 * be refused with an exact status and text. Encoding is checked byte for byte, and each encoded
 * line is decoded again to show that nothing was lost.
 */
#include <gtest/gtest.h>

#include "orvane_computers/Connection/Request.h"
#include "orvane_computers/ServiceError.h"

using namespace computers;

// Accepted lines may carry unknown fields, fields meant for other operations, and keys in any
// order. None of these may change the decoded request.
TEST(DecodeRequest, AcceptedLines) {
  struct Case {
    std::string line;
    Request request;
  };
  // The request expected from the longest create line below. That line also has id, ref, dir,
  // force, argv and stdin, which have no place in a ComputerSpec and must leave no mark.
  ComputerSpec full;
  full.image = "img";
  full.name = "n";
  full.labels = {{"k", "v"}};
  full.env = {"A=1"};
  full.user = "1:2";
  full.workingDir = "/w";
  full.cmd = std::vector<std::string>{"sh"};
  full.binds = {"/a:/b"};
  // The largest value the field can hold, 18446744073709551615 in the line. A parser going through
  // double or a signed integer would not return it exactly.
  full.memoryBytes = UINT64_MAX;
  full.cpus = -3;
  full.meta = "m";
  ExecSpec listing{{"ls", "-l"}, {"A=1"}, "/w"};
  // Absent and zero are different things for resize: "memoryBytes":0 decodes to 0, while a missing
  // memoryBytes stays std::nullopt. The cpus rows use both ends of int64_t.
  const Case cases[] = {
      {R"({"op":"ping"})", PingRequest{}},
      {" \t{\"op\":\"ping\"}\r ", PingRequest{}},
      {R"({"op":"ping","extra":1,"more":{"x":[null]}})", PingRequest{}},
      // Absent and null fields take the operation's defaults.
      {R"({"op":"start","id":null,"memoryBytes":null,"force":null,"env":null})", StartRequest{}},
      {R"({"op":"start","id":"\/x"})", StartRequest{"/x"}},
      {R"({"op":"stop","id":"a"})", StopRequest{"a"}},
      {R"({"op":"inspect","id":"a","ref":"r"})", InspectRequest{"a"}},
      {R"({"op":"remove","id":"a"})", RemoveRequest{"a", false}},
      {R"({"op":"remove","id":"a","force":true})", RemoveRequest{"a", true}},
      {R"({"op":"resize","memoryBytes":0,"cpus":9223372036854775807})",
       ResizeRequest{"", 0, INT64_MAX}},
      {R"({"cpus":-9223372036854775808,"op":"resize","id":"a"})",
       ResizeRequest{"a", std::nullopt, INT64_MIN}},
      {R"({"op":"image.inspect"})", ImageInspectRequest{""}},
      {R"({"op":"image.inspect","ref":"r\/x"})", ImageInspectRequest{"r/x"}},
      {R"({"op":"image.load","dir":"layout"})", ImageLoadRequest{"layout"}},
      {R"({"op":"image.status","dir":"d"})", ImageStatusRequest{}},
      {R"({"op":"image.download"})", ImageDownloadRequest{}},
      {R"({"op":"list","id":"a"})", ListRequest{}},
      {R"({"op":"create"})", CreateRequest{}},
      {R"({"op":"create","id":"i","ref":"r\/x","dir":"/d","name":"n","image":"img",)"
       R"("env":["A=1"],"user":"1:2","labels":{"k":"v"},"workingDir":"/w","cmd":["sh"],)"
       R"("binds":["/a:/b"],"memoryBytes":18446744073709551615,"cpus":-3,"meta":"m",)"
       R"("force":true,"argv":[],"stdin":false})",
       CreateRequest{full}},
      {R"({"op":"exec","id":"a\/b","env":[],"argv":["ls"],"stdin":true})",
       ExecRequest{"a/b", {{"ls"}, {}, std::nullopt}, true}},
      // The request's user is not an exec's: the command runs as the computer's.
      {R"({"op":"exec","id":"","argv":["ls","-l"],"env":["A=1"],"workingDir":"/w","user":"0"})",
       ExecRequest{"", listing, false}},
  };
  for (const Case& c : cases) {
    // A refusal is caught here so that the failure names the line and the remaining rows still
    // run.
    try {
      EXPECT_EQ(decodeRequest(c.line), c.request) << c.line;
    } catch (const ServiceError& error) {
      ADD_FAILURE() << c.line << ": " << error.what();
    }
  }
}

// Each line is refused with one error; where a line has several faults, a malformed line wins
// over an unknown operation, and both over a missing field of the operation.
TEST(DecodeRequest, RefusedLines) {
  struct Case {
    std::string line;
    int status;
    std::string error;
  };
  const std::string malformed = "malformed request";
  const std::string noFolder = "image.load needs dir, the folder of an OCI image layout";
  const std::string execNeeds = "exec needs id and argv";
  // Field types are checked even when the operation does not use the field, so ping with
  // "cpus":"2" is malformed. Numbers must be integers within range: 2.0 is refused although it is
  // whole, and 9223372036854775808 is one more than int64_t holds. Operation names are
  // case-sensitive. For exec, a null id counts as missing, whereas an empty id is accepted in the
  // test above; argv needs at least one element.
  const Case cases[] = {
      {"", 400, malformed},
      {"hello", 400, malformed},
      {"[]", 400, malformed},
      {"\"ping\"", 400, malformed},
      {"null", 400, malformed},
      {R"({"id":"x"})", 400, malformed},
      {R"({"op":null})", 400, malformed},
      {R"({"op":1})", 400, malformed},
      {R"({"op":"ping","cpus":"2"})", 400, malformed},
      {R"({"op":"ping","cpus":2.0})", 400, malformed},
      {R"({"op":"ping","cpus":9223372036854775808})", 400, malformed},
      {R"({"op":"ping","memoryBytes":-1})", 400, malformed},
      {R"({"op":"ping","memoryBytes":1.5})", 400, malformed},
      {R"({"op":"ping","memoryBytes":18446744073709551616})", 400, malformed},
      {R"({"op":"ping","force":"true"})", 400, malformed},
      {R"({"op":"ping","stdin":1})", 400, malformed},
      {R"({"op":"ping","argv":"ls"})", 400, malformed},
      {R"({"op":"ping","argv":["ls",1]})", 400, malformed},
      {R"({"op":"ping","labels":["a","b"]})", 400, malformed},
      {R"({"op":"ping","labels":{"a":1}})", 400, malformed},
      {R"({"op":"ping"} {"op":"ping"})", 400, malformed},
      {R"({"op":"ping",})", 400, malformed},
      {"{\"op\":\"p\xff\"}", 400, malformed},
      {R"({"op":"ping"} // comment)", 400, malformed},
      {"\xEF\xBB\xBF{\"op\":\"ping\"}", 400, malformed},  // a byte-order mark is no JSON whitespace
      {R"({"op":"PING"})", 400, "unknown op PING"},
      {R"({"op":""})", 400, "unknown op "},
      {R"({"op":"exec"})", 400, execNeeds},
      {R"({"op":"exec","id":"box"})", 400, execNeeds},
      {R"({"op":"exec","id":"box","argv":[]})", 400, execNeeds},
      {R"({"op":"exec","id":null,"argv":["true"]})", 400, execNeeds},
      {R"({"op":"image.load","dir":""})", 400, noFolder},
      {R"({"op":"image.load"})", 400, noFolder},
      // Several faults in one line.
      {R"({"op":"PING","cpus":"2"})", 400, malformed},
      {R"({"op":"exec","argv":"ls"})", 400, malformed},
      {R"({"op":"exec","id":"box","argv":["ls"],"labels":[]})", 400, malformed},
      {R"({"op":"image.load","force":1})", 400, malformed},
      {R"({"op":"list","dir":7})", 400, malformed},
      {R"({"op":"Exec","id":"box"})", 400, "unknown op Exec"},
  };
  for (const Case& c : cases) {
    try {
      decodeRequest(c.line);
      // Reached only if decodeRequest returned. ADD_FAILURE records the failure without throwing,
      // so the loop goes on to the next line.
      ADD_FAILURE() << "accepted: " << c.line;
    } catch (const ServiceError& error) {
      EXPECT_EQ(error.status, c.status) << c.line;
      // Comparing the whole text also shows which fault won where a line has several.
      EXPECT_EQ(error.description(), c.error) << c.line;
    }
  }
}

// The fields have a fixed order, whatever the operation: name before image, env before workingDir,
// and argv after both.
TEST(EncodeRequest, ProtocolOrderDefaultsLeftOut) {
  struct Case {
    Request request;
    std::string text;
  };
  ComputerSpec spec;
  spec.image = "img";
  spec.name = "n";
  spec.env = {"A=1"};
  spec.workingDir = "/w";
  spec.cpus = 2;
  // False flags, empty lists and unset optionals are left out, so a default create is just its op.
  // The empty id of an exec is still written, because decoding refuses an exec without one.
  const Case cases[] = {
      {ExecRequest{"a/b", {{"ls"}, {}, std::nullopt}, true},
       R"({"op":"exec","id":"a\/b","argv":["ls"],"stdin":true})"},
      {ExecRequest{"", {{"ls"}, {"A=1"}, "/w"}, false},
       R"({"op":"exec","id":"","env":["A=1"],"workingDir":"\/w","argv":["ls"]})"},
      {CreateRequest{spec},
       R"({"op":"create","name":"n","image":"img","env":["A=1"],"workingDir":"\/w","cpus":2})"},
      {CreateRequest{}, R"({"op":"create"})"},
      {ResizeRequest{"x", 5, std::nullopt}, R"({"op":"resize","id":"x","memoryBytes":5})"},
      {RemoveRequest{"x", true}, R"({"op":"remove","id":"x","force":true})"},
      {ImageLoadRequest{"d"}, R"({"op":"image.load","dir":"d"})"},
      {ListRequest{}, R"({"op":"list"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encodeRequest(c.request), c.text);
    // The fields left out have to come back as the same defaults, or the two requests would
    // differ.
    EXPECT_EQ(decodeRequest(encodeRequest(c.request)), c.request) << c.text;
  }
}
