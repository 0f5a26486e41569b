#pragma once

namespace quillfen {

// The JPEG encoder's arithmetic written once over a vector of floats, for every
// instruction set that runs it: the colour conversion and the forward DCT of
// stb_image_write's quality-100 writer. Each lane performs exactly the writer's
// single-precision operations, in its order, so every lane's result is the
// writer's whatever the width (nothing here may be contracted into a
// multiply-add).
//
// Its kernels are instantiated only by the sources that run them, each with
// its own `Lanes` type (local to that source, so nothing compiled for a wider
// instruction set is shared with code that runs everywhere):
//   using vec = ...;                     a vector of floats
//   vec set1(float);  vec add(vec, vec);  vec sub(vec, vec);  vec mul(vec, vec);

// Samples per block, and per side of one (shared by every block loop and the
// encoder).
inline constexpr int jpeg_block_side = 8;
inline constexpr int jpeg_block_samples = 64;

#if defined(__GNUC__)
#define QUILLFEN_JPEG_KERNEL_INLINE inline __attribute__((always_inline))
#else
#define QUILLFEN_JPEG_KERNEL_INLINE inline
#endif

namespace jpeg_kernels {

// Y, Cb and Cr of one sample triple, as the writer computes them:
// Y = 0.299 r + 0.587 g + 0.114 b - 128, Cb and Cr centred on 0, summed left
// to right.
template <class Lanes>
QUILLFEN_JPEG_KERNEL_INLINE void convert_colour(typename Lanes::vec r, typename Lanes::vec g,
                                                typename Lanes::vec b, typename Lanes::vec& y,
                                                typename Lanes::vec& u, typename Lanes::vec& v) {
    using L = Lanes;
    y = L::sub(L::add(L::add(L::mul(L::set1(0.29900f), r), L::mul(L::set1(0.58700f), g)),
                      L::mul(L::set1(0.11400f), b)),
               L::set1(128.0f));
    u = L::add(L::sub(L::mul(L::set1(-0.16874f), r), L::mul(L::set1(0.33126f), g)),
               L::mul(L::set1(0.50000f), b));
    v = L::sub(L::sub(L::mul(L::set1(0.50000f), r), L::mul(L::set1(0.41869f), g)),
               L::mul(L::set1(0.08131f), b));
}

// The writer's one-dimensional forward DCT (the AAN factorisation, scaled;
// the scale is taken out by the quantiser's table) of d[0..7], in place.
template <class Lanes>
QUILLFEN_JPEG_KERNEL_INLINE void forward_dct(typename Lanes::vec (&d)[8]) {
    using L = Lanes;
    using vec = typename Lanes::vec;
    const vec tmp0 = L::add(d[0], d[7]);
    const vec tmp7 = L::sub(d[0], d[7]);
    const vec tmp1 = L::add(d[1], d[6]);
    const vec tmp6 = L::sub(d[1], d[6]);
    const vec tmp2 = L::add(d[2], d[5]);
    const vec tmp5 = L::sub(d[2], d[5]);
    const vec tmp3 = L::add(d[3], d[4]);
    const vec tmp4 = L::sub(d[3], d[4]);

    // Even part
    const vec even10 = L::add(tmp0, tmp3);
    const vec even13 = L::sub(tmp0, tmp3);
    const vec even11 = L::add(tmp1, tmp2);
    const vec even12 = L::sub(tmp1, tmp2);
    d[0] = L::add(even10, even11);
    d[4] = L::sub(even10, even11);
    const vec z1 = L::mul(L::add(even12, even13), L::set1(0.707106781f));
    d[2] = L::add(even13, z1);
    d[6] = L::sub(even13, z1);

    // Odd part
    const vec odd10 = L::add(tmp4, tmp5);
    const vec odd11 = L::add(tmp5, tmp6);
    const vec odd12 = L::add(tmp6, tmp7);
    const vec z5 = L::mul(L::sub(odd10, odd12), L::set1(0.382683433f));
    const vec z2 = L::add(L::mul(odd10, L::set1(0.541196100f)), z5);
    const vec z4 = L::add(L::mul(odd12, L::set1(1.306562965f)), z5);
    const vec z3 = L::mul(odd11, L::set1(0.707106781f));
    const vec z11 = L::add(tmp7, z3);
    const vec z13 = L::sub(tmp7, z3);
    d[5] = L::add(z13, z2);
    d[3] = L::sub(z13, z2);
    d[1] = L::add(z11, z4);
    d[7] = L::sub(z11, z4);
}

}  // namespace jpeg_kernels

}  // namespace quillfen
