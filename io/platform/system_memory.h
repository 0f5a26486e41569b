#pragma once

// How much memory the machine can give to new work.

#include <cstdint>

namespace quillfen {

// Bytes of physical memory available to a new allocation without swapping
// (MemAvailable on Linux, the available physical memory on Windows), or 0 when
// the system does not tell.
uint64_t available_memory_bytes();

}  // namespace quillfen
