#pragma once

// Where an encoder's bytes go, in order, as they become ready.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace quillfen {

// Receives the next `size` bytes of an encoded file. A sink that fails keeps
// the failure to itself (as the checked file writing does) or throws, which
// stops the encoding.
using byte_sink = std::function<void(const uint8_t* bytes, size_t size)>;

}  // namespace quillfen
