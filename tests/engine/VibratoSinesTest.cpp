#include "engine/VoiceBlocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using namespace brivola;

/** The vibrato phasor against the direct sine of the vibrato phase over minutes of runs of varying
    length, through a rate change, a reset of the counter and a stretch without depth. */
TEST (VibratoSines, FollowTheDirectSineThroughRateChangesResetsAndSilentStretches)
{
    VibratoDelay v;
    v.sampleRate = 48000.0;
    v.rate = 5.3;
    v.depth = 0.4;
    VibratoSines sines;
    double out[VibratoSines::maxRun];
    double worst = 0.0;
    std::uint64_t runs = 0;
    const auto run = [&] (int count) {
        sines.fill (v, out, count);
        for (int k = 0; k < count; ++k)
        {
            const double want = v.depth == 0.0 ? 0.0 : std::sin (twoPi * static_cast<double> (v.counter + static_cast<std::uint64_t> (k)) * v.rate / v.sampleRate);
            worst = std::max (worst, std::abs (out[k] - want));
        }
        v.counter += static_cast<std::uint64_t> (count);
        ++runs;
    };
    const auto stretch = [&] (double seconds) {
        const auto end = v.counter + static_cast<std::uint64_t> (seconds * v.sampleRate);
        while (v.counter < end)
            run (1 + static_cast<int> ((runs * 29) % VibratoSines::maxRun));
    };

    stretch (120.0);
    v.rate = 2.0; // a new timbre
    stretch (5.0);
    v.counter = 0; // the voice's reset
    stretch (5.0);
    v.depth = 0.0; // no depth: the counter moves on, nothing is computed
    stretch (1.0);
    v.depth = 1.0;
    stretch (5.0);
    // The reference's own angle, rounded after two minutes of samples, differs by about 1e-12.
    EXPECT_LT (worst, 1.0e-11);
}
