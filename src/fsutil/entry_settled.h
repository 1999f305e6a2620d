#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>

#include "fsutil/folder_sharing.h"

namespace vorn {

// Whether `st` alone shows that `entry_judge(user, accounts)` would find nothing of an entry, with
// no path made and nothing read: `settled_by_mode`, or a file or folder of the user's that nobody
// but the user's private group may write besides the user, whose access lists (a folder's default
// list too) a judgment found absent since it last changed, as `entry_judge` remembers them. A whole
// install is such from its second walk on. `accounts` must outlive what this gives.
using SettledEntry = std::function<bool(const struct stat&)>;
SettledEntry entry_settled(uid_t user, const AccountDatabase& accounts);

}  // namespace vorn
