#include "core/blend_methods.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

// The AVX2 loops are declared always and called only where the build compiles
// them in (QUILLFEN_AVX2_KERNELS, core/simd_detection.h).
#include "core/blend_methods_avx2.h"
#include "core/blend_methods_kernels.h"
#include "core/normal_blend.h"
#include "core/parallel_bands.h"
#include "core/simd_detection.h"
#include "core/vector_extensions.h"

namespace quillfen {

namespace {

using blend_method_kernels::method_pixels;

bool has_normal_channels(int32_t channels) { return channels == 3 || channels == 4; }
bool has_mask_channels(int32_t channels) { return channels >= 1 && channels <= 4; }

// One pixel per "vector": the tails of the wider loops.
struct scalar_lanes {
    using vec = double;
    static constexpr size_t width = 1;

    static vec set1(double value) { return value; }
    static vec add(vec a, vec b) { return a + b; }
    static vec sub(vec a, vec b) { return a - b; }
    static vec mul(vec a, vec b) { return a * b; }
    static vec div(vec a, vec b) { return a / b; }
    static vec sqrt(vec a) { return std::sqrt(a); }
    static vec max(vec a, vec b) { return a > b ? a : b; }
    static vec through_single(vec a) {
#if QUILLFEN_HAVE_SSE2
        // As in core/normal_blend.cpp: the conversion instructions keep the
        // round trip through float that paired scalar code can lose.
        const __m128 single = _mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(a));
        return _mm_cvtsd_f64(_mm_cvtss_sd(_mm_setzero_pd(), single));
#else
        return static_cast<float>(a);
#endif
    }
    static vec load_mask(const uint8_t* p, size_t) {
        return blend_method_kernels::mask_scale_of<scalar_lanes>(p[0]);
    }
    static vec load_mask(const uint16_t* p, size_t) {
        return blend_method_kernels::mask16_scale_of<scalar_lanes>(p[0]);
    }
    static vec load_floats(const float* f) { return f[0]; }
    static void load_normals(const double* decoded, const uint8_t* p, size_t, vec& x, vec& y,
                             vec& z) {
        x = decoded[p[0]];
        y = decoded[p[1]];
        z = decoded[p[2]];
    }
    static void load_normals(const double*, const uint16_t* p, size_t, vec& x, vec& y, vec& z) {
        x = normal_blend_kernels::decoded16<scalar_lanes>(p[0]);
        y = normal_blend_kernels::decoded16<scalar_lanes>(p[1]);
        z = normal_blend_kernels::decoded16<scalar_lanes>(p[2]);
    }
    template <class Out, class In>
    static void store_normals(Out* out, const In* alpha_from, size_t step, vec x, vec y, vec z) {
        const int32_t wx[1] = {static_cast<int32_t>(x)};
        const int32_t wy[1] = {static_cast<int32_t>(y)};
        const int32_t wz[1] = {static_cast<int32_t>(z)};
        normal_blend_kernels::store_normals_by_lane<scalar_lanes>(out, alpha_from, step, wx, wy,
                                                                  wz);
    }
    static void load_rotated(const double* r, vec& x, vec& y, vec& z) {
        x = r[0];
        y = r[1];
        z = r[2];
    }
};

#if QUILLFEN_HAVE_SSE2
// Two pixels at once, one in each lane of SSE2 doubles.
struct sse2_lanes {
    using vec = __m128d;
    static constexpr size_t width = 2;

    static vec set1(double value) { return _mm_set1_pd(value); }
    static vec add(vec a, vec b) { return _mm_add_pd(a, b); }
    static vec sub(vec a, vec b) { return _mm_sub_pd(a, b); }
    static vec mul(vec a, vec b) { return _mm_mul_pd(a, b); }
    static vec div(vec a, vec b) { return _mm_div_pd(a, b); }
    static vec sqrt(vec a) { return _mm_sqrt_pd(a); }
    static vec max(vec a, vec b) { return _mm_max_pd(a, b); }
    static vec through_single(vec a) { return _mm_cvtps_pd(_mm_cvtpd_ps(a)); }
    static vec load_mask(const uint8_t* p, size_t step) {
        __m128d m;
        if (step == 1) {
            const __m128i zero = _mm_setzero_si128();
            const __m128i bytes = _mm_cvtsi32_si128(p[0] | (p[1] << 8));
            m = _mm_cvtepi32_pd(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
        } else {
            m = _mm_set_pd(p[step], p[0]);
        }
        return blend_method_kernels::mask_scale_of<sse2_lanes>(m);
    }
    static vec load_mask(const uint16_t* p, size_t step) {
        return blend_method_kernels::mask16_scale_of<sse2_lanes>(_mm_set_pd(p[step], p[0]));
    }
    static vec load_floats(const float* f) {
        return _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(f))));
    }
    static void load_normals(const double* decoded, const uint8_t* p, size_t step, vec& x, vec& y,
                             vec& z) {
        x = _mm_set_pd(decoded[p[step]], decoded[p[0]]);
        y = _mm_set_pd(decoded[p[step + 1]], decoded[p[1]]);
        z = _mm_set_pd(decoded[p[step + 2]], decoded[p[2]]);
    }
    static void load_normals(const double*, const uint16_t* p, size_t step, vec& x, vec& y,
                             vec& z) {
        using normal_blend_kernels::decoded16;
        x = decoded16<sse2_lanes>(_mm_cvtepi32_pd(_mm_setr_epi32(p[0], p[step], 0, 0)));
        y = decoded16<sse2_lanes>(_mm_cvtepi32_pd(_mm_setr_epi32(p[1], p[step + 1], 0, 0)));
        z = decoded16<sse2_lanes>(_mm_cvtepi32_pd(_mm_setr_epi32(p[2], p[step + 2], 0, 0)));
    }
    template <class Out, class In>
    static void store_normals(Out* out, const In* alpha_from, size_t step, vec x, vec y, vec z) {
        int32_t wx[2];
        int32_t wy[2];
        int32_t wz[2];
        _mm_storel_epi64(reinterpret_cast<__m128i*>(wx), _mm_cvttpd_epi32(x));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(wy), _mm_cvttpd_epi32(y));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(wz), _mm_cvttpd_epi32(z));
        normal_blend_kernels::store_normals_by_lane<sse2_lanes>(out, alpha_from, step, wx, wy, wz);
    }
    // Two pixels are x0 y0 | z0 x1 | y1 z1.
    static void load_rotated(const double* r, vec& x, vec& y, vec& z) {
        const vec a = _mm_loadu_pd(r);
        const vec b = _mm_loadu_pd(r + 2);
        const vec c = _mm_loadu_pd(r + 4);
        x = _mm_shuffle_pd(a, b, 0b10);
        y = _mm_shuffle_pd(a, c, 0b01);
        z = _mm_shuffle_pd(b, c, 0b10);
    }
};

using sse2_pair = blend_method_kernels::paired_method_lanes<sse2_lanes>;
#endif

struct byte_tables {
    double decoded[256];  // the decoded normal component of each byte
};

byte_tables make_tables() {
    byte_tables tables;
    for (int b = 0; b < 256; ++b) {
        tables.decoded[b] = decode_normal_component(static_cast<uint8_t>(b));
    }
    return tables;
}

// Fewer pixels than this are not worth a thread.
constexpr int64_t smallest_band = 16384;

// Runs `count` pixels through the widest loop the processor runs, then the
// narrower ones, as core/normal_blend.cpp does.
template <typename Avx2, typename Span>
void widest_first(size_t count, [[maybe_unused]] const Avx2& avx2, const Span& span) {
    size_t done = 0;
#if defined(QUILLFEN_AVX2_KERNELS)
    if (avx2_in_use()) done += avx2(done, count);
#endif
#if QUILLFEN_HAVE_SSE2
    done += span(sse2_pair{}, done, count - done);
    done += span(sse2_lanes{}, done, count - done);
#endif
    span(scalar_lanes{}, done, count - done);
}

bool is_depth(int32_t depth) { return depth == 8 || depth == 16; }

// The composite has the base's layout at its own depth, and is the base
// itself only at the base's depth.
bool fits_base(image_view base, const image_data& composite) {
    return composite.pixels != nullptr && composite.width == base.width &&
           composite.height == base.height && composite.channels == base.channels &&
           is_depth(composite.depth) && is_depth(base.depth) &&
           (composite.pixels != base.pixels || composite.depth == base.depth);
}

template <class Sample>
const Sample* samples_of(const uint8_t* pixels) {
    return reinterpret_cast<const Sample*>(pixels);
}

// Calls `run(In{}, Out{}, Mask{})` with the sample types of the maps, the
// composite and the mask (8 or 16 bits, checked by the caller; a missing
// mask counts as 8).
template <class Run>
void with_sample_types(int32_t in_depth, int32_t out_depth, int32_t mask_depth, const Run& run) {
    auto with_mask = [&](auto in, auto out) {
        if (mask_depth == 16)
            run(in, out, uint16_t{});
        else
            run(in, out, uint8_t{});
    };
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
    return {samples_of<In>(base.pixels),
            static_cast<size_t>(base.channels),
            samples_of<In>(detail_pixels),
            static_cast<size_t>(detail_channels),
            samples_of<Mask>(mask.pixels),
            static_cast<size_t>(mask.channels),
            reinterpret_cast<Out*>(composite.pixels)};
}

bool has_mask_depth(mask_pixels mask) {
    return mask.pixels == nullptr || mask.depth == 8 || mask.depth == 16;
}

int32_t mask_depth_of(mask_pixels mask) { return mask.pixels == nullptr ? 8 : mask.depth; }

}  // namespace

void blend_by_method(image_view base, const uint8_t* detail_pixels, int32_t detail_channels,
                     mask_pixels mask, blend_method method, float level, image_data& composite,
                     int workers) {
    if (base.pixels == nullptr || detail_pixels == nullptr || !fits_base(base, composite)) return;
    if (!has_normal_channels(base.channels) || !has_normal_channels(detail_channels)) return;
    if (mask.pixels != nullptr && !has_mask_channels(mask.channels)) return;
    if (!has_mask_depth(mask)) return;

    const size_t pixel_count = image_byte_count(base.width, base.height, 1);
    const byte_tables tables = make_tables();
    const double l = level;
    with_sample_types(
        base.depth, composite.depth, mask_depth_of(mask), [&](auto in, auto out, auto mask_sample) {
            const auto all = layout_of<decltype(in), decltype(out), decltype(mask_sample)>(
                base, detail_pixels, detail_channels, mask, composite);
            run_in_bands(
                workers, static_cast<int64_t>(pixel_count), smallest_band,
                [&](int64_t begin, int64_t end) {
                    const auto band =
                        blend_method_kernels::advanced(all, static_cast<size_t>(begin));
                    widest_first(
                        static_cast<size_t>(end - begin),
                        [&](size_t first, size_t n) {
                            return method_span_avx2(method,
                                                    blend_method_kernels::advanced(band, first), n,
                                                    l, tables.decoded);
                        },
                        [&](auto lanes, size_t first, size_t n) {
                            using L = decltype(lanes);
                            const auto p = blend_method_kernels::advanced(band, first);
                            return blend_method_kernels::with_method(method, [&]<blend_method m>() {
                                return blend_method_kernels::method_span<L, m>(p, n, l,
                                                                               tables.decoded);
                            });
                        });
                });
        });
}

void blend_rotated_by_mask(image_view base, const double* rotated, mask_pixels mask, float level,
                           image_data& composite, int workers) {
    if (mask.pixels == nullptr) {
        blend_rotated(base, rotated, level, composite, workers);
        return;
    }
    if (base.pixels == nullptr || rotated == nullptr || !fits_base(base, composite)) return;
    if (!has_normal_channels(base.channels) || !has_mask_channels(mask.channels)) return;
    if (!has_mask_depth(mask)) return;

    const size_t pixel_count = image_byte_count(base.width, base.height, 1);
    const byte_tables tables = make_tables();
    const double l = level;
    with_sample_types(
        base.depth, composite.depth, mask.depth, [&](auto in, auto out, auto mask_sample) {
            // The detail is not read: the rotation stands for it.
            const auto all = layout_of<decltype(in), decltype(out), decltype(mask_sample)>(
                base, base.pixels, 0, mask, composite);
            run_in_bands(
                workers, static_cast<int64_t>(pixel_count), smallest_band,
                [&](int64_t begin, int64_t end) {
                    const size_t at = static_cast<size_t>(begin);
                    const auto band = blend_method_kernels::advanced(all, at);
                    widest_first(
                        static_cast<size_t>(end - begin),
                        [&](size_t first, size_t n) {
                            return masked_rotated_span_avx2(
                                blend_method_kernels::advanced(band, first),
                                rotated + (at + first) * 3, n, l, tables.decoded);
                        },
                        [&](auto lanes, size_t first, size_t n) {
                            return blend_method_kernels::masked_rotated_span<decltype(lanes)>(
                                blend_method_kernels::advanced(band, first),
                                rotated + (at + first) * 3, n, l, tables.decoded);
                        });
                });
        });
}

size_t decoded_maps_floats(image_view base) {
    constexpr size_t block = blend_method_kernels::decoded_block_pixels;
    const size_t pixels = image_byte_count(base.width, base.height, 1);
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
        run_in_bands(workers, static_cast<int64_t>(blocks), smallest_band / block,
                     [&](int64_t begin, int64_t end) {
                         const size_t last =
                             std::min(pixel_count, static_cast<size_t>(end) * block);
                         for (size_t i = static_cast<size_t>(begin) * block; i < last; ++i) {
                             const uint16_t* n = from + i * base.channels;
                             const uint16_t* d = detail + i * detail_channels;
                             const uint16_t samples[6] = {n[0], n[1], n[2], d[0], d[1], d[2]};
                             const size_t at = (i / block) * block * 6 + i % block;
                             for (size_t c = 0; c < 6; ++c)
                                 decoded[at + c * block] = static_cast<float>(
                                     normal_blend_kernels::decoded16<scalar_lanes>(samples[c]));
                         }
                     });
        return;
    }
    if (base.depth != 8) return;
    float table[256];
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
                   float level, image_data& composite, int workers) {
    if (base.pixels == nullptr || decoded == nullptr || !fits_base(base, composite)) return;
    if (!has_normal_channels(base.channels)) return;
    if (mask.pixels != nullptr && !has_mask_channels(mask.channels)) return;
    if (!has_mask_depth(mask)) return;
    constexpr size_t block = blend_method_kernels::decoded_block_pixels;
    const size_t pixel_count = image_byte_count(base.width, base.height, 1);
    const size_t blocks = (pixel_count + block - 1) / block;
    const double l = level;
    with_sample_types(
        base.depth, composite.depth, mask_depth_of(mask), [&](auto in, auto out, auto mask_sample) {
            const auto all = layout_of<decltype(in), decltype(out), decltype(mask_sample)>(
                base, base.pixels, 0, mask, composite);
            // Bands of whole blocks: every span starts at a block's first pixel, and
            // each narrower one where the wider ones stopped, a multiple of its width.
            run_in_bands(
                workers, static_cast<int64_t>(blocks), smallest_band / block,
                [&](int64_t begin, int64_t end) {
                    const size_t at = static_cast<size_t>(begin) * block;
                    const size_t count =
                        std::min(pixel_count, static_cast<size_t>(end) * block) - at;
                    const auto band = blend_method_kernels::advanced(all, at);
                    const float* band_decoded = blend_method_kernels::decoded_at(decoded, at, 0);
                    widest_first(
                        count,
                        [&](size_t first, size_t n) {
                            return decoded_method_span_avx2(
                                method, blend_method_kernels::advanced(band, first),
                                blend_method_kernels::decoded_at(band_decoded, first, 0), n, l);
                        },
                        [&](auto lanes, size_t first, size_t n) {
                            using L = decltype(lanes);
                            const auto p = blend_method_kernels::advanced(band, first);
                            const float* from =
                                blend_method_kernels::decoded_at(band_decoded, first, 0);
                            return blend_method_kernels::with_method(method, [&]<blend_method m>() {
                                return blend_method_kernels::decoded_method_span<L, m>(p, from, n,
                                                                                       l);
                            });
                        });
                });
        });
}

}  // namespace quillfen
