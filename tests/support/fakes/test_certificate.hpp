#pragma once
// Certificates made when a test runs: a CA of its own and a server
// certificate it signed for 127.0.0.1, so TLS is checked end to end without
// a file in the repository.

#include <filesystem>
#include <string>

namespace marlun::testing::fakes {

struct TestCertificate {
  std::string ca_pem;    // what the client is told to trust
  std::string cert_pem;  // the server's certificate
  std::string key_pem;   // and its private key
};

// Valid from a minute ago for a day; P-256 keys, SHA-256 signatures.
TestCertificate make_test_certificate();

}  // namespace marlun::testing::fakes
