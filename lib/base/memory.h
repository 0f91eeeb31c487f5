// How the process's allocator hands memory back to the system.
#pragma once

namespace base {

// Large blocks (a sign-in form's body, a big request head) are taken
// straight from the system and given back to it when freed, so the
// process shrinks again after a burst instead of keeping its peak. Called
// once at start. (glibc otherwise raises its threshold for that to the size
// of the largest block freed, and keeps later ones in its heaps.)
void returnLargeBlocksToSystem();

// Gives the pages of freed memory back to the system from every heap of
// the process, not only from their ends. Costs a walk over the heaps: for
// after work that held much, not for every request.
void trimFreeMemory();

}  // namespace base
