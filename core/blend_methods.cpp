/*
 * Runs the normal-map blends over whole images. Each blend returns without writing when its
 * pointers, channels or depths do not fit. Otherwise it turns the run-time depths into sample
 * types, cuts the image into bands for the workers, and gives each band to the widest vector loop
 * first, narrower loops taking up the pixels left over. The bands share the strength and decoding
 * tables read-only and write separate pixels. blend_decoded needs decode_maps to have filled its
 * floats for the same base beforehand, and blend_rotated_by_mask starts from a rotation its caller
 * has already worked out.
 */
#include "core/blend_methods.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

// The AVX2 loops are declared always and called only where the build compiles
// them in (QUILLFEN_AVX2_KERNELS, core/simd_detection.h).
#include "core/blend_dispatch.h"
#include "core/blend_lanes.h"
#include "core/blend_methods_avx2.h"
#include "core/blend_methods_kernels.h"
#include "core/normal_blend.h"
#include "core/parallel_bands.h"
#include "core/simd_detection.h"
#include "core/vector_extensions.h"

namespace quillfen {

namespace {

using blend_method_kernels::method_pixels;

// Samples 0 to 2 hold x, y and z, so maps of one or two channels are refused. A base's fourth
// sample is copied across, not blended.
bool has_normal_channels(int32_t channels) { return channels == 3 || channels == 4; }
// The count becomes the step from one mask pixel to the next, so 0 would leave every pixel reading
// the same sample.
bool has_mask_channels(int32_t channels) { return channels >= 1 && channels <= 4; }

// The blend's lanes (core/blend_lanes.h) with what the methods read besides:
// the mask's strength and the kept decoded floats.
struct scalar_lanes : blend_lanes::scalar_lanes {
    // A vector is one pixel here, so the step to the next pixel goes unused.
    static vec load_mask(const uint16_t* p, size_t) {
        return blend_method_kernels::mask16_scale_of<scalar_lanes>(p[0]);
    }
    // Widening a float to double is exact, so the only rounding is the one decode_maps made when
    // it stored the value.
    static vec load_floats(const float* f) { return f[0]; }
};

#if QUILLFEN_HAVE_SSE2
struct sse2_lanes : blend_lanes::sse2_lanes {
    static vec load_mask(const uint16_t* p, size_t step) {
        // _mm_set_pd takes the high lane first, so the second pixel's sample is written before the
        // first's.
        return blend_method_kernels::mask16_scale_of<sse2_lanes>(_mm_set_pd(p[step], p[0]));
    }
    static vec load_floats(const float* f) {
        // Loads exactly two floats by moving them as one 8-byte value. A four-float load at a
        // block's last pair would run on into the next component, or past the buffer after the
        // last one.
        return _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(f))));
    }
};
#endif

// The lanes the loops run, widest first.
struct method_loop_lanes {
    using scalar = scalar_lanes;
#if QUILLFEN_HAVE_SSE2
    using sse2 = sse2_lanes;
    using sse2_pair = blend_method_kernels::paired_method_lanes<sse2_lanes>;
#endif
};

// Fewer pixels than this are not worth a thread.
constexpr int64_t smallest_band = 16384;

// Fixes the list of lanes for the blends below, which then supply two callables. Both take the
// first pixel and a count and return how many pixels they finished, which tells the next narrower
// loop where to start. The lanes argument of `span` is passed for its type alone.
template <typename Avx2, typename Span>
void widest_first(size_t count, const Avx2& avx2, const Span& span) {
    blend_dispatch::widest_first<method_loop_lanes>(count, avx2, span);
}

bool is_depth(int32_t depth) { return depth == 8 || depth == 16; }

// The composite has the base's layout at its own depth, and is the base
// itself only at the base's depth.
bool fits_base(image_view base, const image_data& composite) {
    // Blending in place needs equal depths because a wider composite would overtake the base. Over
    // 8-bit pixels of 3 channels, the 16-bit pixel 8 would cover bytes 48 to 53, which are base
    // pixels 16 and 17, perhaps not read yet.
    return composite.pixels != nullptr && composite.width == base.width &&
           composite.height == base.height && composite.channels == base.channels &&
           is_depth(composite.depth) && is_depth(base.depth) &&
           (composite.pixels != base.pixels || composite.depth == base.depth);
}

template <class Sample>
const Sample* samples_of(const uint8_t* pixels) {
    // For uint16_t the buffer must be aligned for 16-bit reads and hold its samples in the
    // machine's own byte order, since they are read directly.
    return reinterpret_cast<const Sample*>(pixels);
}

// Calls `run(In{}, Out{}, Mask{})` with the sample types of the maps, the
// composite and the mask (8 or 16 bits, checked by the caller; a missing
// mask counts as 8).
template <class Run>
void with_sample_types(int32_t in_depth, int32_t out_depth, int32_t mask_depth, const Run& run) {
    // The arguments are zeros that carry only their types, which the callers recover with
    // decltype. The depths are thus settled once for an image and not per pixel, at the price of
    // compiling `run` for 2 x 2 x 2 combinations.
    auto with_mask = [&](auto in, auto out) {
        if (mask_depth == 16)
            run(in, out, uint16_t{});
        else
            run(in, out, uint8_t{});
    };
    // No branch refuses a depth: a map or composite depth other than 8 is taken for 16, so
    // fits_base must have passed first.
    if (in_depth == 8 && out_depth == 8)
        with_mask(uint8_t{}, uint8_t{});
    else if (in_depth == 8)
        with_mask(uint8_t{}, uint16_t{});
    else if (out_depth == 8)
        with_mask(uint16_t{}, uint8_t{});
    else
        with_mask(uint16_t{}, uint16_t{});
}

// The pixels' layout for the kernels, at their sample types.
template <class In, class Out, class Mask>
blend_method_kernels::basic_method_pixels<In, Out, Mask> layout_of(image_view base,
                                                                   const uint8_t* detail_pixels,
                                                                   int32_t detail_channels,
                                                                   mask_pixels mask,
                                                                   image_data& composite) {
    // The values must follow the order of the struct's fields. Steps count samples, not bytes, so
    // they hold at either depth, and the composite has none of its own because it moves by the
    // base's. A null mask stays null through the cast, which advanced and strength_at test for.
    return {samples_of<In>(base.pixels),
            static_cast<size_t>(base.channels),
            samples_of<In>(detail_pixels),
            static_cast<size_t>(detail_channels),
            samples_of<Mask>(mask.pixels),
            static_cast<size_t>(mask.channels),
            reinterpret_cast<Out*>(composite.pixels)};
}

// The depth of a mask without pixels is ignored, so whatever value it holds does not stop the
// blend.
bool has_mask_depth(mask_pixels mask) {
    return mask.pixels == nullptr || mask.depth == 8 || mask.depth == 16;
}

int32_t mask_depth_of(mask_pixels mask) { return mask.pixels == nullptr ? 8 : mask.depth; }

}  // namespace

namespace blend_method_kernels {

blend_strength strength_at_level(double level) {
    blend_strength strength;
    strength.level = level;
    // The quotient comes first, so sample 255 gives the level itself. At level 0.5, sample 51
    // gives 0.5 * 0.2 = 0.1. Sample 0 gives 0, which turns the weighted detail into (0, 0, 1).
    for (int m = 0; m < 256; ++m) strength.of_mask_byte[m] = level * (m / 255.0);
    return strength;
}

}  // namespace blend_method_kernels

void blend_by_method(image_view base, const uint8_t* detail_pixels, int32_t detail_channels,
                     mask_pixels mask, blend_method method, float level, image_data& composite,
                     int workers) {
    if (base.pixels == nullptr || detail_pixels == nullptr || !fits_base(base, composite)) return;
    if (!has_normal_channels(base.channels) || !has_normal_channels(detail_channels)) return;
    // mask_pixels carries no width or height, so its buffer must cover the base's size; that is
    // the caller's duty, as it is for the detail.
    if (mask.pixels != nullptr && !has_mask_channels(mask.channels)) return;
    if (!has_mask_depth(mask)) return;

    // With one channel, the byte count is the number of pixels.
    const size_t pixel_count = image_byte_count(base.width, base.height, 1);
    const decoded_bytes tables = decoded_byte_table();
    const auto strength = blend_method_kernels::strength_at_level(level);
    with_sample_types(
        base.depth, composite.depth, mask_depth_of(mask), [&](auto in, auto out, auto mask_sample) {
            const auto all = layout_of<decltype(in), decltype(out), decltype(mask_sample)>(
                base, detail_pixels, detail_channels, mask, composite);
            // The lambdas hold the tables, the strength and the layout by reference, so these
            // locals must outlive every band.
            run_in_bands(
                workers, static_cast<int64_t>(pixel_count), smallest_band,
                [&](int64_t begin, int64_t end) {
                    // Offsets add up in two steps: to the band's first pixel here, then by `first`
                    // within the band. With AVX2, a band of 16390 pixels starting at 20000 has
                    // 16388 done four at a time, and the last two begin at pixel 20000 + 16388 =
                    // 36388.
                    const auto band =
                        blend_method_kernels::advanced(all, static_cast<size_t>(begin));
                    widest_first(
                        static_cast<size_t>(end - begin),
                        [&](size_t first, size_t n) {
                            return method_span_avx2(method,
                                                    blend_method_kernels::advanced(band, first), n,
                                                    strength, tables.values);
                        },
                        [&](auto lanes, size_t first, size_t n) {
                            using L = decltype(lanes);
                            const auto p = blend_method_kernels::advanced(band, first);
                            // The switch on the method runs once per span, outside the pixel loop.
                            // The lambda receives the method as a template argument, so each loop
                            // is compiled with a single formula.
                            return blend_method_kernels::with_method(method, [&]<blend_method m>() {
                                return blend_method_kernels::method_span<L, m>(p, n, strength,
                                                                               tables.values);
                            });
                        });
                });
        });
}

void blend_rotated_by_mask(image_view base, const double* rotated, mask_pixels mask, float level,
                           image_data& composite, int workers, const composite_follower& follower) {
    // This must come before the mask is used: masked_rotated_span steps the mask's pointer without
    // testing for null, unlike the other spans.
    if (mask.pixels == nullptr) {
        blend_rotated(base, rotated, level, composite, workers, follower);
        return;
    }
    if (base.pixels == nullptr || rotated == nullptr || !fits_base(base, composite)) return;
    if (!has_normal_channels(base.channels) || !has_mask_channels(mask.channels)) return;
    if (!has_mask_depth(mask)) return;

    const size_t pixel_count = image_byte_count(base.width, base.height, 1);
    const decoded_bytes tables = decoded_byte_table();
    const auto strength = blend_method_kernels::strength_at_level(level);
    with_sample_types(
        base.depth, composite.depth, mask.depth, [&](auto in, auto out, auto mask_sample) {
            // The detail is not read: the rotation stands for it.
            const auto all = layout_of<decltype(in), decltype(out), decltype(mask_sample)>(
                base, base.pixels, 0, mask, composite);
            run_in_bands(
                workers, static_cast<int64_t>(pixel_count), smallest_band,
                [&](int64_t begin, int64_t end) {
                    // The rotation is not part of the layout, so advanced does not move it and its
                    // offset is counted from the image's start, 3 doubles a pixel. With at = 20000
                    // and first = 8 it begins at double 60024.
                    const size_t at = static_cast<size_t>(begin);
                    const auto band = blend_method_kernels::advanced(all, at);
                    widest_first(
                        static_cast<size_t>(end - begin),
                        [&](size_t first, size_t n) {
                            return masked_rotated_span_avx2(
                                blend_method_kernels::advanced(band, first),
                                rotated + (at + first) * 3, n, strength, tables.values);
                        },
                        [&](auto lanes, size_t first, size_t n) {
                            return blend_method_kernels::masked_rotated_span<decltype(lanes)>(
                                blend_method_kernels::advanced(band, first),
                                rotated + (at + first) * 3, n, strength, tables.values);
                        });
                    // Runs inside the band's own call, once all its pixels are written. With
                    // several workers, calls may overlap and arrive out of image order, so a
                    // follower must allow for both.
                    if (follower) follower(composite, begin, end);
                });
        });
}

size_t decoded_maps_floats(image_view base) {
    constexpr size_t block = blend_method_kernels::decoded_block_pixels;
    const size_t pixels = image_byte_count(base.width, base.height, 1);
    // Rounding up comes before the factor of 6 because a partly filled block still keeps its
    // components 8 floats apart. Ten pixels take 2 blocks, 2 * 8 * 6 = 96 floats; 60 would be too
    // few, as pixel 9 has its last component at 48 + 40 + 1 = 89.
    return (pixels + block - 1) / block * block * blend_method_kernels::decoded_components;
}

void decode_maps(image_view base, const uint8_t* detail_pixels, int32_t detail_channels,
                 float* decoded, int workers) {
    if (base.pixels == nullptr || detail_pixels == nullptr || decoded == nullptr) return;
    if (!has_normal_channels(base.channels) || !has_normal_channels(detail_channels)) return;
    constexpr size_t block = blend_method_kernels::decoded_block_pixels;
    const size_t pixel_count = image_byte_count(base.width, base.height, 1);
    const size_t blocks = (pixel_count + block - 1) / block;
    if (base.depth == 16) {
        // 16-bit samples by arithmetic, as the blend decodes them.
        const uint16_t* from = samples_of<uint16_t>(base.pixels);
        const uint16_t* detail = samples_of<uint16_t>(detail_pixels);
        // Work is shared out in whole blocks, so no two bands write to the same one. The smallest
        // band is 16384 / 8 = 2048 blocks, the same number of pixels as in the other loops.
        run_in_bands(workers, static_cast<int64_t>(blocks), smallest_band / block,
                     [&](int64_t begin, int64_t end) {
                         // The last block may be partly filled, and the limit keeps reads inside
                         // the maps. The floats of its absent pixels stay unwritten; blend_decoded
                         // stops at the same pixel count and does not load them.
                         const size_t last =
                             std::min(pixel_count, static_cast<size_t>(end) * block);
                         for (size_t i = static_cast<size_t>(begin) * block; i < last; ++i) {
                             const uint16_t* n = from + i * base.channels;
                             const uint16_t* d = detail + i * detail_channels;
                             const uint16_t samples[6] = {n[0], n[1], n[2], d[0], d[1], d[2]};
                             // The same place decoded_at finds. Pixel 13 is place 5 of block 1, so
                             // its base x is at 48 + 5 = 53 and its base z, two components on, at
                             // 53 + 16 = 69.
                             const size_t at = (i / block) * block * 6 + i % block;
                             for (size_t c = 0; c < 6; ++c)
                                 decoded[at + c * block] = static_cast<float>(
                                     normal_blend_kernels::decoded16<scalar_lanes>(samples[c]));
                         }
                     });
        return;
    }
    // Any depth besides 8 and 16 leaves `decoded` untouched.
    if (base.depth != 8) return;
    float table[256];
    // Every possible byte is decoded beforehand, so a sample costs one look-up, and the bands only
    // read the table.
    for (int b = 0; b < 256; ++b) table[b] = decode_normal_component(static_cast<uint8_t>(b));
    run_in_bands(workers, static_cast<int64_t>(blocks), smallest_band / block,
                 [&](int64_t begin, int64_t end) {
                     const size_t last = std::min(pixel_count, static_cast<size_t>(end) * block);
                     for (size_t i = static_cast<size_t>(begin) * block; i < last; ++i) {
                         const uint8_t* n = base.pixels + i * base.channels;
                         const uint8_t* d = detail_pixels + i * detail_channels;
                         const uint8_t samples[6] = {n[0], n[1], n[2], d[0], d[1], d[2]};
                         const size_t at = (i / block) * block * 6 + i % block;
                         for (size_t c = 0; c < 6; ++c) decoded[at + c * block] = table[samples[c]];
                     }
                 });
}

void blend_decoded(image_view base, const float* decoded, mask_pixels mask, blend_method method,
                   float level, image_data& composite, int workers,
                   const composite_follower& follower) {
    if (base.pixels == nullptr || decoded == nullptr || !fits_base(base, composite)) return;
    if (!has_normal_channels(base.channels)) return;
    if (mask.pixels != nullptr && !has_mask_channels(mask.channels)) return;
    if (!has_mask_depth(mask)) return;
    constexpr size_t block = blend_method_kernels::decoded_block_pixels;
    const size_t pixel_count = image_byte_count(base.width, base.height, 1);
    const size_t blocks = (pixel_count + block - 1) / block;
    const auto strength = blend_method_kernels::strength_at_level(level);
    with_sample_types(
        base.depth, composite.depth, mask_depth_of(mask), [&](auto in, auto out, auto mask_sample) {
            // A detail step of 0 makes advanced leave the detail pointer where it is; base.pixels
            // only gives it a valid address.
            const auto all = layout_of<decltype(in), decltype(out), decltype(mask_sample)>(
                base, base.pixels, 0, mask, composite);
            // Bands of whole blocks: every span starts at a block's first pixel, and
            // each narrower one where the wider ones stopped, a multiple of its width.
            run_in_bands(
                workers, static_cast<int64_t>(blocks), smallest_band / block,
                [&](int64_t begin, int64_t end) {
                    const size_t at = static_cast<size_t>(begin) * block;
                    // The last block may be partly filled: for 20 pixels, a band of all 3 blocks
                    // has min(20, 24) - 0 = 20.
                    const size_t count =
                        std::min(pixel_count, static_cast<size_t>(end) * block) - at;
                    const auto band = blend_method_kernels::advanced(all, at);
                    // Since `at` begins a block, places counted from here match those counted from
                    // the image's start. For at = 16 this is 96 floats in.
                    const float* band_decoded = blend_method_kernels::decoded_at(decoded, at, 0);
                    widest_first(
                        count,
                        [&](size_t first, size_t n) {
                            return decoded_method_span_avx2(
                                method, blend_method_kernels::advanced(band, first),
                                blend_method_kernels::decoded_at(band_decoded, first, 0), n,
                                strength);
                        },
                        [&](auto lanes, size_t first, size_t n) {
                            using L = decltype(lanes);
                            const auto p = blend_method_kernels::advanced(band, first);
                            // `first` may fall inside a block. If the AVX2 loop stops at 12 of 15
                            // pixels, this points at place 4 of block 1. The three pixels left
                            // stay in that block, so stepping 8 floats per component still finds
                            // their values.
                            const float* from =
                                blend_method_kernels::decoded_at(band_decoded, first, 0);
                            return blend_method_kernels::with_method(method, [&]<blend_method m>() {
                                return blend_method_kernels::decoded_method_span<L, m>(p, from, n,
                                                                                       strength);
                            });
                        });
                    // Bands are counted in blocks here, but the follower takes pixels, so it gets
                    // the converted range and not `begin` and `end`.
                    if (follower)
                        follower(composite, static_cast<int64_t>(at),
                                 static_cast<int64_t>(at + count));
                });
        });
}

}  // namespace quillfen
