#pragma once

#include "engine/WaveTables.h"
#include "engine/dsp/Biquad.h"
#include "engine/dsp/DspHelpers.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

/** The building blocks a voice is made of: the wavetable oscillator, the plucked string, the envelope,
    the wavefolder, the vibrato delay line and the low-pass. Each is a plain record with inline
    per-sample work; the voice (EngineVoice.h) puts them together. */

namespace brivola
{

/** One step of an oscillator phase in radians: 2 pi is subtracted once when it exceeds 2 pi. */
inline void advanceWavePhase (double& phase, double increment) noexcept
{
    phase += increment;
    if (phase > twoPi)
    {
        phase -= twoPi;
        if (phase > twoPi) // only for frequencies above the sample rate
            phase -= std::floor (phase / twoPi) * twoPi;
    }
}

/** A wavetable oscillator: a table set, the table of its current level, a phase in radians, a fixed
    phase offset at which it reads, and a gain. */
struct WaveOscillator
{
    const WaveTableSet* set = nullptr;
    const double* table = silentWaveTable; // the current level's table (silent when there is no set)
    std::uint32_t length = 64;
    std::uint32_t mask = 63;       // length - 1
    double lengthValue = 64.0;     // length as a double
    double scale = 64.0 / twoPi;   // length / (2 pi)
    int level = 0;
    double frequency = 0.0;
    double increment = 0.0; // radians per sample
    double phase = 0.0;
    double offset = 0.0;
    double gain = 1.0;

    /** Stores the frequency, its semitone level and table, and the phase increment. */
    void setFrequency (double f, double sampleRate) noexcept;

    /** The table read at the current phase (without the gain). */
    double read() const noexcept { return readWaveTable (table, mask, lengthValue, scale, phase, offset); }

    /** Advances the phase by one sample, keeping it within [0, 2 pi]. */
    void advance() noexcept { advanceWavePhase (phase, increment); }
};

/** One plucked string: a delay line of power-of-two size with its write position and the count of
    samples written since it was last emptied (reads further back than that count give 0, so
    emptying the line touches no memory), the first-order all-pass that supplies the fraction of the
    period the line's whole samples miss, and the state of the one-pole low-pass that filters its
    excitation. */
struct PluckString
{
    std::vector<double> line;
    std::uint32_t mask = 0;
    std::uint32_t write = 0;  // where the newest sample is
    std::uint32_t filled = 0; // samples written since the line was emptied, at most its size
    double allpassIn = 0.0;   // the all-pass's previous input
    double allpassOut = 0.0;  // and output
    double state = 0.0;
};

/** Linear attack, decay, sustain and release segments in amplitude. */
struct VoiceEnvelope
{
    double attack = 0.01;
    double release = 0.1;
    double decay = 1.0;
    double releaseTarget = 0.00001;
    double peak = 1.0;
    double sustain = 1.0;
    double start = 0.00001;
    double time = 0.0; // seconds since the stage started
    double releaseStartTime = 0.0;
    double releaseStartLevel = 0.0;
    bool holding = false; // attack/decay/sustain stage; false = release stage
    bool releaseAfterAttack = false;

    /** Level at time t (seconds since the stage started). */
    double levelAt (double t) const noexcept
    {
        if (holding)
        {
            if (t <= 0.0)
                return start;
            if (t < attack)
                return start + (peak - start) * t / attack;
            if (t < attack + decay)
                return peak + (sustain - peak) * (t - attack) / decay;
            return sustain;
        }
        if (release <= t - releaseStartTime)
            return releaseTarget;
        return releaseStartLevel + (releaseTarget - releaseStartLevel) * (t - releaseStartTime) / release;
    }

    /** Level at the current time. */
    double level() const noexcept { return levelAt (time); }

    /** True in the release stage once the release time has passed. */
    bool finished() const noexcept { return ! holding && release <= time - releaseStartTime; }
};

//==============================================================================
/** The voice's wavefolder: the driven signal folded by a triangle of period 4, scaled back by the
    calibrated output scale and a compensation gain; bypassed while the fold amount is 0. */
struct Wavefolder
{
    double driveBase = 1.0;
    double driveSlope = 0.0;
    double outputScale = 1.0;
    double compensationRange = 0.0; // dB
    double compensationGain = 1.0;
    double amount = 0.0; // 0..1

    /** Folds one sample. For small inputs the output is the input times the compensation gain. */
    double process (double x) const noexcept
    {
        if (! (amount > 0.0))
            return x;
        x *= driveBase + amount * driveSlope;
        const double y = (x < -1.0 ? -1.0 : (x > 1.0 ? 1.0 : x)) * 16.0 + 1.0;
        // y lies in [-15, 17], so this is exactly fmod (y, 4)
        double r = y - 4.0 * static_cast<double> (static_cast<std::int64_t> (y * 0.25));
        if (r < 0.0)
            r += 4.0;
        r -= 1.0;
        const double z = r <= 1.0 ? r : 2.0 - r;
        return z * 0.0625 * outputScale * compensationGain;
    }
};

/** The voice's vibrato: a delay line read back with linear interpolation at a delay that swings
    sinusoidally between 0 and 5 ms (scaled by the depth around 2.5 ms). The line's storage belongs to
    the voice. */
struct VibratoDelay
{
    double* line = nullptr;
    std::size_t size = 0;
    std::size_t write = 0;
    std::uint64_t counter = 0;
    double rate = 0.0;  // Hz
    double depth = 0.0; // 0..1
    double sampleRate = 44100.0;
    bool dirty = false; // something was written since the line was last zeroed

    /** Zeroes the line (unless nothing was written since it last was), its write position and its
        counter. */
    void reset() noexcept
    {
        if (dirty)
            for (std::size_t i = 0; i < size; ++i)
                line[i] = 0.0;
        dirty = false;
        write = 0;
        counter = 0;
    }

    /** Writes x and returns the delayed sample. */
    double process (double x) noexcept
    {
        return processWithSine (x, std::sin (twoPi * static_cast<double> (counter) * rate / sampleRate));
    }

    /** As process, with the sine of the current vibrato phase supplied by the caller. */
    double processWithSine (double x, double sine) noexcept
    {
        if (size == 0)
            return x;
        line[write] = x;
        dirty = true;
        const double sr = sampleRate;
        double delay = (depth * 0.5 * sine + 0.5) * 0.005 * sr;
        if (! (delay > 0.0))
            delay = 0.0;
        double pos = static_cast<double> (write) - delay;
        if (pos < 0.0)
            pos += static_cast<double> (size);
        const auto whole = static_cast<std::size_t> (pos); // pos >= 0: truncation is the floor
        const double frac = pos - static_cast<double> (whole);
        const std::size_t i0 = whole < size ? whole : whole - size;
        const std::size_t i1 = i0 + 1 < size ? i0 + 1 : 0;
        const double out = line[i0] + (line[i1] - line[i0]) * frac;
        write = write + 1 < size ? write + 1 : 0;
        ++counter;
        return out;
    }
};

/** Sines of the vibrato phase for runs of samples without a library call per sample or per run: the
    sine and cosine at the run's first sample (a phasor) are rotated to each sample of the run by
    precomputed steps of the vibrato rate (the angle-sum identity, independent per sample), and to the
    next run's first sample by the step of the run's length, then brought back to unit length. The
    phasor is set to the exact phase (two library calls) when the rate changes, when the vibrato's
    counter is not where the last run left it (a reset, or a run with no depth), and every 65536
    samples, so it drifts neither in length nor in phase. Matches the direct sine to about 1e-14. */
struct VibratoSines
{
    static constexpr int maxRun = 64;
    static constexpr std::uint64_t anchorInterval = 65536;

    /** Fills out[0..count) (count <= 64) with sin (2 pi (counter + k) rate / sample rate). */
    void fill (const VibratoDelay& v, double* out, int count) noexcept
    {
        if (v.depth == 0.0) // the sine is multiplied by the depth: nothing to compute
        {
            for (int k = 0; k < count; ++k)
                out[k] = 0.0;
            return;
        }
        if (v.rate != rate || v.sampleRate != sampleRate)
        {
            rate = v.rate;
            sampleRate = v.sampleRate;
            const double step = twoPi * rate / sampleRate;
            for (int k = 0; k <= maxRun; ++k)
            {
                stepCos[static_cast<std::size_t> (k)] = std::cos (k * step);
                stepSin[static_cast<std::size_t> (k)] = std::sin (k * step);
            }
            anchored = false;
        }
        if (! anchored || v.counter != nextCounter || v.counter - anchorCounter >= anchorInterval)
        {
            const double angle = twoPi * static_cast<double> (v.counter) * v.rate / v.sampleRate;
            sine = std::sin (angle);
            cosine = std::cos (angle);
            anchorCounter = v.counter;
            anchored = true;
        }
        const double s0 = sine;
        const double c0 = cosine;
        for (int k = 0; k < count; ++k)
            out[k] = s0 * stepCos[static_cast<std::size_t> (k)] + c0 * stepSin[static_cast<std::size_t> (k)];
        const auto n = static_cast<std::size_t> (count);
        const double s = s0 * stepCos[n] + c0 * stepSin[n];
        const double c = c0 * stepCos[n] - s0 * stepSin[n];
        // One Newton step towards length 1: a run's rounding is far within its reach.
        const double lengthFix = 1.5 - 0.5 * (s * s + c * c);
        sine = s * lengthFix;
        cosine = c * lengthFix;
        nextCounter = v.counter + static_cast<std::uint64_t> (count);
    }

    double rate = -1.0;
    double sampleRate = -1.0;
    double sine = 0.0;
    double cosine = 1.0;
    std::uint64_t nextCounter = 0;
    std::uint64_t anchorCounter = 0;
    bool anchored = false;
    std::array<double, maxRun + 1> stepCos {};
    std::array<double, maxRun + 1> stepSin {};
};

/** The voice's low-pass: the shared cookbook low-pass (Q = 1.0839269) in direct form I, with its state
    flushed once per run of samples rather than per sample, as the voices' vector kernels do. */
struct LowPassBiquad
{
    static constexpr double q = 2.167853828042407 * 0.5;

    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    /** Low-pass coefficients for a cutoff in Hz; the state is kept. */
    void setCutoff (double cutoff, double sampleRate) noexcept;

    /** Zeroes the two input and two output states. */
    void reset() noexcept { x1 = x2 = y1 = y2 = 0.0; }

    /** Filters one sample. */
    double process (double x) noexcept
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    /** Sets states too small to matter to zero, so a decay ends in exact zeros instead of denormals;
        call at least once per 64 samples. */
    void flushState() noexcept
    {
        x1 = flushTiny (x1);
        x2 = flushTiny (x2);
        y1 = flushTiny (y1);
        y2 = flushTiny (y2);
    }
};

} // namespace brivola
