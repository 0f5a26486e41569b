#pragma once

// Whole-image work split into bands of pixels over threads kept for the life
// of the program.

#include <cstdint>
#include <functional>

// How many threads whole-image work may use: 0 means one per core (the
// default). One thread gives exactly the bytes that many threads give; every
// band writes only its own output.
void set_worker_count(int count);

// The number of threads run_in_bands uses at most, at least 1.
int worker_count();

// Calls work(begin, end) over consecutive bands that together cover [0, count),
// each at least `smallest_band` long (except a shorter total), on up to
// worker_count() threads; the calling thread takes the first band and returns
// when every band is done.
void run_in_bands(int64_t count, int64_t smallest_band,
                  const std::function<void(int64_t begin, int64_t end)>& work);

// How many bands run_in_bands and run_in_numbered_bands make of `count` items
// now: at least 1.
int band_count(int64_t count, int64_t smallest_band);

// As run_in_bands, telling each call its band's number, 0 to band_count - 1,
// so that working memory made per band beforehand can be handed out.
void run_in_numbered_bands(int64_t count, int64_t smallest_band,
                           const std::function<void(int band, int64_t begin, int64_t end)>& work);

// Calls work(band, begin, end) for exactly `bands` consecutive bands of [0, count)
// (as many as there are items, when fewer), on as many threads. The threads
// are kept between calls, band k on the same thread each time; a call made
// while another is running (from a band, or from a second thread) starts
// threads of its own.
void run_bands(int bands, int64_t count,
               const std::function<void(int band, int64_t begin, int64_t end)>& work);
