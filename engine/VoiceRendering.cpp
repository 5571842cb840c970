/*
 * Renders voices on the scalar path, one run of samples at a time. A voice's timbre type becomes a
 * template argument once per call, so the per-sample loops carry no runtime branch on type. A run
 * always goes in this order: envelopeRun fills the levels and decides how many samples the voice
 * still sounds; the oscillator fills exactly that many raw samples; processVoiceChain shapes them;
 * and mixRun applies the levels, pans into the sums and raises the peak. Envelope time, oscillator
 * phases and peak live in the voice and carry over from run to run.
 */
#include "engine/VoiceRendering.h"

#include <algorithm>
#include <cmath>

namespace brivola
{

namespace
{
constexpr double pi = 3.141592653589793;

/** Raw oscillator output of a unison voice of N oscillators for a run of samples; the oscillators
    are stepped together and added in their order. */
template <int N>
void unisonBlock (EngineVoice& v, double* out, int count) noexcept
{
    // The oscillators' fields as separate arrays: the reads of one sample then run side by side.
    double phase[N], increment[N], offset[N], scale[N], length[N], gain[N];
    const double* table[N];
    std::uint32_t mask[N];
    // Fields are copied once per block, and only phase is written back afterwards, so the copies
    // hold for the whole block.
    for (int j = 0; j < N; ++j)
    {
        const auto& o = v.osc[static_cast<std::size_t> (j)];
        phase[j] = o.phase;
        increment[j] = o.increment;
        offset[j] = o.offset;
        scale[j] = o.scale;
        length[j] = o.lengthValue;
        gain[j] = o.gain;
        table[j] = o.table;
        mask[j] = o.mask;
    }
    // Every oscillator is read before any phase advances, so sample s uses each oscillator's phase
    // at s. Example: N = 2, gains 0.5 and 0.5, reads 0.8 and -0.2 give out[s] = 0.3.
    for (int s = 0; s < count; ++s)
    {
        double r[N];
        for (int j = 0; j < N; ++j)
            r[j] = readWaveTable (table[j], mask[j], length[j], scale[j], phase[j], offset[j]);
        double sum = 0.0;
        for (int j = 0; j < N; ++j)
            sum += r[j] * gain[j];
        out[s] = sum;
        for (int j = 0; j < N; ++j)
            advanceWavePhase (phase[j], increment[j]);
    }
    // Without this write-back, each block would restart from the same phases.
    for (int j = 0; j < N; ++j)
        v.osc[static_cast<std::size_t> (j)].phase = phase[j];
}

void unisonBlock (EngineVoice& v, double* out, int count) noexcept
{
    // An oscCount outside 1..4 yields silence, and no oscillator is read or advanced.
    switch (v.oscCount)
    {
        case 1: unisonBlock<1> (v, out, count); break;
        case 2: unisonBlock<2> (v, out, count); break;
        case 3: unisonBlock<3> (v, out, count); break;
        case 4: unisonBlock<4> (v, out, count); break;
        default: std::fill (out, out + count, 0.0); break;
    }
}

template <TimbreType Type>
void oscillatorBlock (EngineVoice& v, double* out, int count) noexcept
{
    // Unison renders the whole block at once; the other types produce one sample per call from the
    // voice.
    if constexpr (Type == TimbreType::unison)
    {
        unisonBlock (v, out, count);
    }
    else
    {
        for (int s = 0; s < count; ++s)
        {
            // Any type not named above falls through to pluckSample.
            if constexpr (Type == TimbreType::frequencyModulation)
                out[s] = detail::fmSample (v);
            else if constexpr (Type == TimbreType::pulse)
                out[s] = detail::pulseSample (v);
            else if constexpr (Type == TimbreType::additive)
                out[s] = detail::additiveSample (v);
            else
                out[s] = detail::pluckSample (v);
        }
    }
}

/** Adds one run of a voice's output times its envelope levels to the sums with its pan gains and raises
    its peak meter. */
void mixRun (EngineVoice& v, const double* raw, const double* level, int count, double* left, double* right) noexcept
{
    const double gl = v.panLeft;
    const double gr = v.panRight;
    // The peak is kept locally and stored once at the end; here it only rises.
    double peak = v.peak;
    for (int s = 0; s < count; ++s)
    {
        // The level is applied after the chain, so the chain sees unenveloped samples; the peak is
        // measured before the pan gains.
        const double sample = raw[s] * level[s];
        left[s] += sample * gl;
        right[s] += sample * gr;
        const double a = std::abs (sample);
        if (a > peak)
            peak = a;
    }
    v.peak = peak;
}

/** The scalar reference: one sounding voice of a known type rendered on its own in runs of up to 64
    samples: first the envelope (which also finds where a finished release stops the voice), then the
    oscillator, then the chain; the enveloped samples are panned into the sums and raise the peak meter. */
template <TimbreType Type>
void renderVoice (EngineVoice& v, double* left, double* right, int numSamples) noexcept
{
    // The stack buffers hold one run, so a block of 100 samples goes as runs of 64 and 36.
    constexpr int run = VibratoSines::maxRun;
    double raw[run];
    double level[run];

    for (int done = 0; done < numSamples;)
    {
        bool finished = false;
        // count can be short when the release ends. The oscillator and chain then run only for
        // count samples, so phases stop at the last sounding sample.
        const int count = envelopeRun (v, level, std::min (run, numSamples - done), finished);
        oscillatorBlock<Type> (v, raw, count);
        processVoiceChain (v, raw, count);
        mixRun (v, raw, level, count, left + done, right + done);
        // The samples before the end are already mixed; the rest of the block is left untouched.
        if (finished)
        {
            v.sounding = false;
            break;
        }
        done += count;
    }
}
} // namespace

//==============================================================================
void panGains (double p, double& left, double& right) noexcept
{
    // NaN is tested first because clamp does not remove it.
    p = std::isnan (p) ? 0.0 : std::clamp (p, -1.0, 1.0);
    // theta spans 0..π/2. p = -1 gives left 1 and right 0; p = 0 gives about 0.707 on each side,
    // so left² + right² is 1 at every position.
    const double theta = (p + 1.0) * pi / 4.0;
    left = std::cos (theta);
    right = std::sin (theta);
}

int envelopeRun (EngineVoice& v, double* level, int wanted, bool& finished) noexcept
{
    auto& e = v.envelope;
    const double dt = 1.0 / v.sampleRate;
    finished = false;
    int count = 0;
    for (; count < wanted; ++count)
    {
        // The end is tested before a level is written, so the returned count excludes the sample
        // where the release has run out.
        if (! e.holding && e.release <= e.time - e.releaseStartTime)
        {
            finished = true;
            break;
        }
        level[count] = e.levelAt (e.time);
        // Time is a running sum of dt, so rounding builds up; envelopeRunsThrough allows a margin
        // for it.
        e.time += dt;
        // Clearing the flag makes this fire only once. A voice no longer holding merely has the
        // flag cleared.
        if (e.releaseAfterAttack && e.time >= e.attack)
        {
            e.releaseAfterAttack = false;
            if (e.holding)
                releaseVoice (v);
        }
    }
    return count;
}

// The envelope is not applied here, and the voice must have a timbre, because it is dereferenced.
void scalarVoiceRun (EngineVoice& v, double* raw, int count) noexcept
{
    switch (v.timbre->type)
    {
        case TimbreType::unison: oscillatorBlock<TimbreType::unison> (v, raw, count); break;
        case TimbreType::frequencyModulation: oscillatorBlock<TimbreType::frequencyModulation> (v, raw, count); break;
        case TimbreType::pulse: oscillatorBlock<TimbreType::pulse> (v, raw, count); break;
        case TimbreType::additive: oscillatorBlock<TimbreType::additive> (v, raw, count); break;
        case TimbreType::pluck: oscillatorBlock<TimbreType::pluck> (v, raw, count); break;
    }
    processVoiceChain (v, raw, count);
}

void mixSamples (EngineVoice& v, const double* samples, std::size_t stride, int count, double* left, double* right) noexcept
{
    const double gl = v.panLeft;
    const double gr = v.panRight;
    double peak = v.peak;
    for (int s = 0; s < count; ++s)
    {
        // With stride 4, the samples read are samples[0], samples[4], samples[8] and so on. No
        // level is applied, because these samples already carry the envelope.
        const double sample = samples[static_cast<std::size_t> (s) * stride];
        left[s] += sample * gl;
        right[s] += sample * gr;
        const double a = std::abs (sample);
        if (a > peak)
            peak = a;
    }
    v.peak = peak;
}

bool envelopeRunsThrough (const EngineVoice& v, int count) noexcept
{
    const auto& e = v.envelope;
    // A pending release-after-attack may change stage within the run.
    if (e.releaseAfterAttack)
        return false;
    if (e.holding)
        return true;
    // Looks one step past the run's last sample.
    const double end = e.time + static_cast<double> (count + 1) / v.sampleRate;
    // The margin covers summed-dt rounding: at time 1000 s it is 1e-9 + 1e-9 = 2e-9 s. Equality
    // counts as not running through.
    return end - e.releaseStartTime + 1.0e-9 + 1.0e-12 * std::abs (e.time) < e.release;
}

void renderVoiceScalar (EngineVoice& v, double* left, double* right, int numSamples) noexcept
{
    // A type outside these five renders nothing.
    switch (v.timbre->type)
    {
        case TimbreType::unison: renderVoice<TimbreType::unison> (v, left, right, numSamples); break;
        case TimbreType::frequencyModulation: renderVoice<TimbreType::frequencyModulation> (v, left, right, numSamples); break;
        case TimbreType::pulse: renderVoice<TimbreType::pulse> (v, left, right, numSamples); break;
        case TimbreType::additive: renderVoice<TimbreType::additive> (v, left, right, numSamples); break;
        case TimbreType::pluck: renderVoice<TimbreType::pluck> (v, left, right, numSamples); break;
    }
}

} // namespace brivola
