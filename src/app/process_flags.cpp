/*
 * Keeps one shared set of flags, built on the first call.
 */
#include "app/process_flags.h"

namespace vorn {

ProcessFlags& process_flags() {
    static ProcessFlags flags;
    return flags;
}

}  // namespace vorn
