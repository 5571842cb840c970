/*
 * Sets up, retunes and releases the engine's voices. allocateVoiceBuffers sizes the vibrato and
 * pluck lines for a sample rate. configureVoice then picks a timbre from the selectors and sets
 * the fold, the vibrato and either the oscillators or the pluck loop. setVoiceFrequency later
 * retunes a voice without touching phases, lines or the envelope. The pluck loop is sized from the
 * string lines and configureVoice reads sampleRate and bundle, so the buffers and shared resources
 * must be set before a voice is configured. clearVoice, freeVoice and the two release functions
 * reset a voice or start its envelope's release.
 */
#include "engine/EngineVoice.h"

#include <algorithm>
#include <cmath>

namespace brivola
{

namespace
{
/** Lowest pitch a pluck loop holds without shortening: below note 0 bent down two semitones and
    detuned by 25 cents (7.16 Hz). */
constexpr double lowestPluckFrequency = 7.0;

// Phase starts at 0 here; for every type but pluck, configureVoice overwrites it afterwards with
// the cell's start phase.
void configureOscillator (WaveOscillator& o, const WaveTableSet* set, double offset, double gain, double f, double sampleRate) noexcept
{
    o.set = set;
    o.offset = offset;
    o.gain = gain;
    o.phase = 0.0;
    o.setFrequency (f, sampleRate);
}

// Spreads n oscillators evenly over `spread` cents centred on f. For n = 3 and spread 20, j = 0,
// 1, 2 give −10, 0 and +10 cents. With n ≤ 1 it returns f unchanged, which also avoids dividing by
// n − 1 = 0.
double unisonFrequency (double f, int j, int n, double spread) noexcept
{
    if (n <= 1)
        return f;
    return f * std::pow (2.0, (static_cast<double> (j) * spread / static_cast<double> (n - 1) - spread / 2.0) / 1200.0);
}

// Both strings are allocated with the same size, so the first one's length stands for both.
void setPluckLoop (EngineVoice& v, double f) noexcept
{
    pluckLoop (f, v.sampleRate, v.strings[0].line.size(), v.loopLength, v.loopAllpass);
}

/** Empties a string: nothing written yet (reads give 0, no memory is touched), filters at rest. */
void emptyString (PluckString& s) noexcept
{
    // With filled at 0, pluckSample reads 0 for any delay not yet written, so old line contents
    // never sound and the memory need not be zeroed.
    s.write = 0;
    s.filled = 0;
    s.allpassIn = 0.0;
    s.allpassOut = 0.0;
    s.state = 0.0;
}

// NaN, infinities, zero and negative frequencies all become 0.
double sanitiseFrequency (double f) noexcept { return std::isfinite (f) && f > 0.0 ? f : 0.0; }
} // namespace

//==============================================================================
double voiceLevelDb (unsigned activeCells, double mass, double velocity) noexcept
{
    // Zero active cells count as one. Example: 10 cells, mass 4, velocity 0.5 give base −10 − 10 −
    // 2 = −22 dB and v = 40·log10 0.5 ≈ −12 dB, so about −34 dB in total. The mass term stops at 8
    // dB once mass reaches 16. The velocity term bottoms out at −30 dB below a velocity of about
    // 0.178.
    const double n = std::max (static_cast<double> (activeCells), 1.0);
    const double base = std::max (-10.0 * std::log10 (n) - 10.0 - std::min (mass / 2.0, 8.0), -40.0);
    const double v = velocity >= 1.0 ? 0.0 : std::max (40.0 * std::log10 (std::max (velocity, 0.001)), -30.0);
    return base + v;
}

//==============================================================================
void allocateVoiceBuffers (EngineVoice& voice, double sampleRate)
{
    // 5 ms of samples plus 8, e.g. 240 + 8 = 248 at 48 kHz.
    std::vector<double> vibratoLine (static_cast<std::size_t> (sampleRate * 0.005) + 8, 0.0);

    // Smallest power of two holding floor(sr / 7) + 2 samples, so that `mask` can wrap indices. At
    // 48 kHz that is 6857 + 2, which rounds up to 8192 with mask 8191.
    std::size_t size = 1;
    while (static_cast<double> (size) < std::floor (sampleRate / lowestPluckFrequency) + 2.0)
        size *= 2;
    std::vector<double> string1 (size, 0.0);
    std::vector<double> string2 (size, 0.0);

    // Nothing below throws: the voice changes only once every buffer exists.
    voice.sampleRate = sampleRate;
    voice.vibratoBuffer = std::move (vibratoLine);
    voice.vibrato.line = voice.vibratoBuffer.data();
    voice.vibrato.size = voice.vibratoBuffer.size();
    voice.vibrato.sampleRate = sampleRate;
    voice.strings[0].line = std::move (string1);
    voice.strings[1].line = std::move (string2);
    for (auto& s : voice.strings)
        s.mask = static_cast<std::uint32_t> (size - 1);
    clearVoiceLines (voice);
}

void clearVoiceLines (EngineVoice& voice) noexcept
{
    voice.vibrato.reset();
    for (auto& s : voice.strings)
        emptyString (s);
    voice.lowPass.reset();
}

void pluckLoop (double frequency, double sampleRate, std::size_t lineSize, std::uint32_t& wholeSamples, double& allpass) noexcept
{
    // Both outputs start at zero, so a line shorter than 4 samples or a sample rate that is not
    // positive (NaN included, through the negated test) leaves a zero loop.
    wholeSamples = 0;
    allpass = 0.0;
    if (lineSize < 4 || ! (sampleRate > 0.0))
        return;
    // The period in samples, held where the loop can realise it: at least 2.5 samples (two whole
    // ones and half a sample of all-pass), at most what the line holds.
    double period = frequency > 0.0 ? sampleRate / frequency : static_cast<double> (lineSize);
    period = std::clamp (period, 2.5, static_cast<double> (lineSize) - 1.0);
    // Example at 48 kHz and 440 Hz: period 109.09, whole = floor(108.59) = 108, fraction 1.09, and
    // a ≈ −0.0431, matching (1 − 1.09) / (1 + 1.09). At the shortest period of 2.5, whole is 2 and
    // fraction 0.5.
    const double whole = std::floor (period - 0.5);
    const double fraction = period - whole; // 0.5 to 1.5: the all-pass stays far from its poles' edge
    // The first-order all-pass a + z^-1 over 1 + a z^-1 delays the fundamental w by exactly `fraction`
    // samples when a = sin (w (1 - fraction) / 2) / sin (w (1 + fraction) / 2); at low pitches this
    // is the familiar (1 - fraction) / (1 + fraction).
    const double w = 2.0 * 3.141592653589793 / period;
    wholeSamples = static_cast<std::uint32_t> (whole);
    allpass = std::sin (w * (1.0 - fraction) / 2.0) / std::sin (w * (1.0 + fraction) / 2.0);
}

void clearVoice (EngineVoice& voice) noexcept
{
    // burstCounter goes back to 0 below, so a pluck voice's burst again waits burstStart samples
    // before it plays.
    voice.envelope = VoiceEnvelope {};
    for (auto& o : voice.osc)
        o.phase = 0.0;
    clearVoiceLines (voice);
    voice.burstCounter = 0;
    voice.fold.amount = 0.0;
    voice.fold.compensationGain = 1.0;
    voice.sounding = false;
    voice.peak = 0.0;
}

void freeVoice (EngineVoice& voice) noexcept
{
    clearVoice (voice);
    // A null timbre marks the slot free; oscillatorSample then gives 0 and setVoiceFrequency only
    // stores the frequency.
    voice.timbre = nullptr;
    voice.cellId = -1;
}

void configureVoice (EngineVoice& voice, const Cell& cell, double f) noexcept
{
    configureVoice (voice, TimbreSelectors { cell.motif, cell.colorGroup, cell.colorVariant }, cell.id, f);
}

void configureVoice (EngineVoice& voice, TimbreSelectors selectors, std::int32_t cellId, double f) noexcept
{
    f = sanitiseFrequency (f);
    voice.cellId = cellId;
    voice.selectors = selectors;
    voice.row = timbreRow (selectors.motif);
    voice.column = timbreColumn (selectors.colorGroup, selectors.colorVariant);
    const Timbre& t = timbreAt (voice.row, voice.column);
    voice.timbre = &t;

    voice.vibrato.rate = t.vibratoRate;
    voice.vibrato.depth = t.vibratoDepth;
    voice.attackMultiplier = motifFactor (voice.row) * colourFactor (voice.column);

    // Fold calibration: driveBase + driveSlope always equals 0.25 / p. For p = 1 and a pluck
    // timbre, d = 32, giving base 0.03125, slope 0.21875 and output scale 32.
    const double p = foldScale (voice.row, voice.column);
    const double d = 16.0 * p * (t.type == TimbreType::pluck ? 2.0 : 1.15);
    voice.fold.driveBase = 1.0 / d;
    voice.fold.driveSlope = 0.25 / p - 1.0 / d;
    voice.fold.outputScale = d;
    voice.fold.compensationRange = foldRange (voice.row, voice.column);
    voice.fold.compensationGain = 1.0;
    voice.fold.amount = 0.0;

    voice.frequency = f;
    voice.vibrato.reset();

    // Without a bundle the tables stay null; oscillators get no set and offset gains stay 1.
    WaveTableBundle::TimbreTables tables {};
    if (voice.bundle != nullptr)
        tables = voice.bundle->timbreTables[timbreIndexOf (t)];
    const double sr = voice.sampleRate;

    switch (t.type)
    {
        case TimbreType::unison:
        {
            const int n = unisonOscillatorCount (t.count);
            // Each unit of count takes 1.1 dB more off, on top of 6 dB. Level 0 with count 4 gives
            // −10.4 dB, about 0.30.
            const double levelGain = std::pow (10.0, (t.level - 1.1 * t.count - 6.0) / 20.0);
            for (int j = 0; j < n; ++j)
            {
                const double offset = unisonPhaseOffset (j, n);
                const double offsetGain = tables.first != nullptr ? tables.first->offsetGain (offset) : 1.0;
                configureOscillator (voice.osc[static_cast<std::size_t> (j)], tables.first, offset, offsetGain * levelGain,
                                     unisonFrequency (f, j, n, t.spread), sr);
            }
            voice.oscCount = n;
            voice.outputGain = 1.0;
            break;
        }
        case TimbreType::frequencyModulation:
            configureOscillator (voice.osc[0], tables.first, 0.0, 1.0, f, sr);
            configureOscillator (voice.osc[1], tables.second, 0.0, 1.0, f * t.modulatorRatio, sr);
            voice.oscCount = 2;
            voice.modulatorRatio = t.modulatorRatio;
            // The deviation scales with f; setVoiceFrequency recomputes it, so a retune keeps the
            // same modulation index.
            voice.deviationScale = f * t.modulationIndex;
            voice.outputGain = std::pow (10.0, t.level / 20.0);
            break;
        case TimbreType::pulse:
        {
            const double offset = pulsePhaseOffset (t.pulseWidth);
            configureOscillator (voice.osc[0], tables.first, 0.0, 1.0, f, sr);
            // The second oscillator is shifted by the pulse-width offset; pulseSample subtracts
            // the first from it.
            configureOscillator (voice.osc[1], tables.first, offset, tables.first != nullptr ? tables.first->offsetGain (offset) : 1.0, f, sr);
            voice.oscCount = 2;
            voice.outputGain = std::pow (10.0, t.level / 20.0);
            break;
        }
        case TimbreType::additive:
            configureOscillator (voice.osc[0], tables.first, 0.0, std::pow (10.0, t.level / 20.0), f, sr);
            voice.oscCount = 1;
            voice.outputGain = 1.0;
            break;
        case TimbreType::pluck:
        {
            voice.oscCount = 0;
            voice.outputGain = std::pow (10.0, t.level / 20.0);
            // One-pole coefficient 2π·fc / sr, capped at 1.9. A 5 kHz cutoff at 48 kHz gives about
            // 0.654.
            voice.damping = std::min (twoPi * t.dampingCutoff / sr, 1.9);
            for (auto& s : voice.strings)
                emptyString (s);
            setPluckLoop (voice, f);
            voice.feedback = t.feedback;
            // Scaling by noiseLength − 1 keeps the start inside the table; the guard keeps the
            // size_t subtraction from wrapping when there is no noise.
            voice.noiseStart = voice.noiseLength > 0
                                   ? static_cast<std::size_t> (std::floor (cellNoisePosition (cellId) * static_cast<double> (voice.noiseLength - 1)))
                                   : 0;
            // Must follow setting voice.frequency, which the burst length is derived from.
            exciteString (voice);
            break;
        }
    }

    if (t.type != TimbreType::pluck)
        startPhase (voice);
}

void exciteString (EngineVoice& voice) noexcept
{
    if (voice.timbre == nullptr)
        return;
    const double sr = voice.sampleRate;
    const double f = voice.frequency;
    // The burst starts 5 ms in (240 samples at 48 kHz) and lasts burstLength periods. At 440 Hz
    // with burstLength 2: floor(218.18) = 218 samples, so burstEnd is 458. The cap keeps very low
    // frequencies from overflowing the integer cast.
    voice.burstStart = static_cast<std::uint64_t> (std::floor (0.005 * sr));
    const double burst = f > 0.0 ? std::floor (voice.timbre->burstLength * sr / f) : 0.0;
    voice.burstEnd = voice.burstStart + static_cast<std::uint64_t> (std::min (burst, 1.0e12));
    voice.burstCounter = 0;
}

void setVoiceFrequency (EngineVoice& voice, double f) noexcept
{
    // Only frequencies change; phases, lines and the envelope stay, and a pluck voice is retuned
    // without being plucked again.
    f = sanitiseFrequency (f);
    voice.frequency = f;
    if (voice.timbre == nullptr)
        return;
    const Timbre& t = *voice.timbre;
    const double sr = voice.sampleRate;
    switch (t.type)
    {
        case TimbreType::unison:
            for (int j = 0; j < voice.oscCount; ++j)
                voice.osc[static_cast<std::size_t> (j)].setFrequency (unisonFrequency (f, j, voice.oscCount, t.spread), sr);
            break;
        case TimbreType::frequencyModulation:
            voice.osc[0].setFrequency (f, sr);
            voice.osc[1].setFrequency (f * voice.modulatorRatio, sr);
            voice.deviationScale = f * t.modulationIndex;
            break;
        case TimbreType::pulse:
            voice.osc[0].setFrequency (f, sr);
            voice.osc[1].setFrequency (f, sr);
            break;
        case TimbreType::additive: voice.osc[0].setFrequency (f, sr); break;
        case TimbreType::pluck: setPluckLoop (voice, f); break;
    }
}

void startPhase (EngineVoice& voice) noexcept
{
    // Every oscillator of a cell gets the same phase, fixed by its id, so the cell starts alike
    // each time.
    const double phase = cellStartPhase (voice.cellId);
    for (int j = 0; j < voice.oscCount; ++j)
        voice.osc[static_cast<std::size_t> (j)].phase = phase;
}

void releaseVoice (EngineVoice& voice) noexcept
{
    auto& e = voice.envelope;
    // The pending release-after-attack is cleared in every case. An envelope that is already
    // releasing keeps its running release untouched.
    e.releaseAfterAttack = false;
    if (! e.holding)
        return;
    e.releaseStartLevel = e.level();
    e.releaseStartTime = e.time;
    e.holding = false;
}

void fastReleaseVoice (EngineVoice& voice) noexcept
{
    auto& e = voice.envelope;
    e.releaseStartLevel = e.level();
    e.releaseStartTime = e.time;
    e.holding = false;
    e.releaseAfterAttack = false;
    // 8 ms unless one sample lasts longer, which happens only below 125 Hz.
    e.release = std::max (0.008, 1.0 / voice.sampleRate);
}

} // namespace brivola
