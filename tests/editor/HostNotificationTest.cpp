// The host is told once when the player changes what a saved project restores (outside the
// parameters), never for the culture's own life, and only from the message thread.
#include "EditorTestSupport.h"

#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <thread>

using namespace brivola;
using namespace brivola::test;

namespace
{
/** Counts the state-change notifications a host would receive. */
struct HostListener final : juce::AudioProcessorListener
{
    int changes = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++changes;
    }
};

struct HostNotification : ::testing::Test
{
    BrivolaAudioProcessor processor;
    FakeWindow window;
    PageBridge bridge { processor, window };
    HostListener host;
    decltype (listenersFor (std::declval<PageEventTarget&>())) listeners = listenersFor (bridge);

    void SetUp() override
    {
        processor.prepareToPlay (48000.0, 480);
        processor.addListener (&host);
    }
    void TearDown() override
    {
        processor.removeListener (&host);
        processor.releaseResources();
    }

    void live (int blocks)
    {
        juce::AudioBuffer<float> buffer (2, 480);
        juce::MidiBuffer midi;
        for (int i = 0; i < blocks; ++i)
            processor.processBlock (buffer, midi);
    }

    /** The notifications one page event causes. */
    int after (const char* name, const char* payload)
    {
        const int before = host.changes;
        send (listeners, name, json (payload));
        return host.changes - before;
    }
};
} // namespace

TEST_F (HostNotification, OncePerChangeTheDishLivingOnItsOwnNeverAndOffTheMessageThreadNever)
{
    live (1000); // ten seconds of the culture's own life
    EXPECT_EQ (host.changes, 0);

    struct Case { const char* event; const char* payload; int notifications; };
    const Case cases[] = {
        { "reroll", "{}", 0 }, // the store is closed here: an empty palette rerolls nothing (the editor test rerolls for real)
        { "pipetteDrop", R"({"shape": "normal", "color": "#A9D1FD", "x": 0.2, "y": 0, "vx": 0, "vy": 0})", 1 },
        { "pipetteDrop", R"({"shape": "blob", "color": "#A9D1FD", "x": 0.2, "y": 0, "vx": 0, "vy": 0})", 0 },
        { "stirring", R"({"on": true})", 0 },
        { "stir", R"({"x": 0, "y": 0, "dx": 0.1, "dy": 0})", 0 },
        { "stir", R"({"x": 0.1, "y": 0, "dx": 0.1, "dy": 0})", 0 },
        { "stirring", R"({"on": false})", 1 },
        { "stirring", R"({"on": true})", 0 },
        { "stirring", R"({"on": false})", 0 }, // a press that pushed nothing
        { "theme", R"({"value": 0})", 1 },
        { "theme", R"({"value": 0})", 0 },
        { "theme", R"({"value": -3})", 0 },  // still the dark end
        { "uiPage", R"({"page": 2})", 1 },
        { "uiPage", R"({"page": 7})", 0 },   // limited to 2: no change
        { "fx", R"({"index": 0, "value": 0.5})", 0 }, // parameters reach the host as parameters
        { "presetRecall", R"({"slot": 3})", 0 },      // an empty slot
        { "presetClear", R"({"slot": 3})", 0 },
        { "scopeOn", R"({"on": true})", 0 },
        { "noteOn", R"({"note": 64})", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (after (c.event, c.payload), c.notifications) << c.event << " " << c.payload;

    live (200);
    const int before = host.changes;
    std::thread elsewhere ([this] { processor.notifyHostOfStateChange(); });
    elsewhere.join();
    EXPECT_EQ (host.changes, before);
}
