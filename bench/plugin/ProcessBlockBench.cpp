// Whole-processor figures: processBlock through the frame.
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <string>

namespace
{
/** CPU time of the calling thread in microseconds: the figures are shares of one core, which
    other processes on the machine do not inflate. */
double threadCpuMicroseconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return double (t.tv_sec) * 1e6 + double (t.tv_nsec) * 1e-3;
}

/** Times processBlock over the benchmark's iterations; returns CPU microseconds per block. */
double timeBlocks (benchmark::State& state, brivola::BrivolaAudioProcessor& processor, int blockSize)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    double totalUs = 0.0;
    std::int64_t blocks = 0;
    for (auto _ : state)
    {
        const double t0 = threadCpuMicroseconds();
        processor.processBlock (buffer, midi);
        totalUs += threadCpuMicroseconds() - t0;
        ++blocks;
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    return totalUs / double (blocks);
}

/** Renders `seconds` of 48 kHz audio; `first` goes with the first block. */
void render (brivola::BrivolaAudioProcessor& p, int blockSize, double seconds, juce::MidiBuffer* first = nullptr)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer none;
    const int blocks = int (seconds * 48000.0 / blockSize);
    for (int i = 0; i < blocks; ++i)
        p.processBlock (buffer, (i == 0 && first != nullptr) ? *first : none);
}

/** One 512-sample processBlock of a freshly prepared processor with its seeded dish and no note
    held: the frame's own cost (MIDI walk, dish ticks, effects idle, output copy). */
void processBlockSilent512 (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    brivola::BrivolaAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    render (processor, 512, 2.0);
    state.counters["process_block_us_512_silent_48k"] = timeBlocks (state, processor, 512);
}
BENCHMARK (processBlockSilent512)->MinTime (1.0);

/** Full load: 24 sounding cells, all twelve parameters at 1, 128-sample blocks at 48 kHz. The dish
    is kept dark so its 24 cells neither merge nor split while measured. `path` chooses the effects'
    per-sample formulas (the exact ones are the fast path's reference). */
void processFullLoad (benchmark::State& state, brivola::MathPath path, const char* figure)
{
    juce::ScopedJuceInitialiser_GUI juce;
    brivola::BrivolaAudioProcessor processor;
    processor.getEffects().setMathPath (path);
    for (auto* p : processor.getParameterArray())
        p->setValueNotifyingHost (1.0f);
    processor.prepareToPlay (48000.0, 128);
    processor.setTheme (0.0);
    {
        const juce::ScopedLock sl (processor.getCallbackLock());
        auto& dish = processor.getDish();
        for (int k = 0; k < 24; ++k)
        {
            const double a = k * 2.399963229728653, r = 0.1 + 0.028 * k;
            brivola::placeCell (dish, k % 16 - 1, k % 8, -1, r * std::cos (a), r * std::sin (a), 2.0);
        }
    }
    juce::MidiBuffer on;
    on.addEvent (juce::MidiMessage::noteOn (1, 57, 1.0f), 0);
    render (processor, 128, 1.0, &on);
    const double us = timeBlocks (state, processor, 128);
    state.counters[figure] = us / (128.0 / 48000.0 * 1e6) * 100.0;
    if (processor.getMainEngine().activeCellCount() != 24)
        state.SkipWithError ("the dish lost cells while measured");
}
void processFullLoadFast (benchmark::State& state) { processFullLoad (state, brivola::MathPath::fast, "process_cpu_pct_full_48k_128"); }
void processFullLoadExact (benchmark::State& state) { processFullLoad (state, brivola::MathPath::exact, "process_cpu_pct_full_48k_128_exact"); }
BENCHMARK (processFullLoadFast)->MinTime (3.0);
BENCHMARK (processFullLoadExact)->MinTime (3.0);

/** Idle: no note held, every tail has died away and the effects sleep. */
void processIdle (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    brivola::BrivolaAudioProcessor processor;
    processor.prepareToPlay (48000.0, 128);
    juce::MidiBuffer on;
    on.addEvent (juce::MidiMessage::noteOn (1, 57, 1.0f), 0);
    on.addEvent (juce::MidiMessage::noteOff (1, 57), 64);
    render (processor, 128, 25.0, &on);
    const double us = timeBlocks (state, processor, 128);
    state.counters["process_cpu_pct_idle_48k_128"] = us / (128.0 / 48000.0 * 1e6) * 100.0;
}
BENCHMARK (processIdle)->MinTime (2.0);

/** The worst block of a session at `rate` with 128-sample blocks and the reverb up: a 24-cell note
    for two seconds, then silence until the reverb has fallen idle (its tail, about nine seconds),
    then the same note again, after silence, for a second. Returns the worst block's CPU time and,
    through `meanUs`, the mean block of the two sounding stretches, both in microseconds. */
double worstBlockOfSession (double rate, double& meanUs)
{
    brivola::BrivolaAudioProcessor processor;
    for (auto* p : processor.getParameterArray())
        p->setValueNotifyingHost (0.0f);
    processor.getParameterArray()[3]->setValueNotifyingHost (1.0f); // "reverb"
    processor.prepareToPlay (rate, 128);
    processor.setTheme (0.0);
    {
        const juce::ScopedLock sl (processor.getCallbackLock());
        auto& dish = processor.getDish();
        for (int k = 0; k < 24; ++k)
        {
            const double a = k * 2.399963229728653, r = 0.1 + 0.028 * k;
            brivola::placeCell (dish, k % 16 - 1, k % 8, -1, r * std::cos (a), r * std::sin (a), 2.0);
        }
    }

    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer none, on, off;
    on.addEvent (juce::MidiMessage::noteOn (1, 57, 1.0f), 0);
    off.addEvent (juce::MidiMessage::noteOff (1, 57), 0);
    const auto blocksFor = [rate] (double seconds) { return int (seconds * rate / 128.0); };

    double worst = 0.0, soundingUs = 0.0;
    int soundingBlocks = 0;
    const auto play = [&] (juce::MidiBuffer& first, int blocks, bool sounding) {
        for (int i = 0; i < blocks; ++i)
        {
            const double t0 = threadCpuMicroseconds();
            processor.processBlock (buffer, i == 0 ? first : none);
            const double us = threadCpuMicroseconds() - t0;
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            worst = std::max (worst, us);
            if (sounding)
            {
                soundingUs += us;
                ++soundingBlocks;
            }
        }
    };

    // The release ends about 1.7 s after the note-off; the reverb runs on for its 9.1 s tail after that.
    play (on, blocksFor (2.0), true);
    play (off, blocksFor (14.0), false);
    play (on, blocksFor (1.0), true);

    meanUs = soundingUs / std::max (soundingBlocks, 1);
    return worst;
}

/** Real-time safety: no block of such a session may stand out (a clear of megabytes, a burst of
    work). Figures: the worst block against the mean sounding block and against the block's real-time
    budget (128 samples: 2.67 ms at 48 kHz, 0.67 ms at 192 kHz). Each session is run three times and
    the median of the three worst blocks is taken, so that one preemption by another process does not
    decide the figure. */
void worstBlock (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    for (auto _ : state)
        for (const double rate : { 48000.0, 192000.0 })
        {
            std::array<double, 3> worst {}, mean {};
            for (std::size_t k = 0; k < 3; ++k)
                worst[k] = worstBlockOfSession (rate, mean[k]);
            std::array<std::size_t, 3> order { 0, 1, 2 };
            std::sort (order.begin(), order.end(), [&] (std::size_t a, std::size_t b) { return worst[a] < worst[b]; });
            const std::size_t median = order[1];
            const std::string suffix = rate == 48000.0 ? "48k" : "192k";
            const double budgetUs = 128.0 / rate * 1e6;
            state.counters["worst_block_us_" + suffix] = worst[median];
            state.counters["worst_block_over_mean_" + suffix] = worst[median] / mean[median];
            state.counters["worst_block_budget_pct_" + suffix] = worst[median] / budgetUs * 100.0;
        }
}
BENCHMARK (worstBlock)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
