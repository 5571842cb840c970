// The fundamental of every synthesis type, measured on rendered voices, against the note asked for:
// every pluck timbre and a few of the other types, across the keyboard and the bend range, at the
// usual sample rates.

#include "EngineTestSupport.h"

#include "engine/EngineVoice.h"
#include "engine/Timbres.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

using namespace brivola;
using brivola::test::VoiceRig;

namespace
{
constexpr double pi = 3.141592653589793;

double noteFrequency (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

/** The windowed transform of x[start .. start + w) at angular frequency omega, with a 4-term
    Blackman-Harris window (side lobes below -92 dB, main lobe four bins wide on each side). */
std::complex<double> windowedTransform (const std::vector<double>& x, std::size_t start, std::size_t w, double omega)
{
    std::complex<double> sum {};
    const double denominator = static_cast<double> (w - 1);
    for (std::size_t n = 0; n < w; ++n)
    {
        const double t = 2.0 * pi * static_cast<double> (n) / denominator;
        const double window = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2.0 * t) - 0.01168 * std::cos (3.0 * t);
        sum += window * x[start + n] * std::polar (1.0, -omega * static_cast<double> (n));
    }
    return sum;
}

/** The fundamental of x near `expected` Hz in cents from `expected`: the phase advance of the
    fundamental between two windows of eight nominal periods, four periods apart. A decaying tone
    keeps its phase advance, so plucks are measured as exactly as steady tones; the other partials
    lie at least a main lobe away. Unambiguous within about ±200 cents. */
double fundamentalCents (const std::vector<double>& x, std::size_t start, double expected, double sampleRate)
{
    const double period = sampleRate / expected;
    const auto w = static_cast<std::size_t> (std::max (32.0, std::round (8.0 * period)));
    const auto d = static_cast<std::size_t> (std::max (16.0, std::round (4.0 * period)));
    const double omega = 2.0 * pi * expected / sampleRate;
    if (start + d + w > x.size())
        return 1.0e9;
    const auto a = windowedTransform (x, start, w, omega);
    const auto b = windowedTransform (x, start + d, w, omega);
    if (std::abs (a) == 0.0 || std::abs (b) == 0.0)
        return 1.0e9;
    const double advance = std::arg (b / a);
    const double turns = std::round ((omega * static_cast<double> (d) - advance) / (2.0 * pi));
    const double measured = (advance + 2.0 * pi * turns) / static_cast<double> (d);
    return 1200.0 * std::log2 (measured / omega);
}

/** One rig per sample rate, shared by the tests (building the wavetables takes a moment). */
VoiceRig& rigFor (double sampleRate)
{
    static std::map<double, std::unique_ptr<VoiceRig>> rigs;
    auto& rig = rigs[sampleRate];
    if (rig == nullptr)
        rig = std::make_unique<VoiceRig> (sampleRate);
    return *rig;
}

/** A voice configured at the note's frequency and retuned to `frequency` (as a bend or a detune
    does), its raw oscillator output rendered; returns the measured error in cents. */
double pitchErrorCents (double sampleRate, int motif, int colour, double note, double frequency)
{
    auto& rig = rigFor (sampleRate);
    auto& v = rig.configure (motif, colour, noteFrequency (note), 321);
    setVoiceFrequency (v, frequency);
    const double period = sampleRate / frequency;
    // Plucks: past the noise burst and a few round trips of the loop; the others: any steady stretch.
    const auto start = v.timbre->type == TimbreType::pluck ? static_cast<std::size_t> (v.burstEnd + std::ceil (4.0 * period) + 8.0)
                                                          : static_cast<std::size_t> (2048);
    const auto length = start + static_cast<std::size_t> (std::ceil (12.0 * period)) + 64;
    std::vector<double> x (length);
    for (auto& s : x)
        s = oscillatorSample (v);
    return fundamentalCents (x, start, frequency, sampleRate);
}

constexpr double rates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };
constexpr int pluckRows[] = { 2, 11, 12, 14 }; // "clover", "leaf", "flower", "ribbon"

struct Pitch
{
    double note;
    double bendSemitones;
};

// Across the keyboard, plus the bend range at both ends and fractions of a semitone (detune, glide).
constexpr Pitch pitches[] = {
    { 21, 0 }, { 33, 0 }, { 45, 0 }, { 57, 0 }, { 60, 0 }, { 69, 0 }, { 72, 0.13 }, { 81, 0 }, { 88, -0.41 },
    { 93, 0 }, { 100, 0.25 }, { 105, 0 }, { 117, 0 }, { 127, 0 }, { 0, -2 }, { 60, 2 }, { 69, -1.37 }, { 127, 2 },
};
} // namespace

//==============================================================================
TEST (Pitch, EveryPluckTimbreSoundsItsNoteWithinTwoCents)
{
    for (double fs : rates)
    {
        double worst = 0.0;
        for (int row : pluckRows)
            for (int colour = 0; colour < timbreColumns; ++colour)
                for (const auto& p : pitches)
                {
                    const double f = noteFrequency (p.note) * std::pow (2.0, p.bendSemitones / 12.0);
                    const double error = pitchErrorCents (fs, row - 1, colour, p.note, f);
                    worst = std::max (worst, std::abs (error));
                    EXPECT_LE (std::abs (error), 2.0) << "rate " << fs << ", row " << row << ", colour " << colour << ", note "
                                                      << p.note << " bent " << p.bendSemitones << ": " << f << " Hz";
                }
        std::printf ("pluck pitch at %.0f Hz: largest error %.4f cents\n", fs, worst);
    }
}

TEST (Pitch, OtherSynthesisTypesSoundTheirNotes)
{
    // "normal" (one triangle), "spade" (additive), "diamond" (sine on sine), "gear" (square)
    const std::pair<int, int> species[] = { { -1, 0 }, { 0, 0 }, { 3, 0 }, { 5, 0 } };
    for (double fs : rates)
        for (const auto& [motif, colour] : species)
            for (const auto& p : { Pitch { 33, 0 }, Pitch { 60, 0 }, Pitch { 81, 0.3 }, Pitch { 96, -2 } })
            {
                const double f = noteFrequency (p.note) * std::pow (2.0, p.bendSemitones / 12.0);
                EXPECT_LE (std::abs (pitchErrorCents (fs, motif, colour, p.note, f)), 2.0)
                    << "rate " << fs << ", motif " << motif << ", note " << p.note;
            }
}

TEST (Pitch, APluckRetunedWhileRingingMovesToTheNewPitch)
{
    // A glide or a bend retunes a ringing string: it goes on sounding, now at the new pitch, without
    // a new excitation. Steps of a few cents (a 50 ms glide's ticks, a bend wheel) land exactly.
    for (double fs : { 44100.0, 192000.0 })
    {
        auto& rig = rigFor (fs);
        auto& v = rig.configure (10, 0, noteFrequency (81), 99); // "leaf": feedback 0.995, a long ring
        std::vector<double> x;
        const auto render = [&] (std::size_t n) {
            for (std::size_t i = 0; i < n; ++i)
                x.push_back (oscillatorSample (v));
        };
        render (static_cast<std::size_t> (0.1 * fs));
        double f = noteFrequency (81);
        for (int step = 1; step <= 12; ++step) // up a whole tone in 12 steps of 1/60 s
        {
            f *= std::pow (2.0, 2.0 / 12.0 / 12.0);
            setVoiceFrequency (v, f);
            render (static_cast<std::size_t> (fs / 60.0));
        }
        const std::size_t settled = x.size();
        render (static_cast<std::size_t> (0.05 * fs));
        EXPECT_LE (std::abs (fundamentalCents (x, settled, f, fs)), 2.0) << fs;
        for (double cents : { 3.0, -7.0, 1.0 })
        {
            f *= std::pow (2.0, cents / 1200.0);
            setVoiceFrequency (v, f);
            const std::size_t from = x.size() + static_cast<std::size_t> (fs / 1000.0);
            render (static_cast<std::size_t> (0.05 * fs));
            EXPECT_LE (std::abs (fundamentalCents (x, from, f, fs)), 2.0) << fs << " after " << cents << " cents";
        }
        double peak = 0.0;
        for (double s : x)
            peak = std::max (peak, std::abs (s));
        EXPECT_GT (peak, 0.01);
        EXPECT_TRUE (std::isfinite (peak));
    }
}
