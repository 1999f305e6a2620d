/*
 * Makes a private authority and a server certificate signed by it, and writes them with the
 * server's key as PEM files into the object's temporary folder. Both certificates start from the
 * same shared fields, then get an issuer name, extensions and, last, a signature. The authority
 * must be finished first, since the server's certificate takes its issuer name and key identifier
 * from it. Each OpenSSL result goes through `check`, which turns a failure into an exception,
 * while owning pointers free what was made so far.
 */
#include "support/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>
#include <string>

#include <fmt/format.h>

namespace vorn::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCurve = "P-256";
constexpr long kSecondsPerDay = 24 * 60 * 60;
// Backdated so that a client whose clock runs a little behind still accepts the certificates.
constexpr long kNotBeforeOffsetSeconds = -kSecondsPerDay;
// Counted from the backdated start, not from now: -1 day + 7 days leaves the certificates valid
// for 6 more days.
constexpr long kValiditySeconds = 7 * kSecondsPerDay;
constexpr int kSerialBits = 63;  // positive and below 2^63, well inside the 20 octets allowed

constexpr const char* kCaCommonName = "Vorn Test Authority";
constexpr const char* kServerCommonName = "localhost";
constexpr const char* kServerAltNames = "DNS:localhost,IP:127.0.0.1";

constexpr const char* kCaFileName = "ca.pem";
constexpr const char* kCertFileName = "server-chain.pem";
constexpr const char* kKeyFileName = "server-key.pem";

// The free function is a template argument, so the deleter has no state and cannot be null, and
// one template serves all the OpenSSL types below.
template <auto Free>
struct OpenSslDeleter {
    template <class T>
    void operator()(T* p) const {
        Free(p);
    }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, OpenSslDeleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO_free_all>>;
using BigNumPtr = std::unique_ptr<BIGNUM, OpenSslDeleter<BN_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, OpenSslDeleter<X509_EXTENSION_free>>;

// Reports the earliest error in OpenSSL's queue for this thread, then empties the queue so that a
// later failure does not report a stale one.
[[noreturn]] void fail(const char* what) {
    char detail[256] = "no detail";
    if (const unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, detail, sizeof detail);
    ERR_clear_error();
    throw std::runtime_error(fmt::format("test certificates: {} failed: {}", what, detail));
}

void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

KeyPtr make_key() {
    KeyPtr key(EVP_EC_gen(kCurve));
    check(key != nullptr, "EVP_EC_gen");
    return key;
}

// `issuer` supplies what an authority key identifier is copied from; for the self-signed authority
// it is `cert` itself. `X509_add_ext` adds a copy at the end (-1), so `ext` still frees its own.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    check(ext != nullptr, "X509V3_EXT_conf_nid");
    check(X509_add_ext(cert, ext.get(), -1) == 1, "X509_add_ext");
}

// The fields every certificate here shares; extensions and the signature come after.
CertPtr make_certificate(EVP_PKEY* subject_key, const char* common_name) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "X509_new");
    check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "X509_set_version");

    // An issuer's serial numbers must differ, and both certificates here have the same issuer;
    // random ones need no counter.
    BigNumPtr serial(BN_new());
    check(serial != nullptr, "BN_new");
    check(BN_rand(serial.get(), kSerialBits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1, "BN_rand");
    check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr, "BN_to_ASN1_INTEGER");

    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), kNotBeforeOffsetSeconds) != nullptr, "X509_gmtime_adj");
    check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), kNotBeforeOffsetSeconds + kValiditySeconds) != nullptr,
          "X509_gmtime_adj");
    check(X509_set_pubkey(cert.get(), subject_key) == 1, "X509_set_pubkey");

    // This points into the certificate, which keeps ownership, so it must not be freed.
    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                                     -1, -1, 0) == 1,
          "X509_NAME_add_entry_by_txt");
    return cert;
}

void sign(X509* cert, EVP_PKEY* issuer_key) {
    // Returns the signature's size on success, hence the test for more than 0 rather than for 1.
    check(X509_sign(cert, issuer_key, EVP_sha256()) > 0, "X509_sign");
}

BioPtr open_for_writing(const fs::path& file) {
    BioPtr bio(BIO_new_file(file.c_str(), "w"));
    check(bio != nullptr, "BIO_new_file");
    return bio;
}

}  // namespace

TestCertificates::TestCertificates() {
    const KeyPtr ca_key = make_key();
    const CertPtr ca = make_certificate(ca_key.get(), kCaCommonName);
    // Subject and issuer are the same name: the authority signs itself.
    check(X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) == 1, "X509_set_issuer_name");
    add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // The server's authority key identifier is copied from this extension, so it must be in place
    // before that one is added.
    add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    // The signature covers the names and extensions, so nothing in the certificate may change
    // after it.
    sign(ca.get(), ca_key.get());

    const KeyPtr server_key = make_key();
    const CertPtr server = make_certificate(server_key.get(), kServerCommonName);
    check(X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) == 1, "X509_set_issuer_name");
    add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    add_extension(server.get(), ca.get(), NID_subject_alt_name, kServerAltNames);
    // Strict verifiers (OpenSSL's X509_STRICT, as Python enables it) want both key identifiers.
    add_extension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
    add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    sign(server.get(), ca_key.get());

    // The temporary BIO is freed at the end of this statement, which flushes and closes the file.
    check(PEM_write_bio_X509(open_for_writing(ca_file()).get(), ca.get()) == 1, "PEM_write_bio_X509");
    {
        // The server's own certificate has to come first in a chain file, followed by its
        // issuer's. The block closes the file before the key is written.
        const BioPtr chain = open_for_writing(cert_file());
        check(PEM_write_bio_X509(chain.get(), server.get()) == 1, "PEM_write_bio_X509");
        check(PEM_write_bio_X509(chain.get(), ca.get()) == 1, "PEM_write_bio_X509");
    }
    check(PEM_write_bio_PrivateKey(open_for_writing(key_file()).get(), server_key.get(), nullptr, nullptr, 0, nullptr,
                                   nullptr) == 1,
          "PEM_write_bio_PrivateKey");
}

std::shared_ptr<const TestCertificates> TestCertificates::generate() {
    // A local static is initialised once even when several threads call. Where the constructor
    // throws, nothing is kept and the next call tries again.
    static const std::shared_ptr<const TestCertificates> shared(new TestCertificates());
    return shared;
}

fs::path TestCertificates::ca_file() const { return dir_ / kCaFileName; }
fs::path TestCertificates::cert_file() const { return dir_ / kCertFileName; }
fs::path TestCertificates::key_file() const { return dir_ / kKeyFileName; }

}  // namespace vorn::testing
