#pragma once

// The audio side of a robustness run: its random source, its counters and deadline, a checked
// block call, and a thread that keeps processing while the message thread does something else.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

namespace brivola::host::robustness
{

/** A fault found by a step of the run (empty: none). */
using Fault = std::optional<juce::String>;

//==============================================================================
/** The run's random source; every thread gets its own, seeded from this one. */
class Rng
{
public:
    explicit Rng (std::uint64_t seed) : engine (seed) {}

    /** A whole number from lo to hi inclusive. */
    int between (int lo, int hi) { return std::uniform_int_distribution<int> (lo, juce::jmax (lo, hi)) (engine); }

    /** A number in [0, 1). */
    double unit() { return std::uniform_real_distribution<double> (0.0, 1.0) (engine); }

    /** True with probability p. */
    bool chance (double p) { return unit() < p; }

    /** A normalised parameter value; the ends 0 and 1 come up often. */
    float parameterValue()
    {
        const auto r = unit();
        return r < 0.1 ? 0.0f : r < 0.2 ? 1.0f : (float) unit();
    }

    /** A seed for another generator. */
    std::uint64_t seed() { return engine(); }

private:
    std::mt19937_64 engine;
};

struct Counters
{
    std::atomic<std::int64_t> blocks { 0 };
    std::atomic<std::int64_t> samples { 0 };
    int instances = 0;
    int preparations = 0;
};

class Deadline
{
public:
    explicit Deadline (double secondsIn) : seconds (secondsIn) {}

    double elapsed() const { return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0; }
    double remaining() const { return seconds - elapsed(); }
    bool passed() const { return remaining() <= 0.0; }

private:
    double start = juce::Time::getMillisecondCounterHiRes();
    double seconds;
};

//==============================================================================
/** Calls processBlock the way JUCE's own player does (under the instance's callback lock) and
    checks every output sample. Sized for the instance's current layout and a maximum block. */
class BlockProcessor
{
public:
    BlockProcessor (juce::AudioPluginInstance& instance, int maxBlock, Counters& counters);

    /** Processes one block of `n` samples (1 to the maximum) with the given events. */
    Fault process (int n, juce::MidiBuffer& events, bool bypassed);

private:
    juce::AudioPluginInstance& instance;
    int outputs;
    int maxBlock;
    juce::AudioBuffer<float> buffer;
    Counters& counters;
};

//==============================================================================
/** Processes random-sized blocks on its own thread until stopped, now and then starting or ending a
    note; remembers the first fault. */
class AudioThread
{
public:
    AudioThread (juce::AudioPluginInstance& instance, int maxBlock, std::uint64_t seed, Counters& counters);
    ~AudioThread();

    void start();
    void stop();

    std::uint64_t blocks() const { return done.load(); }
    bool failed() const { return hasFault.load(); }
    juce::String failure() const;

private:
    void run();

    BlockProcessor processor;
    Rng rng;
    int maxBlock;
    std::thread thread;
    std::atomic<bool> running { false };
    std::atomic<std::uint64_t> done { 0 };
    std::atomic<bool> hasFault { false };
    mutable std::mutex faultMutex;
    juce::String fault;
};

/** Lets the audio thread process `more` blocks while the message thread keeps dispatching. */
Fault waitForAudio (AudioThread& audio, std::uint64_t more);

} // namespace brivola::host::robustness
