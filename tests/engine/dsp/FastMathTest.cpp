/*
 * Checks the fast sine/cosine, exponential and logarithm routines and SinePhasor against the
 * standard library. Dense sweeps measure the error bounds. Tables of quadrant edges and special
 * values cover the edge cases: infinities, NaN, zero, subnormals and arguments outside the fast
 * range, where several results must match the library bit for bit. The phasor test runs ten
 * minutes of samples and re-anchors the phasor whenever anchorDue says so.
 */
#include "engine/dsp/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using namespace brivola;

namespace
{
/** Evenly spaced points with a small irrational offset, so they hit no special values by chance. */
template <typename F>
void sweep (double lo, double hi, int points, F&& check)
{
    // This gives points + 1 samples, and since (i + 0.1234567) / (points + 1) lies strictly
    // between 0 and 1, none lands exactly on lo or hi.
    for (int i = 0; i <= points; ++i)
        check (lo + (hi - lo) * (static_cast<double> (i) + 0.1234567) / (static_cast<double> (points) + 1.0));
}
} // namespace

TEST (FastMath, SineAndCosineStayWithinTheirBoundOverTheWholeRange)
{
    double worst = 0.0;
    // Four periods each way, sampled about every 6.3e-5 radians.
    sweep (-4.0 * 3.141592653589793, 4.0 * 3.141592653589793, 400000, [&] (double x) {
        double s, c;
        fastSinCos (x, s, c);
        worst = std::max ({ worst, std::abs (s - std::sin (x)), std::abs (c - std::cos (x)) });
    });
    EXPECT_LT (worst, 1.0e-15);

    // Quadrant edges, where the reduction changes function and sign.
    for (int k = -8; k <= 8; ++k)
        for (double eps : { -1.0e-12, 0.0, 1.0e-12 })
        {
            // Multiples of π/2 from −4π to 4π, taken exactly on the edge and 1e-12 to either side.
            const double x = k * 1.5707963267948966 + eps;
            double s, c;
            fastSinCos (x, s, c);
            EXPECT_NEAR (s, std::sin (x), 1.0e-15) << x;
            EXPECT_NEAR (c, std::cos (x), 1.0e-15) << x;
        }
}

TEST (FastMath, SineAndCosineOutsideTheRangeOrNotFiniteFallBackToTheLibrary)
{
    double s, c;
    // Outside the fast range, the results must equal the library's exactly, not just closely.
    for (double x : { 100.0, -1.0e6 })
    {
        fastSinCos (x, s, c);
        EXPECT_EQ (s, std::sin (x));
        EXPECT_EQ (c, std::cos (x));
    }
    fastSinCos (std::numeric_limits<double>::quiet_NaN(), s, c);
    EXPECT_TRUE (std::isnan (s) && std::isnan (c));
    fastSinCos (std::numeric_limits<double>::infinity(), s, c);
    EXPECT_TRUE (std::isnan (s) && std::isnan (c));
}

TEST (FastMath, ExponentialsAndLogarithmsStayWithinTheirRelativeBound)
{
    double worstExp = 0.0;
    // exp2 is tested over nearly the whole normal exponent range and exp over ±40, both by
    // relative error.
    sweep (-1020.0, 1020.0, 400000, [&] (double x) { worstExp = std::max (worstExp, std::abs (fastExp2 (x) / std::exp2 (x) - 1.0)); });
    sweep (-40.0, 40.0, 400000, [&] (double x) { worstExp = std::max (worstExp, std::abs (fastExp (x) / std::exp (x) - 1.0)); });
    EXPECT_LT (worstExp, 1.0e-14);

    double worstLog = 0.0;
    sweep (-1000.0, 1000.0, 400000, [&] (double e) {
        // The inputs are powers of two from 2^-1000 to 2^1000, so log2 is checked across almost
        // every exponent.
        const double x = std::exp2 (e);
        worstLog = std::max (worstLog, std::abs (fastLog2 (x) - std::log2 (x)));
    });
    sweep (1.0e-6, 4.0, 400000, [&] (double x) { worstLog = std::max (worstLog, std::abs (fastLog10 (x) - std::log10 (x))); });
    EXPECT_LT (worstLog, 1.0e-14);
}

TEST (FastMath, ExponentialsAndLogarithmsAtTheEdges)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // name, got, expected
    const struct
    {
        const char* name;
        double got, expected;
    } cases[] = {
        { "exp2 0", fastExp2 (0.0), 1.0 },
        { "exp2 1", fastExp2 (1.0), 2.0 },
        { "exp2 -1", fastExp2 (-1.0), 0.5 },
        { "exp2 of a huge number", fastExp2 (5000.0), inf },
        { "exp2 of minus a huge number", fastExp2 (-5000.0), 0.0 },
        { "exp2 into the subnormals", fastExp2 (-1030.5), std::exp2 (-1030.5) },
        { "exp2 infinity", fastExp2 (inf), inf },
        { "exp2 minus infinity", fastExp2 (-inf), 0.0 },
        { "log2 1", fastLog2 (1.0), 0.0 },
        { "log2 8", fastLog2 (8.0), 3.0 },
        { "log2 0", fastLog2 (0.0), -inf },
        { "log2 of a subnormal", fastLog2 (1.0e-310), std::log2 (1.0e-310) },
        { "log2 infinity", fastLog2 (inf), inf },
    };
    // Each case must match exactly: overflow gives infinity, underflow gives zero, subnormal
    // results and inputs come out as the library gives them, and log2 of 0 is −infinity.
    for (const auto& k : cases)
        EXPECT_EQ (k.got, k.expected) << k.name;
    EXPECT_TRUE (std::isnan (fastExp2 (nan)));
    EXPECT_TRUE (std::isnan (fastLog2 (nan)));
    // A negative argument has no real logarithm, so the result must be NaN.
    EXPECT_TRUE (std::isnan (fastLog2 (-1.0)));
}

TEST (FastMath, APhasorFollowsItsAngleForMinutesWithoutDrift)
{
    // A 0.9 Hz LFO at 44.1 kHz for ten minutes, anchored the way the effects anchor it.
    const double rate = 44100.0;
    // 0.9 Hz at 44.1 kHz gives a phase step of about 1.28e-4 radians.
    const double step = twoPi * 0.9 / rate;
    SinePhasor p;
    p.setStep (step);
    double worst = 0.0;
    // 600 s × 44100 gives 26,460,000 samples. The phasor is re-anchored to the exact angle
    // whenever it asks, and every 97th output is compared.
    for (std::uint64_t n = 0; n < static_cast<std::uint64_t> (600.0 * rate); ++n)
    {
        if (p.anchorDue())
            p.anchor (twoPi * 0.9 * static_cast<double> (n) / rate);
        const double s = p.next();
        if (n % 97 == 0)
            worst = std::max (worst, std::abs (s - std::sin (twoPi * 0.9 * static_cast<double> (n) / rate)));
    }
    // The reference's own angle is rounded to about 3e-11 radians after ten minutes.
    EXPECT_LT (worst, 1.0e-10);
}
