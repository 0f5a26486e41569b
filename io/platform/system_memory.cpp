/*
 * Asks the system afresh on each call and keeps nothing; a failed query or a missing entry gives
 * 0.
 */
#include "io/platform/system_memory.h"

#ifdef _WIN32
#include "io/platform/windows_headers.h"
#else
#include <fstream>
#include <string>
#endif

namespace quillfen {

uint64_t available_memory_bytes() {
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return status.ullAvailPhys;
#else
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kibibytes = 0;
    std::string unit;
    // Reads name, number and unit together: "MemAvailable: 2048 kB" returns 2097152.
    while (meminfo >> key >> kibibytes >> unit)
        if (key == "MemAvailable:") return kibibytes * 1024;
    return 0;
#endif
}

}  // namespace quillfen
