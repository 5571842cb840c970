// The effects' fast per-sample formulas (phasor LFOs, polynomial sines and cosines, log2/exp2
// dynamics curves) against the exact library formulas: the same input through both paths must give
// the same sound, differing by less than -100 dBFS, for every effect alone and for the whole chain
// with every parameter swept, at 44.1, 48 and 96 kHz.
#include "engine/effects/EffectsChain.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

using namespace brivola;

namespace
{
constexpr double tolerance = 1.0e-5; // -100 dBFS
constexpr double seconds = 6.0;
constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };

/** Program material: a chord whose notes change every 0.7 s, plucked attacks and noise, under a level
    that swells from -40 dBFS to +6 dBFS and back every 2.5 s, so the dynamics stages pass through
    their whole curve (below the threshold, the knee, above it, release). The right channel differs. */
struct Program
{
    std::vector<double> left, right;
};

Program program (double rate)
{
    Program p;
    const auto n = static_cast<std::size_t> (seconds * rate);
    p.left.resize (n);
    p.right.resize (n);
    test::Noise noise;
    constexpr double roots[] = { 110.0, 146.83, 98.0, 130.81, 164.81 };
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double> (i) / rate;
        const double root = roots[static_cast<std::size_t> (t / 0.7) % std::size (roots)];
        const double sinceAttack = std::fmod (t, 0.35);
        const double pluck = std::exp (-sinceAttack * 12.0);
        const double swellDb = -40.0 + 46.0 * 0.5 * (1.0 - std::cos (2.0 * std::numbers::pi * t / 2.5));
        const double level = std::pow (10.0, swellDb / 20.0);
        double v = 0.0;
        for (double ratio : { 1.0, 1.25, 1.5, 2.0 })
            v += std::sin (2.0 * std::numbers::pi * root * ratio * t) / ratio;
        v = level * (0.3 * v * (0.4 + 0.6 * pluck) + 0.05 * noise.next());
        p.left[i] = v;
        p.right[i] = 0.8 * v + 0.03 * level * noise.next();
    }
    return p;
}

double largestDifference (const std::vector<double>& a, const std::vector<double>& b)
{
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));
    return worst;
}

std::string rateName (double rate) { return std::to_string (static_cast<int> (rate)) + " Hz"; }

/** Runs the program through `run` on the exact and on the fast path; returns the largest difference
    of either channel, and checks that the exact output is not silent. */
template <typename Run>
double compare (double rate, Run&& run)
{
    const auto in = program (rate);
    Program exact = in, fast = in;
    run (exact, MathPath::exact, rate);
    run (fast, MathPath::fast, rate);
    EXPECT_GT (test::peakOf (exact.left), 0.01) << "the effect must produce sound to compare";
    return std::max (largestDifference (exact.left, fast.left), largestDifference (exact.right, fast.right));
}
} // namespace

TEST (FastMathTolerance, EachEffectAloneSoundsTheSameOnBothPaths)
{
    struct Effect
    {
        const char* name;
        void (*run) (Program&, MathPath, double);
    };
    const Effect effects[] = {
        { "chorus, mix swept 0 to 1 and back",
          [] (Program& p, MathPath path, double rate) {
              Chorus c;
              c.prepare (rate);
              c.setMathPath (path);
              for (std::size_t i = 0; i < p.left.size(); ++i)
              {
                  const double t = static_cast<double> (i) / static_cast<double> (p.left.size());
                  c.process (p.left[i], p.right[i], t < 0.05 ? 0.0 : 0.5 * (1.0 - std::cos (2.0 * std::numbers::pi * t)));
              }
          } },
        { "phaser",
          [] (Program& p, MathPath path, double rate) {
              Phaser ph;
              ph.prepare (rate);
              ph.setMathPath (path);
              for (std::size_t i = 0; i < p.left.size(); ++i)
                  ph.process (p.left[i], p.right[i], p.left[i], p.right[i]);
          } },
        { "sub shifter",
          [] (Program& p, MathPath path, double rate) {
              GrainShifter l, r;
              l.prepare (subShifterSettings, rate);
              r.prepare (subShifterSettings, rate);
              l.setMathPath (path);
              r.setMathPath (path);
              for (std::size_t i = 0; i < p.left.size(); ++i)
              {
                  p.left[i] = l.process (p.left[i]);
                  p.right[i] = r.process (p.right[i]);
              }
          } },
        { "shimmer shifter",
          [] (Program& p, MathPath path, double rate) {
              GrainShifter l, r;
              l.prepare (shimmerShifterSettings, rate);
              r.prepare (shimmerShifterSettings, rate);
              l.setMathPath (path);
              r.setMathPath (path);
              for (std::size_t i = 0; i < p.left.size(); ++i)
              {
                  p.left[i] = l.process (p.left[i]);
                  p.right[i] = r.process (p.right[i]);
              }
          } },
        { "glue compressor",
          [] (Program& p, MathPath path, double rate) {
              DynamicsStage d;
              d.prepare (glueDynamics, rate);
              d.setMathPath (path);
              for (std::size_t i = 0; i < p.left.size(); ++i)
                  d.process (p.left[i], p.right[i]);
          } },
        { "bus compressor",
          [] (Program& p, MathPath path, double rate) {
              DynamicsStage d;
              d.prepare (busDynamics, rate);
              d.setMathPath (path);
              for (std::size_t i = 0; i < p.left.size(); ++i)
                  d.process (p.left[i], p.right[i]);
          } },
        { "limiter",
          [] (Program& p, MathPath path, double rate) {
              DynamicsStage d;
              d.prepare (limiterDynamics, rate);
              d.setMathPath (path);
              for (std::size_t i = 0; i < p.left.size(); ++i)
                  d.process (p.left[i], p.right[i]);
          } },
    };
    for (double rate : rates)
        for (const auto& e : effects)
        {
            const double difference = compare (rate, e.run);
            EXPECT_LT (difference, tolerance) << e.name << " at " << rateName (rate) << ": "
                                              << 20.0 * std::log10 (std::max (difference, 1e-300)) << " dBFS";
        }
}

TEST (FastMathTolerance, TheWholeChainSoundsTheSameOnBothPathsWithEveryParameterSwept)
{
    // Each of the twelve parameters follows its own slow cosine from 0 to 1 (the switches pass
    // through their thresholds in both directions, so effects start, run and stop in their tails).
    const auto params = [] (double t) {
        SoundParams p;
        for (std::size_t k = 0; k < SoundParams::count; ++k)
        {
            const double period = 1.3 + 0.37 * static_cast<double> (k);
            p.values[k] = 0.5 * (1.0 - std::cos (2.0 * std::numbers::pi * (t / period + 0.11 * static_cast<double> (k))));
        }
        return p;
    };
    for (double rate : rates)
    {
        const double difference = compare (rate, [&] (Program& p, MathPath path, double r) {
            auto fx = std::make_unique<EffectsChain>();
            fx->prepare (r, 512);
            fx->setMathPath (path);
            // Blocks of varying length, parameters applied before each, as a host would.
            std::size_t pos = 0;
            for (std::size_t block = 0; pos < p.left.size(); ++block)
            {
                const std::size_t n = std::min<std::size_t> (p.left.size() - pos, 64 + (block * 37) % 448);
                fx->configure (params (static_cast<double> (pos) / r));
                fx->process (p.left.data() + pos, p.right.data() + pos, nullptr, nullptr, n);
                pos += n;
            }
            EXPECT_EQ (fx->faultResetCount(), 0u);
        });
        EXPECT_LT (difference, tolerance) << "whole chain at " << rateName (rate) << ": "
                                          << 20.0 * std::log10 (std::max (difference, 1e-300)) << " dBFS";
    }
}
