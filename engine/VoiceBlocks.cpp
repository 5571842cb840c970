/*
 * Derives an oscillator's table, read scale and phase step from a frequency, and a low-pass's
 * coefficients from a cutoff.
 */
#include "engine/VoiceBlocks.h"

#include <iterator>

namespace brivola
{

void WaveOscillator::setFrequency (double f, double sampleRate) noexcept
{
    frequency = f;
    level = waveTableLevel (f);
    // Without a set or tables, the oscillator reads the silent table.
    if (set != nullptr && ! set->tables.empty())
    {
        const auto& t = set->tableForLevel (level);
        table = t.data();
        length = static_cast<std::uint32_t> (t.size());
    }
    else
    {
        table = silentWaveTable;
        length = static_cast<std::uint32_t> (std::size (silentWaveTable));
    }
    // The mask works as a modulo only for power-of-two table lengths.
    mask = length - 1;
    lengthValue = static_cast<double> (length);
    scale = lengthValue / twoPi;
    increment = twoPi * f / sampleRate;
}

void LowPassBiquad::setCutoff (double cutoff, double sampleRate) noexcept
{
    // Only the coefficients change, so a cutoff change mid-sound continues from the existing
    // filter state.
    const auto c = lowPassCoefficients (cutoff, q, sampleRate);
    b0 = c.b0;
    b1 = c.b1;
    b2 = c.b2;
    a1 = c.a1;
    a2 = c.a2;
}

} // namespace brivola
