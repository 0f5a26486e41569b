/*
 * Lowers the Linux RLIMIT_AS limit around one call and then puts the old limit back.
 */
#include "tests/support/address_space_cap.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace quillfen {

bool run_with_address_space_capped(size_t headroom_bytes, const std::function<void()>& work) {
#if defined(__linux__)
    long mapped_pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &mapped_pages) != 1) mapped_pages = 0;
        std::fclose(statm);
    }
    if (mapped_pages == 0) return false;
    rlimit old_limit{};
    if (getrlimit(RLIMIT_AS, &old_limit) != 0) return false;
    rlimit capped = old_limit;
    // statm counts pages and the limit is in bytes, hence the page size. Only the soft limit
    // moves, because an unprivileged process could not raise a lowered hard limit again.
    capped.rlim_cur = static_cast<rlim_t>(mapped_pages) * sysconf(_SC_PAGESIZE) + headroom_bytes;
    if (setrlimit(RLIMIT_AS, &capped) != 0) return false;
    work();
    setrlimit(RLIMIT_AS, &old_limit);
    return true;
#else
    (void)headroom_bytes;
    (void)work;
    return false;
#endif
}

}  // namespace quillfen
