#pragma once

// A cap on the address space, under which the out-of-memory tests run.

#include <cstddef>
#include <functional>

namespace quillfen {

// Runs `work` with the process's address space capped at what is mapped now
// plus `headroom_bytes`, so that larger allocations fail for real, then lifts
// the cap. Returns false, without running `work`, where no cap can be set
// (not Linux, or the limit cannot be read or changed).
bool run_with_address_space_capped(size_t headroom_bytes, const std::function<void()>& work);

}  // namespace quillfen
