#include "json/json_doc.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace vorn {

namespace {

constexpr int kPrettyIndent = 2;
// Copying, comparing and writing a value recurse once per level; a text nested deeper than this
// is refused before anything recurses over it.
constexpr std::size_t kMaxNesting = 128;
constexpr std::string_view kBlanks = " \t\r\n";

// A character pointer that tells how far the parser has read. nlohmann takes its input one character
// at a time and reads past a token only to end a number, so after the token that opens or closes an
// object or array the read position sits just behind that bracket.
class ReadPosition {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    ReadPosition() = default;
    ReadPosition(const char* at, const char** read) : at_(at), read_(read) {}
    reference operator*() const { return *at_; }
    ReadPosition& operator++() {
        *read_ = ++at_;
        return *this;
    }
    ReadPosition operator++(int) {
        ReadPosition before = *this;
        ++*this;
        return before;
    }
    bool operator==(const ReadPosition& other) const { return at_ == other.at_; }

private:
    const char* at_ = nullptr;
    const char** read_ = nullptr;
};

// Builds the DOM from the parser's events like nlohmann's own builder, but notes repeated keys
// instead of silently dropping them.
class StrictDomBuilder {
public:
    StrictDomBuilder(JsonDoc& doc, std::string_view text, const char* const& read)
        : doc_(doc), text_(text), read_(read) {}

    bool null() { return add(nullptr) != nullptr; }
    bool boolean(bool v) { return add(v) != nullptr; }
    // The reader has looked one byte past a number to see where it ends.
    bool number_integer(Json::number_integer_t v) { return add_number(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return add_number(v); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return add_number(v); }
    bool string(Json::string_t& v) { return add(std::move(v)) != nullptr; }
    bool binary(Json::binary_t& v) { return add(Json::binary(std::move(v))) != nullptr; }

    bool start_object(std::size_t) {
        if (too_deep()) return false;
        stack_.push_back(add(Json::value_t::object));
        value_end_.reset();
        return true;
    }

    bool key(Json::string_t& k) {
        auto& members = stack_.back()->get_ref<Json::object_t&>();
        auto [it, inserted] = members.try_emplace(std::move(k));
        if (!inserted) {
            auto& seen = doc_.repeated_keys[&members];
            if (std::find(seen.begin(), seen.end(), it->first) == seen.end()) seen.push_back(it->first);
            forget_objects_within(it->second);
        }
        member_ = &it->second;
        return true;
    }

    bool end_object() {
        stack_.pop_back();
        note_if_complete(taken());
        return true;
    }

    bool start_array(std::size_t) {
        if (too_deep()) return false;
        stack_.push_back(add(Json::value_t::array));
        value_end_.reset();
        return true;
    }

    bool end_array() {
        stack_.pop_back();
        note_if_complete(taken());
        return true;
    }

    // `read` counts the bytes the reader has taken, the one it stopped at last among them.
    bool parse_error(std::size_t read, const std::string&, const nlohmann::detail::exception& ex) {
        const std::size_t at = std::min(read, text_.size()) == 0 ? 0 : std::min(read, text_.size()) - 1;
        if (value_end_) {
            const std::size_t trailing = text_.find_first_not_of(kBlanks, *value_end_);
            error_ = at_position("trailing characters", trailing == std::string_view::npos ? at : trailing);
        } else if (at < text_.size() && (text_[at] == ']' || text_[at] == '}') && comma_before(at)) {
            error_ = at_position("trailing comma", at);
        } else {
            error_ = at_position(reader_description(ex.what()), at);
        }
        return false;
    }

    std::string take_error() { return std::move(error_); }

private:
    bool too_deep() {
        if (stack_.size() < kMaxNesting) return false;
        error_ = fmt::format("nesting deeper than {} levels", kMaxNesting);
        return true;
    }

    // The earlier value of a repeated key is about to be replaced. Objects inside it die with it,
    // and their notes must not stick to a later object that happens to get the same storage.
    void forget_objects_within(const Json& old) {
        std::vector<const Json*> pending{&old};
        while (!pending.empty()) {
            const Json* v = pending.back();
            pending.pop_back();
            if (v->is_object()) doc_.repeated_keys.erase(&v->get_ref<const Json::object_t&>());
            if (v->is_structured()) {
                for (const auto& child : *v) pending.push_back(&child);
            }
        }
    }

    // The fault, with the line and column (from 1, counted in bytes) of the byte at `offset`.
    std::string at_position(std::string_view what, std::size_t offset) const {
        const std::string_view before = text_.substr(0, offset);
        const std::size_t line = 1 + static_cast<std::size_t>(std::ranges::count(before, '\n'));
        const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
        return fmt::format("{} at line {} column {}", what, line, offset - line_start + 1);
    }

    bool comma_before(std::size_t offset) const {
        const std::size_t last = text_.substr(0, offset).find_last_not_of(kBlanks);
        return last != std::string_view::npos && text_[last] == ',';
    }

    // nlohmann's own text without its tag, its position (given in our form instead) and its echo
    // of the input, which may be a piece of a secret.
    static std::string reader_description(std::string_view what) {
        constexpr std::string_view kPositionStart = "parse error at line ";
        constexpr std::string_view kEcho = "; last read:";
        if (what.starts_with("[json.exception.")) {
            if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
        }
        if (what.starts_with(kPositionStart)) {
            if (auto end = what.find(": "); end != std::string_view::npos) what.remove_prefix(end + 2);
        }
        if (auto echo = what.find(kEcho); echo != std::string_view::npos) what = what.substr(0, echo);
        return std::string(what);
    }

    void note_if_complete(std::size_t end) {
        if (stack_.empty()) value_end_ = end;
    }

    template <typename V>
    bool add_number(V v) {
        const bool top = stack_.empty();
        if (add(v) == nullptr) return false;
        // Past the number unless the text ended with it.
        if (const std::size_t read = taken(); top && read > 0 && read <= text_.size()) {
            const char last = text_[read - 1];
            const bool part_of_number = (last >= '0' && last <= '9') || last == '.' || last == 'e' || last == 'E' ||
                                        last == '+' || last == '-';
            value_end_ = part_of_number ? read : read - 1;
        }
        return true;
    }

    template <typename V>
    Json* add(V&& v) {
        if (stack_.empty()) {
            value_end_ = taken();
            doc_.value = Json(std::forward<V>(v));
            return &doc_.value;
        }
        Json* parent = stack_.back();
        if (parent->is_array()) {
            auto& items = parent->get_ref<Json::array_t&>();
            items.emplace_back(std::forward<V>(v));
            return &items.back();
        }
        *member_ = Json(std::forward<V>(v));
        return member_;
    }

    // Bytes the reader has taken so far.
    std::size_t taken() const { return static_cast<std::size_t>(read_ - text_.data()); }

    JsonDoc& doc_;
    std::string_view text_;
    const char* const& read_;
    std::optional<std::size_t> value_end_;  // where the text's one value ends, once read whole
    std::vector<Json*> stack_;
    Json* member_ = nullptr;
    std::string error_;
};

// Finds where the value of one member of the outermost object begins and ends.
class MemberSpanFinder : public nlohmann::json_sax<Json> {
public:
    MemberSpanFinder(std::string_view key, const char* const& read) : key_(key), read_(read) {}

    bool null() override { return plain(); }
    bool boolean(bool) override { return plain(); }
    bool number_integer(number_integer_t) override { return plain(); }
    bool number_unsigned(number_unsigned_t) override { return plain(); }
    bool number_float(number_float_t, const string_t&) override { return plain(); }
    bool string(string_t&) override { return plain(); }
    bool binary(binary_t&) override { return plain(); }
    bool start_object(std::size_t) override { return open('{'); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open('['); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        wanted_next_ = depth_ == 1 && k == key_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    bool outermost_is_object() const { return outermost_is_object_; }
    std::optional<std::pair<const char*, const char*>> span() const { return span_; }

private:
    bool plain() {
        // A plain value of the key replaces an earlier object or array given under it.
        if (std::exchange(wanted_next_, false)) span_.reset();
        return true;
    }
    bool open(char bracket) {
        if (depth_ == 0) outermost_is_object_ = bracket == '{';
        ++depth_;
        if (std::exchange(wanted_next_, false)) start_ = read_ - 1;
        return true;
    }
    bool close() {
        --depth_;
        if (depth_ == 1 && start_) span_.emplace(std::exchange(start_, nullptr), read_);
        return true;
    }

    std::string_view key_;
    const char* const& read_;
    std::size_t depth_ = 0;
    bool wanted_next_ = false;
    bool outermost_is_object_ = false;
    const char* start_ = nullptr;
    std::optional<std::pair<const char*, const char*>> span_;
};

// nlohmann's messages start with "[json.exception.parse_error.101] "; the tag means nothing to a
// reader of our error texts.
std::string strip_exception_tag(std::string text) {
    if (text.starts_with("[json.exception.")) {
        if (auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

template <typename J>
Result<std::string> dump(const J& value, int indent) {
    try {
        return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::strict);
    } catch (const nlohmann::json::exception& ex) {
        return fail(error_from_json(strip_exception_tag(ex.what())));
    }
}

}  // namespace

bool JsonDoc::key_repeated(const Json& object, std::string_view key) const {
    if (repeated_keys.empty() || !object.is_object()) return false;
    auto it = repeated_keys.find(&object.get_ref<const Json::object_t&>());
    if (it == repeated_keys.end()) return false;
    return std::find(it->second.begin(), it->second.end(), key) != it->second.end();
}

std::expected<JsonDoc, std::string> parse_json_doc(std::string_view text) {
    JsonDoc doc;
    const char* read = text.data();
    StrictDomBuilder builder(doc, text, read);
    bool ok = false;
    try {
        ok = Json::sax_parse(ReadPosition(text.data(), &read), ReadPosition(text.data() + text.size(), &read),
                             &builder, nlohmann::detail::input_format_t::json, true);
    } catch (const nlohmann::json::exception& ex) {
        return std::unexpected(strip_exception_tag(ex.what()));
    }
    if (!ok) return std::unexpected(strip_exception_tag(builder.take_error()));
    return doc;
}

Result<Json> parse_json(std::string_view text) {
    auto doc = parse_json_doc(text);
    if (!doc) return fail(error_from_json(doc.error()));
    return std::move(doc->value);
}

std::optional<std::string_view> json_member_text(std::string_view object_text, std::string_view key) {
    const char* read = object_text.data();
    MemberSpanFinder finder(key, read);
    ReadPosition first(object_text.data(), &read);
    ReadPosition last(object_text.data() + object_text.size(), &read);
    bool ok = false;
    try {
        ok = Json::sax_parse(first, last, &finder, nlohmann::detail::input_format_t::json, true);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (!ok || !finder.outermost_is_object()) return std::nullopt;
    auto span = finder.span();
    if (!span) return std::nullopt;
    return std::string_view(span->first, static_cast<std::size_t>(span->second - span->first));
}

Result<std::string> json_compact(const Json& value) { return dump(value, -1); }
Result<std::string> json_compact(const OrderedJson& value) { return dump(value, -1); }
Result<std::string> json_pretty(const Json& value) { return dump(value, kPrettyIndent); }
Result<std::string> json_pretty(const OrderedJson& value) { return dump(value, kPrettyIndent); }

}  // namespace vorn
