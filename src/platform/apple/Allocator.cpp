#include "platform/Allocator.h"

// The system allocator returns freed pages on its own and keeps no heap per thread to tune.
void Platform::keepHeapSmall() {}
void Platform::returnFreeMemory() {}
