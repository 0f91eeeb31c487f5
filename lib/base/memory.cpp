#include "lib/base/memory.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace base {

void returnLargeBlocksToSystem() {
#if defined(__GLIBC__)
  // Setting the threshold fixes it: 256 KiB and more always come from mmap.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // What is freed at the top of a heap goes back once 1 MiB is free there.
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
  // Windows's heap takes blocks of this size from the system and gives
  // them back by itself.
}

void trimFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace base
