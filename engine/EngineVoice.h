#pragma once

#include "dish/Dish.h"
#include "dish/Random.h"
#include "engine/Timbres.h"
#include "engine/VoiceBlocks.h"
#include "engine/WaveTables.h"
#include "engine/dsp/DspHelpers.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace brivola
{

//==============================================================================
/** Envelope level below which a voice counts as silent: a slot changes owner, and a voice restarts
    from fresh phases, only below it. */
inline constexpr double voiceSilenceLevel = 0.001;

/** Detune of a cell in cents at full depth, from its id: (2u - 1) x 25. */
constexpr double cellDetuneCents (std::int32_t id) noexcept
{
    const auto i = static_cast<std::uint32_t> (id);
    return (2.0 * hash01 ((i * 7u + 11u) ^ goldenHashKey) - 1.0) * 25.0;
}

/** Start phase of a cell's oscillators in radians, from its id. */
constexpr double cellStartPhase (std::int32_t id) noexcept
{
    const auto i = static_cast<std::uint32_t> (id);
    return hash01 ((i * 31u + 13u) ^ goldenHashKey) * twoPi;
}

/** Position in [0, 1) where a cell's pluck noise starts reading, from its id. */
constexpr double cellNoisePosition (std::int32_t id) noexcept
{
    const auto i = static_cast<std::uint32_t> (id);
    return hash01 ((i * 23u + 7u) ^ goldenHashKey);
}

/** Level of a started voice in dB from the active cell count, its cell's mass and the velocity. */
double voiceLevelDb (unsigned activeCells, double mass, double velocity) noexcept;

//==============================================================================
/** One voice: the oscillator of its timbre's synthesis type, a wavefolder, a vibrato delay line and a
    low-pass biquad, shaped by a linear envelope and panned with constant-power gains. The engine keeps
    one per dish slot and one per one-shot slot; all buffers are sized by the engine's prepare. */
struct EngineVoice
{
    EngineVoice() = default;
    EngineVoice (const EngineVoice&) = delete; // its vibrato points into its own storage
    EngineVoice& operator= (const EngineVoice&) = delete;

    // Shared resources, set by the engine's prepare
    double sampleRate = 44100.0;
    const WaveTableBundle* bundle = nullptr;
    const double* noise1 = nullptr; // pink-noise tables of the pluck excitation
    const double* noise2 = nullptr;
    std::size_t noiseLength = 0;

    // Ownership
    const Timbre* timbre = nullptr; // none = the voice is free
    std::int32_t cellId = -1;
    TimbreSelectors selectors {};
    int row = 0;
    int column = 0;
    double frequency = 261.63;

    // Oscillators: unison uses oscCount of them; FM uses 0 = carrier, 1 = modulator; pulse uses
    // 0 = plain and 1 = shifted sawtooth; additive uses 0.
    std::array<WaveOscillator, 4> osc {};
    int oscCount = 0;
    double outputGain = 1.0;
    double modulatorRatio = 0.0;
    double deviationScale = 0.0; // f x modulation index

    // Pluck: the loop's period is loopLength whole samples of line plus the all-pass's delay at the
    // fundamental (0.5 to 1.5 samples), together exactly sample rate / frequency.
    std::array<PluckString, 2> strings {};
    double damping = 0.0;
    double feedback = 0.0;
    std::uint32_t loopLength = 0;
    double loopAllpass = 0.0; // coefficient of the loop's first-order all-pass
    std::size_t noiseStart = 0;
    std::uint64_t burstStart = 0;
    std::uint64_t burstEnd = 0;
    std::uint64_t burstCounter = 0;

    double attackMultiplier = 1.0;

    Wavefolder fold {};
    std::vector<double> vibratoBuffer; // storage of vibrato.line
    VibratoDelay vibrato {};
    VibratoSines vibratoSines {};
    LowPassBiquad lowPass {};

    VoiceEnvelope envelope {};
    double panLeft = 0.7071067811865476;
    double panRight = 0.7071067811865476;
    bool sounding = false;
    double peak = 0.0; // largest absolute enveloped output since the meters last took it
};

//==============================================================================
// Setting up a voice (message thread or audio thread; nothing here allocates)

/** Sizes the voice's vibrato line and pluck lines for a sample rate (allocates; call from prepare). */
void allocateVoiceBuffers (EngineVoice& voice, double sampleRate);

/** Envelope back to the values of a new voice, phases, lines and filter states to zero, fold amount 0,
    compensation gain 1, not sounding. Keeps the timbre, the cell id and the filter coefficients. */
void clearVoice (EngineVoice& voice) noexcept;

/** Clears the voice and drops its timbre: free, cell id -1. */
void freeVoice (EngineVoice& voice) noexcept;

/** Configures a voice for a timbre's selectors and a cell id at frequency f: timbre, vibrato, attack
    multiplier, fold calibration, oscillators of the timbre's type, start phases. */
void configureVoice (EngineVoice& voice, TimbreSelectors selectors, std::int32_t cellId, double f) noexcept;

/** Configures a voice from a cell (its id and its three selectors) at frequency f. */
void configureVoice (EngineVoice& voice, const Cell& cell, double f) noexcept;

/** The pluck loop for a frequency at a sample rate with lines of `lineSize` samples: the whole
    samples of delay and the coefficient of the first-order all-pass whose phase delay at the
    fundamental supplies the rest of the period (0.5 to 1.5 samples), so that the loop resonates at
    exactly the frequency. Periods are held between 2.5 samples and the line's length. */
void pluckLoop (double frequency, double sampleRate, std::size_t lineSize, std::uint32_t& wholeSamples, double& allpass) noexcept;

/** Retunes a voice: every oscillator's frequency and level, or the pluck loop. */
void setVoiceFrequency (EngineVoice& voice, double f) noexcept;

/** Restarts a pluck voice's noise burst: 5 ms from now, lasting the timbre's burst length in periods of
    the voice's current frequency. */
void exciteString (EngineVoice& voice) noexcept;

/** Sets every oscillator's phase to the cell's start phase. */
void startPhase (EngineVoice& voice) noexcept;

/** Clears the vibrato line, the pluck lines and filters and the low-pass state for a fresh start. */
void clearVoiceLines (EngineVoice& voice) noexcept;

/** Release from the current level with the release time set at start (attack/decay/sustain stage only). */
void releaseVoice (EngineVoice& voice) noexcept;

/** Release from the current level in 8 ms (never less than one sample), in either stage. */
void fastReleaseVoice (EngineVoice& voice) noexcept;

//==============================================================================
// Per-sample work (audio thread)

namespace detail
{
inline double unisonSample (EngineVoice& v) noexcept
{
    double sum = 0.0;
    for (int j = 0; j < v.oscCount; ++j)
    {
        auto& o = v.osc[static_cast<std::size_t> (j)];
        sum += o.read() * o.gain;
        o.advance();
    }
    return sum;
}

inline double fmSample (EngineVoice& v) noexcept
{
    auto& carrier = v.osc[0];
    auto& modulator = v.osc[1];
    const double m = modulator.read();
    const double c = carrier.read();
    double p = carrier.phase + (v.frequency + m * v.deviationScale) * twoPi / v.sampleRate;
    if (p >= twoPi || p < 0.0)
    {
        p -= std::floor (p / twoPi) * twoPi;
        if (p >= twoPi)
            p = 0.0;
    }
    carrier.phase = p;
    modulator.advance();
    return c * v.outputGain;
}

inline double pulseSample (EngineVoice& v) noexcept
{
    auto& a = v.osc[0];
    auto& b = v.osc[1];
    const double sa = a.read() * a.gain;
    const double sb = b.read() * b.gain;
    a.advance();
    b.advance();
    return (sb - sa) * v.outputGain;
}

inline double additiveSample (EngineVoice& v) noexcept
{
    auto& o = v.osc[0];
    const double s = o.read() * o.gain;
    o.advance();
    return s;
}

inline double pluckSample (EngineVoice& v) noexcept
{
    const std::uint64_t k = v.burstCounter++;
    double x1 = 0.0, x2 = 0.0;
    if (k >= v.burstStart && k < v.burstEnd && v.noiseLength > 0)
    {
        const std::size_t index = static_cast<std::size_t> ((k + v.noiseStart - v.burstStart) % v.noiseLength);
        x1 = v.noise1[index];
        x2 = v.noise2[index];
    }
    const double c = v.damping;
    const double a = v.loopAllpass;
    const std::uint32_t delay = v.loopLength;
    double out[2];
    const double in[2] = { x1, x2 };
    for (std::size_t s = 0; s < 2; ++s)
    {
        auto& str = v.strings[s];
        const double y = flushTiny (c * in[s] + (1.0 - c) * str.state);
        str.state = y;
        // The sample written `delay` samples ago (0 before the line holds that many), then the
        // all-pass's fraction of a sample.
        const double delayed = delay <= str.filled ? str.line[(str.write + 1u - delay) & str.mask] : 0.0;
        const double shifted = flushTiny (a * delayed + str.allpassIn - a * str.allpassOut);
        str.allpassIn = delayed;
        str.allpassOut = shifted;
        out[s] = shifted;
        str.write = (str.write + 1) & str.mask;
        str.line[str.write] = flushTiny (v.feedback * shifted + y);
        if (str.filled <= str.mask)
            ++str.filled;
    }
    return (out[0] + out[1]) * 0.5 * v.outputGain;
}
} // namespace detail

/** One sample of the voice's raw tone, by its timbre's synthesis type (0 for a free voice). */
inline double oscillatorSample (EngineVoice& v) noexcept
{
    if (v.timbre == nullptr)
        return 0.0;
    switch (v.timbre->type)
    {
        case TimbreType::unison: return detail::unisonSample (v);
        case TimbreType::frequencyModulation: return detail::fmSample (v);
        case TimbreType::pulse: return detail::pulseSample (v);
        case TimbreType::additive: return detail::additiveSample (v);
        case TimbreType::pluck: return detail::pluckSample (v);
    }
    return 0.0;
}

/** One un-enveloped voice sample: oscillator, wavefolder, vibrato, low-pass (with the vibrato's sine
    computed directly; the engine's block rendering uses VibratoSines instead). */
inline double voiceSample (EngineVoice& v) noexcept
{
    double x = oscillatorSample (v);
    x = v.fold.process (x);
    x = v.vibrato.process (x);
    x = v.lowPass.process (x);
    v.lowPass.flushState();
    return x;
}

/** The chain after the oscillator for a run of at most 64 samples, in place: wavefolder, vibrato and
    low-pass, working on local copies of their states. */
inline void processVoiceChain (EngineVoice& v, double* samples, int count) noexcept
{
    double sines[VibratoSines::maxRun];
    v.vibratoSines.fill (v.vibrato, sines, count);
    const Wavefolder fold = v.fold;
    VibratoDelay vibrato = v.vibrato;
    LowPassBiquad lowPass = v.lowPass;
    for (int s = 0; s < count; ++s)
    {
        double x = fold.process (samples[s]);
        x = vibrato.processWithSine (x, sines[s]);
        samples[s] = lowPass.process (x);
    }
    lowPass.flushState();
    v.vibrato = vibrato;
    v.lowPass = lowPass;
}

} // namespace brivola
