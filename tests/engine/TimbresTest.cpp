/*
 * Checks the timbre grid and how voices are built from it: the table's records, their lookup and
 * selector functions, then configureVoice for the unison, frequency-modulation, pulse and pluck
 * types, the cell-based start phase, the wavefolder, the pink-noise tables and the pluck's decay
 * and restart. Most tests build a voice with VoiceRig::configure, retune it with setVoiceFrequency
 * and pull samples with oscillatorSample or voiceSample. Each test makes its own rig, so no voice
 * state passes between tests.
 */
#include "EngineTestSupport.h"

#include "engine/EngineVoice.h"
#include "engine/Timbres.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

using namespace brivola;
using brivola::test::VoiceRig;

namespace
{
// Motif numbers as configure takes them, each one less than its table row: heart 2 is row 3
// (unison), gear 5 is row 6 (pulse), clover 1 is row 2 (pluck), crown 4 is row 5 (frequency
// modulation).
constexpr int heart = 2, gear = 5, clover = 1, crown = 4;

// Ratio to cents, e.g. 2.0 gives 1200 and 1.5 about 702.
double cents (double ratio) { return 1200.0 * std::log2 (ratio); }
} // namespace

//==============================================================================
TEST (TimbreTable, RecordsFollowTheGridOrderAndFamilySettings)
{
    const auto& t = timbreTable();
    const auto& rows = timbreRowNames();
    const auto& columns = timbreColumnNames();
    // The expected synthesis type of each of the 16 rows, in row order.
    const TimbreType familyType[16] = { TimbreType::unison, TimbreType::additive, TimbreType::pluck, TimbreType::unison,
                                        TimbreType::frequencyModulation, TimbreType::frequencyModulation, TimbreType::pulse,
                                        TimbreType::additive, TimbreType::additive, TimbreType::pulse,
                                        TimbreType::frequencyModulation, TimbreType::pluck, TimbreType::pluck,
                                        TimbreType::pulse, TimbreType::pluck, TimbreType::unison };

    for (int r = 0; r < timbreRows; ++r)
        for (int c = 0; c < timbreColumns; ++c)
        {
            // Records are stored row-major with eight per row, so row 2, column 3 is index 19.
            const auto& rec = t[static_cast<std::size_t> (8 * r + c)];
            EXPECT_STREQ (rec.motif, rows[static_cast<std::size_t> (r)]);
            EXPECT_STREQ (rec.colour, columns[static_cast<std::size_t> (c)]);
            EXPECT_EQ (rec.type, familyType[r]) << rec.motif;
            // Vibrato is compared with column 0 of the same row, so every colour of a family must
            // carry the same values.
            EXPECT_EQ (rec.vibratoRate, t[static_cast<std::size_t> (8 * r)].vibratoRate) << "shared by the family";
            EXPECT_EQ (rec.vibratoDepth, t[static_cast<std::size_t> (8 * r)].vibratoDepth) << "shared by the family";
            // Compared by address: timbreAt must return the table's own record, and timbreIndexOf
            // must invert it.
            EXPECT_EQ (&timbreAt (r, c), &rec);
            EXPECT_EQ (timbreIndexOf (rec), static_cast<std::size_t> (8 * r + c));
            if (rec.type == TimbreType::additive)
            {
                // The first harmonic is exactly 1 and the last counted one is non-zero, so
                // harmonicCount never includes trailing zeros.
                EXPECT_EQ (rec.harmonics[0], 1.0);
                EXPECT_NE (rec.harmonics[static_cast<std::size_t> (rec.harmonicCount - 1)], 0.0) << rec.motif << c;
            }
            if (rec.type == TimbreType::pluck)
            {
                // Row 2 is the first pluck row; every pluck row must repeat its cutoff column by
                // column.
                EXPECT_EQ (rec.dampingCutoff, t[static_cast<std::size_t> (8 * 2 + c)].dampingCutoff) << "same in every pluck family";
            }
        }
    EXPECT_STREQ (rows[15], "moon");
    EXPECT_STREQ (columns[4], "#FCDA6F");
}

TEST (TimbreTable, DistinctiveValuesAreTranscribed)
{
    const auto& t = timbreTable();
    const auto at = [&] (int row, int column) -> const Timbre& { return t[static_cast<std::size_t> (8 * row + column)]; };

    // Exact equality: these are literals copied into the table, so any arithmetic on them when the
    // table is built would break the checks.
    EXPECT_EQ (at (0, 0).level, 10.73);
    EXPECT_STREQ (at (0, 1).waveform, "square13");
    EXPECT_EQ (at (3, 4).count, 4);
    EXPECT_EQ (at (3, 4).spread, 41.6);
    EXPECT_EQ (at (4, 7).modulatorRatio, 4.386724);
    EXPECT_EQ (at (4, 7).modulationIndex, 14.805195);
    EXPECT_STREQ (at (5, 5).modulator, "sawtooth10");
    EXPECT_EQ (at (10, 1).modulationIndex, 14.004914);
    EXPECT_EQ (at (9, 0).pulseWidth, 0.445);
    EXPECT_EQ (at (13, 6).pulseWidth, 0.372);
    EXPECT_EQ (at (7, 2).harmonics[6], 0.642819);
    EXPECT_EQ (at (8, 4).harmonicCount, 9);
    EXPECT_EQ (at (11, 3).feedback, 0.992485);
    EXPECT_EQ (at (12, 0).burstLength, 0.496);
    EXPECT_EQ (at (14, 7).level, 14.8);
    EXPECT_EQ (at (2, 2).dampingCutoff, 1664.4852390);
    EXPECT_EQ (at (15, 1).spread, 8.8);
    EXPECT_EQ (at (6, 6).level, -3.0);

    EXPECT_EQ (colourFactor (2), 1.65);
    EXPECT_EQ (motifFactor (0), 1.0);
    EXPECT_EQ (motifFactor (timbreRow (5)), 0.35);
    EXPECT_EQ (foldScale (2, 4), 8.296);
    EXPECT_EQ (foldRange (13, 6), -5.9);
    EXPECT_EQ (foldRange (15, 5), 8.17);
}

TEST (TimbreTable, CellSelectorsChooseRowAndColumn)
{
    struct Case
    {
        std::int32_t motif, group, variant;
        int row, column;
    };
    // The column cases fit 2 × group + variant with group held to 0..3 and variant to 0..1 (group
    // 7 gives 6, variant 5 gives 3, variant −1 gives 2); motif maps to motif + 1, except 15 and
    // 100, which fall to row 0.
    for (const auto& c : { Case { -1, 0, 0, 0, 0 }, Case { 15, 1, 1, 0, 3 }, Case { 0, 3, 0, 1, 6 }, Case { 14, 2, 1, 15, 5 },
                           Case { 100, 7, 0, 0, 6 }, Case { 3, -2, 0, 4, 0 }, Case { 3, 1, 5, 4, 3 }, Case { 3, 1, -1, 4, 2 } })
    {
        EXPECT_EQ (timbreRow (c.motif), c.row) << c.motif;
        EXPECT_EQ (timbreColumn (c.group, c.variant), c.column) << c.group << "/" << c.variant;
    }

    // The engine's choice agrees with the dish's timbre number for every valid cell.
    for (int motif = -1; motif < 15; ++motif)
        for (int colour = 0; colour < 8; ++colour)
        {
            const Cell cell = test::liveCell (1, motif, colour);
            // The engine's row and column must land on the same index as the dish's own
            // timbreIndex for every motif from −1 to 14 and every colour.
            EXPECT_EQ (8 * timbreRow (cell.motif) + timbreColumn (cell.colorGroup, cell.colorVariant), timbreIndex (cell));
        }
}

//==============================================================================
TEST (ConfigureVoice, HeartOnColour4StacksFourSawtooths)
{
    VoiceRig rig;
    const double f = 300.0;
    auto& v = rig.configure (heart, 4, f);
    ASSERT_EQ (v.timbre->type, TimbreType::unison);
    ASSERT_EQ (v.oscCount, 4);

    const auto& saw = rig.bundle->named.at ("sawtooth");
    // Record (3, 4) has count 4 and spread 41.6 cents, spaced evenly: steps of 13.867 cents from
    // −20.8 to +20.8.
    const double wantCents[4] = { -20.8, -6.933333, 6.933333, 20.8 };
    // The decibel terms sum to −5.62 dB, an amplitude of about 0.524.
    const double levelGain = std::pow (10.0, (4.78 - 4.4 - 6.0) / 20.0);
    for (std::size_t j = 0; j < 4; ++j)
    {
        const auto& o = v.osc[j];
        EXPECT_EQ (o.set, &saw);
        EXPECT_NEAR (cents (o.frequency / f), wantCents[j], 1e-5) << j;
        // Oscillator j reads at j quarter-turns: 0, π/2, π, 3π/2.
        EXPECT_NEAR (o.offset, static_cast<double> (j) * std::numbers::pi / 2.0, 1e-15) << j;
        EXPECT_DOUBLE_EQ (o.gain, saw.offsetGain (o.offset) * levelGain) << j;
        EXPECT_EQ (o.level, waveTableLevel (o.frequency));
        EXPECT_EQ (o.phase, cellStartPhase (7));
    }
    // Oscillator 0 reads at offset 0, so offsetGain (0) must be exactly 1 for this exact
    // comparison to hold.
    EXPECT_EQ (v.osc[0].gain, levelGain) << "the first oscillator reads at offset 0 with gain 1";
    EXPECT_EQ (v.vibrato.rate, 2.0);
    EXPECT_EQ (v.vibrato.depth, 0.15);
    EXPECT_DOUBLE_EQ (v.attackMultiplier, 1.5 * 0.7);

    // Fold calibration from p = 1.9571 and the 1.15 factor of wavetable types.
    const double d = 16.0 * 1.9571 * 1.15;
    // With p = 1.9571 the scale is about 36.01, its inverse about 0.0278, and base plus slope
    // comes to 0.25 / p, about 0.1277.
    EXPECT_DOUBLE_EQ (v.fold.outputScale, d);
    EXPECT_DOUBLE_EQ (v.fold.driveBase, 1.0 / d);
    EXPECT_DOUBLE_EQ (v.fold.driveSlope, 0.25 / 1.9571 - 1.0 / d);
    EXPECT_EQ (v.fold.compensationRange, 7.37);

    // Retuning moves every oscillator with its spread and mip level.
    setVoiceFrequency (v, 4000.0);
    for (std::size_t j = 0; j < 4; ++j)
    {
        // After a retune each oscillator keeps its cents of spread, and its mip level and table
        // pointer follow its own frequency, not the voice's.
        EXPECT_NEAR (cents (v.osc[j].frequency / 4000.0), wantCents[j], 1e-5);
        EXPECT_EQ (v.osc[j].level, waveTableLevel (v.osc[j].frequency));
        EXPECT_EQ (v.osc[j].table, saw.tableForLevel (v.osc[j].level).data());
    }
}

TEST (ConfigureVoice, FrequencyModulationTracksCarrierAndModulatorLevels)
{
    VoiceRig rig;
    auto& v = rig.configure (crown, 7, 500.0); // "square1" carrier, "triangle2" modulator, ratio 7.23, index 10.845
    ASSERT_EQ (v.timbre->type, TimbreType::frequencyModulation);
    EXPECT_EQ (v.osc[0].set, &rig.bundle->named.at ("square1"));
    EXPECT_EQ (v.osc[1].set, &rig.bundle->named.at ("triangle2"));
    // The carrier's level comes from 500 Hz; the modulator's from 500 × 7.23 = 3615 Hz, so its
    // table is chosen for its own higher frequency.
    EXPECT_EQ (v.osc[0].level, waveTableLevel (500.0));
    EXPECT_EQ (v.osc[1].level, waveTableLevel (500.0 * 7.23));
    // Deviation scales with the carrier frequency: 500 × 10.845 = 5422.5 Hz; the output gain of −6
    // dB is about 0.501.
    EXPECT_DOUBLE_EQ (v.deviationScale, 500.0 * 10.845);
    EXPECT_DOUBLE_EQ (v.outputGain, std::pow (10.0, -6.0 / 20.0));

    // Doubling the frequency doubles both the modulator frequency (7230 Hz) and the deviation
    // (10845 Hz).
    setVoiceFrequency (v, 1000.0);
    EXPECT_EQ (v.osc[1].level, waveTableLevel (7230.0));
    EXPECT_DOUBLE_EQ (v.deviationScale, 1000.0 * 10.845);
}

TEST (ConfigureVoice, GearAtHalfWidthIsASquareOfOddHarmonics)
{
    VoiceRig rig;
    // 441 Hz at 44100 Hz: one second holds exactly 441 periods, so harmonic k sits on bin 441 k.
    auto& v = rig.configure (gear, 0, 441.0);
    ASSERT_EQ (v.timbre->type, TimbreType::pulse);
    // The second oscillator reads half a cycle behind the first.
    EXPECT_DOUBLE_EQ (v.osc[1].offset, std::numbers::pi);

    Fft fft (44100, Fft::Kind::real);
    for (int i = 0; i < 44100; ++i)
        fft.real()[i] = oscillatorSample (v);
    fft.forward();
    // Twice the bin magnitude over N turns a bin into the amplitude of a sine, so a full-scale
    // sine at 441 Hz gives 1.
    const auto amp = [&] (int k) { return 2.0 * std::abs (fft.spectrum()[441 * k]) / 44100.0; };

    // Odd harmonics need only a loose floor of 0.05 / k; the even ones must cancel to within a
    // millionth of the fundamental.
    for (int k = 1; k <= 9; k += 2)
        EXPECT_GT (amp (k), 0.05 / k) << "odd harmonic " << k;
    for (int k = 2; k <= 10; k += 2)
        EXPECT_LT (amp (k), 1e-6 * amp (1)) << "even harmonic " << k;
}

TEST (ConfigureVoice, PluckLoopAndBurstAt44100)
{
    VoiceRig rig;
    auto& v = rig.configure (clover, 0, 261.63, 1234);
    ASSERT_EQ (v.timbre->type, TimbreType::pluck);
    // 44100 / 261.63 is 168.56 samples, so 168 whole samples of line.
    EXPECT_EQ (v.loopLength, 168u);
    EXPECT_EQ (v.burstStart, 220u);
    // 1.36 periods of 168.56 samples is 229.24, floored to 229, so the burst runs from 220 to 449.
    EXPECT_EQ (v.burstEnd, 220u + static_cast<std::uint64_t> (std::floor (1.36 * 44100.0 / 261.63)));
    // The noise table holds 220500 samples at 44100 Hz (see the pink-noise test), so the cell's
    // noise position is scaled onto its last valid index.
    EXPECT_EQ (v.noiseStart, static_cast<std::size_t> (std::floor (cellNoisePosition (1234) * (220500.0 - 1.0))));
    // The damping cutoff becomes an angular frequency per sample: 2π × 4055.3 / 44100 ≈ 0.578.
    EXPECT_DOUBLE_EQ (v.damping, twoPi * 4055.3078165 / 44100.0);

    // The period, 168.56 samples, is 168 whole samples of line and 0.56 of all-pass delay.
    const auto allpassFor = [] (double period, double fraction) {
        const double w = twoPi / period;
        // The all-pass coefficient that gives exactly `fraction` samples of delay at the loop
        // frequency; a fraction of 1 makes the numerator sin 0, hence 0.
        return std::sin (w * (1.0 - fraction) / 2.0) / std::sin (w * (1.0 + fraction) / 2.0);
    };
    const double period = 44100.0 / 261.63;
    EXPECT_DOUBLE_EQ (v.loopAllpass, allpassFor (period, period - 168.0));

    // The burst enters the loop at sample 220 and comes back one loop later (the all-pass spreads
    // its fraction of a sample over the samples after that).
    int first = -1;
    for (int i = 0; i < 1000 && first < 0; ++i)
        if (oscillatorSample (v) != 0.0)
            first = i;
    // Nothing sounds before the burst has gone once round the loop: 220 + 168 = 388.
    EXPECT_EQ (first, 220 + 168);

    setVoiceFrequency (v, 523.26); // 84.28 samples: 83 whole ones and 1.28 of all-pass
    EXPECT_EQ (v.loopLength, 83u);
    EXPECT_DOUBLE_EQ (v.loopAllpass, allpassFor (44100.0 / 523.26, 44100.0 / 523.26 - 83.0));
    // 1 Hz asks for a 44100-sample period, longer than the string's line holds, so the loop is cut
    // to the line's size less two.
    setVoiceFrequency (v, 1.0);
    EXPECT_EQ (v.loopLength + 1, static_cast<std::uint32_t> (v.strings[0].line.size() - 1)) << "lowest notes stop at the line: a period of the line less one";
    // With the loop cut short, the all-pass carries exactly one sample, whose coefficient is 0.
    EXPECT_NEAR (v.loopAllpass, 0.0, 1e-9) << "a whole sample of all-pass delay";
}

TEST (ConfigureVoice, StartPhaseComesFromTheCellId)
{
    VoiceRig rig;
    auto& v = rig.configure (heart, 1, 200.0, 42);
    // Phases are zeroed first, so the checks below only pass if startPhase writes each one.
    for (auto& o : v.osc)
        o.phase = 0.0;
    startPhase (v);
    for (int j = 0; j < v.oscCount; ++j)
        EXPECT_EQ (v.osc[static_cast<std::size_t> (j)].phase, cellStartPhase (42));
    EXPECT_NE (cellStartPhase (42), cellStartPhase (43));
    EXPECT_GE (cellStartPhase (42), 0.0);
    EXPECT_LT (cellStartPhase (42), twoPi);
}

TEST (Wavefolder, BypassedAtZeroTransparentWhenSlightFoldingWhenDriven)
{
    VoiceRig rig;
    auto& v = rig.configure (heart, 4, 200.0);
    // −0.2 × 7.37 = −1.474 dB, a gain of about 0.844, so the checks below see compensation
    // applied.
    v.fold.compensationGain = std::pow (10.0, -0.2 * v.fold.compensationRange / 20.0);

    v.fold.amount = 0.0;
    // At amount 0 the folder must return its input bit for bit.
    for (double x : { -0.7, 0.0, 0.31, 2.5 })
        EXPECT_EQ (v.fold.process (x), x);

    v.fold.amount = 1e-6;
    for (double x : { -0.5, -0.01, 0.2, 0.9 })
        EXPECT_NEAR (v.fold.process (x), x * v.fold.compensationGain, 1e-5 * std::abs (x));

    // Fully driven, a rising input folds back down and stays within the scaled fold range.
    v.fold.amount = 1.0;
    // A sixteenth of the output scale, times the compensation gain, bounds the output.
    const double bound = 0.0625 * v.fold.outputScale * v.fold.compensationGain;
    int turns = 0;
    double previous = v.fold.process (0.0), slope = 0.0;
    for (int i = 1; i <= 2000; ++i)
    {
        const double y = v.fold.process (i * 0.001);
        EXPECT_LE (std::abs (y), bound * (1.0 + 1e-12));
        const double s = y - previous;
        // Only a sign change between two non-zero steps counts as a turn; flat steps neither count
        // nor reset the last slope.
        if (slope != 0.0 && s != 0.0 && (s > 0) != (slope > 0))
            ++turns;
        if (s != 0.0)
            slope = s;
        previous = y;
    }
    EXPECT_GE (turns, 2);
}

//==============================================================================
TEST (PinkNoise, SecondTableContinuesTheFirst)
{
    std::vector<double> a1, a2, b1, b2;
    // The table length is five seconds at the given rate.
    makePinkNoiseTables (200.0, a1, a2); // 1000 samples each
    makePinkNoiseTables (400.0, b1, b2); // 2000 samples each
    ASSERT_EQ (a1.size(), 1000u);
    ASSERT_EQ (b1.size(), 2000u);
    for (std::size_t i = 0; i < 1000; ++i)
    {
        // The sequence does not depend on the rate: at 400 Hz the first table is the 200 Hz pair
        // laid end to end.
        ASSERT_EQ (b1[i], a1[i]);
        ASSERT_EQ (b1[1000 + i], a2[i]);
    }
    EXPECT_NE (a1, a2);
}

TEST (PinkNoise, FallsThreeDecibelsPerOctave)
{
    std::vector<double> a, b;
    makePinkNoiseTables (44100.0, a, b);
    ASSERT_EQ (a.size(), 220500u);

    const std::size_t n = 131072;
    std::vector<double> x (a.begin(), a.begin() + static_cast<long> (n));
    const auto db = test::spectrumDb (x);
    const auto bandPower = [&] (double lo, double hi) {
        double p = 0.0;
        // Band edges become bins as frequency × n / 44100; 200 Hz is bin 594.
        for (auto k = static_cast<std::size_t> (lo * n / 44100.0); k < static_cast<std::size_t> (hi * n / 44100.0); ++k)
            p += std::pow (10.0, db[k] / 10.0);
        return 10.0 * std::log10 (p);
    };
    // Equal power per octave, within the filter's ripple.
    const double low = bandPower (200.0, 400.0);
    for (double lo : { 800.0, 3200.0, 10000.0 })
        EXPECT_NEAR (bandPower (lo, 2.0 * lo), low, 1.5) << lo;

    double peak = 0.0;
    for (double v : a)
        peak = std::max (peak, std::abs (v));
    EXPECT_LT (peak, 1.0);
    EXPECT_GT (peak, 0.1);
}

TEST (Pluck, LongDecayEndsInExactZeros)
{
    VoiceRig rig;
    auto& v = rig.configure (clover, 1, 261.63); // feedback 0.925
    // Eight seconds at feedback 0.925 must leave exact zeros, not merely tiny values, in the
    // output, the lines, the string state and the low-pass memory.
    for (int i = 0; i < 44100 * 8; ++i)
        (void) voiceSample (v);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (voiceSample (v), 0.0);
    for (const auto& s : v.strings)
    {
        EXPECT_EQ (s.state, 0.0);
        for (double x : s.line)
            ASSERT_EQ (x, 0.0);
    }
    EXPECT_EQ (v.lowPass.y1, 0.0);
    EXPECT_EQ (v.lowPass.y2, 0.0);
}

TEST (Pluck, ARestartOverAStaleLineSoundsLikeAFreshString)
{
    // Emptying a string touches no memory: positions not written since are read as silence. So a
    // voice restarted after ringing, even when its pitch then drops (the loop reaching back past
    // what it wrote), gives exactly the samples of a voice whose lines were never used.
    VoiceRig used, fresh;
    auto& a = used.configure (11, 2, 97.0, 5); // "leaf", long ring
    for (int i = 0; i < 30000; ++i)
        (void) voiceSample (a);

    auto& b = fresh.configure (11, 5, 700.0, 9);
    // Selectors {11, 2, 1} give column 2 × 2 + 1 = 5 in row 12, the same record as b, with b's
    // cell id 9 and frequency 700.
    configureVoice (a, TimbreSelectors { 11, 2, 1 }, 9, 700.0); // the same species as b
    clearVoiceLines (a);
    for (int i = 0; i < 6000; ++i)
    {
        if (i == 400)
        {
            // Dropping to 60 Hz lengthens the loop, so it reads line positions not written since
            // the clear, and those must read as silence.
            setVoiceFrequency (a, 60.0);
            setVoiceFrequency (b, 60.0);
        }
        ASSERT_EQ (voiceSample (a), voiceSample (b)) << i;
    }
}
