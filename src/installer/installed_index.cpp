#include "installer/installed_index.h"

#include "fsutil/stored_json.h"

namespace vorn {

// A build key given twice keeps its later entry, unlike other maps, where a repeat is an error:
// the file is only ever written by us, and a repeat there means an older entry was superseded.
ReadStatus read_installed_channels(const JsonReadContext& ctx, const Json& in,
                                   std::map<std::string, InstalledBuild>& out) {
    if (!in.is_object()) return std::unexpected(invalid_type(in, "a map"));
    std::map<std::string, InstalledBuild> items;
    for (const auto& [key, element] : in.items()) {
        auto status = read_json_into(ctx, element, items[key]);
        if (!status) return status;
    }
    out = std::move(items);
    return {};
}

std::expected<InstalledIndex, ReadError> installed_index_from_json(std::string_view text) {
    return read_json_text_as<InstalledIndex>(text);
}

Result<void> write_installed_index(const std::filesystem::path& file, const InstalledIndex& index) {
    if (file.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) return fail(error_from_io(ec));
    }
    return write_json_atomic(file, write_json(index));
}

}  // namespace vorn
