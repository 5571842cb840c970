/*
 * Sounds short FM pings for dish events and renders them together with the one-shots into the
 * chime output. firePing is rate-limited by a clock that advancePingClock moves forward each
 * block. It picks a pitch from slowly refreshed random values and takes the next ping slot in a
 * ring. renderPings adds every active ping to both channels, and chimesActive reports whether
 * anything is still sounding.
 */
#include "engine/SynthEngine.h"

#include <algorithm>
#include <cmath>

namespace brivola
{

// The 32 ping voices that sound dish events, and the chime output (the one-shots and the pings
// together) that the processor renders into its auxiliary buffer.

void SynthEngine::firePing (std::uint64_t eventCount) noexcept
{
    // At most one ping per 0.06 s; a dropped event does not reset the clock.
    if (eventCount == 0 || sinceLastPing < 0.06)
        return;
    sinceLastPing = 0.0;
    const std::uint64_t n = ++pingCounter;

    // Slot 0 is redrawn on every ping, slot 1 every second ping, up to slot 4 every sixteenth. The
    // sum therefore changes partly slowly.
    pingRandom[0] = mulberry32Next (pingRandomState);
    if (n % 2 == 0)
        pingRandom[1] = mulberry32Next (pingRandomState);
    if (n % 4 == 0)
        pingRandom[2] = mulberry32Next (pingRandomState);
    if (n % 8 == 0)
        pingRandom[3] = mulberry32Next (pingRandomState);
    if (n % 16 == 0)
        pingRandom[4] = mulberry32Next (pingRandomState);

    constexpr double intervals[5] = { 0.0, 7.0, 12.0, 19.0, 24.0 };
    const double sum = pingRandom[0] + pingRandom[1] + pingRandom[2] + pingRandom[3] + pingRandom[4];
    // The floored sum picks the interval, capped at index 4. For example, a sum of 2.7 gives index
    // 2, 12 semitones, which doubles baseTarget.
    const auto index = static_cast<std::size_t> (std::min (std::floor (sum), 4.0));

    // The oldest slot is overwritten whatever its state, and PingVoice {} clears all its fields.
    PingVoice& p = pings[static_cast<std::size_t> (pingWrite)];
    pingWrite = (pingWrite + 1) % numPings;
    p = PingVoice {};
    p.active = true;
    // Deviation is at most 2.5 times the frequency, because the shape and the triangle never
    // exceed 1. The carrier therefore runs at up to 3.5 times the frequency, and the cap keeps
    // that below 0.45 of the sample rate; at 44100 Hz the cap is about 5670 Hz.
    p.frequency = std::min (0.45 * sampleRate / 3.5, baseTarget * std::pow (2.0, intervals[index] / 12.0));
}

void SynthEngine::advancePingClock (int numSamples) noexcept
{
    if (numSamples > 0)
        sinceLastPing += static_cast<double> (numSamples) / sampleRate;
}

bool SynthEngine::chimesActive() const noexcept
{
    for (const auto& o : oneShots)
        if (o.active)
            return true;
    for (const auto& p : pings)
        if (p.active)
            return true;
    return false;
}

void SynthEngine::renderOneShotsAndPings (double* left, double* right, int numSamples) noexcept
{
    // Output is added with +=, so the caller supplies cleared or already-mixed buffers.
    if (! prepared || numSamples <= 0)
        return;
    for (auto& o : oneShots)
        if (o.active)
            renderOneShot (o, left, right, numSamples);
    renderPings (left, right, numSamples);
}

void SynthEngine::renderPings (double* left, double* right, int numSamples) noexcept
{
    const double dt = 1.0 / sampleRate;
    // The modulation depth rises linearly over 1 ms, then falls exponentially to exp(-4.6), about
    // 0.01, after a further 0.1 s.
    const auto shape = [] (double t) { return t < 0.001 ? t / 0.001 : std::exp ((t - 0.001) * -4.6 / 0.1); };

    for (auto& p : pings)
    {
        for (int s = 0; s < numSamples && p.active; ++s)
        {
            // After release, the depth continues from its value at release time at the same decay
            // rate.
            const double b = p.released ? std::exp ((p.time - p.releaseStart) * -4.6 / 0.1) * shape (p.releaseStart) : shape (p.time);
            const double mp = p.modulatorPhase;
            // A triangle in [-1, 1]: phase 0 gives 0, 0.25 gives 1 and 0.75 gives -1.
            const double m = mp < 0.25 ? 4.0 * mp : (mp < 0.75 ? 2.0 - 4.0 * mp : 4.0 * mp - 4.0);
            const double deviation = b * m * 2.5 * p.frequency;
            // Uses the level set on the previous sample, because the level is updated only after
            // time advances below.
            const double out = std::sin (twoPi * p.carrierPhase) * p.level * 0.31622776601683794 * 0.5011872336272722;
            left[s] += out;
            right[s] += out;

            p.carrierPhase += (p.frequency + deviation) / sampleRate;
            p.carrierPhase -= std::floor (p.carrierPhase);
            p.modulatorPhase += 3.0 * p.frequency / sampleRate;
            p.modulatorPhase -= std::floor (p.modulatorPhase);
            p.time += dt;

            if (! p.released)
            {
                if (p.time < 0.2)
                {
                    // A 20 ms linear rise to 1, then an exponential decay towards 0.15, until 0.2
                    // s.
                    p.level = p.time < 0.02 ? p.time / 0.02 : 0.15 + 0.85 * std::exp ((p.time - 0.02) * -4.6 / 0.4);
                }
                else
                {
                    p.released = true;
                    p.releaseStart = p.time;
                    p.releaseStartLevel = p.level;
                }
            }
            if (p.released)
            {
                const double d = p.time - p.releaseStart;
                p.level = p.releaseStartLevel * std::exp (d * -4.6 / 0.9);
                // The release decays to exp(-4.6) of its start over 0.9 s. The voice ends then, or
                // earlier if the level drops below 0.0001.
                if (d >= 0.9 || p.level < 0.0001)
                    p.active = false;
            }
        }
    }
}

} // namespace brivola
