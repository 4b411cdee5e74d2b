/*
 * Checks how computer records are written to a JSON file and read back, and how computer states
 * and download progress turn into JSON. The file tests share a fixture with a temporary folder:
 * they save through saveRecords and look at the raw text, or put text in the file by hand and look
 * at what readRecords makes of it. The closing tests need no file and work on JSON values in
 * memory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "orvane_computers/ComputerRecord.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryFolder.h"
#include "text/JsonText.h"

using namespace computers;
using text::dumpJson;

namespace fs = std::filesystem;
using namespace std::chrono;
using nlohmann::json;

namespace {

class RegistryFile : public testing::Test {
 protected:
  // The stream is a temporary, so it is flushed and closed when the statement ends, before a test
  // reads the file.
  void writeFile(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
  std::string readFile() { return testsupport::readFile(file); }

  testsupport::TemporaryFolder temporary{"registry-test"};
  // Initialised from temporary, as file is from folder, so the three must stay declared in this
  // order.
  const fs::path& folder = temporary.path();
  fs::path file = folder / "computers.json";
};

ComputerRecord plainRecord(std::string id, Clock::time_point created) {
  ComputerRecord record;
  record.id = std::move(id);
  record.image = "docker.io/library/debian:12";
  record.imageId = "sha256:00ff";
  record.created = created;
  return record;
}

// This is 14:05:09 UTC, a whole second, so tests can add a fraction and see what the file keeps of
// it.
const Clock::time_point someMorning = sys_days{2026y / 3 / 1} + 14h + 5min + 9s;

}  // namespace

TEST_F(RegistryFile, EmptyRegistryIsTwoBrackets) {
  saveRecords(file, {});
  EXPECT_EQ(readFile(), "[]");
  EXPECT_TRUE(readRecords(file).empty());
}

TEST_F(RegistryFile, PlainRecordLeavesOptionalFieldsOutAndEscapesSolidus) {
  // The extra 750ms must be cut off, not rounded: the file is expected to say 14:05:09Z, where
  // rounding would give 14:05:10Z.
  ComputerRecord record = plainRecord(std::string(64, 'a'), someMorning + 750ms);
  saveRecords(file, {{record.id, record}});
  std::string text = readFile();
  EXPECT_EQ(text.front(), '[');
  EXPECT_EQ(text.back(), ']');
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // An unset optional is left out altogether instead of being written as null.
  EXPECT_EQ(text.find("null"), std::string::npos);
  EXPECT_NE(text.find(R"("image":"docker.io\/library\/debian:12")"), std::string::npos);
  EXPECT_NE(text.find(R"("created":"2026-03-01T14:05:09Z")"), std::string::npos);
  EXPECT_NE(text.find(R"("labels":{})"), std::string::npos);
  EXPECT_NE(text.find(R"("env":[])"), std::string::npos);
  EXPECT_NE(text.find(R"("binds":[])"), std::string::npos);
  EXPECT_NE(text.find(R"("workingDir":"\/")"), std::string::npos);
  json element = json::parse(text).at(0);
  for (const char* absent : {"cmd", "memoryBytes", "cpus", "meta"}) {
    EXPECT_FALSE(element.contains(absent)) << absent;
  }
  // The ten are id, name, image, imageId, labels, env, user, workingDir, binds and created. A new
  // field that is written even when empty changes this count.
  EXPECT_EQ(element.size(), 10u);
}

TEST_F(RegistryFile, FullRecordRoundTripsWithWholeSeconds) {
  ComputerRecord record = plainRecord(std::string(64, 'b'), someMorning + 750ms);
  record.name = "caf\u00e9/box";
  record.labels = {{"team", "a/b"}, {"empty", ""}};
  record.env = {"PATH=/usr/bin:/bin", "X="};
  record.user = "1000:1000";
  record.workingDir = "/home/me";
  record.cmd = std::vector<std::string>{"/bin/sh", "-c", "echo \"hi\"\n"};
  record.binds = {"/src:/dst"};
  // The extremes of both integer types show that the numbers stay integers on the way: a detour
  // through a double could not hold 18446744073709551615 exactly.
  record.memoryBytes = UINT64_MAX;
  record.cpus = INT64_MIN;
  // The text looks like JSON but is an ordinary string to the registry, and has to come back
  // character for character.
  record.meta = "{\"opaque\":\"/\"}";
  saveRecords(file, {{record.id, record}});
  EXPECT_NE(readFile().find(R"("binds":["\/src:\/dst"])"), std::string::npos);
  EXPECT_NE(readFile().find(R"("memoryBytes":18446744073709551615)"), std::string::npos);

  RecordMap read = readRecords(file);
  ASSERT_EQ(read.size(), 1u);
  ComputerRecord expected = record;
  // The fraction of a second is the one thing the file drops; the rest must compare equal.
  expected.created = someMorning;
  EXPECT_EQ(read.at(record.id), expected);
}

TEST_F(RegistryFile, WrittenInCreationOrderAndReplacedWhole) {
  RecordMap records;
  // Identifiers in the opposite order of creation, so that map order cannot pass for it.
  records["c"] = plainRecord("c", someMorning);
  // In whole seconds b and c are both 14:05:09, so c comes before b only if the order is taken
  // from the full time in memory. Sorting by the written seconds would tie them and could let the
  // map's order through.
  records["b"] = plainRecord("b", someMorning + 100ms);
  records["a"] = plainRecord("a", someMorning + 2s);
  saveRecords(file, records);
  json array = json::parse(readFile());
  ASSERT_EQ(array.size(), 3u);
  EXPECT_EQ(array[0]["id"], "c");
  EXPECT_EQ(array[1]["id"], "b");
  EXPECT_EQ(array[2]["id"], "a");

  records.erase("b");
  saveRecords(file, records);
  EXPECT_EQ(json::parse(readFile()).size(), 2u);
  // Nothing of the temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // The mask drops the file type bits that stat also puts in st_mode, leaving the permissions:
  // read and write for the owner, nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(RegistryFile, UnreadableOrUndecodableFileGivesEmptyRegistry) {
  EXPECT_TRUE(readRecords(file).empty());  // missing

  // A valid element to derive the broken ones from, so that a case fails for its one change and
  // not for something else.
  json good = json::parse(encodeRegistry({{"x", plainRecord("x", someMorning)}}))[0];
  // Puts an intact record before the damaged one. The expected result is still empty, so one bad
  // record discards the whole registry and the good one is not salvaged.
  auto without = [&](const char* key) {
    json element = good;
    element.erase(key);
    return json::array({good, element}).dump();
  };
  auto with = [&](const char* key, json value) {
    json element = good;
    element[key] = value;
    return json::array({element}).dump();
  };
  // Besides text that is not a JSON array of objects, these cover missing required members and
  // wrong types. Times must be whole seconds ending in Z, so both a fraction and a +01:00 offset
  // are refused. A null is refused for labels, although the optional members accept it.
  const std::string broken[] = {
      "",
      "not json",
      "{}",
      R"({"records":[]})",
      "[1]",
      without("labels"),
      without("id"),
      without("created"),
      with("created", "2026-03-01T14:05:09.250Z"),
      with("created", "2026-03-01T14:05:09+01:00"),
      with("labels", nullptr),
      with("labels", json{{"a", 1}}),
      with("env", "A=1"),
      with("memoryBytes", -1),
      with("memoryBytes", 1.5),
      with("cpus", "2"),
      good.dump(),  // an object, not an array
      "[" + good.dump(),
  };
  for (const std::string& text : broken) {
    writeFile(text);
    EXPECT_TRUE(readRecords(file).empty()) << text;
  }

  // A folder in place of the file reads as missing too.
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_TRUE(readRecords(file).empty());
}

TEST_F(RegistryFile, AFileReadableByOthersIsTheOwnersAloneOnceRead) {
  writeFile(encodeRegistry({{"x", plainRecord("x", someMorning)}}));
  // The mode is set explicitly because the one a new file gets depends on the umask of the
  // process.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  fs::path elsewhere = folder / "elsewhere.json";
  std::ofstream(elsewhere) << "[]";
  ASSERT_EQ(chmod(elsewhere.c_str(), 0644), 0);
  fs::path link = folder / "link.json";
  fs::create_symlink(elsewhere, link);

  EXPECT_EQ(readRecords(file).size(), 1u);
  // The records are of no interest here; the call is made for what it might do to the mode of the
  // link's target.
  readRecords(link);
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(elsewhere.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u) << "a link was followed";
}

TEST_F(RegistryFile, ReadingToleratesNullOptionalsUnknownMembersAndPlainSolidus) {
  writeFile(R"([{"id":"x","name":"","image":"a/b","imageId":"sha256:1","labels":{},"env":[],)"
            R"("user":"","workingDir":"/","binds":[],"created":"2026-03-01T14:05:09Z",)"
            R"("cmd":null,"memoryBytes":null,"cpus":null,"meta":null,"future":{"x":1}}])");
  RecordMap records = readRecords(file);
  ASSERT_EQ(records.size(), 1u);
  const ComputerRecord& record = records.at("x");
  EXPECT_EQ(record.image, "a/b");
  // This tests whether the optionals hold a value, so a null read as zero would fail it.
  EXPECT_FALSE(record.cmd || record.memoryBytes || record.cpus || record.meta);
  EXPECT_EQ(record.created, someMorning);
}

TEST_F(RegistryFile, SameIdentifierTwiceKeepsTheLaterRecord) {
  ComputerRecord first = plainRecord("x", someMorning);
  ComputerRecord second = plainRecord("x", someMorning + 1s);
  second.name = "later";
  // The text is put together by hand because a RecordMap holds one record per key and could not
  // produce the duplicate.
  writeFile("[" + dumpJson(json(first)) + "," + dumpJson(json(second)) + "]");
  RecordMap records = readRecords(file);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.at("x").name, "later");
}

TEST_F(RegistryFile, SaveIntoMissingFolderFailsWithThePath) {
  fs::path nowhere = folder / "missing" / "computers.json";
  try {
    saveRecords(nowhere, {});
    // FAIL records the failure and returns from the test, so the handler below does not take it
    // for the expected exception.
    FAIL() << "saving into a missing folder succeeded";
  } catch (const std::exception& error) {
    // Looking for the parent folder's path lets the message name either the folder or a file
    // inside it.
    EXPECT_NE(std::string(error.what()).find((folder / "missing").string()), std::string::npos)
        << error.what();
    EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos)
        << error.what();
  }
}

TEST(StateJson, RunningStateCarriesRecordAndAddress) {
  ComputerRecord record = plainRecord("x", someMorning);
  // Running is told from a map keyed by identifier; stateOf accepts plain ints as its values here.
  std::map<std::string, int> running = {{"x", 1}};
  std::map<std::string, std::string> ips = {{"x", "192.168.64.3"}};
  ComputerState state = stateOf(record, running, ips);
  EXPECT_TRUE(state.running);
  EXPECT_EQ(state.ip, "192.168.64.3");
  json encoded = json::parse(dumpJson(json(state)));
  EXPECT_EQ(encoded["running"], true);
  EXPECT_EQ(encoded["ip"], "192.168.64.3");
  EXPECT_EQ(encoded["record"]["id"], "x");
  EXPECT_EQ(encoded.get<ComputerState>(), state);

  ComputerState stopped = stateOf(record, std::map<std::string, int>{}, ips);
  EXPECT_FALSE(stopped.running);
  // With no address the member is left out of the text, not written as null.
  EXPECT_EQ(dumpJson(json(stateOf(record, false, std::nullopt))).find("\"ip\""), std::string::npos);
}

TEST(ProgressJson, FailedTextOnlyWhenPresent) {
  // The comparison covers the whole object, so an extra "failed" member would break it.
  EXPECT_EQ(json(DownloadProgress{5, 10, false, std::nullopt}),
            json::parse(R"({"bytes":5,"totalBytes":10,"done":false})"));
  DownloadProgress failed{0, 0, false, "could not reach registry"};
  EXPECT_EQ(json(failed)["failed"], "could not reach registry");
  EXPECT_EQ(json(failed).get<DownloadProgress>(), failed);
}
