/*
 * Runs the 24 slot voices that follow a dish's cells, plus the shared tables they read. prepare
 * allocates everything first (wavetable bundle, noise tables, voice buffers) and only then
 * repoints the voices, so a throw leaves the engine unprepared. applyParams sets the envelope
 * mapping, detune and spread. noteOn and updateFromDish pair cells[i] with voices[i] to start,
 * retune, release and free voices, and they share the base-pitch glide, bend and detune that
 * cellFrequency combines. render writes silence until prepare has succeeded; after that it mixes
 * the sounding voices one by one, or in vector lanes grouped by synthesis type.
 */
#include "engine/SynthEngine.h"

#include "engine/VoiceKernels.h"
#include "engine/VoiceRendering.h"

#include <algorithm>
#include <cmath>

namespace brivola
{

namespace
{
// Clamps u to [0, 1] and applies 3u² − 2u³, which is flat at both ends; u = 0.5 gives 0.5.
double smoothstep (double u) noexcept
{
    u = std::clamp (u, 0.0, 1.0);
    return u * u * (3.0 - 2.0 * u);
}

// Counts only the cells isLive accepts; the count feeds each voice's level through voiceLevelDb.
unsigned countLive (const DishCells& cells) noexcept
{
    unsigned n = 0;
    for (const auto& c : cells)
        if (isLive (c))
            ++n;
    return n;
}

double validSampleRate (double sampleRate) noexcept
{
    // A NaN, infinite or out-of-range rate (below 1000 or above 384000) becomes 44100.
    return std::isfinite (sampleRate) && sampleRate >= 1000.0 && sampleRate <= 384000.0 ? sampleRate : 44100.0;
}
} // namespace

//==============================================================================
EnvelopeSettings envelopeSettingsFor (double k) noexcept
{
    // s1 stays 0 up to k = 0.4 and then rises to 1 at k = 1. s2 falls from 1 at k = 0 to 0 at k =
    // 0.4 and rises back to 1 at k = 1. At k = 0.4 this gives a 2 ms attack, 60 ms release, about
    // 0.45 s decay and a 70 dB drop. At k = 1 it gives a 0.6 s attack, 1.6 s release, 2.8 s decay
    // and a 7 dB drop.
    const double s1 = k > 0.4 ? smoothstep ((k - 0.4) / 0.6) : 0.0;
    const double s2 = k <= 0.4 ? 1.0 - smoothstep (k / 0.4) : smoothstep ((k - 0.4) / 0.6);
    EnvelopeSettings e;
    e.attack = 0.002 * std::pow (300.0, s1);
    e.release = 0.06 * std::pow (26.666666666666668, s2);
    e.decay = 2.8 * std::pow (0.16071428571428573, 1.0 - s2);
    e.sustainDrop = 7.0 + 63.0 * (1.0 - s2);
    return e;
}

void makePinkNoiseTables (double sampleRate, std::vector<double>& first, std::vector<double>& second)
{
    // At 44100 Hz each table holds 220500 samples. The tables are built in locals, so the outputs
    // stay untouched if allocation throws.
    const auto length = static_cast<std::size_t> (std::floor (5.0 * sampleRate));
    std::vector<double> a (length), b (length);

    std::uint64_t state = 1;
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, b3 = 0.0, b4 = 0.0, b5 = 0.0, b6 = 0.0;
    // The generator state and the filter memories are captured by reference, so the second table
    // continues exactly where the first one stopped.
    const auto fill = [&] (std::vector<double>& table) {
        for (auto& out : table)
        {
            // This is a xorshift64 step. State 1 is nonzero, so the sequence never collapses to
            // zero.
            state ^= state >> 12;
            state ^= state << 25;
            state ^= state >> 27;
            // The xorshift64* output multiply is followed by keeping the top 53 bits and scaling
            // by 2^-53, which gives a double in [0, 1).
            const double value = static_cast<double> ((state * 0x2545F4914F6CDD1Dull) >> 11) * 0x1.0p-53;
            const double w = 2.0 * value - 1.0;
            // Six one-pole filters driven by white noise, plus a one-sample-delayed direct term,
            // sum to the pink-noise output, which is then scaled by 0.11.
            b0 = 0.99886 * b0 + 0.0555179 * w;
            b1 = 0.99332 * b1 + 0.0750759 * w;
            b2 = 0.969 * b2 + 0.153852 * w;
            b3 = 0.8665 * b3 + 0.3104856 * w;
            b4 = 0.55 * b4 + 0.5329522 * w;
            b5 = -0.7616 * b5 - 0.016898 * w;
            out = (b0 + b1 + b2 + b3 + b4 + b5 + b6 + 0.5362 * w) * 0.11;
            // b6 is updated after the output, so it holds the previous sample's white value.
            b6 = 0.115926 * w;
        }
    };
    fill (a);
    fill (b);
    first = std::move (a);
    second = std::move (b);
}

//==============================================================================
void SynthEngine::prepare (double newSampleRate)
{
    // The flag is cleared first, so if a later allocation throws, render stays silent.
    prepared = false;
    const double sr = validSampleRate (newSampleRate);

    // Every allocating step happens before any member changes.
    auto newBundle = obtainBundle (sr);
    prepareTimbreGrid();
    (void) voiceKernelLanes(); // the vector kernels pick their instruction set now, off the audio thread
    std::vector<double> newNoiseA, newNoiseB;
    makePinkNoiseTables (sr, newNoiseA, newNoiseB);
    for (auto& v : voices)
        allocateVoiceBuffers (v, sr);
    for (auto& o : oneShots)
        allocateVoiceBuffers (o.voice, sr);

    // From here on nothing allocates.
    sampleRate = sr;
    noiseA = std::move (newNoiseA);
    noiseB = std::move (newNoiseB);
    // The low-pass cutoff is 19845 Hz at 44100 Hz and is capped at 20000 Hz from 44445 Hz upward
    // (48000 Hz gives 21600, so 20000 applies).
    const double cutoff = std::min (0.45 * sr, 20000.0);
    const auto attach = [&] (EngineVoice& v) {
        v.sampleRate = sr;
        v.bundle = newBundle.get();
        v.noise1 = noiseA.data();
        v.noise2 = noiseB.data();
        // The shorter of the two noise tables bounds what voices read.
        v.noiseLength = std::min (noiseA.size(), noiseB.size());
        v.lowPass.setCutoff (cutoff, sr);
    };
    for (auto& v : voices)
    {
        attach (v);
        // Point the oscillators at the new tables before the old bundle may go.
        if (v.timbre != nullptr)
            configureVoice (v, v.selectors, v.cellId, v.frequency);
    }
    for (auto& o : oneShots)
    {
        attach (o.voice);
        // One-shots are freed rather than reconfigured, so each one starts fresh at its next
        // start.
        freeVoice (o.voice);
    }
    // The old bundle is released only after every voice points at the new one.
    bundle = std::move (newBundle);

    // The ping generator restarts from a fixed seed, so the ping sequence repeats after each
    // prepare.
    pingRandomState = 0x21D961CAu;
    pingRandom = { 0.6270739405881613, 0.002735721180215478, 0.5274470399599522, 0.9810509674716741, 0.9683778982143849 };
    pingCounter = 0;
    for (auto& p : pings)
        p = PingVoice {};
    pingWrite = 0;
    // Starting at 0.06 s lets the first ping fire without waiting.
    sinceLastPing = 0.06;

    reset();
    activeCount = 0;
    // This forces the next applyParams to recompute even if it receives the same snapshot as
    // before.
    appliedValid = false;
    prepared = true;
}

void SynthEngine::reset() noexcept
{
    gate = false;
    // Any glide in progress is dropped along with the pitch.
    baseCurrent = baseTarget = defaultBaseFrequency;
    glideTime = 0.0;
    modulation = 0.0;
    velocity = 1.0;
    bend = 1.0;

    for (auto& v : voices)
    {
        clearVoice (v);
        if (v.timbre != nullptr)
        {
            // Assigned voices are retuned to the reset base and bend. Their vibrato returns to the
            // timbre's own depth, since modulation is now 0.
            setVoiceFrequency (v, cellFrequency (v.cellId));
            v.vibrato.rate = v.timbre->vibratoRate;
            v.vibrato.depth = v.timbre->vibratoDepth;
        }
    }
    for (auto& o : oneShots)
    {
        clearVoice (o.voice);
        o.active = false;
        // The value −1 marks a one-shot as not released.
        o.releaseStart = -1.0;
        o.releaseLevel = 1.0;
        o.time = 0.0;
    }
    for (auto& p : pings)
        p.active = false;
    pingWrite = 0;
    sinceLastPing = 0.06;
}

void SynthEngine::applyParams (const SoundParams& params) noexcept
{
    // Sanitised values are compared with the last applied ones, so an unchanged snapshot returns
    // before any recomputation.
    const SoundParams p = sanitised (params);
    if (appliedValid && sameParams (p, applied))
        return;
    applied = p;
    appliedValid = true;
    envelopeSet = envelopeSettingsFor (p[SoundParams::attack]);
    detune = p[SoundParams::detune];
    // A width of 0.4 gives a spread of 2.0, and 0 gives 1.
    spread = 2.5 * p[SoundParams::width] + 1.0;
}

double SynthEngine::cellFrequency (std::int32_t cellId) const noexcept
{
    // With 10 cents of cell detune, detune 1, base 261.63 Hz and bend 1, the factor is 2^(10/1200)
    // ≈ 1.0058, giving about 263.15 Hz.
    return baseCurrent * bend * std::pow (2.0, cellDetuneCents (cellId) * detune / 1200.0);
}

//==============================================================================
void SynthEngine::startVoice (EngineVoice& v, double levelDb, double mass, bool legato) noexcept
{
    auto& e = v.envelope;
    // The current level becomes the envelope's start, so a retrigger continues from where the
    // voice is instead of jumping.
    const double l = e.level();
    const bool pluck = v.timbre != nullptr && v.timbre->type == TimbreType::pluck;

    // Only a non-legato start from silence resets the phases and clears the delay lines. Otherwise
    // they would click on a voice that is still audible.
    if (! legato && l <= voiceSilenceLevel)
    {
        startPhase (v);
        clearVoiceLines (v);
    }

    // A level of −6 dB gives a peak of about 0.501.
    const double peakLevel = std::pow (10.0, levelDb / 20.0);
    if (pluck)
    {
        e.attack = 0.006;
        e.release = std::max (envelopeSet.release, 0.01);
        e.decay = envelopeSet.decay;
        e.releaseTarget = 0.00001;
        e.peak = peakLevel;
        // A pluck's sustain is its full level (floored at −90 dB), with no sustain drop, and its
        // string is excited only on non-legato starts.
        e.sustain = std::pow (10.0, std::max (levelDb, -90.0) / 20.0);
        e.start = std::max (0.00001, l);
        if (! legato)
            exciteString (v);
    }
    else
    {
        // In legato with mass 2 the attack is 60 ms. Otherwise the attack is the mapped attack
        // times the voice's multiplier, plus 10 ms per unit of mass.
        e.attack = legato ? 0.005 * mass + 0.05 : v.attackMultiplier * envelopeSet.attack + 0.01 * mass;
        e.release = std::max (0.05 * mass + envelopeSet.release, 0.01);
        e.decay = envelopeSet.decay;
        e.releaseTarget = 0.00001;
        e.peak = peakLevel;
        // Legato keeps the peak as the sustain unless the drop is at least 24 dB. For example, −12
        // dB with a 7 dB drop gives a sustain of −19 dB ≈ 0.112.
        e.sustain = (! legato || envelopeSet.sustainDrop >= 24.0) ? std::pow (10.0, std::max (levelDb - envelopeSet.sustainDrop, -90.0) / 20.0)
                                                                   : peakLevel;
        // The start is floored at 0.00001, so the envelope never starts from zero.
        e.start = std::max (0.00001, l);
    }
    e.time = 0.0;
    e.holding = true;
    e.releaseAfterAttack = false;
    v.sounding = true;
}

void SynthEngine::noteOn (const DishCells& cells, bool legato, double frequency, double newVelocity) noexcept
{
    // A non-finite or non-positive frequency reuses the previous target.
    if (! (std::isfinite (frequency) && frequency > 0.0))
        frequency = baseTarget;
    baseTarget = frequency;
    if (legato && baseCurrent > 0.0)
    {
        // updateFromDish consumes this glide time in steps of at most 1/60 s.
        glideTime = 0.05;
    }
    else
    {
        baseCurrent = baseTarget;
        glideTime = 0.0;
    }

    // Only NaN is replaced; any other velocity passes through unchanged.
    velocity = std::isnan (newVelocity) ? 1.0 : newVelocity;
    gate = true;
    // The count is taken before the loop, so every started voice gets its level from the same
    // count.
    activeCount = countLive (cells);

    for (std::size_t i = 0; i < voices.size(); ++i)
    {
        const Cell& c = cells[i];
        if (! isLive (c))
            continue;
        EngineVoice& v = voices[i];
        // If the voice is assigned to another cell or to none and is still audible, it is
        // fast-released and skipped. A later updateFromDish configures it once it has gone silent.
        if (v.cellId != c.id || v.timbre == nullptr)
        {
            if (v.envelope.level() > voiceSilenceLevel)
            {
                fastReleaseVoice (v);
                continue;
            }
            configureVoice (v, c, cellFrequency (c.id));
        }
        // Reused voices are retuned too, because the base pitch has just changed.
        setVoiceFrequency (v, cellFrequency (c.id));
        startVoice (v, voiceLevelDb (activeCount, c.mass, velocity), c.mass, legato);
    }
}

void SynthEngine::updateFromDish (const DishCells& cells, bool immediate) noexcept
{
    if (glideTime > 0.0)
    {
        const double step = std::min (glideTime, 1.0 / 60.0);
        // The glide interpolates geometrically, one step per call. From 200 Hz to 400 Hz over 0.05
        // s, the first step reaches 200·2^(1/3) ≈ 252 Hz, and the third call lands on 400 Hz.
        baseCurrent = baseCurrent * std::pow (baseTarget / baseCurrent, step / glideTime);
        glideTime -= step;
        // The threshold absorbs rounding left in glideTime, and the glide snaps exactly onto the
        // target.
        if (glideTime <= 0.000000001)
        {
            baseCurrent = baseTarget;
            glideTime = 0.0;
        }
    }

    activeCount = countLive (cells);

    for (std::size_t i = 0; i < voices.size(); ++i)
    {
        const Cell& c = cells[i];
        EngineVoice& v = voices[i];

        // For an inactive cell, a holding voice is released, and the voice is freed once its
        // release is done or if it never sounded.
        if (! c.active)
        {
            if (v.timbre != nullptr)
            {
                if (v.envelope.holding)
                    releaseVoice (v);
                // A voice that no longer sounds (its release is over, or it never started) is free.
                if (v.envelope.finished() || ! v.sounding)
                    freeVoice (v);
            }
            continue;
        }

        const double f = cellFrequency (c.id);
        if (v.cellId == c.id && v.timbre != nullptr)
        {
            const TimbreSelectors selectors { c.motif, c.colorGroup, c.colorVariant };
            // The timbre is swapped only while the voice is silent, so a change never cuts into a
            // sounding note.
            if (selectors != v.selectors && v.envelope.level() <= voiceSilenceLevel)
                configureVoice (v, c, f);
            setVoiceFrequency (v, f);
        }
        else
        {
            if (v.envelope.level() > voiceSilenceLevel)
            {
                fastReleaseVoice (v);
                continue;
            }
            configureVoice (v, c, f);
            // A closed gate or a dying cell leaves the newly configured voice silent.
            if (gate && ! c.dying)
                startVoice (v, voiceLevelDb (activeCount, c.mass, velocity), c.mass, false);
        }

        panGains (c.x * spread, v.panLeft, v.panRight);

        // For mass 2, t = 11, u = 0.82 and k ≈ 1.089. At y = 0 the brightness is 0.5, so the
        // cutoff is 400·40^0.5 ≈ 2530 Hz. When masses bring u down to 0.01 or below, k falls back
        // to 1 and the division is avoided.
        const double t = c.mass * 3.5 + 4.0;
        const double u = (134.0 - t) / 150.0;
        const double k = u > 0.01 ? t / 150.0 / u + 1.0 : 1.0;
        double brightness = (1.0 - k * c.y) * 0.5;
        brightness = std::isnan (brightness) ? 0.5 : std::clamp (brightness, 0.0, 1.0);
        // The cutoff spans 400 to 16000 Hz and is capped at 0.45 times the sample rate.
        v.lowPass.setCutoff (std::min (0.45 * sampleRate, 400.0 * std::pow (40.0, brightness)), sampleRate);

        v.vibrato.rate = v.timbre->vibratoRate;
        v.vibrato.depth = std::min (v.timbre->vibratoDepth + modulation, 1.0);

        // A non-finite proximity counts as 0, and dying cells fold toward 0.
        const double proximity = std::isfinite (c.proximity) ? std::clamp (c.proximity, 0.0, 1.0) : 0.0;
        const double target = c.dying ? 0.0 : proximity;
        if (immediate)
        {
            v.fold.amount = target;
        }
        else
        {
            // Each call moves 12% of the way to the target: from 0 toward 1 it goes 0.12, then
            // 0.2256. Values below 0.0001 snap to 0.
            v.fold.amount = v.fold.amount + (target - v.fold.amount) * 0.12;
            if (v.fold.amount < 0.0001)
                v.fold.amount = 0.0;
        }
        // With amount 1 and a 6 dB range, the gain is 10^(−6/20) ≈ 0.501.
        v.fold.compensationGain = std::pow (10.0, -v.fold.amount * v.fold.compensationRange / 20.0);
    }
}

void SynthEngine::gateOff() noexcept { gate = false; }

void SynthEngine::releaseAll() noexcept
{
    for (auto& v : voices)
        releaseVoice (v);
}

void SynthEngine::releaseAllFast() noexcept
{
    for (auto& v : voices)
        if (v.timbre != nullptr)
            fastReleaseVoice (v);
}

void SynthEngine::releaseEachAfterAttack() noexcept
{
    for (auto& v : voices)
    {
        auto& e = v.envelope;
        if (! e.holding)
            continue;
        // A voice still inside its attack is flagged so that it releases when the attack ends,
        // rather than being cut mid-rise.
        if (e.time < e.attack)
            e.releaseAfterAttack = true;
        else
            releaseVoice (v);
    }
}

void SynthEngine::freeVoices() noexcept
{
    for (auto& v : voices)
        freeVoice (v);
    activeCount = 0;
}

void SynthEngine::setBend (double factor) noexcept
{
    // A non-finite or non-positive factor becomes 1.
    bend = std::isfinite (factor) && factor > 0.0 ? factor : 1.0;
    for (auto& v : voices)
        if (v.timbre != nullptr)
            setVoiceFrequency (v, cellFrequency (v.cellId));
}

void SynthEngine::setModulation (double depth) noexcept
{
    // NaN becomes 0, and other values are clamped to [0, 1].
    modulation = std::isnan (depth) ? 0.0 : std::clamp (depth, 0.0, 1.0);
    for (auto& v : voices)
        if (v.timbre != nullptr)
            v.vibrato.depth = std::min (v.timbre->vibratoDepth + modulation, 1.0);
}

//==============================================================================
void SynthEngine::render (double* left, double* right, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;
    // The buffers are zeroed before the prepared check, so an unprepared engine outputs silence.
    std::fill (left, left + numSamples, 0.0);
    std::fill (right, right + numSamples, 0.0);
    if (! prepared)
        return;

    // The list of sounding voices is collected in slot order. Both paths mix in this order.
    std::array<EngineVoice*, numVoices> sounding {};
    int count = 0;
    for (auto& v : voices)
        if (v.sounding && v.timbre != nullptr)
            sounding[static_cast<std::size_t> (count++)] = &v;

    // The vector path runs when it is forced, or in automatic mode when the CPU offers at least
    // four lanes.
    if (path == RenderPath::vector || (path == RenderPath::automatic && voiceKernelLanes() >= 4))
    {
        renderSideBySide (sounding, count, left, right, numSamples);
        return;
    }

    for (int i = 0; i < count; ++i)
        renderVoiceScalar (*sounding[static_cast<std::size_t> (i)], left, right, numSamples);
}

void SynthEngine::renderSideBySide (std::array<EngineVoice*, numVoices>& sounding, int count, double* left, double* right, int numSamples) noexcept
{
    constexpr int typeCount = 5;
    // The group width is limited to the range 1 to maxVoiceLanes.
    const int width = std::clamp (voiceKernelLanes(), 1, maxVoiceLanes);

    // The loop works in runs of at most voiceRunLength samples and stops early once no voice
    // remains; the buffers are already zero there.
    for (int done = 0; done < numSamples && count > 0;)
    {
        const int wanted = std::min (voiceRunLength, numSamples - done);

        // A voice whose envelope runs through the whole run joins the voices of its synthesis type,
        // which render side by side, envelope included. The others (a release ending inside the run, a
        // preview's release due after the attack) take the scalar path for this run.
        std::array<std::array<int, numVoices>, typeCount> byType {};
        std::array<int, typeCount> ofType {};
        std::array<int, numVoices> runCount {};
        std::array<bool, numVoices> finished {};
        std::array<const double*, numVoices> output {};
        std::array<std::size_t, numVoices> stride {};
        for (int i = 0; i < count; ++i)
        {
            const auto n = static_cast<std::size_t> (i); // position in the list of sounding voices
            EngineVoice& v = *sounding[n];
            if (v.vibrato.size > 0 && envelopeRunsThrough (v, wanted))
            {
                runCount[n] = wanted;
                const auto t = static_cast<std::size_t> (v.timbre->type);
                // byType stores a voice's position in the sounding list, not its slot index.
                byType[t][static_cast<std::size_t> (ofType[t]++)] = i;
            }
            else
            {
                bool ends = false;
                double* samples = singleOutput[n].data();
                const double* level = runLevels[n].data();
                // The fallback renders the envelope levels first and then the raw samples,
                // multiplies the two, and marks a voice whose release ends in this run.
                runCount[n] = envelopeRun (v, runLevels[n].data(), wanted, ends);
                finished[n] = ends;
                scalarVoiceRun (v, samples, runCount[n]);
                for (int s = 0; s < runCount[n]; ++s)
                    samples[s] = samples[s] * level[s];
                output[n] = samples;
                stride[n] = 1;
            }
        }

        // Unison voices with most oscillators first, so that voices of equal stacks share a pass.
        auto& unison = byType[static_cast<std::size_t> (TimbreType::unison)];
        const int unisonCount = ofType[static_cast<std::size_t> (TimbreType::unison)];
        // This insertion sort orders voices by descending oscillator count. It is stable, so equal
        // stacks keep their slot order.
        for (int a = 1; a < unisonCount; ++a)
            for (int b = a; b > 0 && sounding[static_cast<std::size_t> (unison[static_cast<std::size_t> (b - 1)])]->oscCount
                                         < sounding[static_cast<std::size_t> (unison[static_cast<std::size_t> (b)])]->oscCount;
                 --b)
                std::swap (unison[static_cast<std::size_t> (b - 1)], unison[static_cast<std::size_t> (b)]);

        // Each pass holds at least one voice and there are at most numVoices voices, so the block
        // index stays below numVoices.
        std::size_t block = 0;
        for (std::size_t t = 0; t < typeCount; ++t)
        {
            for (int first = 0; first < ofType[t]; first += width)
            {
                const int lanes = std::min (width, ofType[t] - first);
                std::array<EngineVoice*, maxVoiceLanes> group {};
                for (int k = 0; k < lanes; ++k)
                    group[static_cast<std::size_t> (k)] = sounding[static_cast<std::size_t> (byType[t][static_cast<std::size_t> (first + k)])];
                renderVoiceGroup (group.data(), lanes, wanted, groupBlocks[block]);
                for (int k = 0; k < lanes; ++k)
                {
                    const auto n = static_cast<std::size_t> (byType[t][static_cast<std::size_t> (first + k)]);
                    // Group output is interleaved by lane, so each voice reads every
                    // maxVoiceLanes-th value starting at its lane.
                    output[n] = groupBlocks[block].data() + k;
                    stride[n] = maxVoiceLanes;
                }
                ++block;
            }
        }

        // The sums in slot order, as the scalar path adds them.
        int kept = 0;
        for (int i = 0; i < count; ++i)
        {
            const auto n = static_cast<std::size_t> (i); // position in the list of sounding voices
            EngineVoice& v = *sounding[n];
            mixSamples (v, output[n], stride[n], runCount[n], left + done, right + done);
            // A voice whose release finished is dropped after mixing. The list is compacted in
            // place for the next run.
            if (finished[n])
                v.sounding = false;
            else
                sounding[static_cast<std::size_t> (kept++)] = &v;
        }
        count = kept;
        done += wanted;
    }
}

bool SynthEngine::anySounding() const noexcept
{
    for (const auto& v : voices)
    {
        const auto& e = v.envelope;
        // A sounding voice counts while it is holding, or until its time since release start
        // reaches the release length.
        if (v.sounding && (e.holding || e.time - e.releaseStartTime < e.release))
            return true;
    }
    return false;
}

double SynthEngine::takeVoicePeak (int slot) noexcept
{
    // An out-of-range slot reads as 0 and resets nothing.
    if (slot < 0 || slot >= numVoices)
        return 0.0;
    auto& v = voices[static_cast<std::size_t> (slot)];
    const double p = v.peak;
    v.peak = 0.0;
    return p;
}

std::int32_t SynthEngine::voiceCellId (int slot) const noexcept
{
    return slot < 0 || slot >= numVoices ? -1 : voices[static_cast<std::size_t> (slot)].cellId;
}

} // namespace brivola
