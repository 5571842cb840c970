#pragma once

#include "engine/dsp/Constants.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace brivola
{

/** Which formulas a DSP object evaluates per sample: `fast` (the default) uses the rotating phasors
    and bounded polynomial approximations below; `exact` calls the library's transcendental functions
    per sample, and stays available as the reference the fast path is measured against. */
enum class MathPath
{
    fast,
    exact
};

//==============================================================================
namespace fast_math_detail
{
inline double fromBits (std::uint64_t bits) noexcept
{
    double d;
    std::memcpy (&d, &bits, sizeof d);
    return d;
}

/** x rounded to the nearest whole number (ties to even) for |x| < 2^51, by the magic-number
    addition: no library call and no rounding-mode instruction needed. */
inline double roundToWhole (double x) noexcept
{
    constexpr double magic = 6755399441055744.0; // 1.5 x 2^52
    return (x + magic) - magic; // exact IEEE arithmetic keeps this from being folded (no fast-math)
}

inline std::uint64_t toBits (double d) noexcept
{
    std::uint64_t bits;
    std::memcpy (&bits, &d, sizeof bits);
    return bits;
}
} // namespace fast_math_detail

/** sin x and cos x for |x| <= 2 pi (the phase of an LFO, a crossfade angle, a filter's normalised
    frequency), without a library call: the argument is reduced by multiples of pi/2 (pi/2 in two
    parts, so the reduction adds no error worth counting) to |r| <= pi/4, where the Taylor polynomials
    of degree 15 (sine) and 16 (cosine) are within 2e-16 of the functions; the quadrant picks sign and
    function. Total error below 1e-15 over the range. Outside it (or for a non-finite x) the library
    is called. */
inline void fastSinCos (double x, double& sine, double& cosine) noexcept
{
    using fast_math_detail::roundToWhole;
    if (! (std::abs (x) <= 2.0 * twoPi))
    {
        sine = std::sin (x);
        cosine = std::cos (x);
        return;
    }
    constexpr double twoOverPi = 0.6366197723675814;
    constexpr double halfPiHigh = 1.5707963267341256;      // pi/2 to 33 bits: q x this is exact
    constexpr double halfPiLow = 6.077100506506192e-11;     // the rest of pi/2
    const double q = roundToWhole (x * twoOverPi);
    const double r = (x - q * halfPiHigh) - q * halfPiLow;
    const double r2 = r * r;
    // Taylor coefficients (-1)^k / (2k+1)! and (-1)^k / (2k)!.
    const double s = r
                     * (1.0
                        + r2
                              * (-1.6666666666666666e-1
                                 + r2
                                       * (8.333333333333333e-3
                                          + r2
                                                * (-1.984126984126984e-4
                                                   + r2
                                                         * (2.7557319223985893e-6
                                                            + r2 * (-2.505210838544172e-8 + r2 * (1.6059043836821613e-10 + r2 * -7.647163731819816e-13)))))));
    const double c = 1.0
                     + r2
                           * (-0.5
                              + r2
                                    * (4.1666666666666664e-2
                                       + r2
                                             * (-1.388888888888889e-3
                                                + r2
                                                      * (2.48015873015873e-5
                                                         + r2 * (-2.755731922398589e-7 + r2 * (2.08767569878681e-9 + r2 * (-1.1470745597729725e-11 + r2 * 4.779477332387385e-14)))))));
    switch (static_cast<int> (q) & 3)
    {
        case 0: sine = s; cosine = c; break;
        case 1: sine = c; cosine = -s; break;
        case 2: sine = -s; cosine = -c; break;
        default: sine = -c; cosine = s; break;
    }
}

/** sin x by fastSinCos. */
inline double fastSin (double x) noexcept
{
    double s, c;
    fastSinCos (x, s, c);
    return s;
}

/** 2^x without a library call: x = n + f with n whole and |f| <= 1/2, 2^f = e^(f ln 2) by its Taylor
    polynomial of degree 12 (relative error below 1e-16 there), 2^n put into the exponent bits.
    Relative error below 3e-16 for results in the normal range; below it the result is 0, above it
    infinity; a NaN stays NaN. */
inline double fastExp2 (double x) noexcept
{
    if (! (std::abs (x) < 1022.0))
    {
        if (std::isnan (x))
            return x;
        return x > 0.0 ? std::numeric_limits<double>::infinity() : (x < -1074.0 ? 0.0 : std::exp2 (x));
    }
    const double n = fast_math_detail::roundToWhole (x);
    const double y = (x - n) * 0.6931471805599453;
    const double p = 1.0
                     + y
                           * (1.0
                              + y
                                    * (0.5
                                       + y
                                             * (1.6666666666666666e-1
                                                + y
                                                      * (4.1666666666666664e-2
                                                         + y
                                                               * (8.333333333333333e-3
                                                                  + y
                                                                        * (1.388888888888889e-3
                                                                           + y
                                                                                 * (1.984126984126984e-4
                                                                                    + y
                                                                                          * (2.48015873015873e-5
                                                                                             + y * (2.7557319223985893e-6 + y * (2.755731922398589e-7 + y * (2.505210838544172e-8 + y * 2.08767569878681e-9)))))))))));
    const auto exponent = static_cast<std::uint64_t> (static_cast<std::int64_t> (n) + 1023) << 52;
    return p * fast_math_detail::fromBits (exponent);
}

/** e^x by fastExp2. */
inline double fastExp (double x) noexcept { return fastExp2 (x * 1.4426950408889634); }

/** log2 x without a library call for positive normal finite x: x = m 2^e with m in [sqrt(1/2), sqrt(2)),
    ln m = 2 atanh t with t = (m - 1) / (m + 1), |t| < 0.1716, by its series to t^19 (relative error
    below 1e-17 of the series). Absolute error below 3e-16. Any other x (zero, negative, subnormal,
    infinite, NaN) goes to the library. */
inline double fastLog2 (double x) noexcept
{
    if (! (x >= std::numeric_limits<double>::min() && x <= std::numeric_limits<double>::max()))
        return std::log2 (x);
    using namespace fast_math_detail;
    const std::uint64_t bits = toBits (x);
    auto e = static_cast<std::int64_t> (bits >> 52) - 1023;
    double m = fromBits ((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull); // [1, 2)
    if (m > 1.4142135623730951)
    {
        m *= 0.5;
        ++e;
    }
    const double t = (m - 1.0) / (m + 1.0);
    const double t2 = t * t;
    const double series = t
                          * (2.0
                             + t2
                                   * (6.666666666666667e-1
                                      + t2
                                            * (4.0e-1
                                               + t2
                                                     * (2.857142857142857e-1
                                                        + t2
                                                              * (2.2222222222222222e-1
                                                                 + t2 * (1.8181818181818182e-1 + t2 * (1.5384615384615385e-1 + t2 * (1.3333333333333333e-1 + t2 * (1.1764705882352941e-1 + t2 * 1.0526315789473684e-1)))))))));
    return static_cast<double> (e) + series * 1.4426950408889634;
}

/** log10 x by fastLog2. */
inline double fastLog10 (double x) noexcept { return fastLog2 (x) * 0.30102999566398120; }

/** 10^x by fastExp2. */
inline double fastPow10 (double x) noexcept { return fastExp2 (x * 3.3219280948873622); }

//==============================================================================
/** The sine of an angle that grows by a fixed step each sample (an LFO), by rotating a phasor: one
    complex multiplication per sample instead of a library call. Every `anchorInterval` samples the
    owner sets the phasor to the exact angle again (anchor), so it never drifts in phase or length. */
struct SinePhasor
{
    static constexpr int anchorInterval = 64;

    /** Sets the step in radians per sample and asks for an anchor before the next sample. */
    void setStep (double radiansPerSample) noexcept
    {
        stepSin = std::sin (radiansPerSample);
        stepCos = std::cos (radiansPerSample);
        remaining = 0;
    }

    /** True when the next sample needs an anchor first. */
    bool anchorDue() const noexcept { return remaining <= 0; }

    /** Sets the phasor to `angle` (the exact angle of the next sample). */
    void anchor (double angle) noexcept
    {
        sine = std::sin (angle);
        cosine = std::cos (angle);
        remaining = anchorInterval;
    }

    /** Forgets the phase: the next sample anchors. */
    void reset() noexcept { remaining = 0; }

    /** The sine for the current sample; rotates the phasor one step on. */
    double next() noexcept
    {
        const double s = sine;
        const double c = cosine;
        sine = s * stepCos + c * stepSin;
        cosine = c * stepCos - s * stepSin;
        --remaining;
        return s;
    }

    double sine = 0.0;
    double cosine = 1.0;
    double stepSin = 0.0;
    double stepCos = 1.0;
    int remaining = 0;
};

} // namespace brivola
