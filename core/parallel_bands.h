#pragma once

// Whole-image work split into bands of pixels over threads kept for the life
// of the program.

#include <cstdint>
#include <functional>

namespace quillfen {

// Calls work(begin, end) over consecutive bands that together cover [0, count),
// each at least `smallest_band` long (except a shorter total), on up to
// `workers` threads (fewer than 1 counts as 1); the calling thread takes the
// first band and returns when every band is done.
void run_in_bands(int workers, int64_t count, int64_t smallest_band,
                  const std::function<void(int64_t begin, int64_t end)>& work);

// How many bands run_in_bands makes of `count` items for `workers` threads:
// at least 1.
int band_count(int workers, int64_t count, int64_t smallest_band);

// Called by band_count with what it was asked and what it answered, from the
// calling thread, when set: for tests that check which worker count reached
// the bands. Null (the default) calls nothing.
using band_count_observer = void (*)(int workers, int64_t count, int bands);
void observe_band_counts(band_count_observer observer);

// Calls work(band, begin, end) for exactly `bands` consecutive bands of [0, count)
// (as many as there are items, when fewer), on as many threads. The threads
// are kept between calls, band k on the same thread each time; a call made
// while another is running (from a band, or from a second thread) starts
// threads of its own.
void run_bands(int bands, int64_t count,
               const std::function<void(int band, int64_t begin, int64_t end)>& work);

}  // namespace quillfen
