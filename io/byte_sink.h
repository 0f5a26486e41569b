#pragma once

// Where an encoder's bytes go, in order, as they become ready.

#include <cstddef>
#include <cstdint>
#include <functional>

// Receives the next `size` bytes of an encoded file; returns false to stop the
// encoding (the encoder then reports failure and passes on nothing more).
using byte_sink = std::function<bool(const uint8_t* bytes, size_t size)>;
