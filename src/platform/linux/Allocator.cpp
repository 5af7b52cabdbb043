#include "platform/Allocator.h"

#include <cstdlib>  // defines __GLIBC__ on the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void Platform::keepHeapSmall() {
#if defined(__GLIBC__)
    // The plug-in's threads allocate little, and rarely at the same moment: one heap costs them no
    // measurable time, where a heap per thread held megabytes of freed fragments.
    mallopt(M_ARENA_MAX, 1);
    // Setting the trim threshold also stops the allocator from raising it (and the mmap threshold)
    // after each large block freed; large blocks keep going to their own mappings.
    mallopt(M_TRIM_THRESHOLD, 64 * 1024);
#endif
}

void Platform::returnFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
