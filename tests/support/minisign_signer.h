#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace vorn::testing {

// A throwaway minisign key pair made by the `minisign` tool, and signatures made with it, in the
// forms the launcher reads: standard base64 of the public-key text and of the signature file.
// A trusted comment that names the release the updater tests offer (0.2.0 for this platform).
inline const std::string kSignedReleaseComment = "timestamp:0\tfile:vorn-0.2.0-linux-x86_64";

class MinisignSigner {
public:
    MinisignSigner();  // generates the key pair; fails the current test when the tool is missing

    // Base64 of the two-line public-key file.
    std::string public_key_base64() const;

    // Base64 of the signature file for `bytes`. The default is the pre-hashed form; `legacy` signs
    // the bytes themselves.
    std::string sign(const std::string& bytes, const std::string& trusted_comment = kSignedReleaseComment,
                     bool legacy = false) const;
    // The signature file's text itself, before encoding.
    std::string sign_text(const std::string& bytes, const std::string& trusted_comment = kSignedReleaseComment,
                          bool legacy = false) const;

private:
    TempDir dir_;
    mutable int next_ = 0;
};

std::string base64_encode(const std::string& bytes);

}  // namespace vorn::testing
