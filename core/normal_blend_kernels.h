#pragma once

// The blend's arithmetic written once over a vector of doubles, for every
// instruction set that runs it. Each lane performs exactly the operations of
// the one-pixel blend, in the same order and with the same roundings to single
// precision, so every lane's bytes are the one-pixel bytes whatever the width.
//
// Included only by the sources that run it, each with its own `Lanes` type:
//   using vec = ...;                            a vector of `width` doubles
//   static constexpr size_t width;
//   vec set1(double);  vec add(vec, vec);  vec sub(vec, vec);  vec mul(vec, vec);
//   vec div(vec, vec);  vec sqrt(vec);
//   vec through_single(vec);                    each lane rounded to float and back
//   void load_normals(const double* decoded, const uint8_t* p, size_t step,
//                     vec& x, vec& y, vec& z);  samples 0..2 of `width` pixels, decoded
//   void store_normals(uint8_t* out, const uint8_t* alpha_from, size_t step,
//                      vec x, vec y, vec z);    truncated, low 8 bits to samples 0..2;
//                                               with step 4, sample 3 from alpha_from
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

namespace normal_blend_kernels {

// Single-precision machine epsilon, added under every square root.
inline constexpr double length_epsilon = 1.1920928955078125e-7;

// The decoder's scale: 1/255 rounded to single precision (bits 0x3B808081).
inline constexpr double byte_scale = 0x1.010102p-8;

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

template <class Lanes>
QUILLFEN_KERNEL_INLINE lanes3<Lanes> load_normals(const double* decoded, const uint8_t* pixels,
                                                  size_t step) {
    lanes3<Lanes> n;
    Lanes::load_normals(decoded, pixels, step, n.x, n.y, n.z);
    return n;
}

// The detail normal d turned into the frame of the base normal n:
// r.i = (B.i*d.y + N.i*d.z) + T.i*d.x with T and B as the frame stores them.
template <class Lanes>
QUILLFEN_KERNEL_INLINE lanes3<Lanes> rotate_into_frame(const lanes3<Lanes>& n,
                                                       const lanes3<Lanes>& d) {
    using L = Lanes;
    const auto one = L::set1(1.0);
    const auto zero = L::set1(0.0);

    // Tangent: up x n, term by term so that signed zeros come out as in the frame.
    const lanes3<L> t{L::sub(L::mul(one, n.z), L::mul(zero, n.y)),
                      L::sub(L::mul(zero, n.x), L::mul(zero, n.z)),
                      L::sub(L::mul(zero, n.y), L::mul(one, n.x))};
    const auto g = inverse_length<L>(t.z, t.y, t.x);
    const lanes3<L> tangent{L::mul(t.x, g), L::mul(t.y, g), L::mul(t.z, g)};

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

// v = r*level + n, renormalised and written as samples 0..2 of `width` pixels.
// Truncation, not rounding; the low 8 bits of the integer are the byte.
template <class Lanes>
QUILLFEN_KERNEL_INLINE void encode_blended(const lanes3<Lanes>& r, const lanes3<Lanes>& n,
                                           typename Lanes::vec level, uint8_t* out,
                                           const uint8_t* alpha_from, size_t step) {
    using L = Lanes;
    const lanes3<L> v{L::add(L::mul(r.x, level), n.x), L::add(L::mul(r.y, level), n.y),
                      L::add(L::mul(r.z, level), n.z)};
    const auto s = inverse_length<L>(v.z, v.y, v.x);

    auto scaled = [&](typename L::vec unit) {
        return L::mul(L::add(L::mul(unit, L::set1(0.5)), L::set1(0.5)), L::set1(255.0));
    };
    L::store_normals(out, alpha_from, step, scaled(L::mul(v.x, s)), scaled(L::mul(v.y, s)),
                     scaled(L::mul(v.z, s)));
}

// Each span function below handles the longest prefix of `count` pixels that
// is a whole number of vectors and returns its length; the caller finishes
// the rest with a narrower one.

template <class Lanes>
size_t blend_span(uint8_t* base, size_t base_step, const uint8_t* detail, size_t detail_step,
                  size_t count, double level, const double* decoded) {
    const size_t done = count / Lanes::width * Lanes::width;
    const auto l = Lanes::set1(level);
    for (size_t i = 0; i < done; i += Lanes::width) {
        uint8_t* out = base + i * base_step;
        const lanes3<Lanes> n = load_normals<Lanes>(decoded, out, base_step);
        const lanes3<Lanes> d = load_normals<Lanes>(decoded, detail + i * detail_step, detail_step);
        encode_blended<Lanes>(rotate_into_frame<Lanes>(n, d), n, l, out, out, base_step);
    }
    return done;
}

template <class Lanes>
size_t rotate_span(const uint8_t* base, size_t base_step, const uint8_t* detail, size_t detail_step,
                   size_t count, const double* decoded, double* rotated) {
    const size_t done = count / Lanes::width * Lanes::width;
    for (size_t i = 0; i < done; i += Lanes::width) {
        const lanes3<Lanes> n = load_normals<Lanes>(decoded, base + i * base_step, base_step);
        const lanes3<Lanes> d = load_normals<Lanes>(decoded, detail + i * detail_step, detail_step);
        const lanes3<Lanes> r = rotate_into_frame<Lanes>(n, d);
        Lanes::store_rotated(rotated + i * 3, r.x, r.y, r.z);
    }
    return done;
}

// `composite` has the layout of `base` and may be `base` itself: every vector
// of pixels is read before it is written.
template <class Lanes>
size_t blend_rotated_span(const uint8_t* base, size_t step, const double* rotated, size_t count,
                          double level, const double* decoded, uint8_t* composite) {
    const size_t done = count / Lanes::width * Lanes::width;
    const auto l = Lanes::set1(level);
    for (size_t i = 0; i < done; i += Lanes::width) {
        const uint8_t* in = base + i * step;
        const lanes3<Lanes> n = load_normals<Lanes>(decoded, in, step);
        lanes3<Lanes> r;
        Lanes::load_rotated(rotated + i * 3, r.x, r.y, r.z);
        encode_blended<Lanes>(r, n, l, composite + i * step, in, step);
    }
    return done;
}

// For lanes filled and emptied one lane at a time.

template <class Lanes, class Lane>
QUILLFEN_KERNEL_INLINE void store_normals_by_lane(uint8_t* out, const uint8_t* alpha_from,
                                                  size_t step, const Lane (&x)[Lanes::width],
                                                  const Lane (&y)[Lanes::width],
                                                  const Lane (&z)[Lanes::width]) {
    for (size_t j = 0; j < Lanes::width; ++j) {
        uint8_t* pixel = out + j * step;
        pixel[0] = static_cast<uint8_t>(x[j] & 0xFF);
        pixel[1] = static_cast<uint8_t>(y[j] & 0xFF);
        pixel[2] = static_cast<uint8_t>(z[j] & 0xFF);
        if (step == 4) pixel[3] = alpha_from[j * 4 + 3];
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
