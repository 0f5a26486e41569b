#pragma once

// The blend methods' arithmetic written once over a vector of doubles, for
// every instruction set that runs it; internal to core/ (and its tests). Each
// lane rounds the same values as the methods' rules (core/blend_options.h),
// in the same order; where a rule is written another way (the reoriented
// blend's negations), the code says why the values stay. So every lane's
// bytes are the one-pixel bytes whatever the width.
//
// Included only by the sources that run it, each with its own `Lanes` type:
// the operations of core/normal_blend_kernels.h, and
//   vec max(vec a, vec b);                      a > b ? a : b, lane by lane
//   vec load_mask(const uint16_t* p, size_t step);
//                                               m / 65535 of `width` pixels, m = p[0]
//   vec look_up(const double* table, const uint8_t* p, size_t step);
//                                               table[p[0]] of `width` pixels
//                                               (core/blend_lanes.h has it)
//   vec load_floats(const float* f);            f[0 .. width), widened

#include <cstddef>
#include <cstdint>

#include "core/blend_options.h"
#include "core/normal_blend_kernels.h"

namespace quillfen {

namespace blend_method_kernels {

using normal_blend_kernels::block_vectors;
using normal_blend_kernels::lanes3;
using normal_blend_kernels::length_epsilon;

// The strength a blend lays the detail at: the level, and the strength Lp =
// level * (m / 255) of every 8-bit mask sample m, worked out once for the
// whole image and looked up per pixel (a 16-bit mask's is worked out per
// pixel).
struct blend_strength {
    double level = 0;
    double of_mask_byte[256] = {};
};
blend_strength strength_at_level(double level);

// m / 65535 for a 16-bit mask sample m (already widened), the division itself.
template <class Lanes>
QUILLFEN_KERNEL_INLINE typename Lanes::vec mask16_scale_of(typename Lanes::vec m) {
    return Lanes::div(m, Lanes::set1(65535.0));
}

// dL = (d.x * Lp, d.y * Lp, 1 + (d.z - 1) * Lp).
template <class Lanes>
QUILLFEN_KERNEL_INLINE lanes3<Lanes> weighted_detail(const lanes3<Lanes>& d,
                                                     typename Lanes::vec strength) {
    using L = Lanes;
    const auto one = L::set1(1.0);
    return {L::mul(d.x, strength), L::mul(d.y, strength),
            L::add(one, L::mul(L::sub(d.z, one), strength))};
}

// The method's v before renormalising, from the decoded base n, the decoded
// detail d and the strength Lp.
template <class Lanes, blend_method method>
QUILLFEN_KERNEL_INLINE lanes3<Lanes> method_vector(const lanes3<Lanes>& n, const lanes3<Lanes>& d,
                                                   typename Lanes::vec strength) {
    using L = Lanes;
    if constexpr (method == blend_method::tangent_frame) {
        const lanes3<L> tangent = normal_blend_kernels::tangent_of<L>(n);
        const lanes3<L> r = normal_blend_kernels::rotate_with_tangent<L>(n, tangent, d);
        return normal_blend_kernels::levelled<L>(r, n, strength);
    } else {
        const lanes3<L> w = weighted_detail<L>(d, strength);
        if constexpr (method == blend_method::reoriented) {
            // With u = (-w.x, -w.y, w.z) written out: t.x * u.x = -(t.x * w.x)
            // exactly, and a - (-b) is a + b, so no negation is needed. The
            // terms and k are the rule's; only a zero dot may come out with
            // the other sign, which changes no sample: a zero k makes t * k
            // zero, and a zero axis of v scales to 0 and encodes from 0 + 0.5.
            const lanes3<L> t{n.x, n.y, L::add(n.z, L::set1(1.0))};
            const auto dot = L::sub(L::mul(t.z, w.z), L::add(L::mul(t.x, w.x), L::mul(t.y, w.y)));
            const auto k = L::div(dot, L::max(t.z, L::set1(length_epsilon)));
            return {L::add(L::mul(t.x, k), w.x), L::add(L::mul(t.y, k), w.y),
                    L::sub(L::mul(t.z, k), w.z)};
        } else if constexpr (method == blend_method::whiteout) {
            return {L::add(n.x, w.x), L::add(n.y, w.y), L::mul(n.z, w.z)};
        } else if constexpr (method == blend_method::udn) {
            return {L::add(n.x, w.x), L::add(n.y, w.y), n.z};
        } else {
            static_assert(method == blend_method::partial_derivative);
            return {L::add(L::mul(n.x, w.z), L::mul(w.x, n.z)),
                    L::add(L::mul(n.y, w.z), L::mul(w.y, n.z)), L::mul(n.z, w.z)};
        }
    }
}

// The strength of `width` pixels: the level (in every lane of `level`), or
// each mask pixel's strength (a 16-bit mask: the level times m / 65535).
template <class Lanes, class Mask>
QUILLFEN_KERNEL_INLINE typename Lanes::vec strength_at(typename Lanes::vec level,
                                                       const blend_strength& strength,
                                                       const Mask* mask, size_t mask_step) {
    if (mask == nullptr) return level;
    if constexpr (sizeof(Mask) == 1)
        return Lanes::look_up(strength.of_mask_byte, mask, mask_step);
    else
        return Lanes::mul(level, Lanes::load_mask(mask, mask_step));
}

// The pixels' layout for the spans below: `composite` has the layout of
// `base` at the output depth and may be `base` itself when the depths agree
// (every block of pixels is read before it is written); `mask` is null for
// none, else `mask_step` samples a pixel. In: the maps' samples (the working
// depth), Out: the composite's (the output depth), Mask: the mask's (its own
// depth); each uint8_t or uint16_t.
template <class In, class Out, class Mask>
struct basic_method_pixels {
    const In* base;
    size_t base_step;
    const In* detail;
    size_t detail_step;
    const Mask* mask;
    size_t mask_step;
    Out* composite;
};

// Every layout of 8-bit maps, composite and mask.
using method_pixels = basic_method_pixels<uint8_t, uint8_t, uint8_t>;

// Internal linkage: the AVX2 source compiles its own copy, which no other
// caller may be linked to.
template <class In, class Out, class Mask>
static inline basic_method_pixels<In, Out, Mask> advanced(
    const basic_method_pixels<In, Out, Mask>& p, size_t pixels) {
    basic_method_pixels<In, Out, Mask> q = p;
    q.base += pixels * p.base_step;
    q.detail += pixels * p.detail_step;
    if (q.mask != nullptr) q.mask += pixels * p.mask_step;
    q.composite += pixels * p.base_step;
    return q;
}

// Each span handles the longest prefix of `count` pixels that is a whole
// number of vectors and returns its length; the caller finishes the rest
// with a narrower one.
template <class Lanes, blend_method method, class In, class Out, class Mask>
size_t method_span(const basic_method_pixels<In, Out, Mask>& pixels, size_t count,
                   const blend_strength& strength, const double* decoded) {
    using L = Lanes;
    const size_t done = count / L::width * L::width;
    const auto l = L::set1(strength.level);
    // A copy of the layout that no store can reach: the composite's bytes
    // might otherwise alias its pointers, and they would be read again for
    // every vector.
    const basic_method_pixels<In, Out, Mask> p = pixels;
    normal_blend_kernels::for_each_block<L>(done, [&](size_t first, size_t vectors) {
        lanes3<L> v[block_vectors];
        typename L::vec s[block_vectors];
        for (size_t j = 0; j < vectors; ++j) {
            const size_t i = first + j * L::width;
            const lanes3<L> n = normal_blend_kernels::load_normals<L>(
                decoded, p.base + i * p.base_step, p.base_step);
            const lanes3<L> d = normal_blend_kernels::load_normals<L>(
                decoded, p.detail + i * p.detail_step, p.detail_step);
            const auto lp = strength_at<L>(
                l, strength, p.mask == nullptr ? nullptr : p.mask + i * p.mask_step, p.mask_step);
            v[j] = method_vector<L, method>(n, d, lp);
            s[j] = normal_blend_kernels::inverse_length_of<L>(v[j]);
        }
        for (size_t j = 0; j < vectors; ++j) {
            const size_t i = first + j * L::width;
            normal_blend_kernels::store_unit<L>(v[j], s[j], p.composite + i * p.base_step,
                                                p.base + i * p.base_step, p.base_step);
        }
    });
    return done;
}

// The tangent-frame blend from the kept rotation (3 doubles a pixel) with a
// mask: v = r * Lp + n. `p.detail` is not read. A MaskStep other than 0 is
// the mask's step, known when compiled.
template <class Lanes, size_t MaskStep = 0, class In, class Out, class Mask>
size_t masked_rotated_span(const basic_method_pixels<In, Out, Mask>& pixels, const double* rotated,
                           size_t count, const blend_strength& strength, const double* decoded) {
    using L = Lanes;
    const size_t done = count / L::width * L::width;
    const auto l = L::set1(strength.level);
    basic_method_pixels<In, Out, Mask> p = pixels;  // as in method_span
    if (MaskStep != 0) p.mask_step = MaskStep;
    normal_blend_kernels::for_each_block<L>(done, [&](size_t first, size_t vectors) {
        lanes3<L> v[block_vectors];
        typename L::vec s[block_vectors];
        normal_blend_kernels::ask_ahead(
            rotated + (first + normal_blend_kernels::ask_ahead_pixels) * 3,
            vectors * L::width * 3 * sizeof(double));
        for (size_t j = 0; j < vectors; ++j) {
            const size_t i = first + j * L::width;
            const lanes3<L> n = normal_blend_kernels::load_normals<L>(
                decoded, p.base + i * p.base_step, p.base_step);
            lanes3<L> r;
            L::load_rotated(rotated + i * 3, r.x, r.y, r.z);
            const auto lp = strength_at<L>(l, strength, p.mask + i * p.mask_step, p.mask_step);
            v[j] = normal_blend_kernels::levelled<L>(r, n, lp);
            s[j] = normal_blend_kernels::inverse_length_of<L>(v[j]);
        }
        for (size_t j = 0; j < vectors; ++j) {
            const size_t i = first + j * L::width;
            normal_blend_kernels::store_unit<L>(v[j], s[j], p.composite + i * p.base_step,
                                                p.base + i * p.base_step, p.base_step);
        }
    });
    return done;
}

// The decoded normals kept for a slider, in blocks of decoded_block_pixels
// pixels: for each block its pixels' base x, then base y, base z, detail x,
// detail y, detail z, decoded_block_pixels floats each. The float at
// component c (0..5) of pixel i.
inline constexpr size_t decoded_block_pixels = 8;
inline constexpr size_t decoded_components = 6;

static QUILLFEN_KERNEL_INLINE const float* decoded_at(const float* decoded, size_t pixel,
                                                      size_t component) {
    return decoded + (pixel / decoded_block_pixels) * decoded_block_pixels * decoded_components +
           component * decoded_block_pixels + pixel % decoded_block_pixels;
}

// The methods from the kept decoded normals: `decoded` holds pixels from 0,
// the first of a block, and every vector starts where its width divides the
// pixel's place in its block (so it lies in one block). `p.detail` is not read.
template <class Lanes, blend_method method, class In, class Out, class Mask>
size_t decoded_method_span(const basic_method_pixels<In, Out, Mask>& pixels, const float* decoded,
                           size_t count, const blend_strength& strength) {
    using L = Lanes;
    const size_t done = count / L::width * L::width;
    const auto l = L::set1(strength.level);
    const basic_method_pixels<In, Out, Mask> p = pixels;  // as in method_span
    normal_blend_kernels::for_each_block<L>(done, [&](size_t first, size_t vectors) {
        lanes3<L> v[block_vectors];
        typename L::vec s[block_vectors];
        normal_blend_kernels::ask_ahead(
            decoded_at(decoded, first + normal_blend_kernels::ask_ahead_pixels, 0),
            vectors * L::width * decoded_components * sizeof(float));
        for (size_t j = 0; j < vectors; ++j) {
            const size_t i = first + j * L::width;
            const lanes3<L> n{L::load_floats(decoded_at(decoded, i, 0)),
                              L::load_floats(decoded_at(decoded, i, 1)),
                              L::load_floats(decoded_at(decoded, i, 2))};
            const lanes3<L> d{L::load_floats(decoded_at(decoded, i, 3)),
                              L::load_floats(decoded_at(decoded, i, 4)),
                              L::load_floats(decoded_at(decoded, i, 5))};
            const auto lp = strength_at<L>(
                l, strength, p.mask == nullptr ? nullptr : p.mask + i * p.mask_step, p.mask_step);
            v[j] = method_vector<L, method>(n, d, lp);
            s[j] = normal_blend_kernels::inverse_length_of<L>(v[j]);
        }
        for (size_t j = 0; j < vectors; ++j) {
            const size_t i = first + j * L::width;
            normal_blend_kernels::store_unit<L>(v[j], s[j], p.composite + i * p.base_step,
                                                p.base + i * p.base_step, p.base_step);
        }
    });
    return done;
}

// Calls f.template operator()<method>() for the method given.
template <class F>
QUILLFEN_KERNEL_INLINE auto with_method(blend_method method, F&& f) {
    switch (method) {
        case blend_method::reoriented:
            return f.template operator()<blend_method::reoriented>();
        case blend_method::whiteout:
            return f.template operator()<blend_method::whiteout>();
        case blend_method::udn:
            return f.template operator()<blend_method::udn>();
        case blend_method::partial_derivative:
            return f.template operator()<blend_method::partial_derivative>();
        case blend_method::tangent_frame:
            break;
    }
    return f.template operator()<blend_method::tangent_frame>();
}

// Two vectors of `Inner` as one, as normal_blend_kernels::paired_lanes, with
// the methods' operations too.
template <class Inner>
struct paired_method_lanes : normal_blend_kernels::paired_lanes<Inner> {
    using base = normal_blend_kernels::paired_lanes<Inner>;
    using vec = typename base::vec;
    static QUILLFEN_KERNEL_INLINE vec max(vec p, vec q) {
        return {Inner::max(p.a, q.a), Inner::max(p.b, q.b)};
    }
    static QUILLFEN_KERNEL_INLINE vec load_mask(const uint16_t* p, size_t step) {
        return {Inner::load_mask(p, step), Inner::load_mask(p + Inner::width * step, step)};
    }
    static QUILLFEN_KERNEL_INLINE vec look_up(const double* table, const uint8_t* p, size_t step) {
        return {Inner::look_up(table, p, step),
                Inner::look_up(table, p + Inner::width * step, step)};
    }
    static QUILLFEN_KERNEL_INLINE vec load_floats(const float* f) {
        return {Inner::load_floats(f), Inner::load_floats(f + Inner::width)};
    }
};

}  // namespace blend_method_kernels

}  // namespace quillfen
