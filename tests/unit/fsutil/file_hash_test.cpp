/*
 * Checks file hashing at two levels: the direct call that returns a hex digest, and the coroutine
 * that compares a file with an expected digest. Each test gets its own temporary folder with a
 * short, an empty and a large file, and the results are held against fixed digests. The coroutine
 * is driven to its end inside a helper, so the tests can treat it as an ordinary call. A digest
 * that differs is a plain false, while a file that cannot be read is an error.
 */
#include "fsutil/file_hash.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// The digests of a file holding byte i % 251 at offset i, 2 MiB + 1000 bytes long: it spans
// three reads, the last one partial.
constexpr std::size_t kLargeFileBytes = 2 * 1'048'576 + 1'000;
// Both digests belong to exactly this content: changing the length or the 251 in SetUp means
// computing them anew.
constexpr const char* kLargeSha256 = "890b17beea9ed946007405b834357145b1f9b104f723eadcf3f1c55629a23592";
constexpr const char* kLargeSha1 = "0e0aacd66ad44901df7d1a40d82ee63f4512b822";
constexpr const char* kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kAbcSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";

class FileHashTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vorn-hash-test-XXXXXX").string();
        // mkdtemp replaces the X's in the buffer it is given, so pattern holds the real folder
        // name only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        write("abc", "abc");
        write("empty", "");
        std::string large(kLargeFileBytes, '\0');
        // 251 does not divide a power of two, so the pattern is shifted in each 1 MiB block:
        // offset 0 holds 0, offset 1,048,576 holds 149 and offset 2,097,152 holds 47. A block
        // skipped, repeated or swapped therefore changes the digest.
        for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i % 251);
        write("large", large);
    }
    void TearDown() override {
        // With an error code, remove_all reports a failed cleanup there instead of throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void write(const std::string& name, const std::string& content) {
        // The temporary stream closes at the end of this statement, so the content is written out
        // before a test hashes the file.
        std::ofstream(dir_ / name, std::ios::binary) << content;
    }

    Result<bool> matches(const fs::path& file, HashKind kind, std::string expected) {
        boost::asio::io_context io;
        // Stays empty if the coroutine throws, and the caller then gets an internal error, which
        // the Io check for a missing file would not accept.
        std::optional<Result<bool>> outcome;
        boost::asio::co_spawn(io, file_hash_matches(pool_, file, kind, std::move(expected)),
                              [&](std::exception_ptr e, Result<bool> r) {
                                  if (!e) outcome = std::move(r);
                              });
        // Blocks until the coroutine has completed, which is why the handler may capture the local
        // outcome by reference.
        io.run();
        if (!outcome) return fail(AppError::internal("the coroutine did not finish"));
        return *outcome;
    }

    fs::path dir_;
    BlockingPool pool_{2};
};

TEST_F(FileHashTest, HashFileHexGivesLowerCaseDigests) {
    struct Case {
        const char* label;
        const char* file;
        HashKind kind;
        std::string expected;
    };
    const Case cases[] = {
        {"SHA-256 of a short file", "abc", HashKind::Sha256, kAbcSha256},
        {"SHA-1 of a short file", "abc", HashKind::Sha1, kAbcSha1},
        {"SHA-256 of an empty file", "empty", HashKind::Sha256,
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"SHA-1 of an empty file", "empty", HashKind::Sha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"SHA-256 over several reads", "large", HashKind::Sha256, kLargeSha256},
        {"SHA-1 over several reads", "large", HashKind::Sha1, kLargeSha1},
    };
    for (const auto& c : cases) {
        const auto hex = hash_file_hex(dir_ / c.file, c.kind);
        ASSERT_TRUE(hex.has_value()) << c.label << ": " << hex.error().detail;
        EXPECT_EQ(*hex, c.expected) << c.label;
    }
}

TEST_F(FileHashTest, HashFileHexReportsFileSystemErrors) {
    struct Case {
        const char* label;
        fs::path file;
    };
    // On Linux a folder can be opened for reading and fails only at the read itself, so the two
    // cases cover errors at different steps.
    const Case cases[] = {
        {"a missing file", dir_ / "missing"},
        {"a folder", dir_},
    };
    for (const auto& c : cases) {
        const auto hex = hash_file_hex(c.file, HashKind::Sha256);
        ASSERT_FALSE(hex.has_value()) << c.label;
        EXPECT_EQ(hex.error().kind, ErrorKind::Io) << c.label;
        EXPECT_FALSE(hex.error().detail.empty()) << c.label;
    }
}

TEST_F(FileHashTest, FileHashMatchesComparesIgnoringAsciiCase) {
    std::string upper = kLargeSha256;
    // toupper is undefined for negative values, hence the cast to unsigned char first; the digits
    // of the digest pass through unchanged.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string sha256 = kAbcSha256;
    struct Case {
        const char* label;
        const char* file;
        HashKind kind;
        std::string expected;
        bool matches;
    };
    // A SHA-256 digest has 64 hex digits, so the prefix case passes 63 and the one after it 65: a
    // comparison that stopped at the shorter text would wrongly accept both.
    const Case cases[] = {
        {"the same digest", "abc", HashKind::Sha256, kAbcSha256, true},
        {"upper case expected", "large", HashKind::Sha256, upper, true},
        {"SHA-1", "abc", HashKind::Sha1, kAbcSha1, true},
        {"another file's digest", "large", HashKind::Sha256, kAbcSha256, false},
        {"the other kind's digest", "abc", HashKind::Sha1, kAbcSha256, false},
        {"a prefix of the digest", "abc", HashKind::Sha256, sha256.substr(0, 63), false},
        {"the digest and more", "abc", HashKind::Sha256, sha256 + "0", false},
        {"empty", "abc", HashKind::Sha256, "", false},
    };
    for (const auto& c : cases) {
        const auto result = matches(dir_ / c.file, c.kind, c.expected);
        // Even a malformed expected digest must come back as a value, false, and not as an error.
        ASSERT_TRUE(result.has_value()) << c.label << ": " << result.error().detail;
        EXPECT_EQ(*result, c.matches) << c.label;
    }
}

TEST_F(FileHashTest, FileHashMatchesGivesIoErrorForAMissingFile) {
    const auto result = matches(dir_ / "missing", HashKind::Sha256, kAbcSha256);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Io);
    EXPECT_EQ(app_error_message(result.error()), "File error: No such file or directory");
}

}  // namespace
}  // namespace vorn
