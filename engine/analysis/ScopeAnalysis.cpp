/*
 * Turns the capture ring into a scope picture. scopeTick analyses only on every second tick while
 * capture is on, and skips analysis while the ring stays silent after a silent picture. analyse
 * copies the newest samples, aligns a 512-sample wave at a rising zero crossing, windows and
 * transforms the newest 2048, and smooths the magnitudes across calls into 32 band bars. A change
 * in the capture's prepare count resets the smoothing and rebuilds the band table.
 */
#include "engine/analysis/ScopeAnalysis.h"

#include <algorithm>
#include <cmath>

namespace brivola
{

namespace
{
constexpr std::size_t ringSize = OutputCapture::scopeSize;

// Adding ringSize before subtracting keeps the unsigned sum from dropping below zero. Example: end
// 100, back 1024, j 0 gives (100 + 4096 - 1024) % 4096 = 3172.
std::size_t ringIndex (std::uint64_t end, std::size_t back, std::size_t j) noexcept
{
    // Sample j of the `back` newest samples before `end`.
    return static_cast<std::size_t> ((end + ringSize - back + j) % ringSize);
}

// Checks the same 2048 samples that the transform reads.
bool ringSilent (const OutputCapture& capture) noexcept
{
    const auto w = capture.scopeWritePosition() % ringSize;
    for (std::size_t n = 0; n < ScopeAnalysis::fftSize; ++n)
        if (capture.scopeSample (ringIndex (w, ScopeAnalysis::fftSize, n)) != 0.0f)
            return false;
    return true;
}
} // namespace

//==============================================================================
ScopeAnalysis::ScopeAnalysis()
{
    (void) window();
}

const std::array<double, ScopeAnalysis::fftSize>& ScopeAnalysis::window() noexcept
{
    // Built on first use; d = 2047 makes both end values 0.42 - 0.5 + 0.08 = 0.
    static const auto table = []
    {
        std::array<double, fftSize> w {};
        const double d = static_cast<double> (fftSize - 1);
        for (std::size_t n = 0; n < fftSize; ++n)
        {
            const double x = static_cast<double> (n);
            w[n] = 0.42 - 0.5 * std::cos (2.0 * M_PI * x / d) + 0.08 * std::cos (4.0 * M_PI * x / d);
        }
        return w;
    }();
    return table;
}

std::array<ScopeAnalysis::Band, ScopeAnalysis::numBands> ScopeAnalysis::buildBands (double sampleRate) noexcept
{
    std::array<Band, numBands> table {};
    const double binWidth = sampleRate / static_cast<double> (fftSize);
    for (std::size_t b = 0; b < numBands; ++b)
    {
        // Edges are 50·320^(b/32): 50 Hz at b = 0, 16000 Hz at b = 32.
        const double f0 = 50.0 * std::pow (320.0, static_cast<double> (b) / 32.0);
        const double f1 = 50.0 * std::pow (320.0, static_cast<double> (b + 1) / 32.0);
        // Limited before converting, so that no rate turns the edges into out-of-range integers.
        const auto toBin = [] (double v) { return std::isfinite (v) ? static_cast<std::uint64_t> (std::clamp (v, 0.0, 1.0e18)) : std::uint64_t {}; };
        // At 48000 Hz the bin width is 23.4375 Hz; band 0 runs from floor(2.13) = 2 to ceil(2.55)
        // = 3, which is bin 2 alone.
        auto firstBin = toBin (std::floor (f0 / binWidth));
        auto endBin = toBin (std::ceil (f1 / binWidth));
        endBin = std::max (endBin, firstBin + 1);
        endBin = std::min<std::uint64_t> (endBin, numBins);
        table[b] = { firstBin, endBin };
    }
    return table;
}

void ScopeAnalysis::analyse (const OutputCapture& capture, std::array<float, waveSize>& wave,
                             std::array<float, numBands>& bars) noexcept
{
    // seenPrepare starts at 0 while the counter starts at 1, so the first call always resets and
    // builds the bands.
    const auto prepare = capture.prepareCount();
    if (prepare != seenPrepare)
    {
        smoothed.fill (0.0);
        seenPrepare = prepare;
    }

    const auto w = capture.scopeWritePosition() % ringSize;

    std::array<float, copySize> s;
    for (std::size_t j = 0; j < copySize; ++j)
        s[j] = capture.scopeSample (ringIndex (w, copySize, j));

    // k stays 0 when no crossing is found. Since k ≤ 511, s[k + i] reaches at most index 1022.
    std::size_t k = 0;
    for (std::size_t j = 1; j < waveSize; ++j)
        if (s[j - 1] <= 0.0f && s[j] > 0.0f)
        {
            k = j;
            break;
        }

    for (std::size_t i = 0; i < waveSize; ++i)
    {
        const float v = s[k + i];
        wave[i] = std::isfinite (v) ? std::clamp (v, -1.0f, 1.0f) : 0.0f;
    }

    const auto& win = window();
    auto* data = fft.data();
    for (std::size_t n = 0; n < fftSize; ++n)
    {
        const double v = static_cast<double> (capture.scopeSample (ringIndex (w, fftSize, n)));
        // Non-finite samples become 0 so they do not spread through the transform.
        data[n] = { std::isfinite (v) ? v * win[n] : 0.0, 0.0 };
    }
    fft.forward();

    // Each call weighs old and new by half, so a vanished tone halves per analysis.
    for (std::size_t m = 0; m < numBins; ++m)
        smoothed[m] = 0.5 * smoothed[m] + 0.5 * std::abs (data[m]) / static_cast<double> (fftSize);

    if (bandsBuiltFor != seenPrepare)
    {
        bands = buildBands (capture.preparedSampleRate());
        bandsBuiltFor = seenPrepare;
    }

    for (std::size_t b = 0; b < numBands; ++b)
    {
        double peak = 0.0;
        for (auto m = bands[b].first; m < bands[b].end; ++m)
            peak = std::max (peak, smoothed[m]);
        // The tiny offset keeps log10 away from 0. -70 dB gives 0, -35 dB gives 0.5, and 0 dB
        // gives 1.
        const double p = peak + 1.0e-30;
        bars[b] = static_cast<float> (std::clamp ((20.0 * std::log10 (p) + 70.0) / 70.0, 0.0, 1.0));
    }
}

//==============================================================================
float roundScopeValue (float value) noexcept
{
    // std::round sends halves away from zero: 0.12345 becomes 123.45, then 123, then 0.123.
    return std::round (value * 1000.0f) / 1000.0f;
}

ScopeOutcome scopeTick (ScopeView& view, ScopeAnalysis& analysis, const OutputCapture& capture) noexcept
{
    // Clearing the flags means capture turning on again analyses on its first tick.
    if (! capture.captureEnabled())
    {
        view.phase = false;
        view.silent = false;
        view.idleSent = false;
        return ScopeOutcome::nothing;
    }

    // Analysis runs on ticks where phase was false: the 1st, 3rd, 5th and so on.
    const bool wasSet = view.phase;
    view.phase = ! view.phase;
    if (wasSet)
        return ScopeOutcome::nothing;

    // The ring is rechecked on each analysing tick; any nonzero sample brings back pictures.
    if (view.silent && ringSilent (capture))
    {
        if (view.idleSent)
            return ScopeOutcome::nothing;
        view.idleSent = true;
        return ScopeOutcome::idle;
    }

    view.idleSent = false;
    analysis.analyse (capture, view.wave, view.bars);

    // Silent only when both the wave and every bar are exactly zero.
    view.silent = std::all_of (view.wave.begin(), view.wave.end(), [] (float v) { return v == 0.0f; })
               && std::all_of (view.bars.begin(), view.bars.end(), [] (float v) { return v == 0.0f; });
    return ScopeOutcome::picture;
}

} // namespace brivola
