/*
 * Applies a detail normal map to a base map, pixel by pixel. The public functions check pointers,
 * channels and depths, choose the sample types, split the pixels into bands and pass each band to
 * a loop that offers an AVX2 kernel and a lane-generic one to the dispatcher. The work can be
 * split: the rotated detail normals, three doubles a pixel, do not depend on the level, so
 * blend_rotated can apply another level to them without the detail map. Input that fails the
 * checks returns silently with nothing written.
 */
#include "core/normal_blend.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

// The AVX2 loops are declared always and called only where the build compiles
// them in (QUILLFEN_AVX2_KERNELS, core/simd_detection.h).
#include "core/blend_dispatch.h"
#include "core/blend_lanes.h"
#include "core/normal_blend_avx2.h"
#include "core/normal_blend_kernels.h"
#include "core/parallel_bands.h"
#include "core/simd_detection.h"
#include "core/vector_extensions.h"

namespace quillfen {

namespace {

// 1/255 rounded to single precision (bit pattern 0x3B808081), as the decoder's
// scale; slightly above 1/255, so byte 255 decodes just above 1.
const double byte_scale = static_cast<double>(std::bit_cast<float>(uint32_t{0x3B808081}));

// Single-precision machine epsilon, added under every square root so that no
// length is ever zero and no unit component reaches 1.
const double length_epsilon = normal_blend_kernels::length_epsilon;

// Working vector in double precision; the tangent and bitangent are rounded to single only when
// they are stored in the frame.
struct vector3 {
    double x;
    double y;
    double z;
};

// Kept inside the per-pixel loop rather than called: the frame stays in registers.
inline tangent_frame build_frame(normal_vector n) {
    const double x = n.x;
    const double y = n.y;
    const double z = n.z;

    // up x n with up = (0, 1, 0), written out in full so that signed zeros and
    // rounding match the product term by term.
    const vector3 t{1.0 * z - 0.0 * y, 0.0 * x - 0.0 * z, 0.0 * y - 1.0 * x};
    // The tangent is (z, 0, -x), so it vanishes for a normal along y. The epsilon keeps g finite
    // there, and the first two rows come out as zeros instead of NaN.
    const double g = 1.0 / std::sqrt((t.z * t.z + t.y * t.y) + t.x * t.x + length_epsilon);
    const vector3 tangent{t.x * g, t.y * g, t.z * g};

    // n x T, from the unrounded tangent.
    const vector3 b{tangent.z * y - tangent.y * z, tangent.x * z - x * tangent.z,
                    x * tangent.y - tangent.x * y};
    // The terms are added y, z, x here and z, y, x for the tangent. Floating-point sums depend on
    // their order, so reordering either can change the last bit.
    const double h = 1.0 / std::sqrt((b.y * b.y + b.z * b.z) + b.x * b.x + length_epsilon);

    // Rows are tangent, bitangent, normal. The normal (0, 0, 1) gives t = (1, 0, 0) and b = (0, 1,
    // 0), very nearly the identity, which leaves a detail normal as it was. The normal is stored
    // as given, without being scaled to unit length.
    tangent_frame frame;
    frame.rows[0][0] = static_cast<float>(tangent.x);
    frame.rows[0][1] = static_cast<float>(tangent.y);
    frame.rows[0][2] = static_cast<float>(tangent.z);
    frame.rows[1][0] = static_cast<float>(b.x * h);
    frame.rows[1][1] = static_cast<float>(b.y * h);
    frame.rows[1][2] = static_cast<float>(b.z * h);
    frame.rows[2][0] = n.x;
    frame.rows[2][1] = n.y;
    frame.rows[2][2] = n.z;
    return frame;
}

}  // namespace

float decode_normal_component(uint8_t byte) {
    // Worked out in double and rounded to single once, at the end. Byte 0 gives -1, 127 about
    // -0.0039 and 128 about 0.0039, so no byte decodes to exactly 0.
    return static_cast<float>((static_cast<double>(byte) * byte_scale - 0.5) * 2.0);
}

// The entries are read as double by the loops but carry single precision, since
// decode_normal_component has already rounded them.
decoded_bytes decoded_byte_table() {
    decoded_bytes table;
    for (int b = 0; b < 256; ++b)
        table.values[b] = decode_normal_component(static_cast<uint8_t>(b));
    return table;
}

// Offers build_frame as an ordinary call with the same arithmetic, so results match those of the
// inlined form.
tangent_frame frame_from_normal(normal_vector n) { return build_frame(n); }

namespace {

// The channel count also serves as the step from pixel to pixel, so base and detail may differ, 3
// in one and 4 in the other.
bool has_normal_channels(int32_t channels) { return channels == 3 || channels == 4; }

using blend_lanes::scalar_lanes;
#if QUILLFEN_HAVE_SSE2
using blend_lanes::sse2_lanes;
#endif

// The lanes the loops run, widest first.
struct blend_loop_lanes {
    using scalar = scalar_lanes;
#if QUILLFEN_HAVE_SSE2
    using sse2 = sse2_lanes;
    // Four pixels as two independent pairs, for the longest part of each band.
    using sse2_pair = normal_blend_kernels::paired_lanes<sse2_lanes>;
#endif
};

// Fewer pixels than this are not worth a thread.
constexpr int64_t smallest_band = 16384;

// The four loops below reach the dispatcher through here. Both callables take a first pixel and a
// number of pixels, and return what their kernel returns; `span` also takes a lanes object whose
// type selects the kernel's instantiation.
template <typename Avx2, typename Span>
void widest_first(size_t count, const Avx2& avx2, const Span& span) {
    blend_dispatch::widest_first<blend_loop_lanes>(count, avx2, span);
}

// `first` counts pixels, and each pointer turns it into samples by its own step: at pixel 8 a
// 4-channel base is at sample 32 and a 3-channel detail at 24. The output moves by the base's step
// because the composite has the base's channels.
template <class In, class Out>
void blend_pixels(const In* base, size_t base_step, const In* detail, size_t detail_step,
                  size_t count, double level, const double* decoded, Out* out) {
    widest_first(
        count,
        [&](size_t first, size_t n) {
            return blend_span_avx2(base + first * base_step, base_step,
                                   detail + first * detail_step, detail_step, n, level, decoded,
                                   out + first * base_step);
        },
        [&](auto lanes, size_t first, size_t n) {
            // The lanes object is a tag: its type is used and its value is not.
            return normal_blend_kernels::blend_span<decltype(lanes)>(
                base + first * base_step, base_step, detail + first * detail_step, detail_step, n,
                level, decoded, out + first * base_step);
        });
}

// The first half of the split blend. It takes no level, which is what lets its result serve
// several levels. The output has three doubles a pixel whatever the channel counts, so pixel 8
// starts at element 24 even for 4-channel maps.
template <class In>
void rotate_pixels(const In* base, size_t base_step, const In* detail, size_t detail_step,
                   size_t count, const double* decoded, double* rotated) {
    widest_first(
        count,
        [&](size_t first, size_t n) {
            return rotate_span_avx2(base + first * base_step, base_step,
                                    detail + first * detail_step, detail_step, n, decoded,
                                    rotated + first * 3);
        },
        [&](auto lanes, size_t first, size_t n) {
            return normal_blend_kernels::rotate_span<decltype(lanes)>(
                base + first * base_step, base_step, detail + first * detail_step, detail_step, n,
                decoded, rotated + first * 3);
        });
}

// The second half of the split blend: the rotated normals take the place of the detail map, while
// the base is still read. Base and composite share one step.
template <class In, class Out>
void blend_rotated_pixels(const In* base, size_t step, const double* rotated, size_t count,
                          double level, const double* decoded, Out* composite) {
    widest_first(
        count,
        [&](size_t first, size_t n) {
            return blend_rotated_span_avx2(base + first * step, step, rotated + first * 3, n, level,
                                           decoded, composite + first * step);
        },
        [&](auto lanes, size_t first, size_t n) {
            return normal_blend_kernels::blend_rotated_span<decltype(lanes)>(
                base + first * step, step, rotated + first * 3, n, level, decoded,
                composite + first * step);
        });
}

// Both halves in one pass, writing the rotated normals beside the composite so that a later change
// of level can start from them.
template <class In, class Out>
void rotate_and_blend_pixels(const In* base, size_t base_step, const In* detail, size_t detail_step,
                             size_t count, double level, const double* decoded, double* rotated,
                             Out* composite) {
    widest_first(
        count,
        [&](size_t first, size_t n) {
            return rotate_and_blend_span_avx2(
                base + first * base_step, base_step, detail + first * detail_step, detail_step, n,
                level, decoded, rotated + first * 3, composite + first * base_step);
        },
        [&](auto lanes, size_t first, size_t n) {
            return normal_blend_kernels::rotate_and_blend_span<decltype(lanes)>(
                base + first * base_step, base_step, detail + first * detail_step, detail_step, n,
                level, decoded, rotated + first * 3, composite + first * base_step);
        });
}

bool is_depth(int32_t depth) { return depth == 8 || depth == 16; }

// The samples of an image of `depth` bits as their type.
template <class Sample>
Sample* samples_of(uint8_t* pixels) {
    // From here on pointer offsets count samples, not bytes, so the same index arithmetic serves
    // both depths.
    return reinterpret_cast<Sample*>(pixels);
}
template <class Sample>
const Sample* samples_of(const uint8_t* pixels) {
    return reinterpret_cast<const Sample*>(pixels);
}

// Calls `run(In{}, Out{})` with the sample types of `in_depth` and
// `out_depth` bits (8 or 16, checked by the caller).
template <class Run>
void with_sample_types(int32_t in_depth, int32_t out_depth, const Run& run) {
    // Turns two run-time depths into compile-time types. The zeros passed to `run` carry nothing
    // but their type, which the callers recover with decltype. Whatever is not 8 is taken for 16,
    // hence the need for is_depth beforehand.
    if (in_depth == 8 && out_depth == 8)
        run(uint8_t{}, uint8_t{});
    else if (in_depth == 8)
        run(uint8_t{}, uint16_t{});
    else if (out_depth == 8)
        run(uint16_t{}, uint8_t{});
    else
        run(uint16_t{}, uint16_t{});
}

// The channels must agree because the composite is stepped by the base's channel count. The depths
// may differ, so an 8-bit base can give a 16-bit composite.
bool same_layout(image_view base, const image_data& composite) {
    return composite.width == base.width && composite.height == base.height &&
           composite.channels == base.channels && is_depth(composite.depth);
}

}  // namespace

void blend_normals(image_data& base, const uint8_t* detail_pixels, float level,
                   int32_t detail_channels, int workers) {
    // The base is both source and destination: the view made from it points at the same block, and
    // the depth is the same, so each pixel is written back to its own place.
    blend_normals_into(base, detail_pixels, detail_channels, level, base, workers);
}

// The detail comes as a bare pointer, so its size cannot be checked here: it must hold as many
// pixels as the base, in samples of the base's depth.
void blend_normals_into(image_view base, const uint8_t* detail_pixels, int32_t detail_channels,
                        float level, image_data& composite, int workers) {
    if (base.pixels == nullptr || detail_pixels == nullptr || composite.pixels == nullptr) return;
    if (!has_normal_channels(base.channels) || !has_normal_channels(detail_channels)) return;
    if (!is_depth(base.depth) || !same_layout(base, composite)) return;
    // In place only at one depth: a composite of another depth is its own block.
    if (composite.pixels == base.pixels && composite.depth != base.depth) return;

    // One channel at the default depth of 8 makes the byte count a pixel count. Sizes that are not
    // positive give 0.
    const size_t pixel_count = image_byte_count(base.width, base.height, 1);
    const size_t base_step = static_cast<size_t>(base.channels);
    const size_t detail_step = static_cast<size_t>(detail_channels);
    // The table lives in this call's frame and the bands read it through a reference, so it must
    // outlast them.
    const decoded_bytes decoded = decoded_byte_table();
    with_sample_types(base.depth, composite.depth, [&](auto in, auto out) {
        using In = decltype(in);
        using Out = decltype(out);
        const In* from = samples_of<In>(base.pixels);
        // Read with the base's sample type; the composite's depth has no bearing on the detail.
        const In* detail = samples_of<In>(detail_pixels);
        Out* to = samples_of<Out>(composite.pixels);
        run_in_bands(workers, static_cast<int64_t>(pixel_count), smallest_band,
                     [&](int64_t begin, int64_t end) {
                         // The band is the half-open pixel range [begin, end). The pointers are
                         // moved to its start, and the loop inside counts from 0 again: a band
                         // from pixel 16384 starts at sample 65536 of a 4-channel base and at
                         // 49152 of a 3-channel detail.
                         const size_t first = static_cast<size_t>(begin);
                         blend_pixels(from + first * base_step, base_step,
                                      detail + first * detail_step, detail_step,
                                      static_cast<size_t>(end - begin), level, decoded.values,
                                      to + first * base_step);
                     });
    });
}

// `rotated` must have room for three doubles for each base pixel, whatever the channels: a 1024 x
// 1024 map needs 3145728 of them, 24 MiB.
void rotate_detail(image_view base, const uint8_t* detail_pixels, int32_t detail_channels,
                   double* rotated, int workers) {
    if (base.pixels == nullptr || detail_pixels == nullptr || rotated == nullptr) return;
    if (!has_normal_channels(base.channels) || !has_normal_channels(detail_channels)) return;
    if (!is_depth(base.depth)) return;

    const size_t pixel_count = image_byte_count(base.width, base.height, 1);
    const size_t base_step = static_cast<size_t>(base.channels);
    const size_t detail_step = static_cast<size_t>(detail_channels);
    const decoded_bytes decoded = decoded_byte_table();
    // No samples are written, so the base's depth fills both places and the output type is left
    // unnamed.
    with_sample_types(base.depth, base.depth, [&](auto in, auto) {
        using In = decltype(in);
        const In* from = samples_of<In>(base.pixels);
        const In* detail = samples_of<In>(detail_pixels);
        run_in_bands(workers, static_cast<int64_t>(pixel_count), smallest_band,
                     [&](int64_t begin, int64_t end) {
                         const size_t first = static_cast<size_t>(begin);
                         // Bands write separate parts of `rotated`, three elements for each of
                         // their own pixels, and so need no locking.
                         rotate_pixels(from + first * base_step, base_step,
                                       detail + first * detail_step, detail_step,
                                       static_cast<size_t>(end - begin), decoded.values,
                                       rotated + first * 3);
                     });
    });
}

// `rotated` must already hold the normals made for this base by rotate_detail or rotate_and_blend,
// since they depend on the base as well as on the detail. Only the pointer is checked here.
void blend_rotated(image_view base, const double* rotated, float level, image_data& composite,
                   int workers, const composite_follower& follower) {
    if (base.pixels == nullptr || rotated == nullptr || composite.pixels == nullptr) return;
    if (!has_normal_channels(base.channels)) return;
    if (!is_depth(base.depth) || !same_layout(base, composite)) return;
    // Within one block a 16-bit result would overrun 8-bit input: pixel 0 of a 3-channel map would
    // fill bytes 0 to 5, over the samples of pixel 1 before they are read.
    if (composite.pixels == base.pixels && composite.depth != base.depth) return;

    const size_t pixel_count = image_byte_count(base.width, base.height, 1);
    const size_t step = static_cast<size_t>(base.channels);
    const decoded_bytes decoded = decoded_byte_table();
    with_sample_types(base.depth, composite.depth, [&](auto in, auto out) {
        using In = decltype(in);
        using Out = decltype(out);
        const In* from = samples_of<In>(base.pixels);
        Out* to = samples_of<Out>(composite.pixels);
        run_in_bands(workers, static_cast<int64_t>(pixel_count), smallest_band,
                     [&](int64_t begin, int64_t end) {
                         const size_t first = static_cast<size_t>(begin);
                         blend_rotated_pixels(from + first * step, step, rotated + first * 3,
                                              static_cast<size_t>(end - begin), level,
                                              decoded.values, to + first * step);
                         // Called by the band itself as soon as its pixels are written. Other
                         // bands may still be at work, so a follower should read only pixels
                         // [begin, end) of the composite and be ready for calls from several
                         // threads at once. The range counts pixels, not rows. An empty follower
                         // is skipped.
                         if (follower) follower(composite, begin, end);
                     });
    });
}

// Fills `rotated` and the composite in a single pass over the maps, which leaves `rotated` ready
// for blend_rotated at other levels.
void rotate_and_blend(image_view base, const uint8_t* detail_pixels, int32_t detail_channels,
                      float level, double* rotated, image_data& composite, int workers) {
    if (base.pixels == nullptr || detail_pixels == nullptr || rotated == nullptr ||
        composite.pixels == nullptr)
        return;
    if (!has_normal_channels(base.channels) || !has_normal_channels(detail_channels)) return;
    if (!is_depth(base.depth) || !same_layout(base, composite)) return;
    // In place at the same depth is allowed, but the base's samples are then overwritten, and a
    // later blend_rotated on that block would start from the blended map.
    if (composite.pixels == base.pixels && composite.depth != base.depth) return;

    const size_t pixel_count = image_byte_count(base.width, base.height, 1);
    const size_t base_step = static_cast<size_t>(base.channels);
    const size_t detail_step = static_cast<size_t>(detail_channels);
    const decoded_bytes decoded = decoded_byte_table();
    with_sample_types(base.depth, composite.depth, [&](auto in, auto out) {
        using In = decltype(in);
        using Out = decltype(out);
        const In* from = samples_of<In>(base.pixels);
        const In* detail = samples_of<In>(detail_pixels);
        Out* to = samples_of<Out>(composite.pixels);
        run_in_bands(workers, static_cast<int64_t>(pixel_count), smallest_band,
                     [&](int64_t begin, int64_t end) {
                         const size_t first = static_cast<size_t>(begin);
                         // Three strides meet here. At pixel 100, with a 4-channel base and a
                         // 3-channel detail, the base and the composite are at sample 400, the
                         // detail at 300 and `rotated` at element 300.
                         rotate_and_blend_pixels(
                             from + first * base_step, base_step, detail + first * detail_step,
                             detail_step, static_cast<size_t>(end - begin), level, decoded.values,
                             rotated + first * 3, to + first * base_step);
                     });
    });
}

}  // namespace quillfen
