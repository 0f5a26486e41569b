#include "io/platform/usable_cores.h"

#ifdef _WIN32
#include <bitset>

#include "io/platform/windows_headers.h"
#else
#include <sched.h>
#endif

#include <thread>

namespace quillfen {

int usable_core_count() {
    const unsigned reported = std::thread::hardware_concurrency();
    int count = 0;
#ifdef _WIN32
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
        count = static_cast<int>(std::bitset<sizeof(DWORD_PTR) * 8>(process_mask).count());
    // A mask covers one processor group of at most 64 cores; past that the
    // system's own count holds.
    if (reported > sizeof(DWORD_PTR) * 8) count = 0;
#else
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) count = CPU_COUNT(&cores);
#endif
    if (count <= 0) count = static_cast<int>(reported);
    return count > 0 ? count : 1;
}

}  // namespace quillfen
