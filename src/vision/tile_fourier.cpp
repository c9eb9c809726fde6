#include "vision/tile_fourier.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <stdexcept>

#include "vision/vector_width.h"

// Vectors pass between functions of this file only, all inlined: the calling convention never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vel::vision {
namespace {

// Eight floats: one value of eight transforms at once. Without AVX the compiler splits every operation in two halves,
// still without shuffles.
using V = float __attribute__((vector_size(32)));
constexpr int kLanes = 8;
constexpr std::size_t kAlignFloats = 8;

#define VEL_INLINE [[gnu::always_inline]] inline

// The same eight floats at any float's address. A copy, not a vector type of lowered alignment: clang 14 keeps
// the vector's own 32-byte alignment for such a type and emits aligned moves that fault on these addresses.
VEL_INLINE V load(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
VEL_INLINE void store(float* p, V v) { std::memcpy(p, &v, sizeof v); }

// v[j] = element j of every r[i], in lane i: eight rows become eight columns.
VEL_INLINE void transpose(V (&r)[kLanes]) {
    const V t0 = __builtin_shufflevector(r[0], r[1], 0, 8, 1, 9, 4, 12, 5, 13);
    const V t1 = __builtin_shufflevector(r[0], r[1], 2, 10, 3, 11, 6, 14, 7, 15);
    const V t2 = __builtin_shufflevector(r[2], r[3], 0, 8, 1, 9, 4, 12, 5, 13);
    const V t3 = __builtin_shufflevector(r[2], r[3], 2, 10, 3, 11, 6, 14, 7, 15);
    const V t4 = __builtin_shufflevector(r[4], r[5], 0, 8, 1, 9, 4, 12, 5, 13);
    const V t5 = __builtin_shufflevector(r[4], r[5], 2, 10, 3, 11, 6, 14, 7, 15);
    const V t6 = __builtin_shufflevector(r[6], r[7], 0, 8, 1, 9, 4, 12, 5, 13);
    const V t7 = __builtin_shufflevector(r[6], r[7], 2, 10, 3, 11, 6, 14, 7, 15);
    const V u0 = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
    const V u1 = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
    const V u2 = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    const V u3 = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
    const V u4 = __builtin_shufflevector(t4, t6, 0, 1, 8, 9, 4, 5, 12, 13);
    const V u5 = __builtin_shufflevector(t4, t6, 2, 3, 10, 11, 6, 7, 14, 15);
    const V u6 = __builtin_shufflevector(t5, t7, 0, 1, 8, 9, 4, 5, 12, 13);
    const V u7 = __builtin_shufflevector(t5, t7, 2, 3, 10, 11, 6, 7, 14, 15);
    r[0] = __builtin_shufflevector(u0, u4, 0, 1, 2, 3, 8, 9, 10, 11);
    r[4] = __builtin_shufflevector(u0, u4, 4, 5, 6, 7, 12, 13, 14, 15);
    r[1] = __builtin_shufflevector(u1, u5, 0, 1, 2, 3, 8, 9, 10, 11);
    r[5] = __builtin_shufflevector(u1, u5, 4, 5, 6, 7, 12, 13, 14, 15);
    r[2] = __builtin_shufflevector(u2, u6, 0, 1, 2, 3, 8, 9, 10, 11);
    r[6] = __builtin_shufflevector(u2, u6, 4, 5, 6, 7, 12, 13, 14, 15);
    r[3] = __builtin_shufflevector(u3, u7, 0, 1, 2, 3, 8, 9, 10, 11);
    r[7] = __builtin_shufflevector(u3, u7, 4, 5, 6, 7, 12, 13, 14, 15);
}

struct Complex {
    V r;
    V i;
};
VEL_INLINE Complex operator+(const Complex& a, const Complex& b) { return {a.r + b.r, a.i + b.i}; }
VEL_INLINE Complex operator-(const Complex& a, const Complex& b) { return {a.r - b.r, a.i - b.i}; }
VEL_INLINE Complex operator*(const Complex& a, float s) { return {a.r * s, a.i * s}; }
// Times -i in the forward direction, +i in the inverse: the quarter turn of both transforms' roots.
template <bool kInverse>
VEL_INLINE Complex quarterTurn(const Complex& a) {
    if constexpr (kInverse) {
        return {-a.i, a.r};
    } else {
        return {a.i, -a.r};
    }
}
VEL_INLINE Complex turn(const Complex& a, float c, float s) { return {a.r * c - a.i * s, a.r * s + a.i * c}; }

bool smooth(int n) {
    if (n < 1) {
        return false;
    }
    for (int p : {2, 3, 5}) {
        while (n % p == 0) {
            n /= p;
        }
    }
    return n == 1;
}

TileFourier::Plan planFor(int n) {
    TileFourier::Plan plan;
    plan.length = n;
    std::vector<int> radices;
    int rest = n;
    while (rest % 4 == 0) {
        radices.push_back(4);
        rest /= 4;
    }
    for (int p : {2, 3, 5}) {
        while (rest % p == 0) {
            radices.push_back(p);
            rest /= p;
        }
    }
    int length = n;
    int stride = 1;
    for (int p : radices) {
        TileFourier::Stage stage{p, length, stride, plan.factors.size()};
        const int m = length / p;
        for (int j = 0; j < m; ++j) {
            for (int k = 1; k < p; ++k) {
                // Reduced before the angle is formed, so a factor is as exact as the library's sine.
                const auto jk = static_cast<int64_t>(j) * k % length;
                const double angle = 2.0 * std::numbers::pi * static_cast<double>(jk) / length;
                plan.factors.push_back(static_cast<float>(std::cos(angle)));
                plan.factors.push_back(static_cast<float>(-std::sin(angle)));
            }
        }
        plan.stages.push_back(stage);
        length = m;
        stride *= p;
    }
    return plan;
}

// A butterfly's outputs go through a store: into the next stage's arrays, or, for the last stage of a column
// transform, straight on to the step after it.
struct ArrayStore {
    V* re;
    V* im;
    VEL_INLINE void operator()(std::size_t at, const Complex& v) const {
        store(reinterpret_cast<float*>(re + at), v.r);
        store(reinterpret_cast<float*>(im + at), v.i);
    }
};

VEL_INLINE Complex loadComplex(const V* re, const V* im, std::size_t at) {
    return {load(reinterpret_cast<const float*>(re + at)), load(reinterpret_cast<const float*>(im + at))};
}

// One butterfly: inputs `inStep` apart from (xr, xi), outputs `outStep` apart from `out`, output k past the first
// turned by (wc[k], ws[k]).
template <int kRadix, bool kInverse, bool kTurn, class Store>
VEL_INLINE void butterfly(const V* xr, const V* xi, std::size_t inStep, std::size_t out, std::size_t outStep,
                          const float* wc, const float* ws, const Store& put) {
    // The small loops are unrolled so the butterfly lives in registers.
    Complex a[kRadix];
#pragma GCC unroll 8
    for (int r = 0; r < kRadix; ++r) {
        a[r] = loadComplex(xr, xi, static_cast<std::size_t>(r) * inStep);
    }
    Complex b[kRadix];
    if constexpr (kRadix == 2) {
        b[0] = a[0] + a[1];
        b[1] = a[0] - a[1];
    } else if constexpr (kRadix == 4) {
        const Complex t0 = a[0] + a[2];
        const Complex t1 = a[0] - a[2];
        const Complex t2 = a[1] + a[3];
        const Complex t3 = quarterTurn<kInverse>(a[1] - a[3]);
        b[0] = t0 + t2;
        b[1] = t1 + t3;
        b[2] = t0 - t2;
        b[3] = t1 - t3;
    } else if constexpr (kRadix == 3) {
        constexpr float kSin = 0.866025403784438647f;  // sin(2 pi / 3)
        const Complex t = a[1] + a[2];
        const Complex m1 = a[0] - t * 0.5f;
        const Complex n1 = quarterTurn<kInverse>(a[1] - a[2]) * kSin;
        b[0] = a[0] + t;
        b[1] = m1 + n1;
        b[2] = m1 - n1;
    } else {
        static_assert(kRadix == 5);
        constexpr float kC1 = 0.309016994374947424f;   // cos(2 pi / 5)
        constexpr float kC2 = -0.809016994374947424f;  // cos(4 pi / 5)
        constexpr float kS1 = 0.951056516295153572f;   // sin(2 pi / 5)
        constexpr float kS2 = 0.587785252292473129f;   // sin(4 pi / 5)
        const Complex t1 = a[1] + a[4];
        const Complex t2 = a[2] + a[3];
        const Complex t3 = a[1] - a[4];
        const Complex t4 = a[2] - a[3];
        const Complex m1 = a[0] + t1 * kC1 + t2 * kC2;
        const Complex m2 = a[0] + t1 * kC2 + t2 * kC1;
        const Complex n1 = quarterTurn<kInverse>(t3 * kS1 + t4 * kS2);
        const Complex n2 = quarterTurn<kInverse>(t3 * kS2 - t4 * kS1);
        b[0] = a[0] + t1 + t2;
        b[1] = m1 + n1;
        b[4] = m1 - n1;
        b[2] = m2 + n2;
        b[3] = m2 - n2;
    }
    put(out, b[0]);
#pragma GCC unroll 8
    for (int k = 1; k < kRadix; ++k) {
        put(out + static_cast<std::size_t>(k) * outStep, kTurn ? turn(b[k], wc[k], ws[k]) : b[k]);
    }
}

// One self-sorting (Stockham) decimation-in-frequency stage: sub-transforms of `length` points at `stride` apart split
// into `radix` of length / radix points, from x into the store.
template <int kRadix, bool kInverse, class Store>
VEL_INLINE void stage(const TileFourier::Stage& st, const float* factors, const V* xr, const V* xi, const Store& put) {
    const int m = st.length / kRadix;
    const auto s = static_cast<std::size_t>(st.stride);
    const std::size_t inStep = s * static_cast<std::size_t>(m);
    const float sign = kInverse ? -1.0f : 1.0f;
    float wc[kRadix] = {};
    float ws[kRadix] = {};
    // The first sub-transform's factors are all 1, and the last stage has no other.
    for (std::size_t q = 0; q < s; ++q) {
        butterfly<kRadix, kInverse, false>(xr + q, xi + q, inStep, q, s, wc, ws, put);
    }
    for (int j = 1; j < m; ++j) {
        const float* w = factors + st.twiddles + 2 * static_cast<std::size_t>(j) * (kRadix - 1);
#pragma GCC unroll 8
        for (int k = 1; k < kRadix; ++k) {
            wc[k] = w[2 * (k - 1)];
            ws[k] = sign * w[2 * (k - 1) + 1];
        }
        const std::size_t in = s * static_cast<std::size_t>(j);
        const std::size_t out = in * kRadix;
        for (std::size_t q = 0; q < s; ++q) {
            butterfly<kRadix, kInverse, true>(xr + in + q, xi + in + q, inStep, out + q, s, wc, ws, put);
        }
    }
}

template <bool kInverse, class Store>
VEL_INLINE void anyStage(const TileFourier::Stage& st, const float* factors, const V* xr, const V* xi,
                         const Store& put) {
    switch (st.radix) {
        case 2:
            stage<2, kInverse>(st, factors, xr, xi, put);
            break;
        case 3:
            stage<3, kInverse>(st, factors, xr, xi, put);
            break;
        case 4:
            stage<4, kInverse>(st, factors, xr, xi, put);
            break;
        default:
            stage<5, kInverse>(st, factors, xr, xi, put);
            break;
    }
}

struct Lanes {
    V* re;
    V* im;
};

// The plan's transform of eight lanes at once from (re, im), with (re2, im2) as the other half of the ping-pong; the
// result is in whichever pair the last stage wrote.
template <bool kInverse>
VEL_INLINE Lanes transformLanes(const TileFourier::Plan& plan, V* re, V* im, V* re2, V* im2) {
    V* xr = re;
    V* xi = im;
    V* yr = re2;
    V* yi = im2;
    for (const TileFourier::Stage& st : plan.stages) {
        anyStage<kInverse>(st, plan.factors.data(), xr, xi, ArrayStore{yr, yi});
        std::swap(xr, yr);
        std::swap(xi, yi);
    }
    return {xr, xi};
}

// The pair transformInto's last stage reads.
VEL_INLINE Lanes lastRead(const TileFourier::Plan& plan, Lanes from, Lanes first, Lanes second) {
    for (std::size_t i = 1; i < plan.stages.size(); ++i) {
        from = from.re == first.re ? second : first;
    }
    return from;
}

// The plan's transform from (xr, xi), which only the first stage reads, to `last`, the last stage's store, through the
// two pairs of `work` in between. The source may be neither pair, or either.
template <bool kInverse, class Store>
VEL_INLINE void transformInto(const TileFourier::Plan& plan, const V* xr, const V* xi, Lanes first, Lanes second,
                              const Store& last) {
    const std::size_t count = plan.stages.size();
    for (std::size_t i = 0; i < count; ++i) {
        const TileFourier::Stage& st = plan.stages[i];
        if (i + 1 == count) {
            anyStage<kInverse>(st, plan.factors.data(), xr, xi, last);
            return;
        }
        const Lanes to = xr == first.re ? second : first;
        anyStage<kInverse>(st, plan.factors.data(), xr, xi, ArrayStore{to.re, to.im});
        xr = to.re;
        xi = to.im;
    }
}

V* alignedLanes(float* work) {
    const auto address = reinterpret_cast<std::uintptr_t>(work);
    const std::uintptr_t aligned = (address + sizeof(V) - 1) & ~(std::uintptr_t{sizeof(V)} - 1);
    return reinterpret_cast<V*>(aligned);
}

struct Shape {
    int width;
    int height;
    int half;
    int blocks;
    const TileFourier::Plan& rows;
    const TileFourier::Plan& columns;
    const float* unpack;

    std::size_t lanes() const { return static_cast<std::size_t>(std::max(half + 1, height)); }
    std::size_t blockFloats() const { return 2 * kLanes * static_cast<std::size_t>(height); }
    std::size_t imaginary() const { return kLanes * static_cast<std::size_t>(height); }
};

// A work buffer's parts: the two pairs of lane arrays a transform ping-pongs between, then the row buffer.
struct Work {
    V* re;
    V* im;
    V* re2;
    V* im2;
    float* rows;
};

VEL_INLINE Work partsOf(const Shape& t, float* work) {
    const std::size_t lanes = t.lanes();
    V* re = alignedLanes(work);
    return {re, re + lanes, re + 2 * lanes, re + 3 * lanes, reinterpret_cast<float*>(re + 4 * lanes)};
}

VEL_INLINE void forwardRowPass(const Shape& t, int rows, TileFourier::RowSource source, const void* context,
                            float* spectrum, float* work) {
    // Plain names, not a structured binding: the lambdas below capture them, which clang 14 refuses for bindings.
    const Work parts = partsOf(t, work);
    V* const re = parts.re;
    V* const im = parts.im;
    V* const re2 = parts.re2;
    V* const im2 = parts.im2;
    float* const rowBuffer = parts.rows;
    const std::size_t width = static_cast<std::size_t>(t.width);
    const std::size_t blockFloats = t.blockFloats();
    const std::size_t imaginary = t.imaginary();

    // Rows, eight at a time: row l of the strip in lane l, its even and odd points as one complex sequence of half the
    // length.
    for (int top = 0; top < rows; top += kLanes) {
        const int count = std::min(kLanes, rows - top);
        for (int l = 0; l < kLanes; ++l) {
            float* row = rowBuffer + static_cast<std::size_t>(l) * width;
            if (l < count) {
                source(context, top + l, row);
            } else {
                std::fill_n(row, width, 0.0f);
            }
        }
        // The width is even, so the last group of eight points may be half full: its rows are read past the width into
        // the next row's start, or the buffer's slack for the last, and the values beyond the width are never used.
        for (int x = 0; x < t.width; x += kLanes) {
            V v[kLanes];
            for (int l = 0; l < kLanes; ++l) {
                v[l] = load(rowBuffer + static_cast<std::size_t>(l) * width + static_cast<std::size_t>(x));
            }
            transpose(v);
            auto pair = [&](int j) __attribute__((always_inline)) {
                re[x / 2 + j] = v[2 * j];
                im[x / 2 + j] = v[2 * j + 1];
            };
            if (x + kLanes <= t.width) {
                for (int j = 0; j < kLanes / 2; ++j) {
                    pair(j);
                }
            } else {
                for (int j = 0; j < (t.width - x) / 2; ++j) {
                    pair(j);
                }
            }
        }
        const Lanes z = transformLanes<false>(t.rows, re, im, re2, im2);
        // The spectrum of the real rows from that of the packed sequences, eight bins at a time turned back into rows.
        // Bin k takes packed bins k and half - k; bins 0 and half both take packed bin 0.
        auto bin = [&](int k, int a, int b) __attribute__((always_inline)) {
            const Complex za{z.re[a], z.im[a]};
            const Complex zc{z.re[b], -z.im[b]};
            const Complex even = (za + zc) * 0.5f;
            const Complex d = za - zc;
            const Complex odd{d.i * 0.5f, d.r * -0.5f};  // d / 2i
            return even + turn(odd, t.unpack[2 * k], t.unpack[2 * k + 1]);
        };
        for (int k0 = 0; k0 <= t.half; k0 += kLanes) {
            V outRe[kLanes];
            V outIm[kLanes];
            if (k0 > 0 && k0 + kLanes <= t.half) {
                for (int j = 0; j < kLanes; ++j) {
                    const Complex x = bin(k0 + j, k0 + j, t.half - k0 - j);
                    outRe[j] = x.r;
                    outIm[j] = x.i;
                }
            } else {
                for (int j = 0; j < kLanes; ++j) {
                    const int k = std::min(k0 + j, t.half);
                    const Complex x = bin(k, k == t.half ? 0 : k, k == 0 ? 0 : t.half - k);
                    outRe[j] = x.r;
                    outIm[j] = x.i;
                }
            }
            transpose(outRe);
            transpose(outIm);
            float* block = spectrum + static_cast<std::size_t>(k0 / kLanes) * blockFloats;
            auto put = [&](int l) __attribute__((always_inline)) {
                store(block + static_cast<std::size_t>(top + l) * kLanes, outRe[l]);
                store(block + imaginary + static_cast<std::size_t>(top + l) * kLanes, outIm[l]);
            };
            if (count == kLanes) {
                for (int l = 0; l < kLanes; ++l) {
                    put(l);
                }
            } else {
                for (int l = 0; l < count; ++l) {
                    put(l);
                }
            }
        }
    }
}

// A block of the spectrum: the real parts of its eight columns, row by row, then the imaginary parts.
VEL_INLINE Lanes blockLanes(const Shape& t, float* block) {
    return {reinterpret_cast<V*>(block), reinterpret_cast<V*>(block + t.imaginary())};
}

// The source of a block's forward column transforms: the block itself when all its rows are there and its last
// stage writes elsewhere, else a copy with the rows from `rows` on zero (a one-stage transform cannot work in place).
VEL_INLINE Lanes columnSource(const Shape& t, float* block, int rows, bool inPlace, const Work& w) {
    const Lanes lanes = blockLanes(t, block);
    if (rows == t.height && !(inPlace && t.columns.stages.size() == 1)) {
        return lanes;
    }
    for (int y = 0; y < t.height; ++y) {
        w.re[y] = y < rows ? load(reinterpret_cast<const float*>(lanes.re + y)) : V{};
        w.im[y] = y < rows ? load(reinterpret_cast<const float*>(lanes.im + y)) : V{};
    }
    return {w.re, w.im};
}

VEL_INLINE void forwardBody(const Shape& t, int rows, TileFourier::RowSource source, const void* context,
                            float* spectrum, float* work) {
    forwardRowPass(t, rows, source, context, spectrum, work);
    const Work w = partsOf(t, work);
    for (int b = 0; b < t.blocks; ++b) {
        float* block = spectrum + static_cast<std::size_t>(b) * t.blockFloats();
        const Lanes from = columnSource(t, block, rows, true, w);
        const Lanes to = blockLanes(t, block);
        transformInto<false>(t.columns, from.re, from.im, {w.re, w.im}, {w.re2, w.im2}, ArrayStore{to.re, to.im});
    }
}

// The last forward stage's outputs times the conjugate of the other spectrum, added to `sum` when kAdd, into `out`.
template <bool kAdd>
struct ProductStore {
    const V* otherRe;
    const V* otherIm;
    const V* sumRe;
    const V* sumIm;
    V* outRe;
    V* outIm;
    VEL_INLINE void operator()(std::size_t at, const Complex& v) const {
        const Complex o = loadComplex(otherRe, otherIm, at);
        V r = v.r * o.r + v.i * o.i;
        V m = v.i * o.r - v.r * o.i;
        if constexpr (kAdd) {
            const Complex sum = loadComplex(sumRe, sumIm, at);
            r += sum.r;
            m += sum.i;
        }
        ArrayStore{outRe, outIm}(at, {r, m});
    }
};

// One channel's step of a correlation, with the columns of each block taken through the transform, the
// product and (for the last channel) the inverse transform while they are in the cache. The product rides on the
// forward transform's last stage, and the inverse's last stage writes the block of `sum`.
template <bool kAdd>
VEL_INLINE void correlateColumns(const Shape& t, int rows, const float* other, float* sum, bool finish,
                                 float* spectrum, const Work& w) {
    const Lanes first{w.re, w.im};
    const Lanes second{w.re2, w.im2};
    for (int b = 0; b < t.blocks; ++b) {
        const std::size_t offset = static_cast<std::size_t>(b) * t.blockFloats();
        const Lanes from = columnSource(t, spectrum + offset, rows, false, w);
        const Lanes o = blockLanes(t, const_cast<float*>(other + offset));
        const Lanes s = blockLanes(t, sum + offset);
        if (!finish) {
            transformInto<false>(t.columns, from.re, from.im, first, second,
                                 ProductStore<kAdd>{o.re, o.im, s.re, s.im, s.re, s.im});
            continue;
        }
        // The product goes to the pair the last forward stage does not read; the inverse starts from there.
        const Lanes product = lastRead(t.columns, from, first, second).re == first.re ? second : first;
        transformInto<false>(t.columns, from.re, from.im, first, second,
                             ProductStore<kAdd>{o.re, o.im, s.re, s.im, product.re, product.im});
        transformInto<true>(t.columns, product.re, product.im, first, second, ArrayStore{s.re, s.im});
    }
}

VEL_INLINE void correlateBody(const Shape& t, int rows, TileFourier::RowSource source, const void* context,
                              const float* other, float* sum, bool add, bool finish, float* spectrum, float* work) {
    forwardRowPass(t, rows, source, context, spectrum, work);
    const Work w = partsOf(t, work);
    if (add) {
        correlateColumns<true>(t, rows, other, sum, finish, spectrum, w);
    } else {
        correlateColumns<false>(t, rows, other, sum, finish, spectrum, w);
    }
}

// The rows half of the inverse: rows [first, first + rows) of a spectrum whose columns went back already, row
// first at `out`.
VEL_INLINE void inverseRowPass(const Shape& t, const float* spectrum, int first, int rows, float* out,
                               std::size_t stride, float* work) {
    // Plain names for the lambdas below to capture, as above.
    const Work parts = partsOf(t, work);
    V* const re = parts.re;
    V* const im = parts.im;
    V* const re2 = parts.re2;
    V* const im2 = parts.im2;
    float* const rowBuffer = parts.rows;
    const std::size_t blockFloats = t.blockFloats();
    const std::size_t imaginary = t.imaginary();
    const int end = first + rows;
    for (int top = first; top < end; top += kLanes) {
        const int count = std::min(kLanes, end - top);
        // Bins 0 .. half of the strip's rows, row l in lane l; lanes past the rows repeat the last row.
        V* xr = re2;
        V* xi = im2;
        for (int k0 = 0; k0 <= t.half; k0 += kLanes) {
            const float* block = spectrum + static_cast<std::size_t>(k0 / kLanes) * blockFloats;
            V vr[kLanes];
            V vi[kLanes];
            for (int l = 0; l < kLanes; ++l) {
                const auto y = static_cast<std::size_t>(count == kLanes ? top + l : std::min(top + l, end - 1));
                vr[l] = load(block + y * kLanes);
                vi[l] = load(block + imaginary + y * kLanes);
            }
            transpose(vr);
            transpose(vi);
            const int bins = std::min(kLanes, t.half + 1 - k0);
            for (int j = 0; j < kLanes; ++j) {
                if (bins == kLanes || j < bins) {
                    xr[k0 + j] = vr[j];
                    xi[k0 + j] = vi[j];
                }
            }
        }
        // The packed sequence's spectrum from the real row's, twice over: the inverse of the half-length transform then
        // gives the width times the row, as a full-length inverse would.
        for (int k = 0; k < t.half; ++k) {
            const Complex x{xr[k], xi[k]};
            const Complex xc{xr[t.half - k], -xi[t.half - k]};
            const Complex even = x + xc;
            const Complex odd = turn(x - xc, t.unpack[2 * k], -t.unpack[2 * k + 1]);
            re[k] = even.r - odd.i;
            im[k] = even.i + odd.r;
        }
        const Lanes z = transformLanes<true>(t.rows, re, im, re2, im2);
        // Back into rows, eight points (four pairs) at a time; a half-full last group goes through the row buffer.
        for (int x = 0; x < t.width; x += kLanes) {
            const bool whole = x + kLanes <= t.width;
            V v[kLanes];
            for (int j = 0; j < kLanes / 2; ++j) {
                const int n = whole ? x / 2 + j : std::min(x / 2 + j, t.half - 1);
                v[2 * j] = z.re[n];
                v[2 * j + 1] = z.im[n];
            }
            transpose(v);
            float* row = out + static_cast<std::size_t>(x);
            if (whole && count == kLanes) {
                for (int l = 0; l < kLanes; ++l) {
                    store(row + static_cast<std::size_t>(l) * stride, v[l]);
                }
                continue;
            }
            for (int l = 0; l < count; ++l) {
                if (whole) {
                    store(row + static_cast<std::size_t>(l) * stride, v[l]);
                } else {
                    store(rowBuffer, v[l]);
                    std::copy_n(rowBuffer, t.width - x, row + static_cast<std::size_t>(l) * stride);
                }
            }
        }
        out += static_cast<std::size_t>(kLanes) * stride;
    }
}

// Each body twice: for processors with AVX2 and FMA (every x86-64 of the last decade), and plain.
__attribute__((target("avx2,fma"))) void forwardWide(const Shape& t, int rows, TileFourier::RowSource source,
                                                     const void* context, float* spectrum, float* work) {
    forwardBody(t, rows, source, context, spectrum, work);
}
void forwardPlain(const Shape& t, int rows, TileFourier::RowSource source, const void* context, float* spectrum,
                  float* work) {
    forwardBody(t, rows, source, context, spectrum, work);
}
__attribute__((target("avx2,fma"))) void correlateWide(const Shape& t, int rows, TileFourier::RowSource source,
                                                        const void* context, const float* other, float* sum, bool add,
                                                        bool finish, float* spectrum, float* work) {
    correlateBody(t, rows, source, context, other, sum, add, finish, spectrum, work);
}
void correlatePlain(const Shape& t, int rows, TileFourier::RowSource source, const void* context, const float* other,
                    float* sum, bool add, bool finish, float* spectrum, float* work) {
    correlateBody(t, rows, source, context, other, sum, add, finish, spectrum, work);
}
__attribute__((target("avx2,fma"))) void inverseRowsWide(const Shape& t, const float* spectrum, int first, int rows,
                                                          float* out, std::size_t stride, float* work) {
    inverseRowPass(t, spectrum, first, rows, out, stride, work);
}
void inverseRowsPlain(const Shape& t, const float* spectrum, int first, int rows, float* out, std::size_t stride,
                      float* work) {
    inverseRowPass(t, spectrum, first, rows, out, stride, work);
}
}  // namespace

bool TileFourier::supports(int width, int height) {
    return width >= 2 && height >= 2 && width % 2 == 0 && smooth(width / 2) && smooth(height);
}

int TileFourier::sizeAtLeast(int n, bool even) {
    for (int m = std::max(n, 2);; ++m) {
        if (even ? (m % 2 == 0 && smooth(m / 2)) : smooth(m)) {
            return m;
        }
    }
}

TileFourier::TileFourier(int width, int height) : width_(width), height_(height) {
    if (!supports(width, height)) {
        throw std::invalid_argument("tile size not supported by the transform");
    }
    half_ = width / 2;
    blocks_ = (half_ + 1 + kLanes - 1) / kLanes;
    rows_ = planFor(half_);
    columns_ = planFor(height);
    for (int k = 0; k <= half_; ++k) {
        const double angle = 2.0 * std::numbers::pi * k / width;
        unpack_.push_back(static_cast<float>(std::cos(angle)));
        unpack_.push_back(static_cast<float>(-std::sin(angle)));
    }
}

std::size_t TileFourier::spectrumFloats() const {
    return static_cast<std::size_t>(blocks_) * 2 * kLanes * static_cast<std::size_t>(height_);
}

std::size_t TileFourier::workFloats() const {
    const auto lanes = static_cast<std::size_t>(std::max(half_ + 1, height_));
    // The row buffer holds eight rows and one group of eight points more, read past the last row.
    return kAlignFloats + 4 * kLanes * lanes + kLanes * static_cast<std::size_t>(width_ + 1);
}

void TileFourier::forward(int rows, RowSource source, const void* context, float* spectrum, float* work) const {
    const Shape shape{width_, height_, half_, blocks_, rows_, columns_, unpack_.data()};
    rows = std::clamp(rows, 0, height_);
    if (wideVectorsAvailable()) {
        forwardWide(shape, rows, source, context, spectrum, work);
    } else {
        forwardPlain(shape, rows, source, context, spectrum, work);
    }
}

void TileFourier::correlate(int rows, RowSource source, const void* context, const float* other, float* sum,
                            bool add, bool finish, float* spectrum, float* work) const {
    const Shape shape{width_, height_, half_, blocks_, rows_, columns_, unpack_.data()};
    rows = std::clamp(rows, 0, height_);
    if (wideVectorsAvailable()) {
        correlateWide(shape, rows, source, context, other, sum, add, finish, spectrum, work);
    } else {
        correlatePlain(shape, rows, source, context, other, sum, add, finish, spectrum, work);
    }
}

void TileFourier::inverseRows(const float* spectrum, int first, int rows, float* out, std::size_t stride,
                              float* work) const {
    const Shape shape{width_, height_, half_, blocks_, rows_, columns_, unpack_.data()};
    first = std::clamp(first, 0, height_);
    rows = std::clamp(rows, 0, height_ - first);
    if (wideVectorsAvailable()) {
        inverseRowsWide(shape, spectrum, first, rows, out, stride, work);
    } else {
        inverseRowsPlain(shape, spectrum, first, rows, out, stride, work);
    }
}

}  // namespace vel::vision
