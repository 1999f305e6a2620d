#include "mods/mod_import.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/app_state.h"
#include "fsutil/file_bytes.h"
#include "fsutil/file_hash.h"
#include "fsutil/stored_json.h"
#include "mods/mod_package.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPackageExtension = ".vornm";
constexpr std::uintmax_t kMaxImportBytes = 536'870'912;  // 512 MiB, inclusive

}  // namespace

Result<InstalledMod> mod_import(AppState& st, std::string_view profile_id, std::string_view path_text) {
    const fs::path path{std::string(path_text)};
    if (path.filename().extension().native() != kPackageExtension) {
        return fail(AppError::invalid("Only .vornm mod packages can be added"));
    }
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return fail(error_from_io(ec));
    if (size > kMaxImportBytes) return fail(AppError::invalid("mod package is too large"));
    auto bytes = read_file_bytes(path);
    if (!bytes) return fail(bytes.error());
    auto metadata = verify_mod_package(*bytes);
    if (!metadata) return fail(metadata.error());

    auto folder = profile_mods_dir(st, profile_id);
    if (!folder) return fail(folder.error());
    auto name = check_package_file_name(package_file_part(fmt::format("{}-{}.vornm", metadata->id, metadata->version)));
    if (!name) return fail(name.error());

    auto guard = st.mod_index_locks.lock(*folder);
    std::vector<InstalledMod> mods = read_mod_index(*folder);
    if (auto free = check_file_name_free(mods, metadata->id, *name); !free) return fail(free.error());
    std::optional<InstalledMod> replaced;
    if (auto same = std::ranges::find(mods, metadata->id, &InstalledMod::id); same != mods.end()) {
        replaced = std::move(*same);
        mods.erase(same);
    }

    // The new file lands whole before the old one goes, so a failed write never loses the mod.
    if (auto written = write_file_atomic(*folder / *name, *bytes); !written) {
        return fail(written.error());
    }
    if (replaced && replaced->file_name != *name && is_plain_file_name(replaced->file_name)) {
        fs::remove(*folder / replaced->file_name, ec);
    }

    InstalledMod record =
        installed_mod_from_metadata(*metadata, std::nullopt, *name, hash_bytes_hex(*bytes, HashKind::Sha256), false,
                                    std::string(kLocalModSource));
    mods.push_back(record);
    if (auto saved = write_mod_index(*folder, mods); !saved) return fail(saved.error());
    guard.unlock();
    emit_mods_changed(st, profile_id);
    return record;
}

}  // namespace vorn
