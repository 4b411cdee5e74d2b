/*
 * Checks how a reference is resolved to a computer record: by full identifier, by name with or
 * without a leading solidus, or by an identifier prefix of at least twelve characters. Each test
 * fills a map keyed by identifier and calls `findRecord`, which returns the match or throws a
 * `ServiceError`.
 */
#include <gtest/gtest.h>

#include "orvane_computers/ComputerRecord.h"
#include "orvane_computers/ServiceError.h"

using namespace computers;

namespace {

ComputerRecord named(std::string id, std::string name) {
  ComputerRecord record;
  record.id = std::move(id);
  record.name = std::move(name);
  return record;
}

// Twelve distinguishing characters plus 52 of filler make 64, so a twelve-character prefix picks
// out one sample record.
const std::string webId = "0123456789ab" + std::string(52, 'c');
const std::string unnamedId = "ffffffffffff" + std::string(52, '0');
// This record's name itself starts with a solidus, so only "//x" reaches it by name.
const std::string slashId = "a00000000000" + std::string(52, '1');
const std::string accentId = "b00000000000" + std::string(52, '2');

RecordMap sampleRecords() {
  RecordMap records;
  for (ComputerRecord record : {named(webId, "web"), named(unnamedId, ""), named(slashId, "/x"),
                                named(accentId, "caf\u00e9")}) {
    records[record.id] = record;
  }
  return records;
}

}  // namespace

TEST(FindRecord, EveryWayOfNamingAComputer) {
  RecordMap records = sampleRecords();
  struct Case {
    std::string reference;
    std::string id;
  };
  const Case cases[] = {
      {webId, webId},
      {"web", webId},
      {"/web", webId},
      {webId.substr(0, 12), webId},
      {webId.substr(0, 40), webId},
      {unnamedId.substr(0, 12), unnamedId},
      // Only one leading solidus is dropped.
      {"//x", slashId},
      // Canonically equivalent spellings of a name are the same name.
      {"caf\u00e9", accentId},
      {"cafe\u0301", accentId},
      {"/cafe\u0301", accentId},
  };
  for (const Case& c : cases) {
    try {
      EXPECT_EQ(findRecord(records, c.reference).id, c.id) << c.reference;
    } catch (const ServiceError& error) {
      // Catching here reports the reference that missed and lets the remaining cases run.
      ADD_FAILURE() << c.reference << ": " << error.what();
    }
  }
}

// Near misses: eleven characters are one too few for a prefix, "/x" shrinks to "x", case and
// trailing spaces count, and an empty reference must not match the record with an empty name.
TEST(FindRecord, MissesGive404WithTheReferenceAsSent) {
  RecordMap records = sampleRecords();
  for (std::string reference :
       {webId.substr(0, 11), std::string(""), std::string("/"), std::string("/x"),
        std::string("WEB"), std::string("we"), std::string("web "), webId + "0",
        "/" + webId.substr(0, 11), std::string("0123456789aB")}) {
    try {
      findRecord(records, reference);
      ADD_FAILURE() << "found a computer for \"" << reference << "\"";
    } catch (const ServiceError& error) {
      EXPECT_EQ(error.status, 404);
      // The message keeps the leading solidus that the lookup drops, so "/x" is reported as "/x".
      EXPECT_EQ(error.description(), "no such computer " + reference);
    }
  }
}

TEST(FindRecord, EmptyRegistryFindsNothing) {
  EXPECT_THROW(findRecord({}, "web"), ServiceError);
}

TEST(FindRecord, OverlappingMatchesResolveTheSameWayEveryTime) {
  // A name that is another computer's identifier prefix: the smallest identifier wins.
  RecordMap records;
  std::string prefix = "0123456789ab";
  // Its identifier starts with "0" and the other with "e", so this one sorts first and wins the
  // plain reference.
  ComputerRecord byPrefix = named(prefix + std::string(52, 'f'), "");
  ComputerRecord byName = named(std::string(64, 'e'), prefix);
  records[byPrefix.id] = byPrefix;
  records[byName.id] = byName;
  EXPECT_EQ(findRecord(records, prefix).id, byPrefix.id);
  // With a solidus the reference matches as a name only; otherwise the smaller identifier would
  // win here too.
  EXPECT_EQ(findRecord(records, "/" + prefix).id, byName.id);
}
