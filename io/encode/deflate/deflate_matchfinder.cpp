#include "io/encode/deflate/deflate_matchfinder.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quillfen {

namespace {

constexpr size_t positions_bytes = matchfinder_buckets * matchfinder_slots * sizeof(uint32_t);
constexpr size_t tags_bytes = matchfinder_buckets * matchfinder_slots * sizeof(uint16_t);
constexpr size_t tables_bytes = positions_bytes + tags_bytes + matchfinder_buckets;

// The tables in one block. On Linux the block is one aligned huge page where
// the system allows it: the buckets are reached at random, and one
// translation entry then covers them all.
uint8_t* allocate_tables() {
#if defined(__linux__)
    constexpr size_t huge_page = size_t{1} << 21;
    static_assert(tables_bytes <= huge_page);
    void* block = std::aligned_alloc(huge_page, huge_page);
    if (block != nullptr) madvise(block, huge_page, MADV_HUGEPAGE);
    return static_cast<uint8_t*>(block);
#else
    return static_cast<uint8_t*>(std::malloc(tables_bytes));
#endif
}

}  // namespace

bool init_matchfinder(matchfinder& finder) {
    if (!finder.block) {
        finder.block.reset(allocate_tables());
        if (!finder.block) {
            finder.tables = {};
            return false;
        }
        uint8_t* const block = finder.block.get();
        finder.tables.positions = reinterpret_cast<uint32_t*>(block);
        finder.tables.tags = reinterpret_cast<uint16_t*>(block + positions_bytes);
        finder.tables.counts = block + positions_bytes + tags_bytes;
    }
    // An empty bucket's tags and positions are never read.
    std::memset(finder.tables.counts, 0, matchfinder_buckets);
    return true;
}

}  // namespace quillfen
