#pragma once

// The owner of a block from malloc: for the large blocks that must be asked
// for without an exception when memory runs out (a null block says so).

#include <cstdlib>
#include <memory>

namespace quillfen {

// Gives a block from malloc back to free.
struct free_block {
    void operator()(void* block) const { std::free(block); }
};

// An array of T in a block from malloc, freed when its owner goes.
template <typename T>
using malloc_block = std::unique_ptr<T[], free_block>;

}  // namespace quillfen
