/*
 * Drives a hosted plug-in's processBlock for robustness checks. BlockProcessor clears a reused
 * buffer, calls the instance under its callback lock, adds to the shared Counters and reports the
 * first bad output sample. AudioThread runs a BlockProcessor on its own thread with random block
 * sizes and occasional note-on/off pairs, storing the first fault under a mutex and then ending.
 * waitForAudio keeps the message thread dispatching until the thread has finished more blocks,
 * failed or stalled; start must come first, and stop joins the thread.
 */
#include "RobustnessAudio.h"

#include "AudioChecks.h"
#include "Renderer.h"

namespace brivola::host::robustness
{

BlockProcessor::BlockProcessor (juce::AudioPluginInstance& instanceIn, int maxBlockIn, Counters& countersIn)
    : instance (instanceIn),
      outputs (instanceIn.getTotalNumOutputChannels()),
      maxBlock (maxBlockIn),
      buffer (juce::jmax (1, instanceIn.getTotalNumInputChannels(), instanceIn.getTotalNumOutputChannels()), maxBlockIn),
      counters (countersIn)
{
}

Fault BlockProcessor::process (int n, juce::MidiBuffer& events, bool bypassed)
{
    jassert (n >= 1 && n <= maxBlock);
    // Passing true for avoidReallocating keeps the maxBlock-sized allocation when shrinking to n.
    buffer.setSize (buffer.getNumChannels(), n, false, false, true);
    buffer.clear();

    {
        const juce::ScopedLock lock (instance.getCallbackLock());

        if (bypassed)
            instance.processBlockBypassed (buffer, events);
        else
            instance.processBlock (buffer, events);
    }

    // Cleared so the same events are not sent again with the next block.
    events.clear();
    ++counters.blocks;
    counters.samples += n;

    // Only the first `outputs` channels are checked; any others carry input only.
    if (const auto bad = findBadSample (buffer, outputs, n))
        return describe (*bad) + (bypassed ? " (processBlockBypassed)" : "");

    return std::nullopt;
}

//==============================================================================
AudioThread::AudioThread (juce::AudioPluginInstance& instance, int maxBlockIn, std::uint64_t seed, Counters& counters)
    : processor (instance, maxBlockIn, counters), rng (seed), maxBlock (maxBlockIn)
{
}

AudioThread::~AudioThread() { stop(); }

void AudioThread::start()
{
    running = true;
    thread = std::thread ([this] { run(); });
}

void AudioThread::stop()
{
    running = false;

    if (thread.joinable())
        thread.join();
}

juce::String AudioThread::failure() const
{
    const std::lock_guard<std::mutex> lock (faultMutex);
    return fault;
}

void AudioThread::run()
{
    juce::MidiBuffer midi;
    midi.ensureSize (256);
    int channel = 1;
    // -1 means no note is held, so at most one note sounds and each note-off matches the last
    // note-on.
    int note = -1;

    while (running.load())
    {
        const auto n = rng.between (1, maxBlock);

        if (note < 0 && rng.chance (0.05))
        {
            channel = rng.between (1, 16);
            note = rng.between (0, 127);
            midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) rng.between (1, 127)), rng.between (0, n - 1));
        }
        else if (note >= 0 && rng.chance (0.05))
        {
            midi.addEvent (juce::MidiMessage::noteOff (channel, note, (juce::uint8) 64), rng.between (0, n - 1));
            note = -1;
        }

        if (auto f = processor.process (n, midi, false))
        {
            {
                const std::lock_guard<std::mutex> lock (faultMutex);
                fault = *f;
            }

            // Set after the message is stored, so a reader who sees failed() finds it.
            hasFault = true;
            return;
        }

        ++done;
    }
}

//==============================================================================
Fault waitForAudio (AudioThread& audio, std::uint64_t more)
{
    // The target is relative to now: with 40 blocks done and more = 8, the wait ends at 48.
    const auto target = audio.blocks() + more;
    // Ten seconds for the whole wait, not per block.
    const auto giveUp = juce::Time::getMillisecondCounterHiRes() + 10000.0;

    while (audio.blocks() < target)
    {
        if (audio.failed())
            return "audio thread: " + audio.failure();

        if (juce::Time::getMillisecondCounterHiRes() > giveUp)
            return juce::String ("the audio thread processed no block for 10 s (processBlock blocked?)");

        pumpMessages (1);
    }

    return audio.failed() ? Fault ("audio thread: " + audio.failure()) : std::nullopt;
}

} // namespace brivola::host::robustness
