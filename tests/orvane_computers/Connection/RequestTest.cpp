#include <gtest/gtest.h>

#include <functional>

#include "orvane_computers/Connection/Request.h"
#include "orvane_computers/HelperError.h"

using namespace computers;

namespace {

// A request with `op` and whatever `fill` sets.
Request requestWith(std::string op, const std::function<void(Request&)>& fill = nullptr) {
  Request request;
  request.op = std::move(op);
  if (fill)
    fill(request);
  return request;
}

}  // namespace

TEST(DecodeRequest, AcceptedLines) {
  struct Case {
    std::string line;
    Request request;
  };
  Request full = requestWith("create", [](Request& r) {
    r.id = "i";
    r.ref = "r/x";
    r.dir = "/d";
    r.name = "n";
    r.image = "img";
    r.env = std::vector<std::string>{"A=1"};
    r.user = "1:2";
    r.labels = std::map<std::string, std::string>{{"k", "v"}};
    r.workingDir = "/w";
    r.cmd = std::vector<std::string>{"sh"};
    r.binds = std::vector<std::string>{"/a:/b"};
    r.memoryBytes = UINT64_MAX;
    r.cpus = -3;
    r.meta = "m";
    r.force = true;
    r.argv = std::vector<std::string>{};
    r.stdin = false;
  });
  const Case cases[] = {
      {R"({"op":"ping"})", requestWith("ping")},
      {" \t{\"op\":\"ping\"}\r ", requestWith("ping")},
      {R"({"op":""})", requestWith("")},
      {R"({"op":"ping","extra":1,"more":{"x":[null]}})", requestWith("ping")},
      {R"({"op":"start","id":null,"memoryBytes":null,"force":null,"env":null})",
       requestWith("start")},
      {R"({"op":"start","id":"\/x"})", requestWith("start", [](Request& r) { r.id = "/x"; })},
      {R"({"op":"resize","memoryBytes":0,"cpus":9223372036854775807})",
       requestWith("resize",
                   [](Request& r) {
                     r.memoryBytes = 0;
                     r.cpus = INT64_MAX;
                   })},
      {R"({"cpus":-9223372036854775808,"op":"resize"})",
       requestWith("resize", [](Request& r) { r.cpus = INT64_MIN; })},
      {R"({"op":"create","id":"i","ref":"r\/x","dir":"/d","name":"n","image":"img",)"
       R"("env":["A=1"],"user":"1:2","labels":{"k":"v"},"workingDir":"/w","cmd":["sh"],)"
       R"("binds":["/a:/b"],"memoryBytes":18446744073709551615,"cpus":-3,"meta":"m",)"
       R"("force":true,"argv":[],"stdin":false})",
       full},
  };
  for (const Case& c : cases) {
    try {
      EXPECT_EQ(decodeRequest(c.line), c.request) << c.line;
    } catch (const HelperError& error) {
      ADD_FAILURE() << c.line << ": " << error.what();
    }
  }
}

TEST(DecodeRequest, MalformedLines) {
  for (const char* line : {
           "",
           "hello",
           "[]",
           "\"ping\"",
           "null",
           R"({"id":"x"})",
           R"({"op":null})",
           R"({"op":1})",
           R"({"op":"ping","cpus":"2"})",
           R"({"op":"ping","cpus":2.0})",
           R"({"op":"ping","cpus":9223372036854775808})",
           R"({"op":"ping","memoryBytes":-1})",
           R"({"op":"ping","memoryBytes":1.5})",
           R"({"op":"ping","memoryBytes":18446744073709551616})",
           R"({"op":"ping","force":"true"})",
           R"({"op":"ping","stdin":1})",
           R"({"op":"ping","argv":"ls"})",
           R"({"op":"ping","argv":["ls",1]})",
           R"({"op":"ping","labels":["a","b"]})",
           R"({"op":"ping","labels":{"a":1}})",
           R"({"op":"ping"} {"op":"ping"})",
           R"({"op":"ping",})",
           "{\"op\":\"p\xff\"}",
           R"({"op":"ping"} // comment)",
           "\xEF\xBB\xBF{\"op\":\"ping\"}",  // a byte-order mark is no JSON whitespace
       }) {
    try {
      decodeRequest(line);
      ADD_FAILURE() << "accepted: " << line;
    } catch (const HelperError& error) {
      EXPECT_EQ(error.status, 400) << line;
      EXPECT_EQ(error.description(), "malformed request") << line;
    }
  }
}

TEST(EncodeRequest, KeysInRecordOrderAbsentLeftOut) {
  Request request = requestWith("exec", [](Request& r) {
    r.id = "a/b";
    r.env = std::vector<std::string>{};
    r.argv = std::vector<std::string>{"ls"};
    r.stdin = true;
  });
  EXPECT_EQ(encodeRequest(request),
            R"({"op":"exec","id":"a\/b","env":[],"argv":["ls"],"stdin":true})");
  EXPECT_EQ(decodeRequest(encodeRequest(request)), request);
}
