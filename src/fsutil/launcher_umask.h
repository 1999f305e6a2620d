#pragma once

#include <sys/types.h>

namespace vorn {

// What the launcher takes away from every mode it gives, and what the game starts with: the umask
// the user started it with, with group and others' write always added. A user whose umask takes
// more (027, 077) keeps their files from others' reading too.
mode_t launcher_umask();

// Reads the umask the process was started with, adds group and others' write to it and makes that
// the umask of this process and of every child it starts from now on (the game among them). A umask
// cannot be read without setting it, so this belongs at the very start, before any other thread
// could make a file under the value set in between. Until it is called, `launcher_umask` gives the
// umask read when the program was loaded, with the same bits added.
void adopt_launcher_umask();

}  // namespace vorn
