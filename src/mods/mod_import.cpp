#include "mods/mod_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "app/app_state.h"
#include "datadir/data_dir.h"
#include "fsutil/file_descriptor.h"
#include "mods/mod_package.h"
#include "mods/mod_resolver.h"
#include "mods/package_part.h"
#include "runtime/blocking.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPackageExtension = ".vornm";
constexpr std::uintmax_t kMaxImportBytes = 536'870'912;  // 512 MiB, inclusive
// The import and the listing read packages of up to 512 MiB: each runs on a pool of its own, never
// on a thread that runs the coroutines.
constexpr std::size_t kBlockingThreads = 1;

std::error_code last_error() { return {errno, std::generic_category()}; }

bool same_content_stamp(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

Result<InstalledMod> import_mod_package(AppState& st, std::string_view profile_id, std::string_view path_text,
                                        const ImportHooks& hooks) {
    const fs::path path{std::string(path_text)};
    if (path.filename().extension().native() != kPackageExtension) {
        return fail(AppError::invalid("Only .vornm mod packages can be added"));
    }
    // Opened once: every later step reads the file whose size was checked, whatever is put at its
    // name meanwhile. Without blocking, so that a FIFO there cannot hold the import.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return fail(error_from_io(last_error()));
    struct stat checked {};
    if (::fstat(file.get(), &checked) != 0) return fail(error_from_io(last_error()));
    if (S_ISDIR(checked.st_mode)) return fail(error_from_io(std::make_error_code(std::errc::is_a_directory)));
    if (!S_ISREG(checked.st_mode)) return fail(error_from_io(std::make_error_code(std::errc::invalid_argument)));
    const auto size = static_cast<std::uint64_t>(checked.st_size);
    if (size > kMaxImportBytes) return fail(AppError::invalid("mod package is too large"));
    auto metadata = verify_mod_package_file(file.get(), size);
    if (!metadata) return fail(metadata.error());

    auto folder = profile_mods_dir(st, profile_id);
    if (!folder) return fail(folder.error());
    auto name = check_package_file_name(package_file_part(fmt::format("{}-{}.vornm", metadata->id, metadata->version)));
    if (!name) return fail(name.error());

    // The copy waits in a part file beside its final name, hashed as it is written, and moves into
    // place whole once the index may take it.
    auto part = PackagePart::create(package_part_path(*folder, *name), mod_part_record_file(st.paths));
    if (!part) return fail(part.error());
    UnplacedParts unplaced{{*part}};
#ifdef VORN_TEST_HOOKS
    if (hooks.before_copy) hooks.before_copy((*part)->path());
#else
    (void)hooks;
#endif
    if (auto copied = (*part)->append_file(file.get(), size); !copied) return fail(copied.error());
    const AppError changed =
        AppError::integrity(fmt::format("{} changed while it was added", path_display_text(path.filename())));
    // A file written to while it was read may no longer be the package that was checked.
    struct stat now {};
    if (::fstat(file.get(), &now) != 0) return fail(error_from_io(last_error()));
    if (!same_content_stamp(checked, now)) return fail(changed);
    if (::fsync((*part)->fd()) != 0) return fail(error_from_io(last_error()));
    (*part)->finish_writing();
    // What moves into place is the copy, so the copy is what is checked: a write through a shared
    // mapping of the source changes no time stamp, and may have changed the bytes that were read.
    auto verified_copy = verify_mod_package_file((*part)->fd());
    if (!verified_copy || verified_copy->id != metadata->id || verified_copy->version != metadata->version) {
        return fail(changed);
    }
    struct stat copy {};
    if (::fstat((*part)->fd(), &copy) != 0) return fail(error_from_io(last_error()));
    const std::string sha256 = (*part)->digest_hex();

    auto guard = st.mod_index_locks.lock(*folder);
    std::vector<InstalledMod> mods = read_mod_index(*folder);
    if (auto free = check_file_name_free(mods, metadata->id, *name); !free) return fail(free.error());
    std::optional<InstalledMod> replaced;
    if (auto same = std::ranges::find(mods, metadata->id, &InstalledMod::id); same != mods.end()) {
        replaced = std::move(*same);
        mods.erase(same);
    }

    // Only the file copied moves into place. The new file lands whole before the old one goes, so
    // a failed move never loses the mod; the index written below flushes the folder, which makes
    // the move last as well.
    struct stat at_name {};
    if (::lstat((*part)->path().c_str(), &at_name) != 0 || !S_ISREG(at_name.st_mode) ||
        at_name.st_dev != copy.st_dev || at_name.st_ino != copy.st_ino) {
        return fail(AppError::integrity(fmt::format("{} changed after it was verified", *name)));
    }
    std::error_code ec;
    fs::rename((*part)->path(), *folder / *name, ec);
    if (ec) return fail(error_from_io(ec));
    if (replaced && replaced->file_name != *name && is_plain_file_name(replaced->file_name)) {
        fs::remove(*folder / replaced->file_name, ec);
    }

    InstalledMod record =
        installed_mod_from_metadata(*verified_copy, std::nullopt, *name, sha256, false, std::string(kLocalModSource));
    mods.push_back(record);
    if (auto saved = write_mod_index(*folder, mods); !saved) return fail(saved.error());
    guard.unlock();
    emit_mods_changed(st, profile_id);
    return record;
}

boost::asio::awaitable<Result<InstalledMod>> mod_import(AppState& st, std::string profile_id, std::string path) {
    BlockingPool pool(kBlockingThreads);
    auto import = [&st, profile_id = std::move(profile_id), path = std::move(path)] {
        return import_mod_package(st, profile_id, path);
    };
    auto imported = co_await run_blocking(pool, std::move(import));
    co_return imported;
}

boost::asio::awaitable<Result<std::vector<InstalledMod>>> mods_installed(AppState& st, std::string profile_id) {
    BlockingPool pool(kBlockingThreads);
    auto list = [&st, profile_id = std::move(profile_id)] { return list_installed_mods(st, profile_id); };
    auto listed = co_await run_blocking(pool, std::move(list));
    co_return listed;
}

}  // namespace vorn
