/*
 * Runs the host's robustness check on an in-process fake instrument and checks the report it
 * returns. Each run makes the fake misbehave in one chosen way. runOn builds an InstanceFactory
 * that wraps fresh FakeInstrument objects in HostedPlugin and runs runRobustness with a fixed
 * seed, a short time limit and two cycles. It then checks that no HostedPlugin outlives the run.
 * The tests compare the passed flag, the failing phase and the failure text with each fault, and
 * count phases, editors and instances.
 */
#include "host/EditorWindow.h"
#include "host/Robustness.h"
#include "host/XErrors.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <csignal>

namespace brivola::host
{

namespace
{
// Each value switches on one misbehaviour in FakeInstrument; the tests expect none and withEditor
// to pass.
enum class Fault
{
    none,
    nanAfter50Blocks,
    subnormalOutput,
    nanWhenBypassed,
    forgetsParameterOnRestore,
    breaksInSurround,
    secondInstanceRefused,
    crashesOnRestore,
    withEditor,         // well behaved, with a plain editor
    promisesNoEditor    // claims an editor but creates none
};

/** A parameter the way a plug-in instance hosts it. */
class FakeParameter final : public juce::AudioPluginInstance::HostedParameter
{
public:
    explicit FakeParameter (juce::String idIn) : id (std::move (idIn)) {}

    juce::String getParameterID() const override { return id; }
    float getValue() const override { return value.load(); }
    void setValue (float v) override { value.store (v); }
    float getDefaultValue() const override { return 0.0f; }
    juce::String getName (int) const override { return id; }
    juce::String getLabel() const override { return {}; }
    float getValueForText (const juce::String& t) const override { return t.getFloatValue(); }

private:
    juce::String id;
    // The value is stored atomically, so a read and a write on separate threads do not race.
    std::atomic<float> value { 0.0f };
};

/** An in-process instrument that renders a quiet sine and misbehaves in one chosen way. */
class FakeInstrument final : public juce::AudioPluginInstance
{
public:
    // Declares one stereo output bus, enabled by default. It registers three parameters, a, b and
    // c, so that saving and restoring state has values to round-trip.
    explicit FakeInstrument (Fault faultIn)
        : juce::AudioPluginInstance (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          fault (faultIn)
    {
        for (const auto* id : { "a", "b", "c" })
            addHostedParameter (std::make_unique<FakeParameter> (id));
    }

    void fillInPluginDescription (juce::PluginDescription& d) const override { d.name = "Fake"; }
    const juce::String getName() const override { return "Fake"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}

    // Mono and stereo are always accepted. 5.1 is accepted only for breaksInSurround, so that
    // fault reaches the layout where it writes infinity.
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        const auto out = layouts.getMainOutputChannelSet();
        return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo()
            || (fault == Fault::breaksInSurround && out == juce::AudioChannelSet::create5point1());
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        render (buffer);

        // Thanks to the short-circuit, blocks counts only under the fault that uses it. From the
        // 51st block on, a NaN is written in the middle of channel 0.
        if (fault == Fault::nanAfter50Blocks && ++blocks > 50)
            buffer.setSample (0, buffer.getNumSamples() / 2, std::numeric_limits<float>::quiet_NaN());

        // FLT_MIN / 4 is below the smallest normal float, so from the eleventh block on the last
        // channel's first sample is subnormal.
        if (fault == Fault::subnormalOutput && ++blocks > 10)
            buffer.setSample (buffer.getNumChannels() - 1, 0, FLT_MIN / 4.0f);

        // Only a six-channel buffer gets the infinity, so mono and stereo output stays finite.
        if (fault == Fault::breaksInSurround && buffer.getNumChannels() == 6)
            buffer.setSample (5, 0, std::numeric_limits<float>::infinity());
    }

    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // Clears the buffer first, so bypassed output is silent except for the NaN the fault adds.
        buffer.clear();

        if (fault == Fault::nanWhenBypassed)
            buffer.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override
    {
        // Only withEditor returns an editor. Under promisesNoEditor, hasEditor still answers true,
        // yet this returns null.
        if (fault != Fault::withEditor)
            return nullptr;

        auto* editor = new juce::GenericAudioProcessorEditor (*this);
        editor->setSize (300, 200);
        return editor;
    }

    bool hasEditor() const override { return fault == Fault::withEditor || fault == Fault::promisesNoEditor; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    // The state is each parameter's value as a float, in getParameters order, which
    // setStateInformation reads back in the same order.
    void getStateInformation (juce::MemoryBlock& data) override
    {
        juce::MemoryOutputStream out (data, false);

        for (auto* p : getParameters())
            out.writeFloat (p->getValue());
    }

    void setStateInformation (const void* data, int size) override
    {
        // Raises SIGSEGV before reading anything, so the crash is reported in the state phase.
        if (fault == Fault::crashesOnRestore)
            std::raise (SIGSEGV);

        juce::MemoryInputStream in (data, (size_t) size, false);

        for (auto* p : getParameters())
        {
            const auto value = in.readFloat();

            // Under forgetsParameterOnRestore, parameter b keeps its current value. Its float is
            // still read, so the later parameters stay aligned with the stream.
            if (! (fault == Fault::forgetsParameterOnRestore && p->getName (8) == "b"))
                p->setValueNotifyingHost (value);
        }
    }

private:
    // Renders a sine with amplitude 0.1 and a step of 0.05 radians per sample, wrapped at 2π,
    // writing the same sample to every channel. The phase carries over between blocks.
    void render (juce::AudioBuffer<float>& buffer)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto v = 0.1f * std::sin (phase);
            phase = std::fmod (phase + 0.05f, juce::MathConstants<float>::twoPi);

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, v);
        }
    }

    Fault fault;
    int blocks = 0;
    float phase = 0.0f;
};

RobustnessReport runOn (Fault fault)
{
    // Keeps the framework initialised for the whole run, since editors and message handling need
    // it.
    const juce::ScopedJuceInitialiser_GUI framework;
    int created = 0;

    // created counts the factory's calls; under secondInstanceRefused the second call returns null
    // with an error text.
    const InstanceFactory factory = [fault, &created] (juce::String& error) -> std::unique_ptr<HostedPlugin>
    {
        if (fault == Fault::secondInstanceRefused && ++created == 2)
        {
            error = "refused on purpose";
            return nullptr;
        }

        return std::make_unique<HostedPlugin> (std::make_unique<FakeInstrument> (fault));
    };

    RobustnessSettings settings;
    settings.seed = 7;
    settings.timeLimitSeconds = 2.0;
    settings.cycles = 2;

    // The progress callback discards every message.
    const auto report = runRobustness (factory, settings, [] (const juce::String&) {});
    EXPECT_EQ (HostedPlugin::liveCount(), 0) << "an instance outlived the run";
    return report;
}
} // namespace

TEST (Robustness, AWellBehavedInstrumentPassesEveryPhase)
{
    const auto report = runOn (Fault::none);
    // On failure, the phase and the failure text are printed.
    EXPECT_TRUE (report.passed) << report.phase << ": " << report.failure;
    EXPECT_EQ (report.phasesRun, 9);
    EXPECT_EQ (report.editorsSkipped, "the plug-in has no editor");
    EXPECT_EQ (report.editorsOpened, 0);
    EXPECT_GT (report.blocks, 0);
    EXPECT_GT (report.preparations, 9);
    EXPECT_EQ (report.instancesCreated, 2 + 2 + 1);
}

TEST (Robustness, FailsLoudlyOnEachKindOfFault)
{
    const struct
    {
        Fault fault;
        const char* phase; // nullptr: any phase
        const char* inFailure;
    } cases[] = {
        { Fault::nanAfter50Blocks, nullptr, "non-finite" },
        { Fault::subnormalOutput, nullptr, "subnormal" },
        { Fault::nanWhenBypassed, "sub-blocks", "processBlockBypassed" },
        { Fault::forgetsParameterOnRestore, "state", "\"b\"" },
        { Fault::breaksInSurround, "layouts", "5.1" },
        { Fault::secondInstanceRefused, "cycles", "refused on purpose" },
    };

    for (const auto& c : cases)
    {
        const auto report = runOn (c.fault);
        // A null phase accepts any phase; in every case the failure text must contain the listed
        // fragment.
        EXPECT_FALSE (report.passed) << c.inFailure;

        if (c.phase != nullptr)
        {
            EXPECT_EQ (report.phase, c.phase) << report.failure;
        }

        EXPECT_TRUE (report.failure.contains (c.inFailure)) << report.failure;
    }
}

// Opens real windows: needs a display (the test command provides one).
TEST (Robustness, OpensEditorsInWindowsAndCatchesAMissingOne)
{
    // Without a display this fails instead of skipping, so a missing display cannot pass
    // unnoticed.
    if (! canOpenWindows())
        GTEST_FAIL() << "no display: run under scripts/with-display.sh";

    // As the strictest host: an X error that reaches the handler ends this process, and the test.
    installXErrorHandler (XErrorPolicy::fatal);

    const auto good = runOn (Fault::withEditor);
    EXPECT_TRUE (good.passed) << good.phase << ": " << good.failure;
    EXPECT_TRUE (good.editorsSkipped.isEmpty()) << good.editorsSkipped;
    // Three in a row, one with background writes, one with the state replaced, two short-lived.
    EXPECT_EQ (good.editorsOpened, 3 + 1 + 1 + 2);
    EXPECT_EQ (good.editorsReady, 0); // the fake answers no inspection interface: nothing to wait for
    EXPECT_EQ (good.instancesCreated, 2 + 2 + 1 + 2);

    // An editor that hasEditor promises but createEditor does not make fails the editors phase.
    const auto bad = runOn (Fault::promisesNoEditor);
    EXPECT_FALSE (bad.passed);
    EXPECT_EQ (bad.phase, "editors");
    EXPECT_TRUE (bad.failure.contains ("created no editor")) << bad.failure;
}

TEST (Robustness, NamesThePhaseWhenThePluginCrashes)
{
    // The threadsafe style runs the death test in a freshly started copy of the binary, as a
    // process that already has threads needs.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // The parentheses are escaped because the expected text is a regular expression.
    EXPECT_DEATH (runOn (Fault::crashesOnRestore), "crashed \\(signal 11\\) in phase state");
}

} // namespace brivola::host
