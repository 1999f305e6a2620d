#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/app_error.h"
#include "runtime/blocking.h"

namespace vorn {

enum class HashKind : std::uint8_t { Sha256, Sha1 };

// The file's digest as lower-case hex, read in fixed-size chunks (never the whole file at once).
// Blocks: call it on the blocking pool. File-system failures give `error_from_io`.
Result<std::string> hash_file_hex(const std::filesystem::path& file, HashKind kind);

// The digest of the first `length` bytes of an open file, read from its start in pieces; the
// descriptor's offset is left alone, and nothing past `length` is read. A file that ends sooner
// fails with kind integrity. Blocks: call it on the blocking pool.
Result<std::string> hash_open_file_hex(int fd, std::uint64_t length, HashKind kind);

// The digest of bytes in memory as lower-case hex.
std::string hash_bytes_hex(std::string_view bytes, HashKind kind);

// Whether two hexadecimal digests are the same, ASCII letters compared without regard to case;
// texts of different lengths differ.
bool hex_digests_equal(std::string_view a, std::string_view b);

// Whether the file's digest equals `expected_hex` (ASCII case ignored), hashing on `pool`. A
// mismatch is `false`, not an error: the caller decides what a wrong file means.
boost::asio::awaitable<Result<bool>> file_hash_matches(BlockingPool& pool, std::filesystem::path file,
                                                       HashKind kind, std::string expected_hex);

}  // namespace vorn
