#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vorn {

// Follows a byte stream and tells, after each byte, how long the longest end of what was read is
// that is also a piece of one secret (a run of its bytes: its beginning, its end or anything
// between). The secret is held as its suffix automaton, so a byte costs a few steps on average
// however long the secret, and the secret's own bytes are not kept.
class SecretPieces {
public:
    explicit SecretPieces(std::string_view secret);

    // Reads one more byte; the length of the longest end of everything read that is a piece.
    std::size_t read(unsigned char byte);
    // The same length, before the next byte.
    std::size_t current() const { return length_; }
    std::size_t secret_size() const { return secret_size_; }

private:
    static constexpr std::int32_t kNone = -1;

    struct State {
        std::size_t length = 0;  // of the longest piece that ends in this state
        std::int32_t link = kNone;  // the state of the longest shorter end that ends elsewhere too
    };
    // One transition: from a state on a byte to another state; key 0 marks a free slot.
    struct Edge {
        std::uint64_t key = 0;
        std::int32_t to = kNone;
    };

    static std::uint64_t edge_key(std::int32_t from, unsigned char byte);
    std::size_t slot_of(std::uint64_t key) const;
    std::int32_t next(std::int32_t from, unsigned char byte) const;

    std::size_t secret_size_ = 0;
    std::bitset<256> in_secret_;
    std::vector<State> states_;
    std::vector<Edge> edges_;  // open addressing, a power of two in size
    unsigned edge_bits_ = 0;
    std::int32_t at_ = 0;
    std::size_t length_ = 0;
};

}  // namespace vorn
