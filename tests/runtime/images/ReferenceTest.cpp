/*
 * Checks how image references are parsed, with two tables and one plain test. Accepted inputs are
 * parsed and compared with the full form they normalise to and the host that would be contacted;
 * refused inputs must raise an error that quotes the input and gives the reason. The plain test
 * looks at the separate parts and at the key used to ask for a manifest.
 */
#include "runtime/images/Reference.h"

#include <gtest/gtest.h>

#include "runtime/Error.h"

namespace runtime::images {
namespace {

const std::string digest = "sha256:" + std::string(64, 'a');

// `text` keeps the name users know, docker.io, while `registryHost` is where requests go,
// registry-1.docker.io; for other registries the two hosts agree.
struct NormalisedCase {
  std::string input;
  std::string text;
  std::string registryHost;
};

class NormalisedReference : public testing::TestWithParam<NormalisedCase> {};

TEST_P(NormalisedReference, ParsesToTheFullForm) {
  Reference reference = Reference::parse(GetParam().input);
  EXPECT_EQ(reference.text(), GetParam().text);
  EXPECT_EQ(reference.registryHost(), GetParam().registryHost);
  // Parsing the full form again must change nothing, so a stored reference can safely be read back
  // and compared as text.
  EXPECT_EQ(Reference::parse(reference.text()).text(), reference.text());
}

// The first component counts as a host when it has a dot or a port, is localhost, or has an
// uppercase letter, which a repository may not have. So "user/app" belongs to docker.io, but
// "Registry/app" names a host. "library/" is added only to one-component names on docker.io, and
// ":latest" only when there is neither tag nor digest.
INSTANTIATE_TEST_SUITE_P(
    Table, NormalisedReference,
    testing::Values(
        NormalisedCase{"debian", "docker.io/library/debian:latest", "registry-1.docker.io"},
        NormalisedCase{"debian:12", "docker.io/library/debian:12", "registry-1.docker.io"},
        NormalisedCase{"user/app", "docker.io/user/app:latest", "registry-1.docker.io"},
        NormalisedCase{"docker.io/debian", "docker.io/library/debian:latest",
                       "registry-1.docker.io"},
        NormalisedCase{"index.docker.io/library/debian:12", "docker.io/library/debian:12",
                       "registry-1.docker.io"},
        NormalisedCase{"ghcr.io/org/tools/cli:v1.2-rc_3", "ghcr.io/org/tools/cli:v1.2-rc_3",
                       "ghcr.io"},
        NormalisedCase{"localhost/app", "localhost/app:latest", "localhost"},
        NormalisedCase{"127.0.0.1:5000/app", "127.0.0.1:5000/app:latest", "127.0.0.1:5000"},
        NormalisedCase{"127.0.0.1:5000/app:7", "127.0.0.1:5000/app:7", "127.0.0.1:5000"},
        NormalisedCase{"[::1]:5000/app", "[::1]:5000/app:latest", "[::1]:5000"},
        NormalisedCase{"Registry/app", "Registry/app:latest", "Registry"},
        NormalisedCase{"a/b__c/d-e.f---g", "docker.io/a/b__c/d-e.f---g:latest",
                       "registry-1.docker.io"},
        NormalisedCase{"debian@" + digest, "docker.io/library/debian@" + digest,
                       "registry-1.docker.io"},
        NormalisedCase{"example.com/app:1@" + digest, "example.com/app:1@" + digest,
                       "example.com"}));

TEST(Reference, KeepsItsParts) {
  Reference reference = Reference::parse("example.com:443/team/app:2@" + digest);
  EXPECT_EQ(reference.domain, "example.com:443");
  EXPECT_EQ(reference.repository, "team/app");
  EXPECT_EQ(reference.tag, "2");
  EXPECT_EQ(reference.digest, digest);
  // With both a tag and a digest present the digest wins, since it fixes the content; the tag
  // serves as the key only when it stands alone.
  EXPECT_EQ(reference.manifestKey(), digest);
  EXPECT_EQ(Reference::parse("app:3").manifestKey(), "3");
}

struct InvalidCase {
  std::string input;
  std::string why;
};

class InvalidReference : public testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidReference, IsRefusedWithTheReason) {
  try {
    Reference::parse(GetParam().input);
    FAIL() << "accepted " << GetParam().input;
  } catch (const Error& error) {
    std::string message = error.what();
    // The input is looked for within its quotes, so even the empty input has something to match: a
    // pair of quotes.
    EXPECT_NE(message.find("\"" + GetParam().input + "\""), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().why), std::string::npos) << message;
  }
}

// Some cases sit close to a limit. The 129-character tag is too long by length alone. In the last
// case "example.com/" adds 12 characters to 250, giving 262: the repository by itself would fit
// into 255, so the limit has to cover the host as well.
INSTANTIATE_TEST_SUITE_P(
    Table, InvalidReference,
    testing::Values(InvalidCase{"", "empty"}, InvalidCase{"Debian", "lowercase"},
                    InvalidCase{"example.com/Team/app", "lowercase"},
                    InvalidCase{"app:", "bad tag"}, InvalidCase{"app:-x", "bad tag"},
                    InvalidCase{"app:" + std::string(129, 'a'), "bad tag"},
                    InvalidCase{"app@sha256:abc", "digest"},
                    InvalidCase{"app@md5:" + std::string(32, 'a'), "digest"},
                    InvalidCase{"app@" + std::string(7, 'x'), "digest"},
                    InvalidCase{"a//b", "bad repository component"},
                    InvalidCase{"a/-b", "bad repository component"},
                    InvalidCase{"a/b..c", "bad repository component"},
                    InvalidCase{"exa_mple.com/app", "bad registry host"},
                    InvalidCase{"example.com:99999999/app", "bad registry host"},
                    InvalidCase{":tag", "no repository"},
                    InvalidCase{"example.com/" + std::string(250, 'a'), "255"}));

}  // namespace
}  // namespace runtime::images
