#pragma once

namespace Platform {

// Keeps the process's private memory small and flat: every thread allocates from one heap instead
// of a heap per thread, and free memory at the top of the heap goes back to the system once it
// passes a fixed 64 KiB instead of a threshold that grows with the largest block ever freed (a
// decoded picture raises it to megabytes). Call it first thing in main, before any thread starts.
void keepHeapSmall();

// Gives the system back the whole free pages anywhere in the heap, not only at its top: blocks
// freed between blocks still in use leave holes that the top's trimming never reaches. It walks
// the heap's free blocks, so call it after a batch of work, not per allocation.
void returnFreeMemory();

} // namespace Platform
