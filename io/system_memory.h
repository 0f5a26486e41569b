#pragma once

// How much memory and how many cores the machine can give to new work.

#include <cstdint>

// Bytes of physical memory available to a new allocation without swapping
// (MemAvailable on Linux, the available physical memory on Windows), or 0 when
// the system does not tell.
uint64_t available_memory_bytes();

// The number of cores this process may run on: those of its affinity mask
// (which a scheduler such as Slurm, taskset or a container narrows), else
// every core the system reports; at least 1.
int usable_core_count();
