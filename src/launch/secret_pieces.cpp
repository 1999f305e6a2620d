#include "launch/secret_pieces.h"

#include <bit>
#include <map>
#include <utility>

namespace vorn {

namespace {

// Slots of the transition table per transition: at least half of them stay free, which keeps a
// look-up to a slot or two.
constexpr std::size_t kSlotsPerEdge = 2;
constexpr std::uint64_t kFibonacciMultiplier = 0x9E3779B97F4A7C15ULL;

}  // namespace

SecretPieces::SecretPieces(std::string_view secret) : secret_size_(secret.size()) {
    // The usual construction, a byte at a time. Each state's transitions sit in a map while they
    // are built, and go into one flat table afterwards.
    std::vector<std::map<unsigned char, std::int32_t>> moves(1);
    states_.push_back(State{});
    std::int32_t last = 0;
    for (char c : secret) {
        const auto byte = static_cast<unsigned char>(c);
        in_secret_.set(byte);
        const auto grown = static_cast<std::int32_t>(states_.size());
        states_.push_back(State{states_[last].length + 1, kNone});
        moves.emplace_back();
        std::int32_t from = last;
        while (from != kNone && !moves[from].contains(byte)) {
            moves[from][byte] = grown;
            from = states_[from].link;
        }
        if (from == kNone) {
            states_[grown].link = 0;
        } else if (const std::int32_t to = moves[from][byte]; states_[from].length + 1 == states_[to].length) {
            states_[grown].link = to;
        } else {
            const auto clone = static_cast<std::int32_t>(states_.size());
            states_.push_back(State{states_[from].length + 1, states_[to].link});
            auto copied = moves[to];
            moves.push_back(std::move(copied));
            for (; from != kNone; from = states_[from].link) {
                auto move = moves[from].find(byte);
                if (move == moves[from].end() || move->second != to) break;
                move->second = clone;
            }
            states_[to].link = clone;
            states_[grown].link = clone;
        }
        last = grown;
    }

    std::size_t count = 0;
    for (const auto& from : moves) count += from.size();
    edge_bits_ = static_cast<unsigned>(std::bit_width(count * kSlotsPerEdge));
    edges_.assign(std::size_t{1} << edge_bits_, Edge{});
    const std::size_t mask = edges_.size() - 1;
    for (std::size_t from = 0; from < moves.size(); ++from) {
        for (const auto& [byte, to] : moves[from]) {
            const std::uint64_t key = edge_key(static_cast<std::int32_t>(from), byte);
            std::size_t slot = slot_of(key);
            while (edges_[slot].key != 0) slot = (slot + 1) & mask;
            edges_[slot] = Edge{key, to};
        }
    }
}

std::size_t SecretPieces::read(unsigned char byte) {
    if (!in_secret_.test(byte)) {
        at_ = 0;
        length_ = 0;
        return 0;
    }
    // Shorter ends of what was read until one goes on with this byte; the first state goes on
    // with every byte of the secret.
    while (true) {
        if (const std::int32_t to = next(at_, byte); to != kNone) {
            at_ = to;
            return ++length_;
        }
        if (at_ == 0) {
            length_ = 0;
            return 0;
        }
        at_ = states_[at_].link;
        length_ = states_[at_].length;
    }
}

std::uint64_t SecretPieces::edge_key(std::int32_t from, unsigned char byte) {
    return ((static_cast<std::uint64_t>(from) << 8) | byte) + 1;
}

std::size_t SecretPieces::slot_of(std::uint64_t key) const {
    if (edge_bits_ == 0) return 0;
    return static_cast<std::size_t>((key * kFibonacciMultiplier) >> (64 - edge_bits_));
}

std::int32_t SecretPieces::next(std::int32_t from, unsigned char byte) const {
    const std::uint64_t key = edge_key(from, byte);
    const std::size_t mask = edges_.size() - 1;
    for (std::size_t slot = slot_of(key);; slot = (slot + 1) & mask) {
        if (edges_[slot].key == key) return edges_[slot].to;
        if (edges_[slot].key == 0) return kNone;
    }
}

}  // namespace vorn
