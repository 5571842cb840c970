/*
 * Puts a plug-in through a fixed sequence of stress phases and stops at the first one that returns
 * a Fault. First come repeated creation and destruction, preparation at several rates and block
 * sizes, and tiny blocks with parameter changes and bypass. Then concurrent parameter writes,
 * save, randomise and restore of state while audio runs, changes of bus layout, and final
 * teardown. The phases share one main instance and the parameter lists taken from it in
 * phaseCreateMain, a seeded Rng, the counters and a deadline, so the order in execute matters.
 * renderSegment feeds audio through a BlockProcessor in the calling thread, while the threads and
 * state phases run an AudioThread in the background.
 */
#include "Robustness.h"

#include "Parameters.h"
#include "PluginReport.h"
#include "Renderer.h"
#include "RobustnessRun.h"
#include "Watchdog.h"

#include <cmath>
#include <limits>

namespace brivola::host
{

namespace robustness
{
namespace
{
// The rates both the prepare and sub-blocks phases step through, in this order.
constexpr double sampleRates[] = { 44100.0, 48000.0, 96000.0 };
// Absolute difference allowed between a saved parameter value and the value read back after a
// restore.
constexpr float readBackTolerance = 1.0e-4f;
} // namespace

// The Rng is seeded from the settings, so one seed repeats the same random choices; the deadline
// starts counting the time limit from construction.
Run::Run (const InstanceFactory& createInstanceIn, const RobustnessSettings& settingsIn,
          const std::function<void (const juce::String&)>& logIn)
    : createInstance (createInstanceIn), settings (settingsIn), log (logIn),
      rng (settingsIn.seed), deadline (settingsIn.timeLimitSeconds)
{
}

RobustnessReport Run::execute()
{
    RobustnessReport report;
    // Holds the running phase's name for the crash reporter and the watchdog, which read it from
    // other threads; the names are string literals, so the pointers stay valid.
    std::atomic<const char*> phase { "start" };

    const CrashReporter crashReporter (phase);
    // The watchdog fires well past the normal time limit: a 30 s limit gives 30 × 2 + 30 = 90 s
    // before a hang is reported.
    const auto hangLimit = settings.timeLimitSeconds * 2.0 + 30.0;
    Watchdog watchdog (hangLimit, [&phase, hangLimit, this]
    {
        const auto message = "phase " + juce::String (phase.load()) + " did not finish: the run passed "
                           + juce::String (hangLimit, 0) + " s (hang)";

        if (settings.onTimeout)
            settings.onTimeout (message);
        else
            log (message);
    });

    // Table of phase names and member functions run in order; every phase after "create" uses main
    // and the parameter lists that phase fills, so "create" must stay ahead of them.
    const std::pair<const char*, Fault (Run::*)()> phases[] = {
        { "cycles", &Run::phaseCycles },
        { "create", &Run::phaseCreateMain },
        { "prepare", &Run::phasePrepare },
        { "sub-blocks", &Run::phaseSubBlocks },
        { "threads", &Run::phaseThreads },
        { "state", &Run::phaseState },
        { "layouts", &Run::phaseLayouts },
        // Last: once an editor has been open, the plug-in's own messages run on this thread.
        { "editors", &Run::phaseEditors },
        { "teardown", &Run::phaseTeardown },
    };

    for (const auto& [name, function] : phases)
    {
        phase = name;

        // A non-empty Fault records this phase and its message and stops the loop; phasesRun
        // counts only phases that finished cleanly.
        if (auto f = (this->*function)())
        {
            report.phase = name;
            report.failure = *f;
            break;
        }

        ++report.phasesRun;
    }

    // Whatever happened, no instance outlives the run.
    if (main != nullptr)
        main.reset();

    // The leak check runs only when no phase failed, so an earlier failure message is not
    // replaced.
    if (report.failure.isEmpty() && HostedPlugin::liveCount() != 0)
    {
        report.phase = "teardown";
        report.failure = juce::String (HostedPlugin::liveCount()) + " plug-in instances still alive after the run";
    }

    report.passed = report.failure.isEmpty();
    report.instancesCreated = counters.instances;
    report.preparations = counters.preparations;
    // Blocks and samples are atomic because the background audio thread adds to them.
    report.blocks = counters.blocks.load();
    report.samples = counters.samples.load();
    report.seconds = deadline.elapsed();
    report.editorsOpened = editorsOpened;
    report.editorsReady = editorsReady;
    report.editorsSkipped = editorsSkipped;
    return report;
}

//==============================================================================
std::unique_ptr<HostedPlugin> Run::create (Fault& fault)
{
    // On failure the message numbers the attempted instance as count + 1 and the count is not
    // raised; fault is only written on failure, so callers test it right after each call.
    juce::String error;
    auto plugin = createInstance (error);

    if (plugin == nullptr)
        fault = "instance " + juce::String (counters.instances + 1) + " could not be created: " + error;
    else
        ++counters.instances;

    return plugin;
}

void Run::prepare (juce::AudioPluginInstance& instance, double rate, int maxBlock)
{
    // Every call counts as one preparation, including the repeated ones made without
    // releaseResources.
    instance.prepareToPlay (rate, maxBlock);
    ++counters.preparations;
}

/** A parameter to change at random: mostly the plug-in's own, sometimes a hidden MIDI-controller
    one; never the bypass, which is exercised through processBlockBypassed. */
juce::AudioProcessorParameter* Run::randomSettableParameter (Rng& r) const
{
    // When both lists have entries, a hidden MIDI-controller parameter is chosen one time in four;
    // with no settable parameters a controller is always chosen, and nullptr comes back only when
    // both lists are empty.
    if (! midiControllers.empty() && (settable.empty() || r.chance (0.25)))
        return midiControllers[(size_t) r.between (0, (int) midiControllers.size() - 1)];

    if (settable.empty())
        return nullptr;

    return settable[(size_t) r.between (0, (int) settable.size() - 1)];
}

/** Processes a stretch of audio with a note-on near the start and its note-off in the last
    sample; shortened (still ending the note) once the time budget is spent. */
Fault Run::renderSegment (juce::AudioPluginInstance& instance, double rate, const SegmentPlan& plan)
{
    BlockProcessor processor (instance, plan.maxBlock, counters);
    juce::MidiBuffer midi;
    midi.ensureSize (256);

    // The segment is never shorter than 64 samples, however small plan.seconds is.
    const auto total = juce::jmax ((std::int64_t) 64, secondsToSample (plan.seconds, rate));
    const auto channel = rng.between (1, 16);
    const auto note = rng.between (0, 127);
    const auto velocity = (juce::uint8) rng.between (1, 127);
    // The note-on falls within the first 10 ms and never past the last sample; at 48000 Hz that is
    // a sample from 0 to 480.
    const auto noteOnAt = (std::int64_t) rng.between (0, (int) juce::jmin (total - 1, (std::int64_t) (rate * 0.01)));
    auto end = total;
    int bypassRun = 0;

    for (std::int64_t pos = 0; pos < end;)
    {
        // A fixed block size when the plan sets one, otherwise random up to maxBlock, then cut so
        // the last block ends exactly at end.
        auto n = plan.fixedBlock > 0 ? plan.fixedBlock : rng.between (1, plan.maxBlock);
        n = (int) juce::jmin ((std::int64_t) n, end - pos);

        // Once time is up and the note-on went out in an earlier block, end shrinks to this
        // block's end, so the note-off still lands in the final sample processed.
        if (deadline.passed() && pos > noteOnAt)
            end = pos + n;

        // Recomputed every block because end can move earlier.
        const auto noteOffAt = end - 1;

        // Up to maxParameterChanges random parameter writes before each block;
        // randomSettableParameter may yield nullptr, which skips the write.
        for (int c = rng.between (0, plan.maxParameterChanges); c > 0; --c)
            if (auto* p = randomSettableParameter (rng))
                p->setValue (rng.parameterValue());

        // Events are placed at their offset inside the current block.
        if (noteOnAt >= pos && noteOnAt < pos + n)
            midi.addEvent (juce::MidiMessage::noteOn (channel, note, velocity), (int) (noteOnAt - pos));

        if (noteOffAt >= pos && noteOffAt < pos + n)
            midi.addEvent (juce::MidiMessage::noteOff (channel, note, (juce::uint8) rng.between (0, 127)), (int) (noteOffAt - pos));

        auto bypassed = false;

        // A started bypass run covers this block and then as many more as the draw gave: a draw of
        // 3 bypasses four blocks in a row, a draw of 0 only this one.
        if (bypassRun > 0)
        {
            bypassed = true;
            --bypassRun;
        }
        else if (plan.bypassRunChance > 0.0 && rng.chance (plan.bypassRunChance))
        {
            bypassRun = rng.between (0, 15);
            bypassed = true;
        }

        // The processor's fault gets the block's start, length, rate and prepared maximum added,
        // so the failing block can be identified.
        if (auto f = processor.process (n, midi, bypassed))
            return *f + " in the block at sample " + juce::String (pos) + " (" + juce::String (n) + " samples, "
                 + juce::String (rate, 0) + " Hz, prepared for " + juce::String (plan.maxBlock) + ")";

        pos += n;
    }

    return std::nullopt;
}

//==============================================================================
Fault Run::phaseCycles()
{
    // Odd iterations, the 2nd, 4th and so on, are prepared and render 50 ms before being
    // destroyed; with 5 cycles that gives 2 destroyed while prepared.
    int whilePrepared = 0;

    for (int i = 0; i < settings.cycles; ++i)
    {
        Fault fault;
        auto plugin = create (fault);

        if (fault)
            return fault;

        if (i % 2 == 1)
        {
            // Destroyed while prepared and after processing, without releaseResources.
            prepare (plugin->get(), 48000.0, 256);

            if (auto f = renderSegment (plugin->get(), 48000.0, { 0.05, 256 }))
                return "instance " + juce::String (i + 1) + ": " + *f;

            ++whilePrepared;
        }

        plugin.reset();
    }

    // Two instances alive and processing side by side, destroyed in creation order.
    Fault fault;
    // Two live instances at once check that they do not share state that breaks when both process.
    auto first = create (fault);

    if (fault)
        return fault;

    auto second = create (fault);

    if (fault)
        return fault;

    prepare (first->get(), 44100.0, 128);
    prepare (second->get(), 44100.0, 128);

    // Four rounds of 20 ms each, alternating between the two instances.
    for (int round = 0; round < 4; ++round)
    {
        if (auto f = renderSegment (first->get(), 44100.0, { 0.02, 128 }))
            return "first of two instances: " + *f;

        if (auto f = renderSegment (second->get(), 44100.0, { 0.02, 128 }))
            return "second of two instances: " + *f;
    }

    first.reset();
    second.reset();

    log ("  cycles: " + juce::String (settings.cycles) + " instances created and destroyed (" + juce::String (whilePrepared)
         + " while prepared), then 2 side by side");
    return std::nullopt;
}

Fault Run::phaseCreateMain()
{
    Fault fault;
    // main lives until phaseTeardown or until execute resets it after a failure; the lists copied
    // below are what later phases pick parameters from.
    main = create (fault);

    if (fault)
        return fault;

    auto& instance = main->get();
    const auto catalogue = catalogueParameters (instance);
    all = catalogue.all;
    own = catalogue.own;
    midiControllers = catalogue.midiControllers;
    bypass = catalogue.bypass;

    // settable is the plug-in's own parameters without the bypass, the pool for random writes in
    // renderSegment.
    for (auto* p : own)
        if (p != bypass)
            settable.push_back (p);

    for (auto* p : all)
    {
        const auto value = p->getValue();
        const auto defaultValue = p->getDefaultValue();

        // Both value and default must be finite and in [0, 1]; isfinite also catches NaN, which no
        // comparison would.
        if (! std::isfinite (value) || value < 0.0f || value > 1.0f || ! std::isfinite (defaultValue)
            || defaultValue < 0.0f || defaultValue > 1.0f)
            return "parameter \"" + p->getName (64) + "\" (#" + juce::String (p->getParameterIndex()) + ") has value "
                 + juce::String (value) + " and default " + juce::String (defaultValue) + ", outside [0, 1]";
    }

    // The default layout is kept for the layouts phase, which starts each trial from it and
    // restores it at the end.
    defaults = defaultBusesLayout (instance);
    const auto current = instance.getBusesLayout();

    log ("  create: " + juce::String ((int) settable.size()) + " parameters" + (bypass != nullptr ? " + bypass" : "") + ", "
         + juce::String ((int) midiControllers.size()) + " hidden MIDI-controller parameters, "
         + juce::String (instance.getBusCount (true)) + " input and " + juce::String (instance.getBusCount (false))
         + " output buses" + (current == defaults ? "" : " (starts outside its default layout)"));
    return std::nullopt;
}

Fault Run::phasePrepare()
{
    auto& instance = main->get();
    int prepared = 0;

    // Per rate: three preparations (64, a random size from 65 to 1023, and 1024), each followed by
    // 250 ms of audio, then a repeat at 1024 with 50 ms; 4 per rate and 12 in all.
    for (const auto rate : sampleRates)
    {
        for (const auto maxBlock : { 64, rng.between (65, 1023), 1024 })
        {
            prepare (instance, rate, maxBlock); // again, without releaseResources in between
            ++prepared;

            if (auto f = renderSegment (instance, rate, { 0.25, maxBlock }))
                return f;
        }

        // The same preparation again, as hosts do on a transport restart.
        prepare (instance, rate, 1024);
        ++prepared;

        if (auto f = renderSegment (instance, rate, { 0.05, 1024 }))
            return f;
    }

    log ("  prepare: " + juce::String (prepared) + " preparations at 44100, 48000 and 96000 Hz with blocks of 64 to 1024, no release in between");
    return std::nullopt;
}

Fault Run::phaseSubBlocks()
{
    auto& instance = main->get();

    for (const auto rate : sampleRates)
    {
        const auto maxBlock = rng.between (64, 1024);
        prepare (instance, rate, maxBlock);

        // Plan in field order: one second of audio, the random maximum, fixed 32-sample blocks, up
        // to 10 parameter changes per block and a 1% chance per block of starting a bypass run.
        if (auto f = renderSegment (instance, rate, { 1.0, maxBlock, 32, 10, 0.01 }))
            return f;
    }

    log ("  sub-blocks: 32-sample blocks with up to 10 parameter changes each, stretches of bypass, a note per rate");
    return std::nullopt;
}

// Three threads at once: the audio thread processing, a writer thread calling setValue on random
// parameters, and this thread sending full gestures with host notification while it pumps
// messages.
Fault Run::phaseThreads()
{
    auto& instance = main->get();
    prepare (instance, 48000.0, 512);

    AudioThread audio (instance, 512, rng.seed(), counters);
    audio.start();

    std::atomic<bool> writing { true };
    std::atomic<std::int64_t> writes { 0 };

    // The writer has its own Rng, since the shared one is not meant for two threads; it yields
    // every 32 writes so it does not take the whole core.
    std::thread writer ([this, &writing, &writes, seed = rng.seed()]
    {
        Rng r (seed);

        // With no parameters the writer exits at once.
        while (writing.load() && ! all.empty())
        {
            all[(size_t) r.between (0, (int) all.size() - 1)]->setValue (r.parameterValue());

            if (++writes % 32 == 0)
                std::this_thread::yield();
        }
    });

    // Lasts 10% of the time limit, capped by the time left and clamped to 0.5 to 3 s: a 30 s limit
    // gives 3 s, a 10 s limit 1 s, and 0.2 s left still gives 0.5 s.
    const auto duration = juce::jlimit (0.5, 3.0, juce::jmin (settings.timeLimitSeconds * 0.1, deadline.remaining()));
    const auto started = juce::Time::getMillisecondCounterHiRes();
    int passes = 0;

    // do-while guarantees at least one pass over the parameters; an audio failure ends the loop
    // early.
    do
    {
        for (auto* p : all)
        {
            p->beginChangeGesture();
            p->setValueNotifyingHost (rng.parameterValue());
            p->endChangeGesture();
        }

        ++passes;
        pumpMessages (2);
    } while (! audio.failed() && juce::Time::getMillisecondCounterHiRes() - started < duration * 1000.0);

    // The writer is stopped and joined before waiting on audio, so no writes race the final read
    // of the values.
    writing = false;
    writer.join();

    // The wait's result is kept, and the audio thread is stopped whether or not it failed.
    auto fault = waitForAudio (audio, 2);
    audio.stop();

    if (fault)
        return fault;

    // After the concurrent writes every parameter must still read a finite value in [0, 1].
    for (auto* p : all)
    {
        const auto value = p->getValue();

        if (! std::isfinite (value) || value < 0.0f || value > 1.0f)
            return "parameter \"" + p->getName (64) + "\" (#" + juce::String (p->getParameterIndex()) + ") reads "
                 + juce::String (value) + " after concurrent writes";
    }

    log ("  threads: " + juce::String (passes) + " passes of setValueNotifyingHost over " + juce::String ((int) all.size())
         + " parameters, " + juce::String (writes.load()) + " writes from a second thread, " + juce::String ((juce::int64) audio.blocks())
         + " blocks processed meanwhile");
    return std::nullopt;
}

// saved and randomised run parallel to own and must be as long as it; the negated comparison also
// fails on NaN.
Fault Run::checkReadBack (const std::vector<float>& saved, const std::vector<float>& randomised, const juce::String& when) const
{
    for (size_t i = 0; i < own.size(); ++i)
    {
        const auto value = own[i]->getValue();

        if (! (std::abs (value - saved[i]) <= readBackTolerance))
            return "parameter \"" + own[i]->getName (64) + "\" (#" + juce::String (own[i]->getParameterIndex()) + ", id "
                 + parameterIdOf (*own[i]) + ") reads " + juce::String (value, 6) + " " + when + "; saved "
                 + juce::String (saved[i], 6) + ", randomised to " + juce::String (randomised[i], 6);
    }

    return std::nullopt;
}

void Run::handHostValuesBack()
{
    // JUCE's VST3 hosting queues writes made off the message thread and hands them to the edit
    // controller on a timer, after newer message-thread writes: after writes from a second thread
    // the plug-in may hold older values than the host shows. Let the queue drain, then put the
    // host's values to the plug-in again, so the values saved next are the ones it really has.
    // The bypass goes off: it is the host's, not part of the plug-in's state.
    pumpMessages (60);

    for (auto* p : own)
        p->setValueNotifyingHost (p == bypass ? 0.0f : p->getValue());
}

// Order: wait for blocks, save state and values, randomise every own parameter, wait for blocks,
// restore, optionally check at once, wait for more blocks, check again.
Fault Run::saveRandomiseRestore (juce::AudioPluginInstance& instance, AudioThread& audio, const RestoreRound& round)
{
    // The waits are counted in processed blocks, not in time: the plug-in's processor takes the
    // host's writes with the blocks, and on a slow or loaded machine a few milliseconds may pass
    // without one.
    if (auto f = waitForAudio (audio, 3))
        return f;

    pumpMessages (20);

    juce::MemoryBlock state;
    instance.getStateInformation (state);

    std::vector<float> saved, randomised;

    for (auto* p : own)
        saved.push_back (p->getValue());

    for (auto* p : own)
    {
        // The bypass is held at 0 unless the round asks for it to be randomised, because it is the
        // host's and not part of the saved state.
        randomised.push_back (p == bypass && ! round.randomiseBypass ? 0.0f : rng.parameterValue());
        p->beginChangeGesture();
        p->setValueNotifyingHost (randomised.back());
        p->endChangeGesture();
    }

    // Let the plug-in's processor take the random values before the state comes back.
    if (auto f = waitForAudio (audio, 3))
        return f;

    pumpMessages (round.settleAfterRandomiseMs);

    // setStateInformation takes an int size, so a state larger than that cannot be passed back.
    if (state.getSize() > (size_t) std::numeric_limits<int>::max())
        return juce::String ("the state is larger than 2 GB");

    instance.setStateInformation (state.getData(), (int) state.getSize());

    // An LV2 plug-in reports its restored parameter values to the host through its event
    // output while it runs, so the host's copies catch up only after the next blocks.
    const bool reportsWhileRunning = instance.getPluginDescription().pluginFormatName == "LV2";

    // The immediate check runs only when the round names it and the plug-in is not LV2; the check
    // after more blocks always runs.
    if (round.checkAtOnce.isNotEmpty() && ! reportsWhileRunning)
        if (auto f = checkReadBack (saved, randomised, round.checkAtOnce))
            return f;

    if (auto f = waitForAudio (audio, 4))
        return f;

    pumpMessages (round.settleAfterRestoreMs);
    return checkReadBack (saved, randomised, round.checkAfterBlocks);
}

Fault Run::phaseState()
{
    auto& instance = main->get();
    prepare (instance, 48000.0, 512);

    // Right after the threads phase the plug-in may hold older values than the host shows.
    handHostValuesBack();

    AudioThread audio (instance, 512, rng.seed(), counters);
    audio.start();

    RestoreRound plan;
    plan.checkAtOnce = "right after the state was restored while processing";
    plan.checkAfterBlocks = "after more blocks were processed following the restore";

    int rounds = 0;
    Fault fault;

    // Up to three rounds: the first always, later ones only while time remains, stopping at the
    // first fault; rounds counts only the ones that passed.
    for (int round = 0; round < 3 && ! fault && (round == 0 || ! deadline.passed()); ++round)
        if (! (fault = saveRandomiseRestore (instance, audio, plan)))
            ++rounds;

    audio.stop();

    if (fault)
        return fault;

    // The audio thread can fail on its own even when every round read back correctly.
    if (audio.failed())
        return "audio thread: " + audio.failure();

    log ("  state: " + juce::String (rounds) + " rounds of save, randomise, restore while processing; "
         + juce::String ((int) own.size()) + " parameters read back their saved values");
    return std::nullopt;
}

Fault Run::phaseLayouts()
{
    auto& instance = main->get();
    // Resources are released first, so layouts are changed on an unprepared instance.
    instance.releaseResources();

    const auto before = instance.getBusesLayout();
    int queries = 0;

    struct Accepted
    {
        bool isInput;
        int bus;
        juce::AudioChannelSet set;
    };

    std::vector<Accepted> accepted;

    for (const auto isInput : { true, false })
    {
        for (int i = 0; i < instance.getBusCount (isInput); ++i)
        {
            // Counts every set asked for this bus, matching the 1-to-32-channel loop inside
            // querySupportedLayouts.
            for (int n = 1; n <= 32; ++n)
                queries += juce::AudioChannelSet::channelSetsWithNumberOfChannels (n).size();

            for (const auto& set : querySupportedLayouts (instance, isInput, i, 32))
                accepted.push_back ({ isInput, i, set });
        }
    }

    // Only asking about layouts must leave the current layout exactly as it was.
    if (instance.getBusesLayout() != before)
        return juce::String ("asking whether layouts are supported changed the instance's layout");

    juce::StringArray acceptedNames;

    for (const auto& a : accepted)
    {
        acceptedNames.add ((a.isInput ? "input " : "output ") + juce::String (a.bus) + " " + a.set.getDescription());

        // Accepted sets wider than 8 channels are listed in the log but not applied.
        if (a.set.size() > 8)
            continue;

        // Each trial starts from the default layout and changes only the one bus, so one layout is
        // tested at a time.
        auto layout = defaults;
        (a.isInput ? layout.inputBuses : layout.outputBuses).getReference (a.bus) = a.set;
        const auto what = juce::String (a.isInput ? "input " : "output ") + juce::String (a.bus) + " as " + describeLayout (a.set);

        if (! instance.setBusesLayout (layout))
            return what + " was reported as supported, but setBusesLayout refused it";

        if (instance.getBusesLayout().getChannelSet (a.isInput, a.bus) != a.set)
            return what + " was accepted, but the bus reads " + describeLayout (instance.getBusesLayout().getChannelSet (a.isInput, a.bus));

        // Audio is rendered with a layout only while time remains; the accept and read-back checks
        // still run for every layout.
        if (! deadline.passed())
        {
            prepare (instance, 48000.0, 256);

            if (auto f = renderSegment (instance, 48000.0, { 0.1, 256 }))
                return "with " + what + ": " + *f;

            instance.releaseResources();
        }
    }

    // Restoring the defaults must succeed, read back equal and then process audio.
    if (! instance.setBusesLayout (defaults))
        return juce::String ("the default layout was refused when restoring it");

    if (instance.getBusesLayout() != defaults)
        return juce::String ("the default layout did not come back after restoring it");

    prepare (instance, 48000.0, 512);

    if (auto f = renderSegment (instance, 48000.0, { 0.1, 512 }))
        return "after restoring the default layout: " + *f;

    instance.releaseResources();

    log ("  layouts: " + juce::String (queries) + " layouts asked; accepted " + (acceptedNames.isEmpty() ? juce::String ("none") : acceptedNames.joinIntoString (", "))
         + "; default layout restored");
    return std::nullopt;
}

Fault Run::phaseTeardown()
{
    // Deleting main should leave no live instance, since every phase before this one destroyed its
    // own extra instances.
    main.reset();

    if (HostedPlugin::liveCount() != 0)
        return juce::String (HostedPlugin::liveCount()) + " instances still alive after deleting the last one";

    log ("  teardown: every instance deleted");
    return std::nullopt;
}

} // namespace robustness

// Makes a fresh Run for each call, so seed, counters and deadline start over every time.
RobustnessReport runRobustness (const InstanceFactory& createInstance,
                                const RobustnessSettings& settings,
                                const std::function<void (const juce::String&)>& log)
{
    robustness::Run run (createInstance, settings, log);
    return run.execute();
}

} // namespace brivola::host
