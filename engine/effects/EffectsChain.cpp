/*
 * Runs a stereo effects chain: `effectsTargets` maps sanitised sound parameters to filter, mix and
 * send targets, `apply` turns them into coefficients and ramp targets, and `process` renders
 * audio. Each sample passes through chorus, a doubled low-pass, equal-power saturation, the glue
 * compressor, formant filters, loudness and width, then the optional sub, shimmer, phaser and
 * delay are added to the dry path while a send feeds the two reverb convolvers. Wet, dry and chime
 * are summed, raised by the output gain and passed through bus compressor, limiter and soft clip.
 * `prepare` must run before `process` gives sound. Switchable effects are cleared when turned on
 * and kept running for a tail after being turned off, and the whole chain sleeps after long
 * silence.
 */
#include "engine/effects/EffectsChain.h"

#include <algorithm>
#include <cmath>

namespace brivola
{

namespace
{
constexpr double outputGain = 1.1885022274370185; // +1.5 dB
constexpr double clipStart = 0.7943282347242815;  // -2 dB
constexpr double clipRange = 0.09692270340946407; // clipStart + clipRange = 10^(-1/20)
constexpr double outputCeiling = clipStart + clipRange;
constexpr double sqrtHalf = 0.70710678;
// Output peak at or below which, after enough silent input, the chain may go to sleep.
constexpr double sleepLevel = 0.0000001;

// Clamps u to [0, 1] and returns 3u² − 2u³; for example u = 0.5 gives 0.5, and u = 0 and u = 1
// give 0 and 1.
double smoothstep (double u) noexcept
{
    u = std::clamp (u, 0.0, 1.0);
    return u * u * (3.0 - 2.0 * u);
}

// Rejects NaN, infinities and rates outside 1 kHz to 384 kHz; `prepare` then falls back to 44100.
bool validRate (double r) noexcept
{
    return std::isfinite (r) && r >= 1000.0 && r <= 384000.0;
}

// Scales both channels together so the larger one approaches -1 dBFS along a tanh above -2 dBFS.
void softClip (double& l, double& r) noexcept
{
    // Non-finite samples become zero first, so the peak, tanh and division below only see finite
    // values.
    l = finiteOrZero (l);
    r = finiteOrZero (r);
    const double m = std::max (std::abs (l), std::abs (r));
    // The gain is 1 at m = clipStart, so the curve joins the linear part without a step, and m × f
    // tends to the ceiling as m grows. For m = 1: (1 − 0.794) / 0.0969 ≈ 2.12, tanh ≈ 0.972,
    // giving an output peak of about 0.888, just under 0.891.
    if (m > clipStart)
    {
        const double f = (std::tanh ((m - clipStart) / clipRange) * clipRange + clipStart) / m;
        l *= f;
        r *= f;
    }
    // Rounding of the product may land one step above the ceiling.
    l = flushTiny (std::clamp (l, -outputCeiling, outputCeiling));
    r = flushTiny (std::clamp (r, -outputCeiling, outputCeiling));
}
} // namespace

double attackReleaseShape (double k) noexcept
{
    // Falls from 1 to 0 over k in [0, 0.4], then rises back to 1 over (0.4, 1]; k = 0.2 gives 0.5,
    // k = 0.4 gives 0.
    return k <= 0.4 ? 1.0 - smoothstep (k / 0.4) : smoothstep ((k - 0.4) / 0.6);
}

EffectsTargets effectsTargets (const SoundParams& p, double sampleRate) noexcept
{
    const double f = p[SoundParams::filter];
    const double c = p[SoundParams::chorus];
    const double rv = p[SoundParams::reverb];
    const double u = p[SoundParams::sub];
    const double s = p[SoundParams::sat];
    const double d = p[SoundParams::delay];
    const double w = p[SoundParams::width];
    const double h = p[SoundParams::shimmer];
    const double o = p[SoundParams::formant];
    const double ph = p[SoundParams::phaser];
    const double pi = std::numbers::pi;

    EffectsTargets t;
    // sin(√f π) is 0 at f = 0 and f = 1 and peaks at 1 for f = 0.25; saturation scales it down by
    // up to half.
    const double resonance = std::sin (std::sqrt (f) * pi) * (1.0 - 0.5 * s);
    // f = 0 gives 16000 Hz and f = 1 gives 400 Hz, held below 0.45 × rate.
    t.lowPassCutoff = std::min (0.45 * sampleRate, 16000.0 * std::pow (0.025, f));
    // Q runs from 10^(0.7/20) ≈ 1.084 with no resonance up to 10^(6.7/20) ≈ 2.16 at full
    // resonance.
    t.lowPassQ = std::pow (10.0, (resonance * 6.0 + 0.7) / 20.0);
    t.saturationMix = 0.55 * s;
    t.saturationSteepness = 0.45 * s;
    // Both pieces give 0.4 at c = 0.5, so the map is continuous; c = 1 gives 0.95.
    t.chorusMix = c < 0.5 ? 0.8 * c : 0.4 + 1.1 * (c - 0.5);
    t.phaserAmount = 0.9 * ph;
    t.delaySend = 0.75 * d;
    t.delayFeedback = 0.55 * d;
    t.formantGainDb = 8.0 * o;
    t.width = 0.5 + 0.15 * w;
    // Continuous at rv = 0.5 (0.45); rv = 1 gives 1.7.
    t.reverbSend = rv < 0.5 ? 0.9 * rv : 0.45 + 2.5 * (rv - 0.5);
    t.subAmount = 0.9 * u;
    t.shimmerAmount = h;

    const double s2 = attackReleaseShape (p[SoundParams::attack]);
    // Compensates the level changes of the other settings. With every parameter at zero, resonance
    // is 0 and s2 is 1, so loudnessDb is 1.0 and the gain is about 1.122.
    t.loudnessDb = -1.4 * resonance + (1.0 + 1.2 * f) + 2.5 * (1.0 - s2) - 2.5 * u - 2.5 * s + 2.0 * c - 1.3 * rv
                   - 1.8 * d - 3.2 * h - 4.5 * o - 1.8 * ph + 4.7 * w;
    // The clamp keeps the gain between about −18.4 dB and +12 dB whatever the sum.
    t.loudnessGain = std::clamp (std::pow (10.0, t.loudnessDb / 20.0), 0.12, 4.0);
    return t;
}

//==============================================================================
EffectsChain::EffectsChain()
{
    saturatorL.prepare();
    saturatorR.prepare();
}

void EffectsChain::prepare (double sampleRate, int maxBlock)
{
    // Stays false until every member is prepared, and `process` returns silence while it is false.
    prepared = false;
    rate = validRate (sampleRate) ? sampleRate : 44100.0;

    const std::size_t ms40 = samplesFor (0.04, rate, 1);
    const std::size_t ms50 = samplesFor (0.05, rate, 1);
    for (Ramp* r : { &saturationMixL, &saturationMixR, &loudness, &subAmount })
        r->prepare (ms40);
    for (Ramp* r : { &chorusMix, &phaserAmount, &delaySendL, &delaySendR, &delayFeedbackL, &delayFeedbackR, &width,
                     &reverbSend, &shimmerAmount })
        r->prepare (ms50);

    chorus.prepare (rate);
    saturatorL.prepare();
    saturatorR.prepare();
    glue.prepare (glueDynamics, rate);
    bus.prepare (busDynamics, rate);
    limiter.prepare (limiterDynamics, rate);
    subSweep.prepare (subShifterSettings, rate);
    shimmerSweep.prepare (shimmerShifterSettings, rate);
    subL.prepare (subShifterSettings, rate);
    subR.prepare (subShifterSettings, rate);
    shimmerL.prepare (shimmerShifterSettings, rate);
    shimmerR.prepare (shimmerShifterSettings, rate);
    phaser.prepare (rate);
    delayL.prepare (rate);
    delayR.prepare (rate);

    // The response is rebuilt only on a rate change. reverbRate is zeroed first so that, if
    // anything in between throws, the next prepare rebuilds instead of keeping a half-built
    // response.
    if (reverbRate != rate)
    {
        reverbRate = 0.0;
        response = makeReverbResponse (rate);
        // Phases half a 4096-sample partition apart keep the two channels' heavy blocks apart.
        reverbL.prepare (response.left.data(), response.left.size(), 0);
        // Sixteen 128-sample blocks are 2048 samples, the phase the Convolver needs to keep the
        // two channels' transform work apart.
        reverbR.prepare (response.right.data(), response.right.size(), 16);
        reverbRate = rate;
    }
    // The sleep test needs this much silent input: the response, one second and 8192 samples more.
    tailLength = response.left.size() + static_cast<std::size_t> (rate) + 8192;
    // Taking the maximum with flushLength means the convolvers are skipped only once they hold
    // nothing but zeros, so they can resume without a clear.
    reverbIdleLength = std::max ({ tailLength, reverbL.flushLength(), reverbR.flushLength() });

    const double tailSeconds[] = { 0.14, 2.05, 0.33, 0.55 }; // sub, shimmer, delay, phaser
    // The order of tailSeconds must match the SwitchableEffect indices used by `switches`.
    for (std::size_t i = 0; i < switches.size(); ++i)
        switches[i].tailLength = samplesFor (tailSeconds[i], rate) + 128;

    // Default parameters are set only the first time; later prepares keep the last configured
    // ones, which `reset` reapplies at the new rate.
    if (! appliedValid)
    {
        applied = SoundParams {};
        appliedValid = true;
    }
    prepared = true;
    // Runs after prepared is set, so the forced apply inside it computes coefficients with the new
    // rate.
    reset();
}

void EffectsChain::reset() noexcept
{
    chorus.reset();
    for (auto* b : { &lowPassL[0], &lowPassL[1], &lowPassR[0], &lowPassR[1], &formantL[0], &formantL[1], &formantL[2],
                     &formantR[0], &formantR[1], &formantR[2], &shimmerLowPassL, &shimmerLowPassR })
        b->reset();
    saturatorL.reset();
    saturatorR.reset();
    glue.reset();
    bus.reset();
    limiter.reset();
    subSweep.reset();
    shimmerSweep.reset();
    subL.reset();
    subR.reset();
    shimmerL.reset();
    shimmerR.reset();
    // The shimmer's low-pass sits at 6500 Hz, held below 0.45 × rate like the other filters.
    shimmerLowPass = lowPassCoefficients (std::min (6500.0, 0.45 * rate), 1.0839269, rate);
    phaser.reset();
    delayL.reset();
    delayR.reset();
    reverbL.reset();
    reverbR.reset();
    // Empty convolvers with silent input produce exact zeros: skip them until input arrives.
    reverbSilent = reverbIdleLength;
    reverbCleared = true;

    for (auto& s : switches)
    {
        s.active = false;
        s.wasOn = false;
        s.tail = 0;
    }
    for (Ramp* r : { &chorusMix, &saturationMixL, &saturationMixR, &phaserAmount, &delaySendL, &delaySendR, &delayFeedbackL,
                     &delayFeedbackR, &loudness, &width, &reverbSend, &subAmount, &shimmerAmount })
        r->reset();
    // No mix above zero equals −1, so the first saturated sample always recomputes its sin and
    // cos.
    satMixForL = satMixForR = -1.0;

    blockPosition = 0;
    silentInput = 0;
    asleep = false;
    fault = false;

    // Forced, so filter coefficients, ramp targets and switches are rebuilt even when the
    // parameters equal `applied`.
    if (appliedValid)
        apply (applied, true);
}

void EffectsChain::configure (const SoundParams& params) noexcept
{
    apply (params, false);
}

void EffectsChain::apply (const SoundParams& params, bool force) noexcept
{
    // Unchanged sanitised parameters return early, so calling configure every block costs only the
    // comparison.
    const SoundParams p = sanitised (params);
    if (! force && appliedValid && sameParams (p, applied))
        return;
    applied = p;
    appliedValid = true;

    const EffectsTargets t = effectsTargets (p, rate);
    lowPass = lowPassCoefficients (t.lowPassCutoff, t.lowPassQ, rate);
    saturationMixL.setTarget (t.saturationMix);
    saturationMixR.setTarget (t.saturationMix);
    saturatorL.setSteepness (t.saturationSteepness);
    saturatorR.setSteepness (t.saturationSteepness);
    chorusMix.setTarget (t.chorusMix);
    phaserAmount.setTarget (t.phaserAmount);
    delaySendL.setTarget (t.delaySend);
    delaySendR.setTarget (t.delaySend);
    delayFeedbackL.setTarget (t.delayFeedback);
    delayFeedbackR.setTarget (t.delayFeedback);

    const double nyquistGuard = 0.45 * rate;
    // The guard caps each centre at 0.45 × rate; at a 2000 Hz rate the 1150 Hz and 2500 Hz bands
    // both move to 900 Hz.
    formant[0] = peakingCoefficients (std::min (nyquistGuard, 700.0), 1.5, t.formantGainDb, rate);
    formant[1] = peakingCoefficients (std::min (nyquistGuard, 1150.0), 1.5, t.formantGainDb, rate);
    // The shelf cuts by the same dB as the two peaks boost.
    formant[2] = highShelfCoefficients (std::min (nyquistGuard, 2500.0), -t.formantGainDb, rate);

    width.setTarget (t.width);
    reverbSend.setTarget (t.reverbSend);
    subAmount.setTarget (t.subAmount);
    shimmerAmount.setTarget (t.shimmerAmount);
    loudness.setTarget (t.loudnessGain);

    updateSwitch (SwitchableEffect::sub, t.subAmount);
    updateSwitch (SwitchableEffect::shimmer, t.shimmerAmount);
    updateSwitch (SwitchableEffect::delay, t.delaySend);
    updateSwitch (SwitchableEffect::phaser, t.phaserAmount);
}

void EffectsChain::updateSwitch (SwitchableEffect e, double value) noexcept
{
    auto& s = switches[static_cast<std::size_t> (e)];
    // Turning on an inactive effect clears its state so no old tail replays; turning it on while
    // its tail still runs keeps the state and cancels the countdown. Only the on-to-off transition
    // starts a tail, since later off calls see wasOn false.
    const bool on = value > 0.0;
    if (on)
    {
        if (! s.active)
        {
            clearEffect (e);
            s.active = true;
        }
        s.tail = 0;
    }
    else if (s.wasOn)
    {
        s.tail = s.tailLength;
    }
    s.wasOn = on;
}

void EffectsChain::clearEffect (SwitchableEffect e) noexcept
{
    switch (e)
    {
        case SwitchableEffect::sub:
            subSweep.reset();
            subL.reset();
            subR.reset();
            break;
        case SwitchableEffect::shimmer:
            shimmerSweep.reset();
            shimmerL.reset();
            shimmerR.reset();
            shimmerLowPassL.reset();
            shimmerLowPassR.reset();
            break;
        case SwitchableEffect::delay:
            delayL.reset();
            delayR.reset();
            break;
        case SwitchableEffect::phaser:
            phaser.reset();
            break;
    }
}

void EffectsChain::countDownTails (std::size_t n) noexcept
{
    // Only effects that are off but still active count down. A tail of 300 with 128-sample slices
    // goes 172, 44, then ends, and the effect stops being processed until it is turned on and
    // cleared again.
    for (auto& s : switches)
    {
        if (! s.active || s.wasOn)
            continue;
        if (s.tail <= n)
        {
            s.tail = 0;
            s.active = false;
        }
        else
        {
            s.tail -= n;
        }
    }
}

EffectsLevels EffectsChain::levels() const noexcept
{
    return { chorusMix.current,     saturationMixL.current, saturationMixR.current, phaserAmount.current, delaySendL.current,
             delaySendR.current,    delayFeedbackL.current, delayFeedbackR.current, loudness.current,     width.current,
             reverbSend.current,    subAmount.current,      shimmerAmount.current };
}

//==============================================================================
void EffectsChain::process (double* left, double* right, const double* chimeLeft, const double* chimeRight,
                            std::size_t numSamples) noexcept
{
    // Unprepared chains output silence.
    if (! prepared)
    {
        std::fill (left, left + numSamples, 0.0);
        std::fill (right, right + numSamples, 0.0);
        return;
    }

    bool inputSilent = true;
    // Cleans the input in place; it counts as silent only if every sample, after flushing, is
    // exactly zero.
    for (std::size_t i = 0; i < numSamples; ++i)
    {
        const double l = flushTiny (finiteOrZero (left[i]));
        const double r = flushTiny (finiteOrZero (right[i]));
        left[i] = l;
        right[i] = r;
        if (l != 0.0 || r != 0.0)
            inputSilent = false;
    }
    // The chime scan stops as soon as one non-zero sample is found.
    for (const double* chime : { chimeLeft, chimeRight })
        for (std::size_t i = 0; inputSilent && chime != nullptr && i < numSamples; ++i)
            if (finiteOrZero (chime[i]) != 0.0)
                inputSilent = false;

    // While asleep, silent blocks return zeros without touching any state; any non-zero input
    // wakes the chain.
    if (inputSilent && asleep)
    {
        std::fill (left, left + numSamples, 0.0);
        std::fill (right, right + numSamples, 0.0);
        return;
    }
    asleep = false;

    double outputPeak = 0.0;
    for (std::size_t pos = 0; pos < numSamples;)
    {
        // Slices end at convolution block boundaries: with blockPosition at B, the first slice is
        // at most convolutionBlock − B samples.
        const std::size_t n = std::min (numSamples - pos, convolutionBlock - blockPosition);
        processSlice (left + pos, right + pos, chimeLeft != nullptr ? chimeLeft + pos : nullptr,
                      chimeRight != nullptr ? chimeRight + pos : nullptr, n, outputPeak);
        blockPosition = (blockPosition + n) % convolutionBlock;
        pos += n;
    }

    // A non-finite value anywhere in the block clears the whole chain; this block's output stays
    // as written.
    if (fault)
    {
        ++faultResets;
        reset();
        return;
    }

    if (inputSilent)
    {
        silentInput += numSamples;
        // Sleep needs both a tailLength of silent input and a quiet output over the whole block.
        if (silentInput >= tailLength && outputPeak <= sleepLevel)
            asleep = true;
    }
    else
    {
        silentInput = 0;
    }
}

void EffectsChain::setMathPath (MathPath newPath) noexcept
{
    math = newPath;
    chorus.setMathPath (newPath);
    phaser.setMathPath (newPath);
    subSweep.setMathPath (newPath);
    shimmerSweep.setMathPath (newPath);
    for (auto* shifter : { &subL, &subR, &shimmerL, &shimmerR })
        shifter->setMathPath (newPath);
    for (auto* stage : { &glue, &bus, &limiter })
        stage->setMathPath (newPath);
}

void EffectsChain::processSlice (double* left, double* right, const double* chimeLeft, const double* chimeRight,
                                 std::size_t n, double& outputPeak) noexcept
{
    // Switch states are read once per slice, so a change from configure takes effect at the next
    // slice.
    const bool subOn = switches[static_cast<std::size_t> (SwitchableEffect::sub)].active;
    const bool shimmerOn = switches[static_cast<std::size_t> (SwitchableEffect::shimmer)].active;
    const bool delayOn = switches[static_cast<std::size_t> (SwitchableEffect::delay)].active;
    const bool phaserOn = switches[static_cast<std::size_t> (SwitchableEffect::phaser)].active;
    bool sendSilent = true;

    for (std::size_t i = 0; i < n; ++i)
    {
        double l = left[i];
        double r = right[i];

        chorus.process (l, r, chorusMix.next());

        // Two sections with the same coefficients in series give a steeper low-pass.
        l = lowPassL[1].process (lowPassL[0].process (l, lowPass), lowPass);
        r = lowPassR[1].process (lowPassR[0].process (r, lowPass), lowPass);

        const double bL = saturationMixL.next();
        // A zero mix skips the saturator entirely; the equal-power sin and cos are recomputed only
        // when the ramped mix changes, and 0.5 gives about 0.707 for both.
        if (bL > 0.0)
        {
            if (bL != satMixForL)
            {
                satMixForL = bL;
                satWetL = std::sin (bL * halfPi);
                satDryL = std::cos (bL * halfPi);
            }
            l = saturatorL.process (l, satWetL, satDryL);
        }
        const double bR = saturationMixR.next();
        if (bR > 0.0)
        {
            if (bR != satMixForR)
            {
                satMixForR = bR;
                satWetR = std::sin (bR * halfPi);
                satDryR = std::cos (bR * halfPi);
            }
            r = saturatorR.process (r, satWetR, satDryR);
        }
        // Checked after saturation and again after the final mix; either sets fault for the reset
        // at the end of process.
        if (! std::isfinite (l) || ! std::isfinite (r))
            fault = true;

        glue.process (l, r);

        for (std::size_t f = 0; f < formant.size(); ++f)
        {
            l = formantL[f].process (l, formant[f]);
            r = formantR[f].process (r, formant[f]);
        }

        const double g = loudness.next();
        // sL and sR feed the width stage and every send.
        const double sL = l * g;
        const double sR = r * g;

        const double w = width.next();
        // At w = 0.5 the output equals the input: mid and side both scale by √2/2, and (mid ±
        // side) × √2/2 gives back sL and sR; larger w widens the image.
        const double mid = (sL + sR) * sqrtHalf * 2.0 * (1.0 - w);
        const double side = (sL - sR) * sqrtHalf * 2.0 * w;
        double outL = (mid + side) * sqrtHalf;
        double outR = (mid - side) * sqrtHalf;

        if (subOn)
        {
            const double a = subAmount.next();
            // Both channels share one sweep point, so they stay in step.
            const GrainSweepPoint p = subSweep.next();
            outL += subL.process (sL * a, p);
            outR += subR.process (sR * a, p);
        }

        double shL = 0.0;
        double shR = 0.0;
        if (shimmerOn)
        {
            const double a = shimmerAmount.next();
            const GrainSweepPoint p = shimmerSweep.next();
            shL = shimmerLowPassL.process (shimmerL.process (sL * a, p), shimmerLowPass);
            shR = shimmerLowPassR.process (shimmerR.process (sR * a, p), shimmerLowPass);
            // The shimmer is added to the dry path at 0.6 and goes to the reverb send at full
            // level.
            outL += 0.6 * shL;
            outR += 0.6 * shR;
        }

        if (phaserOn)
        {
            const double a = phaserAmount.next();
            double pL = 0.0;
            double pR = 0.0;
            // Only the phaser's wet output is added; the dry signal is already in outL and outR.
            phaser.process (sL * a, sR * a, pL, pR);
            outL += pL;
            outR += pR;
        }

        if (delayOn)
        {
            outL += delayL.process (sL, delaySendL.next(), delayFeedbackL.next());
            outR += delayR.process (sR, delaySendR.next(), delayFeedbackR.next());
        }

        const double send = reverbSend.next();
        const double rvL = sL * send + shL;
        const double rvR = sR * send + shR;
        // Any non-zero send in the slice resets the reverb's silence count below.
        if (rvL != 0.0 || rvR != 0.0)
            sendSilent = false;

        dryL[i] = outL;
        dryR[i] = outR;
        sendL[i] = rvL;
        sendR[i] = rvR;
    }

    countDownTails (n);

    // After its tail of silent send (and at least until the convolvers have flushed it) the reverb
    // stops. Nothing needs clearing then: fed silence that long, the convolvers hold only zeros, so
    // they simply resume where they stopped when the send returns. (Clearing their spectra here would
    // touch megabytes of memory in one slice.)
    reverbSilent = sendSilent ? reverbSilent + n : 0;
    if (reverbSilent < reverbIdleLength)
    {
        reverbL.process (sendL.data(), wetL.data(), n);
        reverbR.process (sendR.data(), wetR.data(), n);
        reverbCleared = false;
    }
    else
    {
        reverbCleared = true;
        // While the reverb is skipped its wet output is zero.
        std::fill (wetL.begin(), wetL.begin() + static_cast<std::ptrdiff_t> (n), 0.0);
        std::fill (wetR.begin(), wetR.begin() + static_cast<std::ptrdiff_t> (n), 0.0);
    }

    for (std::size_t i = 0; i < n; ++i)
    {
        const double chimeL = chimeLeft != nullptr ? finiteOrZero (chimeLeft[i]) : 0.0;
        const double chimeR = chimeRight != nullptr ? finiteOrZero (chimeRight[i]) : 0.0;
        // Wet, dry and chime are summed, then raised by 1.5 dB before the bus compressor, limiter
        // and soft clip.
        double yL = (wetL[i] + dryL[i] + chimeL) * outputGain;
        double yR = (wetR[i] + dryR[i] + chimeR) * outputGain;
        if (! std::isfinite (yL) || ! std::isfinite (yR))
            fault = true;

        bus.process (yL, yR);
        limiter.process (yL, yR);
        softClip (yL, yR);

        left[i] = yL;
        right[i] = yR;
        // The peak is taken after the soft clip and across every slice of the process call, for
        // the sleep test.
        outputPeak = std::max (outputPeak, std::max (std::abs (yL), std::abs (yR)));
    }
}

} // namespace brivola
