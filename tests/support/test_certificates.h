#pragma once

// A throwaway certificate authority and a server certificate for the loopback test servers.

#include <filesystem>
#include <memory>

#include "support/temp_dir.h"

namespace vorn::testing {

// An EC P-256 authority and a server certificate signed by it for "localhost" and 127.0.0.1
// (subject alternative names), valid from yesterday for a week, made with OpenSSL at run time and
// written as PEM files into a temporary folder that lives as long as the object.
class TestCertificates {
public:
    // Made once per process and shared: making keys is slow enough to add up over many tests.
    static std::shared_ptr<const TestCertificates> generate();

    std::filesystem::path ca_file() const;    // the authority's certificate, for clients to trust
    std::filesystem::path cert_file() const;  // the server certificate followed by the authority's
    std::filesystem::path key_file() const;   // the server's private key (PKCS #8, unencrypted)

    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

private:
    TestCertificates();
    TempDir dir_;
};

}  // namespace vorn::testing
