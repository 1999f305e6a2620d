/*
 * Reduces an lstat result to plain numbers and compares two such records, one kept from the
 * install and one taken now. The comparison goes from the widest difference to the narrowest, and
 * the first that applies decides the answer.
 */
#include "installer/recorded_entry.h"

namespace vorn {

namespace {

std::int64_t nanoseconds(const timespec& at) {
    // The seconds are widened before the multiplication, so it runs in 64 bits: 2 s and 5 ns give
    // 2000000005.
    return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(at.tv_nsec);
}

}  // namespace

EntryStat entry_stat(const struct stat& st) {
    return EntryStat{.mode = st.st_mode,
                     .uid = st.st_uid,
                     .nlink = st.st_nlink,
                     .dev = st.st_dev,
                     .ino = st.st_ino,
                     .size = static_cast<std::uint64_t>(st.st_size),
                     .mtime_ns = nanoseconds(st.st_mtim),
                     .ctime_ns = nanoseconds(st.st_ctim)};
}

EntryChange compare_entry(const EntryStat& was, const EntryStat& is, const TreeIdentity& tree) {
    // Each side is measured against its own root: an entry and root both on device 5 then and both
    // on 9 now count as inside twice.
    const bool was_inside = was.dev == tree.recorded_root_device;
    const bool is_inside = !on_another_file_system(is, tree);
    if (was_inside && !is_inside) return EntryChange::Mounted;
    // Only the type bits count here; a file whose permissions alone changed comes out as Changed
    // further down.
    if (was_inside != is_inside || (was.mode & S_IFMT) != (is.mode & S_IFMT)) return EntryChange::Replaced;
    if (tree.keeps.inode_numbers && was.ino != is.ino) return EntryChange::Replaced;
    if (was.uid != is.uid) return EntryChange::Changed;
    // Folders leave before the full mode is compared, so new permissions on a folder still give
    // Same.
    if (S_ISDIR(was.mode)) return EntryChange::Same;
    const bool same = was.mode == is.mode && was.nlink == is.nlink && was.size == is.size &&
                      same_kept_time(was.mtime_ns, is.mtime_ns, tree.keeps) &&
                      (!tree.keeps.change_times || was.ctime_ns == is.ctime_ns);
    return same ? EntryChange::Same : EntryChange::Changed;
}

}  // namespace vorn
