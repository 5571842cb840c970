/*
 * Renders the one-shot voices, each a timbre played once with its own envelope and pan, mixed into
 * a pair of accumulating output buffers. oneShotLevel derives the envelope purely from a voice's
 * time and release fields and returns -1 once the sound is over. renderOneShot advances that time
 * sample by sample and frees the voice when the level ends. startOneShot first moves every
 * sounding one-shot into a short fade through releaseOneShots, then reuses the next slot in turn.
 */
#include "engine/SynthEngine.h"

#include "engine/VoiceRendering.h"

#include <algorithm>
#include <cmath>

namespace brivola
{

// The two one-shot voices: a species played once on its own voice, with a fixed attack-decay (or,
// for a plucked species, a hold) and a pan of its own.

double SynthEngine::oneShotLevel (const OneShotVoice& o) noexcept
{
    constexpr double floorLevel = 0.00001;
    constexpr double peakLevel = 0.46773514128719823;
    constexpr double ended = -1.0;

    // Release wins over every other stage: a linear fall from the captured level to the floor over
    // 0.08 s. For example, releaseLevel 0.4 at d = 0.04 gives about 0.2.
    if (o.releaseStart >= 0.0)
    {
        const double d = o.time - o.releaseStart;
        if (d >= 0.08)
            return ended;
        return o.releaseLevel + (floorLevel - o.releaseLevel) * d / 0.08;
    }
    // Non-plucked: a linear rise over the attack, then a linear fall that reaches the floor at 1.5
    // s. startOneShot caps the attack at 0.5 s, so the divisor stays at least 1.
    if (! o.longHold)
    {
        if (o.time < o.attack)
            return floorLevel + (peakLevel - floorLevel) * o.time / o.attack;
        if (o.time >= 1.5)
            return ended;
        return peakLevel + (floorLevel - peakLevel) * (o.time - o.attack) / (1.5 - o.attack);
    }
    // Plucked: the peak is held for 3.6 s, then falls linearly over 0.4 s.
    if (o.time < 3.6)
        return peakLevel;
    if (o.time - 3.6 >= 0.4)
        return ended;
    return peakLevel + (floorLevel - peakLevel) * (o.time - 3.6) / 0.4;
}

void SynthEngine::renderOneShot (OneShotVoice& o, double* left, double* right, int numSamples) noexcept
{
    constexpr int run = VibratoSines::maxRun;
    double raw[run];
    double level[run];
    const double dt = 1.0 / sampleRate;

    for (int done = 0; done < numSamples;)
    {
        // Levels are computed before any audio, so a run is cut at the first ended sample. Only
        // count samples go through the oscillator and the chain.
        const int wanted = std::min (run, numSamples - done);
        int count = 0;
        bool ended = false;
        for (; count < wanted; ++count)
        {
            level[count] = oneShotLevel (o);
            if (level[count] <= 0.0)
            {
                ended = true;
                break;
            }
            // Time advances only past samples that will sound.
            o.time += dt;
        }

        for (int s = 0; s < count; ++s)
            raw[s] = oscillatorSample (o.voice);
        // The voice chain runs before the per-sample level is applied.
        processVoiceChain (o.voice, raw, count);
        for (int s = 0; s < count; ++s)
        {
            const double sample = raw[s] * level[s];
            left[done + s] += sample * o.panLeft;
            right[done + s] += sample * o.panRight;
        }

        if (ended)
        {
            o.active = false;
            return;
        }
        done += count;
    }
}

void SynthEngine::releaseOneShots() noexcept
{
    for (auto& o : oneShots)
    {
        // Skipping voices already releasing keeps a second call from restarting their fade.
        if (! o.active || o.releaseStart >= 0.0)
            continue;
        const double level = oneShotLevel (o);
        // A voice already past its end still gets a positive start, the floor.
        o.releaseLevel = level > 0.0 ? level : 0.00001;
        o.releaseStart = o.time;
    }
}

void SynthEngine::startOneShot (TimbreSelectors selectors, double pan) noexcept
{
    releaseOneShots();

    // Slots are taken in turn; the chosen one may still be fading from the release above and is
    // simply overwritten.
    OneShotVoice& o = oneShots[static_cast<std::size_t> (nextOneShot)];
    nextOneShot = (nextOneShot + 1) % numOneShots;

    constexpr std::int32_t oneShotCellId = 31249;
    configureVoice (o.voice, selectors, oneShotCellId, defaultBaseFrequency);
    // Zeroed phases and filter state make every start sound the same regardless of what the slot
    // played before.
    for (auto& osc : o.voice.osc)
        osc.phase = 0.0;
    o.voice.lowPass.reset();

    panGains (pan, o.panLeft, o.panRight);
    o.longHold = o.voice.timbre->type == TimbreType::pluck;
    // For example, factors 2 and 3 give 0.3 s; the result never exceeds 0.5 s.
    o.attack = std::min (0.05 * colourFactor (o.voice.column) * motifFactor (o.voice.row), 0.5);
    o.time = 0.0;
    o.releaseStart = -1.0;
    o.active = true;
}

} // namespace brivola
