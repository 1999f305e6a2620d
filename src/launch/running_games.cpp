/*
 * Keeps the running game instances, the profiles held for launches under way and the latest ends,
 * all under one table lock. A launch reserves its profile, insert turns that hold into an entry,
 * and end_instance turns the entry into a kept end that stays until end_seen or newer ends push it
 * out. Each log buffer has a lock of its own, taken after the table's when both are needed.
 */
#include "launch/running_games.h"

#include <iterator>

#include "fsutil/secure_random.h"

namespace vorn {

namespace {
constexpr std::size_t kInstanceIdLength = 10;
}

void GameLogBuffer::append(std::vector<GameLogLine>& batch) {
    std::lock_guard guard(lock_);
    for (auto& line : batch) {
        // The number is written into the caller's batch too, so after the call its lines carry the
        // same seq as the buffered ones.
        line.seq = next_seq_++;
        if (lines_.size() >= kMaxLines) lines_.erase(std::next(lines_.begin()));
        lines_.push_back(line);
    }
}

std::vector<GameLogLine> GameLogBuffer::copy() const {
    std::lock_guard guard(lock_);
    return {lines_.begin(), lines_.end()};
}

void RunningGames::insert(Entry entry) {
    std::lock_guard guard(lock_);
    // Copied first, because the entry it comes from is moved away below.
    auto id = entry.game.instance_id;
    // The hold ends under the same lock that adds the entry, so reserve_profile finds the profile
    // taken throughout.
    reserved_profiles_.erase(entry.game.profile_id);
    entries_.insert_or_assign(std::move(id), std::move(entry));
}

// Unlike end_instance, this leaves no kept end behind.
void RunningGames::remove(const std::string& instance_id) {
    std::lock_guard guard(lock_);
    entries_.erase(instance_id);
}

void RunningGames::end_instance(const GameStateEvent& end) {
    std::lock_guard guard(lock_);
    // The end is kept even when the instance is not in the table; it then has no lines.
    KeptGameEnd kept{end.instance_id, end.profile_id, end.state, end.exit_code, end.crash_report, end.crash_log_left, {}};
    if (auto it = entries_.find(end.instance_id); it != entries_.end()) {
        // Only a crash's dialog offers its log; the other ends would hold lines no page shows.
        if (end.state == "crashed") {
            auto lines = it->second.log->copy();
            // Of 5000 lines the copy from index 4200 on is kept; 800 or fewer are kept whole.
            // Moving the strings out is fine, as the lines are already a copy.
            const auto first = lines.size() > kKeptEndLines ? lines.end() - kKeptEndLines : lines.begin();
            kept.lines.assign(std::make_move_iterator(first), std::make_move_iterator(lines.end()));
        }
        entries_.erase(it);
    }
    if (ends_.size() >= kKeptEnds) ends_.pop_front();
    ends_.push_back(std::move(kept));
}

std::vector<KeptGameEnd> RunningGames::kept_ends() const {
    std::lock_guard guard(lock_);
    return {ends_.begin(), ends_.end()};
}

bool RunningGames::end_seen(const std::string& instance_id) {
    std::lock_guard guard(lock_);
    return std::erase_if(ends_, [&](const KeptGameEnd& kept) { return kept.instance_id == instance_id; }) > 0;
}

std::vector<RunningGame> RunningGames::running_games() const {
    std::lock_guard guard(lock_);
    std::vector<RunningGame> out;
    out.reserve(entries_.size());
    for (const auto& [id, entry] : entries_) out.push_back(entry.game);
    return out;
}

bool RunningGames::any_running() const {
    std::lock_guard guard(lock_);
    return !entries_.empty();
}

// The shared pointer keeps the buffer usable after the entry is gone.
std::shared_ptr<GameLogBuffer> RunningGames::log_of(const std::string& instance_id) const {
    std::lock_guard guard(lock_);
    auto it = entries_.find(instance_id);
    return it == entries_.end() ? nullptr : it->second.log;
}

std::optional<std::vector<GameLogLine>> RunningGames::log_lines(const std::string& instance_id) const {
    std::lock_guard guard(lock_);
    auto it = entries_.find(instance_id);
    if (it == entries_.end()) return std::nullopt;
    return it->second.log->copy();
}

std::shared_ptr<CancelSignal> RunningGames::take_kill_switch(const std::string& instance_id) {
    std::lock_guard guard(lock_);
    auto it = entries_.find(instance_id);
    return it == entries_.end() ? nullptr : std::exchange(it->second.kill_switch, nullptr);
}

bool RunningGames::fire_kill_switch(const std::string& instance_id) {
    std::lock_guard guard(lock_);
    auto it = entries_.find(instance_id);
    if (it == entries_.end()) return false;
    // The signal fires with the table lock held, so nothing run by it may call back into this
    // table. A switch already taken still gives true.
    if (auto signal = std::exchange(it->second.kill_switch, nullptr)) signal->fire();
    return true;
}

bool RunningGames::reserve_profile(const std::string& profile_id) {
    std::lock_guard guard(lock_);
    for (const auto& [id, entry] : entries_) {
        if (entry.game.profile_id == profile_id) return false;
    }
    // A second launch of the same profile finds it in the set already and gets false.
    return reserved_profiles_.insert(profile_id).second;
}

void RunningGames::release_profile(const std::string& profile_id) {
    std::lock_guard guard(lock_);
    reserved_profiles_.erase(profile_id);
}

// Each random byte gives two hex digits, so 5 bytes make the 10 digits.
std::string new_instance_id() {
    // The first digits of a version-4 UUID are all random bits, so random hex is the same thing.
    return secure_random_hex(kInstanceIdLength / 2);
}

}  // namespace vorn
