#pragma once

#include <filesystem>

namespace testsupport {

// A certificate authority made when first asked for, once per process, and a server certificate
// it signed for 127.0.0.1, localhost and registry.test (a name that only a test proxy resolves).
// The files live in a temporary folder removed at exit.
struct TestCertificates {
  std::filesystem::path folder;
  std::filesystem::path caCertificate;  // PEM, alone in its folder; what clients trust
  std::filesystem::path serverCertificate;
  std::filesystem::path serverKey;
  std::filesystem::path unrelatedCaCertificate;  // PEM; an authority that signed nothing here
};

const TestCertificates& testCertificates();

}  // namespace testsupport
