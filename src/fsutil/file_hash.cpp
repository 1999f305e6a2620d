/*
 * Computes SHA-1 or SHA-256 digests as lowercase hex from memory, from a path or from the start of
 * an open descriptor, and compares such texts. Both file readers feed an OpenSSL context chunk by
 * chunk, so memory use is bounded by the buffer and not by the file. The coroutine at the end
 * hands the path reader to a blocking pool, so that the awaiting code is not held up by the disk.
 */
#include "fsutil/file_hash.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sodium.h>
#include <unistd.h>

#include "fsutil/file_descriptor.h"

namespace vorn {

namespace {

// Large enough that a client build hashes in few system calls, small enough for many hashes at
// once on the pool. A smaller file gets a buffer of its own size: an install hashes thousands of
// files of a few kilobytes, and a whole buffer for each is a fresh mapping of 256 pages, faulted
// in and given back every time.
constexpr std::size_t kHashReadBufferBytes = 1'048'576;

std::error_code last_error() { return {errno, std::system_category()}; }

const EVP_MD* digest_for(HashKind kind) { return kind == HashKind::Sha1 ? EVP_sha1() : EVP_sha256(); }

std::string hex_of(const unsigned char* digest, unsigned int digest_size) {
    // Two characters for each byte and one for the NUL that sodium_bin2hex writes: a 20-byte SHA-1
    // digest needs 41, and 40 remain after the pop.
    std::string hex(2 * digest_size + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest, digest_size);
    hex.pop_back();
    return hex;
}

}  // namespace

bool hex_digests_equal(std::string_view a, std::string_view b) {
    // Folds ASCII letters only, so the locale plays no part. Texts of different lengths compare
    // unequal.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, {}, lower, lower);
}

std::string hash_bytes_hex(std::string_view bytes, HashKind kind) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, digest_for(kind), nullptr);
    return hex_of(digest, digest_size);
}

Result<std::string> hash_file_hex(const std::filesystem::path& file, HashKind kind) {
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(error_from_io(last_error()));

    // The deleter frees the context on every return below, the failing ones included.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), digest_for(kind), nullptr) != 1) {
        return fail(AppError::internal("cannot start the file digest"));
    }

    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return fail(error_from_io(last_error()));
    // One byte over the size, so that a file read whole sees its end in the same call.
    const std::size_t buffer_bytes =
        std::min(kHashReadBufferBytes, static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)) + 1);
    // A 3,000-byte file gets 3,001 bytes, an empty one 1, and one of several megabytes the full
    // 1,048,576. The memory starts uninitialised, so only the `got` bytes of each read may be
    // hashed.
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(buffer_bytes);
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.get(), buffer_bytes);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(error_from_io(last_error()));
        }
        // The end comes from read and not from the size taken above, which only chose the buffer.
        if (got == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(got)) != 1) {
            return fail(AppError::internal("cannot update the file digest"));
        }
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &digest_size) != 1) {
        return fail(AppError::internal("cannot finish the file digest"));
    }
    return hex_of(digest, digest_size);
}

// Hashes exactly the first `length` bytes; whatever lies beyond them is ignored. pread takes its
// own offset, so the descriptor's file position is neither used nor moved, and the descriptor
// stays open for the caller.
Result<std::string> hash_open_file_hex(int fd, std::uint64_t length, HashKind kind) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), digest_for(kind), nullptr) != 1) {
        return fail(AppError::internal("cannot start the file digest"));
    }
    // At least one byte, even for a length of 0; the loop is then skipped and the result is the
    // digest of empty input.
    const std::size_t buffer_bytes =
        static_cast<std::size_t>(std::min<std::uint64_t>(kHashReadBufferBytes, std::max<std::uint64_t>(length, 1)));
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(buffer_bytes);
    std::uint64_t done = 0;
    while (done < length) {
        // Capped by what is left, so no byte past `length` is hashed: 2,500,000 bytes are asked
        // for as 1,048,576, 1,048,576 and 402,848 when no read stops short.
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_bytes, length - done));
        const ssize_t got = ::pread(fd, buffer.get(), wanted, static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(error_from_io(last_error()));
        }
        // An end before `length` must fail here: `done` would no longer advance, and the loop
        // would never finish.
        if (got == 0) return fail(AppError::integrity("the file got shorter while it was read"));
        if (EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(got)) != 1) {
            return fail(AppError::internal("cannot update the file digest"));
        }
        done += static_cast<std::uint64_t>(got);
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &digest_size) != 1) {
        return fail(AppError::internal("cannot finish the file digest"));
    }
    return hex_of(digest, digest_size);
}

boost::asio::awaitable<Result<bool>> file_hash_matches(BlockingPool& pool, std::filesystem::path file,
                                                       HashKind kind, std::string expected_hex) {
    // A named task: g++ 12 destroys a temporary lambda with captures twice inside co_await.
    auto task = [file = std::move(file), kind] { return hash_file_hex(file, kind); };
    const Result<std::string> actual = co_await run_blocking(pool, std::move(task));
    // A file that cannot be read gives an error, kept apart from the false of a digest that
    // differs.
    if (!actual) co_return fail(actual.error());
    co_return hex_digests_equal(*actual, expected_hex);
}

}  // namespace vorn
