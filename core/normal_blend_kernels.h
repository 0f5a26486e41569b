#pragma once

// The blend's arithmetic written once over a vector of doubles, for every
// instruction set that runs it; internal to core/ (and its tests). Each lane performs exactly the
// operations of the one-pixel blend, in the same order and with the same roundings to single
// precision, so every lane's bytes are the one-pixel bytes whatever the width.
//
// Included only by the sources that run it, each with its own `Lanes` type:
//   using vec = ...;                            a vector of `width` doubles
//   static constexpr size_t width;
//   vec set1(double);  vec add(vec, vec);  vec sub(vec, vec);  vec mul(vec, vec);
//   vec div(vec, vec);  vec sqrt(vec);
//   vec through_single(vec);                    each lane rounded to float and back
//   void load_normals(const double* decoded, const Sample* p, size_t step,
//                     vec& x, vec& y, vec& z);  samples 0..2 of `width` pixels, decoded:
//                                               bytes by the table `decoded`, 16-bit
//                                               samples by arithmetic
//   void store_normals(Out* out, const In* alpha_from, size_t step,
//                      vec x, vec y, vec z);    truncated, low 8 or 16 bits to samples
//                                               0..2; with step 4, sample 3 from
//                                               alpha_from, brought to Out's depth
// where Sample, In and Out are uint8_t or uint16_t: the samples of the maps
// (the working depth) and of the composite (the output depth).
//   void load_rotated(const double* r, vec& x, vec& y, vec& z);   x y z per pixel
//   void store_rotated(double* r, vec x, vec y, vec z);
// The lanes of one pixel type are free to read and write as they like, but
// only the bytes of their own pixels. The types are local to each source, so
// nothing compiled for a wider instruction set is shared with code that runs
// everywhere. The helpers at the end serve lanes that move one lane at a time.

#include <cstddef>
#include <cstdint>

// The helpers below pass vectors around by value: unless they are inlined,
// every call spills them to memory.
#if defined(__GNUC__)
#define QUILLFEN_KERNEL_INLINE inline __attribute__((always_inline))
#else
#define QUILLFEN_KERNEL_INLINE inline
#endif

namespace quillfen {

namespace normal_blend_kernels {

// Single-precision machine epsilon, added under every square root.
inline constexpr double length_epsilon = 1.1920928955078125e-7;

// 1/65535 rounded to single precision (bit pattern 0x37800080), the scale of
// the 16-bit decode float((c * k16 - 0.5) * 2); 65535 decodes to exactly 1.
inline constexpr double sample16_scale = 0x1.000100p-16;

// The largest sample of an 8- or 16-bit composite, the encode's scale.
template <class Out>
inline constexpr double largest_sample = sizeof(Out) == 1 ? 255.0 : 65535.0;

template <class Lanes>
struct lanes3 {
    typename Lanes::vec x;
    typename Lanes::vec y;
    typename Lanes::vec z;
};

template <class Lanes>
QUILLFEN_KERNEL_INLINE typename Lanes::vec inverse_length(typename Lanes::vec a,
                                                          typename Lanes::vec b,
                                                          typename Lanes::vec c) {
    // 1 / sqrt((a*a + b*b) + c*c + epsilon)
    const auto sum = Lanes::add(Lanes::add(Lanes::mul(a, a), Lanes::mul(b, b)), Lanes::mul(c, c));
    return Lanes::div(Lanes::set1(1.0), Lanes::sqrt(Lanes::add(sum, Lanes::set1(length_epsilon))));
}

template <class Lanes, class Sample>
QUILLFEN_KERNEL_INLINE lanes3<Lanes> load_normals(const double* decoded, const Sample* pixels,
                                                  size_t step) {
    lanes3<Lanes> n;
    Lanes::load_normals(decoded, pixels, step, n.x, n.y, n.z);
    return n;
}

// The three stages below each end in one square root and one division. Each
// pixel's stages form one long chain of dependent operations, longer than
// what the processor can look ahead over, so the spans run every stage over a
// block of vectors before the next stage: the blocks' square roots and
// divisions then overlap.

// Stage 1: the unrounded tangent, up x n normalised, term by term so that
// signed zeros come out as in the frame.
template <class Lanes>
QUILLFEN_KERNEL_INLINE lanes3<Lanes> tangent_of(const lanes3<Lanes>& n) {
    using L = Lanes;
    const auto one = L::set1(1.0);
    const auto zero = L::set1(0.0);
    const lanes3<L> t{L::sub(L::mul(one, n.z), L::mul(zero, n.y)),
                      L::sub(L::mul(zero, n.x), L::mul(zero, n.z)),
                      L::sub(L::mul(zero, n.y), L::mul(one, n.x))};
    const auto g = inverse_length<L>(t.z, t.y, t.x);
    return {L::mul(t.x, g), L::mul(t.y, g), L::mul(t.z, g)};
}

// Stage 2: the detail normal d turned into the frame of the base normal n,
// r.i = (B.i*d.y + N.i*d.z) + T.i*d.x with T and B as the frame stores them.
template <class Lanes>
QUILLFEN_KERNEL_INLINE lanes3<Lanes> rotate_with_tangent(const lanes3<Lanes>& n,
                                                         const lanes3<Lanes>& tangent,
                                                         const lanes3<Lanes>& d) {
    using L = Lanes;
    // Bitangent: n x T from the unrounded tangent.
    const lanes3<L> b{L::sub(L::mul(tangent.z, n.y), L::mul(tangent.y, n.z)),
                      L::sub(L::mul(tangent.x, n.z), L::mul(n.x, tangent.z)),
                      L::sub(L::mul(n.x, tangent.y), L::mul(tangent.x, n.y))};
    const auto h = inverse_length<L>(b.y, b.z, b.x);

    // The frame as stored: tangent and bitangent rounded to single precision.
    const lanes3<L> ts{L::through_single(tangent.x), L::through_single(tangent.y),
                       L::through_single(tangent.z)};
    const lanes3<L> bs{L::through_single(L::mul(b.x, h)), L::through_single(L::mul(b.y, h)),
                       L::through_single(L::mul(b.z, h))};

    auto row = [&](typename L::vec bi, typename L::vec ni, typename L::vec ti) {
        return L::add(L::add(L::mul(bi, d.y), L::mul(ni, d.z)), L::mul(ti, d.x));
    };
    return {row(bs.x, n.x, ts.x), row(bs.y, n.y, ts.y), row(bs.z, n.z, ts.z)};
}

// Stage 3: v = r*level + n, renormalised and written as samples 0..2 of
// `width` pixels. Truncation, not rounding; the low 8 (or 16) bits are the
// sample.
template <class Lanes>
QUILLFEN_KERNEL_INLINE lanes3<Lanes> levelled(const lanes3<Lanes>& r, const lanes3<Lanes>& n,
                                              typename Lanes::vec level) {
    using L = Lanes;
    return {L::add(L::mul(r.x, level), n.x), L::add(L::mul(r.y, level), n.y),
            L::add(L::mul(r.z, level), n.z)};
}

template <class Lanes>
QUILLFEN_KERNEL_INLINE typename Lanes::vec inverse_length_of(const lanes3<Lanes>& v) {
    return inverse_length<Lanes>(v.z, v.y, v.x);
}

template <class Lanes, class Out, class In>
QUILLFEN_KERNEL_INLINE void store_unit(const lanes3<Lanes>& v, typename Lanes::vec s, Out* out,
                                       const In* alpha_from, size_t step) {
    using L = Lanes;
    auto scaled = [&](typename L::vec unit) {
        return L::mul(L::add(L::mul(unit, L::set1(0.5)), L::set1(0.5)),
                      L::set1(largest_sample<Out>));
    };
    L::store_normals(out, alpha_from, step, scaled(L::mul(v.x, s)), scaled(L::mul(v.y, s)),
                     scaled(L::mul(v.z, s)));
}

// Samples 0..2 of 16-bit pixels already widened to doubles, decoded as the
// rule says: (c * k16 - 0.5) * 2 in double precision, rounded once to single.
template <class Lanes>
QUILLFEN_KERNEL_INLINE typename Lanes::vec decoded16(typename Lanes::vec c) {
    using L = Lanes;
    return L::through_single(
        L::mul(L::sub(L::mul(c, L::set1(sample16_scale)), L::set1(0.5)), L::set1(2.0)));
}

// Vectors per block: enough to keep the square-root unit busy, few enough for
// the block to stay in the first-level cache.
inline constexpr size_t block_vectors = 4;

// Asks for `bytes` bytes from `ahead` on, a cache line at a time: a kept
// stream (24 bytes a pixel) is asked for a few blocks before it is read,
// beyond what the hardware prefetcher runs ahead.
QUILLFEN_KERNEL_INLINE void ask_ahead([[maybe_unused]] const void* ahead,
                                      [[maybe_unused]] size_t bytes) {
#if defined(__GNUC__)
    const char* from = static_cast<const char*>(ahead);
    for (size_t line = 0; line < bytes; line += 64) __builtin_prefetch(from + line);
#endif
}

// How far ahead of the pixels a block reads its kept stream is asked for.
inline constexpr size_t ask_ahead_pixels = 256;

// Calls stage(first_pixel, vectors) over [0, done) in blocks of block_vectors
// vectors, then over the last part of a block.
template <class Lanes, class Stages>
QUILLFEN_KERNEL_INLINE void for_each_block(size_t done, Stages&& stages) {
    const size_t block_pixels = block_vectors * Lanes::width;
    size_t i = 0;
    for (; i + block_pixels <= done; i += block_pixels) stages(i, block_vectors);
    if (i < done) stages(i, (done - i) / Lanes::width);
}

// Each span function below handles the longest prefix of `count` pixels that
// is a whole number of vectors and returns its length; the caller finishes
// the rest with a narrower one.

// `out` has the layout of `base` at the output depth and may be `base`
// itself: every block of pixels is read before it is written.
template <class Lanes, class In, class Out>
size_t blend_span(const In* base, size_t base_step, const In* detail, size_t detail_step,
                  size_t count, double level, const double* decoded, Out* out) {
    using L = Lanes;
    const size_t done = count / L::width * L::width;
    const auto l = L::set1(level);
    for_each_block<L>(done, [&](size_t first, size_t vectors) {
        lanes3<L> n[block_vectors];
        lanes3<L> d[block_vectors];
        lanes3<L> work[block_vectors];
        for (size_t j = 0; j < vectors; ++j) {
            const size_t i = first + j * L::width;
            n[j] = load_normals<L>(decoded, base + i * base_step, base_step);
            d[j] = load_normals<L>(decoded, detail + i * detail_step, detail_step);
            work[j] = tangent_of<L>(n[j]);
        }
        for (size_t j = 0; j < vectors; ++j)
            work[j] = levelled<L>(rotate_with_tangent<L>(n[j], work[j], d[j]), n[j], l);
        for (size_t j = 0; j < vectors; ++j) {
            const size_t i = first + j * L::width;
            store_unit<L>(work[j], inverse_length_of<L>(work[j]), out + i * base_step,
                          base + i * base_step, base_step);
        }
    });
    return done;
}

// The 8-bit blend in place.
template <class Lanes>
size_t blend_span(uint8_t* base, size_t base_step, const uint8_t* detail, size_t detail_step,
                  size_t count, double level, const double* decoded) {
    return blend_span<Lanes>(static_cast<const uint8_t*>(base), base_step, detail, detail_step,
                             count, level, decoded, base);
}

template <class Lanes, class In>
size_t rotate_span(const In* base, size_t base_step, const In* detail, size_t detail_step,
                   size_t count, const double* decoded, double* rotated) {
    using L = Lanes;
    const size_t done = count / L::width * L::width;
    for_each_block<L>(done, [&](size_t first, size_t vectors) {
        lanes3<L> n[block_vectors];
        lanes3<L> tangent[block_vectors];
        for (size_t j = 0; j < vectors; ++j) {
            const size_t i = first + j * L::width;
            n[j] = load_normals<L>(decoded, base + i * base_step, base_step);
            tangent[j] = tangent_of<L>(n[j]);
        }
        for (size_t j = 0; j < vectors; ++j) {
            const size_t i = first + j * L::width;
            const lanes3<L> d = load_normals<L>(decoded, detail + i * detail_step, detail_step);
            const lanes3<L> r = rotate_with_tangent<L>(n[j], tangent[j], d);
            L::store_rotated(rotated + i * 3, r.x, r.y, r.z);
        }
    });
    return done;
}

// blend_span and rotate_span in one: the rotation is stored on its way to the
// level, so a new map costs one pass instead of writing the rotation and then
// reading it all back. `composite` has the layout of `base` and may be `base`
// itself: every block of pixels is read before it is written.
template <class Lanes, class In, class Out>
size_t rotate_and_blend_span(const In* base, size_t base_step, const In* detail, size_t detail_step,
                             size_t count, double level, const double* decoded, double* rotated,
                             Out* composite) {
    using L = Lanes;
    const size_t done = count / L::width * L::width;
    const auto l = L::set1(level);
    for_each_block<L>(done, [&](size_t first, size_t vectors) {
        lanes3<L> n[block_vectors];
        lanes3<L> d[block_vectors];
        lanes3<L> work[block_vectors];
        for (size_t j = 0; j < vectors; ++j) {
            const size_t i = first + j * L::width;
            n[j] = load_normals<L>(decoded, base + i * base_step, base_step);
            d[j] = load_normals<L>(decoded, detail + i * detail_step, detail_step);
            work[j] = tangent_of<L>(n[j]);
        }
        for (size_t j = 0; j < vectors; ++j) {
            const size_t i = first + j * L::width;
            const lanes3<L> r = rotate_with_tangent<L>(n[j], work[j], d[j]);
            L::store_rotated(rotated + i * 3, r.x, r.y, r.z);
            work[j] = levelled<L>(r, n[j], l);
        }
        for (size_t j = 0; j < vectors; ++j) {
            const size_t i = first + j * L::width;
            store_unit<L>(work[j], inverse_length_of<L>(work[j]), composite + i * base_step,
                          base + i * base_step, base_step);
        }
    });
    return done;
}

// `composite` has the layout of `base` and may be `base` itself: every block
// of pixels is read before it is written.
template <class Lanes, class In, class Out>
size_t blend_rotated_span(const In* base, size_t step, const double* rotated, size_t count,
                          double level, const double* decoded, Out* composite) {
    using L = Lanes;
    const size_t done = count / L::width * L::width;
    const auto l = L::set1(level);
    for_each_block<L>(done, [&](size_t first, size_t vectors) {
        lanes3<L> v[block_vectors];
        typename L::vec s[block_vectors];
        ask_ahead(rotated + (first + ask_ahead_pixels) * 3,
                  vectors * L::width * 3 * sizeof(double));
        for (size_t j = 0; j < vectors; ++j) {
            const size_t i = first + j * L::width;
            const lanes3<L> n = load_normals<L>(decoded, base + i * step, step);
            lanes3<L> r;
            L::load_rotated(rotated + i * 3, r.x, r.y, r.z);
            v[j] = levelled<L>(r, n, l);
            s[j] = inverse_length_of<L>(v[j]);
        }
        for (size_t j = 0; j < vectors; ++j) {
            const size_t i = first + j * L::width;
            store_unit<L>(v[j], s[j], composite + i * step, base + i * step, step);
        }
    });
    return done;
}

// Two vectors of `Inner` as one, operation by operation. A pixel's
// operations form long dependent chains; alternating two independent chains
// lets the processor start one while the other waits.
template <class Inner>
struct paired_lanes {
    struct vec {
        typename Inner::vec a;
        typename Inner::vec b;
    };
    static constexpr size_t width = 2 * Inner::width;

    static QUILLFEN_KERNEL_INLINE vec set1(double value) {
        const auto one = Inner::set1(value);
        return {one, one};
    }
    static QUILLFEN_KERNEL_INLINE vec add(vec p, vec q) {
        return {Inner::add(p.a, q.a), Inner::add(p.b, q.b)};
    }
    static QUILLFEN_KERNEL_INLINE vec sub(vec p, vec q) {
        return {Inner::sub(p.a, q.a), Inner::sub(p.b, q.b)};
    }
    static QUILLFEN_KERNEL_INLINE vec mul(vec p, vec q) {
        return {Inner::mul(p.a, q.a), Inner::mul(p.b, q.b)};
    }
    static QUILLFEN_KERNEL_INLINE vec div(vec p, vec q) {
        return {Inner::div(p.a, q.a), Inner::div(p.b, q.b)};
    }
    static QUILLFEN_KERNEL_INLINE vec sqrt(vec p) { return {Inner::sqrt(p.a), Inner::sqrt(p.b)}; }
    static QUILLFEN_KERNEL_INLINE vec through_single(vec p) {
        return {Inner::through_single(p.a), Inner::through_single(p.b)};
    }
    template <class Sample>
    static QUILLFEN_KERNEL_INLINE void load_normals(const double* decoded, const Sample* p,
                                                    size_t step, vec& x, vec& y, vec& z) {
        Inner::load_normals(decoded, p, step, x.a, y.a, z.a);
        Inner::load_normals(decoded, p + Inner::width * step, step, x.b, y.b, z.b);
    }
    template <class Out, class In>
    static QUILLFEN_KERNEL_INLINE void store_normals(Out* out, const In* alpha_from, size_t step,
                                                     vec x, vec y, vec z) {
        Inner::store_normals(out, alpha_from, step, x.a, y.a, z.a);
        const size_t second = Inner::width * step;
        Inner::store_normals(out + second, alpha_from + second, step, x.b, y.b, z.b);
    }
    static QUILLFEN_KERNEL_INLINE void load_rotated(const double* r, vec& x, vec& y, vec& z) {
        Inner::load_rotated(r, x.a, y.a, z.a);
        Inner::load_rotated(r + Inner::width * 3, x.b, y.b, z.b);
    }
    static QUILLFEN_KERNEL_INLINE void store_rotated(double* r, vec x, vec y, vec z) {
        Inner::store_rotated(r, x.a, y.a, z.a);
        Inner::store_rotated(r + Inner::width * 3, x.b, y.b, z.b);
    }
};

// For lanes filled and emptied one lane at a time.

// An alpha sample brought from the maps' depth to the composite's: 16 to 8
// bits as (a * 255 + 32767) / 65535, 8 to 16 as a * 257. (Templated on the
// lanes so that each instruction set's copy stays its own.)
template <class Lanes, class Out, class In>
QUILLFEN_KERNEL_INLINE Out alpha_at_depth(In a) {
    if constexpr (sizeof(Out) == sizeof(In))
        return a;
    else if constexpr (sizeof(Out) == 2)
        return static_cast<Out>(a * 257u);
    else
        return static_cast<Out>((a * 255u + 32767u) / 65535u);
}

template <class Lanes, class Out, class In, class Lane>
QUILLFEN_KERNEL_INLINE void store_normals_by_lane(Out* out, const In* alpha_from, size_t step,
                                                  const Lane (&x)[Lanes::width],
                                                  const Lane (&y)[Lanes::width],
                                                  const Lane (&z)[Lanes::width]) {
    constexpr int32_t mask = sizeof(Out) == 1 ? 0xFF : 0xFFFF;
    for (size_t j = 0; j < Lanes::width; ++j) {
        Out* pixel = out + j * step;
        pixel[0] = static_cast<Out>(x[j] & mask);
        pixel[1] = static_cast<Out>(y[j] & mask);
        pixel[2] = static_cast<Out>(z[j] & mask);
        if (step == 4) pixel[3] = alpha_at_depth<Lanes, Out>(alpha_from[j * 4 + 3]);
    }
}

template <class Lanes>
QUILLFEN_KERNEL_INLINE void store_rotated_by_lane(double* r, const double (&x)[Lanes::width],
                                                  const double (&y)[Lanes::width],
                                                  const double (&z)[Lanes::width]) {
    for (size_t j = 0; j < Lanes::width; ++j) {
        r[j * 3] = x[j];
        r[j * 3 + 1] = y[j];
        r[j * 3 + 2] = z[j];
    }
}

}  // namespace normal_blend_kernels

}  // namespace quillfen
