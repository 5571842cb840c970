// The page events from the browser's listeners to the operations they call: the field-reading
// rules, guards and validators with a recording target, then the effects on a real processor.
#include "EditorTestSupport.h"

#include "collection/PresetFile.h"
#include "editor/PageFields.h"
#include "plugin/PluginProcessor.h"
#include "tests/collection/CollectionTestSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace brivola;
using namespace brivola::test;

namespace
{
/** Records every operation as one line of text. */
struct RecordingTarget final : PageEventTarget
{
    // Each operation the listeners call appends exactly one line here, so a test can check both
    // that an event reached one operation and which arguments it carried.
    std::vector<std::string> calls;

    // Stored as std::string so that gtest can compare an entry with a plain C string in the case
    // table and print it when a case fails.
    void add (juce::String s) { calls.push_back (s.toStdString()); }
    // Six decimals without scientific notation, so 0.25 is written "0.250000" and 1e-7 cannot turn
    // into an exponent form the expected strings do not use.
    static juce::String n (double v) { return juce::String (v, 6, false); }

    void keyboardNoteOn (int note) override { add ("keyboardNoteOn " + juce::String (note)); }
    void keyboardNoteOff() override { add ("keyboardNoteOff"); }
    void pageReady() override { add ("pageReady"); }
    // The float is widened to double before formatting, so only values exact in float, such as
    // 0.25 or 1.0, match the six-decimal strings in the table.
    void setParameterFromPage (int index, float value) override { add ("setParameter " + juce::String (index) + " " + n (value)); }
    void parameterGesture (int index, bool begin) override { add ("gesture " + juce::String (index) + (begin ? " begin" : " end")); }
    void setPageNumber (int page) override { add ("page " + juce::String (page)); }
    void savePresetSlot (int slot) override { add ("save " + juce::String (slot)); }
    // Arguments are recorded in the order slot, note, token; an empty payload therefore records
    // "preview -1 60 0", which shows the listener's defaults for all three.
    void startPresetPreview (int slot, int note, int token) override
    {
        add ("preview " + juce::String (slot) + " " + juce::String (note) + " " + juce::String (token));
    }
    void stopPresetPreview (int token) override { add ("previewStop " + juce::String (token)); }
    void recallPresetSlot (int slot) override { add ("recall " + juce::String (slot)); }
    void clearPresetSlot (int slot) override { add ("clear " + juce::String (slot)); }
    void setScopeCapture (bool on) override { add (juce::String ("scope ") + (on ? "on" : "off")); }
    void stirAt (double x, double y, double dx, double dy) override { add ("stir " + n (x) + " " + n (y) + " " + n (dx) + " " + n (dy)); }
    void setStirring (bool on) override { add (juce::String ("stirring ") + (on ? "on" : "off")); }
    void setPipetteMode (bool on) override { add (juce::String ("pipette ") + (on ? "on" : "off")); }
    void rerollDish() override { add ("reroll"); }
    void setTheme (double value) override { add ("theme " + n (value)); }
    void previewPipette (const juce::String& shape, const juce::String& colour, double pan) override
    {
        add ("pipettePreview " + shape + " " + colour + " " + n (pan));
    }
    void dropPipette (const juce::String& shape, const juce::String& colour, double x, double y, double vx, double vy) override
    {
        add ("pipetteDrop " + shape + " " + colour + " " + n (x) + " " + n (y) + " " + n (vx) + " " + n (vy));
    }
    // Keys are joined with commas inside brackets, so an empty array records "seen []" rather than
    // nothing, which tells an accepted empty list apart from a refused payload.
    void markPipetteSeen (const juce::StringArray& keys) override { add ("seen [" + keys.joinIntoString (",") + "]"); }
    void exportPresetFile (int target) override { add ("export " + juce::String (target)); }
    void importPresetFile (int target) override { add ("import " + juce::String (target)); }
    void importPresetText (int target, const juce::String& text) override
    {
        // Only the UTF-8 byte count is recorded, not the text, so a one-mebibyte drop leaves a
        // short line; the text "{}" records 2.
        add ("importText " + juce::String (target) + " " + juce::String ((juce::int64) text.getNumBytesAsUTF8()));
    }
    void requestEditorSize (double width, double height) override { add ("editorSize " + n (width) + " " + n (height)); }
};

// Builds a "keys" payload of count identical keys, each the letter k repeated length times;
// keysJson (2, 3) gives {"keys": ["kkk","kkk"]}. Used to probe the count and length limits from
// both sides.
juce::String keysJson (int count, int length)
{
    juce::StringArray keys;
    for (int i = 0; i < count; ++i)
        keys.add ("\"" + juce::String::repeatedString ("k", length) + "\"");
    return "{\"keys\": [" + keys.joinIntoString (",") + "]}";
}

// One row of the payload table: the event name, its JSON text and what the recording target should
// hold afterwards.
struct EventCase
{
    // Listener id as registered by listenersFor.
    const char* event;
    // A juce::String, not a C string, so rows can be built by concatenation, as the long colour,
    // emoji and 1 MiB rows are.
    juce::String payload;
    const char* expected; // "" = no operation is called
};
} // namespace

//==============================================================================
TEST (PageEvents, TheTwentyListenersThenTheFileEventsAndEditorSizeInTheirOrder)
{
    RecordingTarget target;
    std::vector<std::string> names;
    // The loop keeps the order in which listenersFor yields its pairs, so the comparison below
    // checks registration order as well as the set of names.
    for (const auto& [id, listener] : listenersFor (target))
        names.push_back (id.toString().toStdString());

    // Twenty page events come first, then the three preset-file events and editorSize last;
    // adding, renaming or moving any listener breaks this list.
    const std::vector<std::string> expected { "noteOn", "noteOff", "ready", "fx", "fxGesture", "uiPage", "presetSave",
                                              "presetPreview", "presetPreviewStop", "presetRecall", "presetClear",
                                              "scopeOn", "stir", "stirring", "pipetteMode", "reroll", "theme",
                                              "pipettePreview", "pipetteDrop", "pipetteSeen",
                                              "presetExport", "presetImport", "presetFileDrop", "editorSize" };
    EXPECT_EQ (names, expected);
}

TEST (PageEvents, PayloadsReachTheirOperationsWithDefaultsGuardsAndValidators)
{
    // One character past the length bound; the table expects this colour to be refused.
    const juce::String colour129 = juce::String::repeatedString ("c", 129);
    // Exactly at the bound; the table expects this colour to be accepted.
    const juce::String colour128 = juce::String::repeatedString ("c", 128);
    // Four-byte characters count once each.
    const juce::String emoji128 = juce::String::repeatedString (juce::String::fromUTF8 ("\xf0\x9f\xa7\xab"), 128);

    // Rules the rows show: integer fields truncate toward zero (127.9 gives 127, -5.9 gives -5), a
    // number outside int range or a non-number falls back to the field's default (1e12 and "64"
    // give 60); optional fields use defaults, while fx, stir, theme, pipette and editorSize drop
    // the whole event when a required field is missing or of the wrong type; preset-file slots
    // allow -1 to 11 only.
    const std::vector<EventCase> cases {
        { "noteOn", "{}", "keyboardNoteOn 60" },
        { "noteOn", "{\"note\": 127.9}", "keyboardNoteOn 127" },
        { "noteOn", "{\"note\": -5}", "keyboardNoteOn -5" }, // the tracker clamps to 0
        { "noteOn", "{\"note\": -5.9}", "keyboardNoteOn -5" },
        { "noteOn", "{\"note\": 1e12}", "keyboardNoteOn 60" },
        { "noteOn", "{\"note\": 2147483648}", "keyboardNoteOn 60" },
        { "noteOn", "{\"note\": -2147483648}", "keyboardNoteOn -2147483648" },
        { "noteOn", "{\"note\": \"64\"}", "keyboardNoteOn 60" },
        { "noteOn", "{\"note\": true}", "keyboardNoteOn 60" },
        { "noteOn", "{\"note\": null}", "keyboardNoteOn 60" },
        { "noteOn", "[64]", "keyboardNoteOn 60" },
        { "noteOn", "64", "keyboardNoteOn 60" },
        { "noteOff", "{}", "keyboardNoteOff" },
        { "noteOff", "\"junk\"", "keyboardNoteOff" },
        { "ready", "{}", "pageReady" },

        { "fx", "{\"index\": 0, \"value\": 2}", "setParameter 0 1.000000" },
        { "fx", "{\"index\": 0, \"value\": 1.5}", "setParameter 0 1.000000" },
        { "fx", "{\"index\": 3.9, \"value\": 0.25}", "setParameter 3 0.250000" },
        { "fx", "{\"index\": 11, \"value\": -3}", "setParameter 11 0.000000" },
        { "fx", "{\"index\": 0}", "" },
        { "fx", "{\"index\": 0, \"value\": null}", "" },
        { "fx", "{\"index\": 0, \"value\": \"0.5\"}", "" },
        { "fx", "{\"index\": 0, \"value\": true}", "" },
        { "fx", "{\"index\": 12, \"value\": 0.5}", "" },
        { "fx", "{\"index\": -1, \"value\": 0.5}", "" },
        { "fx", "{\"index\": \"0\", \"value\": 0.5}", "" },
        { "fx", "{\"value\": 0.5}", "" },
        { "fxGesture", "{\"index\": 3, \"on\": true}", "gesture 3 begin" },
        { "fxGesture", "{\"index\": 3}", "gesture 3 end" },
        { "fxGesture", "{\"index\": 3, \"on\": 2}", "gesture 3 begin" },
        { "fxGesture", "{\"index\": 12, \"on\": true}", "" },
        { "fxGesture", "{\"on\": true}", "" },

        { "uiPage", "{\"page\": 7}", "page 2" },
        { "uiPage", "{\"page\": -1}", "page 0" },
        { "uiPage", "{\"page\": 1.5}", "page 1" },
        { "uiPage", "{}", "page 0" },
        { "presetSave", "{\"slot\": 4}", "save 4" },
        { "presetSave", "{}", "save -1" },
        { "presetPreview", "{\"slot\": 2, \"note\": 64, \"token\": 9}", "preview 2 64 9" },
        { "presetPreview", "{}", "preview -1 60 0" },
        { "presetPreviewStop", "{\"token\": 9}", "previewStop 9" },
        { "presetPreviewStop", "{\"token\": \"9\"}", "previewStop 0" },
        { "presetRecall", "{\"slot\": 11}", "recall 11" },
        { "presetClear", "{\"slot\": 1e300}", "clear -1" },
        { "scopeOn", "{\"on\": true}", "scope on" },
        { "scopeOn", "{}", "scope off" },
        { "scopeOn", "{\"on\": 0}", "scope off" },

        { "stir", "{\"x\": 0, \"y\": 0, \"dx\": 0.1, \"dy\": -0.1}", "stir 0.000000 0.000000 0.100000 -0.100000" },
        { "stir", "{\"x\": 0, \"y\": 0, \"dx\": 0.1}", "" },
        { "stir", "{\"x\": 0, \"y\": 0, \"dx\": 0.1, \"dy\": null}", "" },
        { "stir", "{\"x\": 0, \"y\": \"0\", \"dx\": 0.1, \"dy\": 0}", "" },
        { "stirring", "{\"on\": true}", "stirring on" },
        { "stirring", "{}", "stirring off" },
        { "pipetteMode", "{\"on\": true}", "pipette on" },
        { "reroll", "{}", "reroll" },
        { "theme", "{\"value\": 0.64}", "theme 0.640000" },
        { "theme", "{\"value\": 4}", "theme 4.000000" }, // the processor clamps
        { "theme", "{\"value\": null}", "" },
        { "theme", "{}", "" },

        { "pipettePreview", "{\"shape\": \"star\", \"color\": \"red\", \"pan\": 0}", "pipettePreview star red 0.000000" },
        { "pipettePreview", "{\"shape\": \"star\", \"color\": \"red\"}", "" },
        { "pipettePreview", "{\"shape\": \"star\", \"pan\": 0}", "" },
        { "pipettePreview", "{\"shape\": 5, \"color\": \"red\", \"pan\": 0}", "" },
        { "pipettePreview", "[\"star\", \"red\", 0]", "" },
        { "pipetteDrop", "{\"shape\": \"star\", \"color\": \"red\", \"x\": 0.5, \"y\": -0.5, \"vx\": 1, \"vy\": 2}",
          "pipetteDrop star red 0.500000 -0.500000 1.000000 2.000000" },
        { "pipetteDrop", "{\"shape\": \"star\", \"color\": \"red\", \"x\": 0.5, \"y\": -0.5, \"vx\": 1}", "" },
        { "pipetteDrop", "{\"shape\": \"star\", \"color\": \"" + colour129 + "\", \"x\": 0, \"y\": 0, \"vx\": 0, \"vy\": 0}", "" },
        { "pipetteDrop", "{\"shape\": \"star\", \"color\": \"" + colour128 + "\", \"x\": 0, \"y\": 0, \"vx\": 0, \"vy\": 0}",
          nullptr }, // accepted: checked below
        { "pipetteDrop", "{\"shape\": \"" + emoji128 + "\", \"color\": \"red\", \"x\": 0, \"y\": 0, \"vx\": 0, \"vy\": 0}", nullptr },

        { "pipetteSeen", "{\"keys\": [\"star|red\", \"normal|blue\"]}", "seen [star|red,normal|blue]" },
        { "pipetteSeen", "{\"keys\": []}", "seen []" },
        { "pipetteSeen", keysJson (128, 1), nullptr },
        { "pipetteSeen", keysJson (129, 1), "" },
        { "pipetteSeen", keysJson (1, 129), "" },
        { "pipetteSeen", keysJson (1, 128), nullptr },
        { "pipetteSeen", "{\"keys\": [\"star|red\", 5]}", "" },
        { "pipetteSeen", "{\"keys\": \"star|red\"}", "" },
        { "pipetteSeen", "{}", "" },
        { "editorSize", "{\"width\": 830, \"height\": 1292}", "editorSize 830.000000 1292.000000" },
        { "editorSize", "{\"width\": 622.5, \"height\": 969}", "editorSize 622.500000 969.000000" },
        { "editorSize", "{\"width\": 830}", "" },
        { "editorSize", "{\"width\": \"830\", \"height\": 1292}", "" },
        { "editorSize", "{\"width\": 830, \"height\": null}", "" },
        { "editorSize", "[830, 1292]", "" },
        { "pipetteSeen", "[\"star|red\"]", "" },

        // Preset files: −1 is the dish, 0 … 11 a slot, anything else nothing.
        { "presetExport", "{\"slot\": -1}", "export -1" },
        { "presetExport", "{\"slot\": 11.5}", "export 11" },
        { "presetExport", "{\"slot\": 12}", "" },
        { "presetExport", "{\"slot\": -2}", "" },
        { "presetExport", "{\"slot\": \"3\"}", "" },
        { "presetExport", "{}", "" },
        { "presetImport", "{\"slot\": 0}", "import 0" },
        { "presetImport", "{\"slot\": -1.5}", "import -1" },
        { "presetImport", "{\"slot\": 1e12}", "" },
        { "presetImport", "[]", "" },
        { "presetFileDrop", "{\"slot\": 3, \"text\": \"{}\"}", "importText 3 2" },
        { "presetFileDrop", "{\"slot\": -1, \"text\": \"" + juce::String::repeatedString ("a", 1048576) + "\"}",
          "importText -1 1048576" },
        { "presetFileDrop", "{\"slot\": -1, \"text\": \"" + juce::String::repeatedString ("a", 1048577) + "\"}", "" },
        // 1 MiB counted in UTF-8 bytes: 349526 three-byte characters are 1048578 bytes.
        { "presetFileDrop", "{\"slot\": -1, \"text\": \"" + juce::String::repeatedString (juce::String::fromUTF8 ("\xe2\x82\xac"), 349526) + "\"}", "" },
        { "presetFileDrop", "{\"slot\": 3}", "" },
        { "presetFileDrop", "{\"slot\": 3, \"text\": 5}", "" },
        { "presetFileDrop", "{\"slot\": 3, \"text\": [\"{}\"]}", "" },
        { "presetFileDrop", "{\"slot\": 12, \"text\": \"{}\"}", "" },
        { "presetFileDrop", "{\"text\": \"{}\"}", "" },
        { "presetFileDrop", "\"{}\"", "" },
    };

    // Each row is run on its own, and the three kinds of expectation are told apart by the
    // expected pointer.
    for (const auto& c : cases)
    {
        // A fresh target and a fresh listener set for each row, so no call recorded by one row can
        // be counted for the next.
        RecordingTarget target;
        const auto listeners = listenersFor (target);
        // The payload is handed over as raw UTF-8 so the multibyte emoji and three-byte rows keep
        // their byte lengths when parsed.
        send (listeners, c.event, json (c.payload.toRawUTF8()));

        // Payloads are cut to 80 characters for the failure message because some rows carry a
        // mebibyte of text.
        const juce::String context = juce::String (c.event) + " " + c.payload.substring (0, 80);
        // A null expectation marks rows whose recorded line would be too long to spell out; only
        // the single call is checked.
        if (c.expected == nullptr)
        {
            EXPECT_EQ (target.calls.size(), 1u) << context;
        }
        else if (*c.expected == 0)
        {
            // On failure the message also prints the first call that should not have happened.
            EXPECT_TRUE (target.calls.empty()) << context << " called " << (target.calls.empty() ? "" : target.calls[0]);
        }
        else
        {
            // ASSERT ends this row before calls[0] is read, so a row that recorded nothing cannot
            // index an empty vector.
            ASSERT_EQ (target.calls.size(), 1u) << context;
            EXPECT_EQ (target.calls[0], c.expected) << context;
        }
    }
}

//==============================================================================
// On a real processor

namespace
{
// Logs gesture begins and ends with their parameter index in arrival order; the other listener
// callbacks are required overrides and record nothing.
struct GestureLog final : juce::AudioProcessorListener
{
    std::vector<std::string> events;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.push_back ("begin " + std::to_string (index));
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.push_back ("end " + std::to_string (index));
    }
};

// Connects the page listeners to a real processor through a bridge that writes to a fake window.
// Members are initialised in declaration order, so processor and window must stay above bridge,
// and bridge above listeners.
struct LiveBridge : ::testing::Test
{
    BrivolaAudioProcessor processor;
    FakeWindow window;
    PageBridge bridge { processor, window };
    decltype (listenersFor (std::declval<PageEventTarget&>())) listeners = listenersFor (bridge);

    // Every test starts from a prepared processor; the preset-file test relies on this first
    // prepareToPlay having seeded the dish.
    void SetUp() override { processor.prepareToPlay (44100.0, 512); }
    void TearDown() override { processor.releaseResources(); }

    // Reads the current value of one of the processor's parameters by index; the index is cast
    // because the array is indexed with std::size_t.
    float parameter (int index) const { return processor.getParameterArray()[(std::size_t) index]->get(); }

    /** True when another thread can take the lock at once (so this thread does not hold it). */
    static bool freeFromAnotherThread (const juce::CriticalSection& lock)
    {
        // The probe runs on a new thread because a juce::CriticalSection is re-entrant: tryEnter
        // on the thread that already holds it would succeed and prove nothing. get() waits for the
        // answer.
        return std::async (std::launch::async, [&lock]
        {
            if (! lock.tryEnter())
                return false;
            // The lock is released at once so the probe leaves it as it found it.
            lock.exit();
            return true;
        }).get();
    }

    // Reads the theme on another thread; if that read has not finished within two seconds the
    // UI-settings lock is taken to be held by this thread.
    bool uiSettingsFree()
    {
        // The UI-settings lock is private: a reader on another thread must not wait for it.
        auto reader = std::async (std::launch::async, [this] { return processor.getTheme(); });
        return reader.wait_for (std::chrono::seconds (2)) == std::future_status::ready;
    }
};
} // namespace

// Unlike the recording target, the processor clamps: the raw -5 the listener passes becomes note
// 0, and 200 becomes 127.
TEST_F (LiveBridge, NotesFromThePage)
{
    // Each pair is a payload and the note the processor must then report; 1e12 and the string "64"
    // fall back to the default 60.
    const std::vector<std::pair<const char*, int>> cases { { "{}", 60 }, { "{\"note\": 127.9}", 127 }, { "{\"note\": -5}", 0 },
                                                           { "{\"note\": 1e12}", 60 }, { "{\"note\": 200}", 127 },
                                                           { "{\"note\": \"64\"}", 60 } };
    for (const auto& [payload, note] : cases)
    {
        send (listeners, "noteOn", json (payload));
        // The note is read straight after the event, so the listener must have reached the
        // processor synchronously.
        EXPECT_EQ (processor.getCurrentNote(), note) << payload;
        // A note-off after every row returns the current note to -1, so each row starts with
        // nothing sounding.
        send (listeners, "noteOff", json ("{}"));
        EXPECT_EQ (processor.getCurrentNote(), -1) << payload;
    }
}

TEST_F (LiveBridge, FadersGesturesAndTheEchoCache)
{
    // The listener clamps 2 to 1, and 1.0f is exact, so plain equality is used here.
    send (listeners, "fx", json ("{\"index\": 0, \"value\": 2}"));
    EXPECT_EQ (parameter (0), 1.0f);
    // Index 3.9 truncates to 3; 0.25 is also exact, but EXPECT_FLOAT_EQ tolerates any rounding on
    // the way through the parameter.
    send (listeners, "fx", json ("{\"index\": 3.9, \"value\": 0.25}"));
    EXPECT_FLOAT_EQ (parameter (3), 0.25f);
    // Each of these is refused before any parameter is touched, so parameter 0 keeps the 1.0 set
    // above.
    for (const char* ignored : { "{\"index\": 0}", "{\"index\": 12, \"value\": 0.5}", "{\"index\": \"0\", \"value\": 0.5}" })
    {
        send (listeners, "fx", json (ignored));
        EXPECT_EQ (parameter (0), 1.0f) << ignored;
    }

    // The first tick publishes every fader; a value the page set afterwards is not echoed back.
    bridge.tick();
    // Set by the page after the first tick; the bridge must remember this value as already known
    // to the page.
    send (listeners, "fx", json ("{\"index\": 1, \"value\": 0.5}"));
    // Cleared so the count below sees only frames from the next tick.
    window.sent.clear();
    // The fake clock is moved forward before each tick so that the bridge sees time pass between
    // frames.
    window.now += 16.0;
    bridge.tick();
    // No frame at all: the only change since the last tick came from the page itself.
    EXPECT_EQ (window.count ("frame"), 0);

    // A host change is.
    processor.getParameterArray()[2]->setValueNotifyingHost (0.75f);
    // The same time step as before, so this tick is compared with the previous one on equal terms.
    window.now += 16.0;
    bridge.tick();
    // Exactly one frame, carrying the host's change to parameter 2.
    ASSERT_EQ (window.count ("frame"), 1);
    // The fx object of that frame lists only changed faders; parameter 2 appears under the key
    // "chorus".
    const auto fx = window.last ("frame")["fx"];
    // One property: faders unchanged since the last frame are left out.
    EXPECT_EQ (fx.getDynamicObject()->getProperties().size(), 1);
    EXPECT_DOUBLE_EQ (static_cast<double> (fx["chorus"]), 0.75);

    // The log listens only around the three gesture events, so nothing earlier in the test can
    // appear in it.
    GestureLog log;
    processor.addListener (&log);
    send (listeners, "fxGesture", json ("{\"index\": 3, \"on\": true}"));
    // No "on" field reads as false, which ends the gesture begun above.
    send (listeners, "fxGesture", json ("{\"index\": 3}"));
    // Index 12 lies outside the twelve parameters, so no gesture reaches the host and the log
    // keeps just two entries.
    send (listeners, "fxGesture", json ("{\"index\": 12, \"on\": true}"));
    processor.removeListener (&log);
    EXPECT_EQ (log.events, (std::vector<std::string> { "begin 3", "end 3" }));
}

TEST_F (LiveBridge, ThemeAndPageAreStoredClampedAndPublishedByReady)
{
    // The dish is read under the processor's callback lock, as every dish read in this file is.
    const auto activity = [this]
    {
        const juce::ScopedLock sl (processor.getCallbackLock());
        return processor.getDish().activity;
    };

    send (listeners, "theme", json ("{\"value\": 0.64}"));
    EXPECT_DOUBLE_EQ (processor.getTheme(), 0.64);
    // The dish's activity follows the theme: a theme of 0.64 gives 0.6 here, and the clamped 1.0
    // below gives 0.75.
    EXPECT_NEAR (activity(), 0.6, 1e-12);
    // A theme of 4 reaches the processor unchanged and is stored clamped to 1.0.
    send (listeners, "theme", json ("{\"value\": 4}"));
    EXPECT_DOUBLE_EQ (processor.getTheme(), 1.0);
    EXPECT_DOUBLE_EQ (activity(), 0.75);
    send (listeners, "theme", json ("{\"value\": 0.25}"));
    // A null value is refused by the listener, so the theme stays 0.25.
    send (listeners, "theme", json ("{\"value\": null}"));
    EXPECT_DOUBLE_EQ (processor.getTheme(), 0.25);

    // Page 7 is stored as 2 and page -1 as 0 on the next event.
    send (listeners, "uiPage", json ("{\"page\": 7}"));
    EXPECT_EQ (processor.getPageNumber(), 2);
    send (listeners, "uiPage", json ("{\"page\": -1}"));
    EXPECT_EQ (processor.getPageNumber(), 0);
    // Leaves page 1 and theme 0.25 stored for the second editor to read back.
    send (listeners, "uiPage", json ("{\"page\": 1}"));

    // A second editor's page gets the stored values.
    FakeWindow otherWindow;
    // A second bridge on the same processor with its own window; its "ready" must report what the
    // first page stored.
    PageBridge other { processor, otherWindow };
    send (listenersFor (other), "ready", json ("{}"));
    const auto ui = otherWindow.last ("ui");
    // The stored page and theme come back through the "ui" message of the second window.
    EXPECT_EQ (static_cast<int> (ui["page"]), 1);
    EXPECT_DOUBLE_EQ (static_cast<double> (ui["theme"]), 0.25);
}

TEST_F (LiveBridge, ReadyAnswersInOrderAndEveryTimeInFull)
{
    // Two rounds: a repeated "ready" must get the same full answer, not only what changed since
    // the first.
    for (int round = 0; round < 2; ++round)
    {
        // Cleared so names() lists only the messages sent for this round's "ready".
        window.sent.clear();
        send (listeners, "ready", json ("{}"));
        // The store is not open in this test (the start-up call never ran): the page hears so.
        EXPECT_EQ (window.names(), (std::vector<std::string> { "fx", "pipette", "stats", "presets", "light", "ui", "storageError" }));
        // All twelve faders are sent on every "ready", unlike frames, which carry only changes.
        EXPECT_EQ (window.last ("fx").getDynamicObject()->getProperties().size(), 12);
        EXPECT_EQ (window.last ("storageError").toString(), "Shared storage unavailable");
        // Twelve slots are always listed; with the store closed, slot 0 is an empty (void) entry.
        EXPECT_EQ (window.last ("presets")["slots"].size(), 12);
        EXPECT_TRUE (window.last ("presets")["slots"][0].isVoid());
    }

    // The first tick after "ready" republishes the note, the cells and the paused state.
    window.sent.clear();
    // The first tick after "ready" sends a full frame again, with the note at -1 as nothing is
    // held.
    bridge.tick();
    const auto frame = window.last ("frame");
    EXPECT_EQ (static_cast<int> (frame["state"]["note"]), -1);
    EXPECT_TRUE (frame["cells"]["cells"].isArray());
    // The paused state is sent exactly once in this tick.
    EXPECT_EQ (window.count ("hostPaused"), 1);
}

TEST_F (LiveBridge, ReadyReleasesWhatThePreviousPageLeftSounding)
{
    // Leaves a note sounding, as a page that goes away mid-press would.
    send (listeners, "noteOn", json ("{\"note\": 64}"));
    ASSERT_EQ (processor.getCurrentNote(), 64);
    send (listeners, "ready", json ("{}"));
    // "ready" releases it, so a reloaded page does not inherit a stuck note.
    EXPECT_EQ (processor.getCurrentNote(), -1);
}

// A page that reloads (a host hides and shows the editor, the web process restarts) leaves no gesture
// behind: the new page's "ready" closes the old page's pipette and ends its stirring, so a dish
// that empties afterwards reseeds itself as it does with the pipette closed.
TEST_F (LiveBridge, ReadyClosesTheOldPagesPipetteAndStirringSoAnEmptiedDishReseeds)
{
    // A temporary store folder for this test alone; the other tests leave the store closed.
    brivola::testing::TempStoreFolder folder;
    // Marks one key as discovered in the shared document, so the palette refreshed from this
    // folder has at least one entry, as the assertions below require.
    brivola::testing::changeDocument (folder.path(), [] (SharedData& d) { d.discovered[brivola::testing::keyOf (-1, 3)] = 1; });
    auto& collection = processor.getCollection();
    collection.getStore().open (folder.path());
    ASSERT_TRUE (collection.refreshPresets());
    ASSERT_GT (collection.palette().count, 0);

    // The old page opens the pipette and starts stirring, then is replaced without closing either.
    send (listeners, "pipetteMode", json ("{\"on\": true}"));
    send (listeners, "stirring", json ("{\"on\": true}"));
    ASSERT_TRUE (collection.isPipetteOpen());

    send (listeners, "ready", json ("{}"));
    // The new page's "ready" closes the pipette.
    EXPECT_FALSE (collection.isPipetteOpen());
    {
        // Dish state is checked and changed under the callback lock.
        const juce::ScopedLock sl (processor.getCallbackLock());
        EXPECT_FALSE (processor.getDish().stirring);

        // Every cell dies and nothing more arrives.
        auto& dish = processor.getDish();
        // Every cell is marked inactive.
        for (auto& cell : dish.cells)
            cell.active = false;
        // Moving the queue's next index to its count leaves no queued arrival, so only the auto
        // drop can refill the dish.
        dish.arrivalQueue.nextIndex = dish.arrivalQueue.count;
    }

    // The processor's next second schedules a drop from the palette; the dish lives again.
    collection.scheduleAutoDrop();
    // A positive countdown shows a drop has been scheduled.
    EXPECT_GT (collection.getAutoDropCountdown(), 0);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // 100 blocks of 512 samples at 44100 Hz are 51200 samples, about 1.16 seconds of audio, for
    // the scheduled drop to arrive.
    for (int block = 0; block < 100; ++block)
        processor.processBlock (buffer, midi);
    const juce::ScopedLock sl (processor.getCallbackLock());
    // At least one live cell: the emptied dish has reseeded itself.
    EXPECT_GE (countLiveCells (processor.getDish()), 1u);
}

TEST_F (LiveBridge, StirScopeAndStirringReachTheProcessor)
{
    // Folds each cell's velocity into one number, vx times 1000 plus vy, so a stir that changes
    // the velocities changes the vector.
    const auto speeds = [this]
    {
        const juce::ScopedLock sl (processor.getCallbackLock());
        std::vector<double> v;
        for (const auto& c : processor.getDish().cells)
            v.push_back (c.vx * 1000.0 + c.vy);
        return v;
    };

    const auto before = speeds();
    // A stir without dy is refused before it reaches the dish.
    send (listeners, "stir", json ("{\"x\": 0, \"y\": 0, \"dx\": 0.1}"));
    // A null dy is refused the same way.
    send (listeners, "stir", json ("{\"x\": 0, \"y\": 0, \"dx\": 0.1, \"dy\": null}"));
    EXPECT_EQ (speeds(), before);
    // A complete stir reaches the dish and changes at least one cell's velocity.
    send (listeners, "stir", json ("{\"x\": 0, \"y\": 0, \"dx\": 0.1, \"dy\": 0.1}"));
    EXPECT_NE (speeds(), before);

    send (listeners, "stirring", json ("{\"on\": true}"));
    {
        const juce::ScopedLock sl (processor.getCallbackLock());
        EXPECT_TRUE (processor.getDish().stirring);
    }
    send (listeners, "scopeOn", json ("{\"on\": true}"));
    // Scope capture is on at the processor's output capture.
    EXPECT_TRUE (processor.getOutputCapture().captureEnabled());

    // Closing the editor ends both.
    processor.editorClosing();
    // editorClosing turns capture off and ends stirring, checked under the lock below.
    EXPECT_FALSE (processor.getOutputCapture().captureEnabled());
    const juce::ScopedLock sl (processor.getCallbackLock());
    EXPECT_FALSE (processor.getDish().stirring);
}

TEST_F (LiveBridge, BadPayloadsChangeNothingSendNothingAndHoldNoLock)
{
    // Gathers everything these events could change into one string: twelve parameters, theme,
    // page, note, capture, pipette, every cell's position, velocity and active flag, and stirring.
    const auto snapshot = [this]
    {
        juce::String s;
        for (int i = 0; i < 12; ++i)
            s << parameter (i) << ",";
        s << processor.getTheme() << "," << processor.getPageNumber() << "," << processor.getCurrentNote() << ","
          << (int) processor.getOutputCapture().captureEnabled() << "," << (int) processor.getCollection().isPipetteOpen();
        // The getters above are called without the lock; only the dish is read while holding it.
        const juce::ScopedLock sl (processor.getCallbackLock());
        for (const auto& c : processor.getDish().cells)
            s << c.x << c.y << c.vx << c.vy << (int) c.active;
        s << (int) processor.getDish().stirring;
        return s;
    };

    // Non-object payloads and objects whose fields have the wrong type, including null keys and an
    // object where an array is expected.
    const char* junk[] = { "null", "7", "\"text\"", "[1, 2, 3]", "{\"index\": {}}", "{\"value\": [1]}",
                           "{\"x\": \"1\", \"y\": [], \"dx\": {}, \"dy\": null}", "{\"shape\": null, \"color\": 1}",
                           "{\"keys\": [null]}", "{\"keys\": {\"0\": \"a\"}}" };
    // The events whose listeners refuse payloads without their required fields.
    const char* guarded[] = { "fx", "fxGesture", "stir", "theme", "pipettePreview", "pipetteDrop", "pipetteSeen" };

    const auto before = snapshot();
    window.sent.clear();
    // Seven events by ten payloads make seventy sends; after each one both locks must be free, so
    // no refusal path returns while still holding one.
    for (const char* event : guarded)
        for (const char* payload : junk)
        {
            send (listeners, event, json (payload));
            EXPECT_TRUE (freeFromAnotherThread (processor.getCallbackLock())) << event << " " << payload;
            EXPECT_TRUE (uiSettingsFree()) << event << " " << payload;
        }
    // Nothing observable changed.
    EXPECT_EQ (snapshot(), before);
    // And no message went to the page.
    EXPECT_TRUE (window.sent.empty());
}

TEST_F (LiveBridge, PresetFilesThroughTheChooserAndDroppedText)
{
    // A fresh folder in the temp directory; the false asks for no number suffix.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("brivola-files", {}, false);
    ASSERT_TRUE (folder.createDirectory());
    // Deletes the folder when the test leaves, including through a failed ASSERT.
    struct Cleanup { juce::File f; ~Cleanup() { f.deleteRecursively(); } } cleanup { folder };

    // Reads the last presetFile message as "ok: " or "refused: " followed by its text.
    const auto notice = [this]
    {
        const auto v = window.last ("presetFile");
        return (v["ok"] ? juce::String ("ok: ") : juce::String ("refused: ")) + v["text"].toString();
    };
    const auto liveCells = [this]
    {
        const juce::ScopedLock sl (processor.getCallbackLock());
        return countLiveCells (processor.getDish());
    };
    ASSERT_GT (liveCells(), 0) << "the first prepareToPlay seeds the dish";

    // Export the dish: the chooser proposes a name; the file gets our extension.
    for (int i = 0; i < 12; ++i)
        processor.getParameterArray()[(std::size_t) i]->setValueNotifyingHost (0.04f * (float) (i + 1));
    // The fake chooser returns this file; the name has no extension, and the saved file below gets
    // ".brivola" added.
    window.chosenFile = folder.getChildFile ("Reef");
    send (listeners, "presetExport", json ("{\"slot\": -1}"));
    // The bridge asked for a save dialog.
    EXPECT_TRUE (window.choiceForSaving);
    // The name proposed in the dialog.
    EXPECT_EQ (window.suggestion, "Brivola culture.brivola");
    EXPECT_EQ (notice(), "ok: Saved \"Reef.brivola\"");
    const auto file = folder.getChildFile ("Reef.brivola");
    const auto written = readPresetFile (file);
    ASSERT_EQ (written.error, PresetFileError::none);
    // The file holds as many cells as the dish had live.
    EXPECT_EQ (written.preset["cells"].getArray()->size(), liveCells());

    // The same name again without the extension: the existing file is not overwritten unasked.
    send (listeners, "presetExport", json ("{\"slot\": -1}"));
    // The same chosen name again: the file with the added extension exists, so the export is
    // refused.
    EXPECT_EQ (notice(), "refused: \"Reef.brivola\" already exists: nothing was written");

    // An empty slot has nothing to export and asks for no file.
    const int requests = window.choiceRequests;
    send (listeners, "presetExport", json ("{\"slot\": 4}"));
    // The request count is unchanged: no chooser was opened for the empty slot.
    EXPECT_EQ (window.choiceRequests, requests);
    // Slot 4 is named "Preset 5" in the notice, one above the slot number.
    EXPECT_EQ (notice(), "refused: Preset 5 is empty: there is nothing to export");

    // A cancelled choice does nothing at all.
    window.sent.clear();
    // An empty file stands for a cancelled choice.
    window.chosenFile = juce::File();
    send (listeners, "presetExport", json ("{\"slot\": -1}"));
    send (listeners, "presetImport", json ("{\"slot\": -1}"));
    // Neither the cancelled export nor the cancelled import sent anything to the page.
    EXPECT_TRUE (window.sent.empty());

    // A refused file changes nothing; the notice says why.
    for (int i = 0; i < 12; ++i)
        processor.getParameterArray()[(std::size_t) i]->setValueNotifyingHost (0.9f);
    // A copy of the exported file with its version field raised to 2.
    const auto newer = folder.getChildFile ("Newer.brivola");
    auto newerRoot = juce::JSON::parse (file.loadFileAsString());
    ASSERT_TRUE (newerRoot.getDynamicObject() != nullptr);
    newerRoot.getDynamicObject()->setProperty ("version", 2);
    ASSERT_TRUE (newer.replaceWithText (juce::JSON::toString (newerRoot)));
    window.chosenFile = newer;
    send (listeners, "presetImport", json ("{\"slot\": -1}"));
    // The import asked for an open dialog, not a save one.
    EXPECT_FALSE (window.choiceForSaving);
    EXPECT_EQ (notice(), "refused: " + presetFileErrorText (PresetFileError::newerVersion));
    // Parameter 0 keeps the 0.9 set just before: the refused file changed nothing.
    EXPECT_FLOAT_EQ (parameter (0), 0.9f);

    // The exported file brings its sound back.
    window.chosenFile = file;
    // Importing the exported file restores its parameters: 0.04 times (index + 1), so 0.04 for
    // index 0 and 0.48 for index 11.
    send (listeners, "presetImport", json ("{\"slot\": -1}"));
    EXPECT_EQ (notice(), "ok: \"Reef.brivola\" is now in the dish");
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR (parameter (i), 0.04f * (float) (i + 1), 1e-6f) << i;

    // Dropped text: judged by the same reader.
    window.sent.clear();
    // The payload is built as a var by hand, so the text can be any string without being escaped
    // into JSON.
    juce::var drop (new juce::DynamicObject());
    drop.getDynamicObject()->setProperty ("slot", -1);
    drop.getDynamicObject()->setProperty ("text", "{\"format\":\"something-else\"}");
    send (listeners, "presetFileDrop", drop);
    // Dropped text is judged by the same file reader; this object is not a preset.
    EXPECT_EQ (notice(), "refused: This file is not a Brivola preset");
    drop.getDynamicObject()->setProperty ("text", file.loadFileAsString());
    send (listeners, "presetFileDrop", drop);
    // The exported file's text, dropped, is accepted.
    EXPECT_EQ (notice(), "ok: The preset is now in the dish");

    // The editor closes while the user is still choosing: the late answer finds nothing to do.
    // (A recalled culture arrives tick by tick: let it arrive, so that there is a dish to export.)
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // The same 51200 samples as before, so the recalled culture has arrived in the dish before the
    // next export.
    for (int block = 0; block < 100; ++block)
        processor.processBlock (buffer, midi);
    // The fake window keeps the chooser's callback instead of answering it.
    window.holdChoice = true;
    window.sent.clear();
    {
        // This bridge is destroyed at the end of the block, before the held choice is answered.
        PageBridge shortLived { processor, window };
        shortLived.exportPresetFile (-1);
    }
    // The chooser was opened and its callback kept.
    ASSERT_TRUE (window.heldChoice != nullptr);
    // The late answer names a file; it must find no bridge to act for.
    window.heldChoice (folder.getChildFile ("Late.brivola"));
    // No file was written.
    EXPECT_FALSE (folder.getChildFile ("Late.brivola").exists());
    // And nothing was sent to the page.
    EXPECT_TRUE (window.sent.empty());
}

//==============================================================================
TEST (PageFields, TheFourReadingRules)
{
    // The one field name every row is read under.
    const juce::Identifier k ("k");
    // Expected results of the four readers for one payload; -1 is the default given to the integer
    // reader.
    struct Row
    {
        const char* payload;
        int integer;
        std::optional<double> number;
        bool boolean;
        std::optional<juce::String> string;
    };
    // The integer reader truncates toward zero but needs the number itself within int range
    // (2147483647.5 gives the default); the number reader takes numbers only; the bool reader
    // takes truthiness (nonzero, true, a non-empty string or an array); the string reader takes
    // strings only.
    const std::vector<Row> rows {
        { "{\"k\": 5}", 5, 5.0, true, std::nullopt },
        { "{\"k\": -7.9}", -7, -7.9, true, std::nullopt },
        { "{\"k\": 0}", 0, 0.0, false, std::nullopt },
        { "{\"k\": 2147483647}", 2147483647, 2147483647.0, true, std::nullopt },
        { "{\"k\": 2147483647.5}", -1, 2147483647.5, true, std::nullopt },
        { "{\"k\": -2147483649}", -1, -2147483649.0, true, std::nullopt },
        { "{\"k\": 1e308}", -1, 1e308, true, std::nullopt },
        { "{\"k\": true}", -1, std::nullopt, true, std::nullopt },
        { "{\"k\": false}", -1, std::nullopt, false, std::nullopt },
        { "{\"k\": \"12\"}", -1, std::nullopt, true, juce::String ("12") },
        { "{\"k\": \"\"}", -1, std::nullopt, false, juce::String() },
        { "{\"k\": null}", -1, std::nullopt, false, std::nullopt },
        { "{\"k\": [1]}", -1, std::nullopt, true, std::nullopt },
        { "{}", -1, std::nullopt, false, std::nullopt },
        { "[5]", -1, std::nullopt, false, std::nullopt },
        { "5", -1, std::nullopt, false, std::nullopt },
    };

    for (const auto& row : rows)
    {
        // Each row's payload is parsed once and read by all four readers.
        const auto payload = json (row.payload);
        EXPECT_EQ (readIntField (payload, k, -1), row.integer) << row.payload;
        EXPECT_EQ (readNumberField (payload, k), row.number) << row.payload;
        EXPECT_EQ (readBoolField (payload, k), row.boolean) << row.payload;
        EXPECT_EQ (readStringField (payload, k), row.string) << row.payload;
    }

    // Values the JSON parser never produces but a var can hold.
    auto* object = new juce::DynamicObject();
    // The var holds a reference to the object, so properties set through the pointer below are
    // seen through the payload.
    const juce::var payload (object);
    for (const double bad : { std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN() })
    {
        // Infinity and NaN give the default 60 and no number.
        object->setProperty (k, bad);
        EXPECT_EQ (readIntField (payload, k, 60), 60);
        EXPECT_FALSE (readNumberField (payload, k).has_value());
    }
    // 2 to the power 40 is stored as int64, outside int range, so the default is returned.
    object->setProperty (k, juce::int64 { 1 } << 40);
    EXPECT_EQ (readIntField (payload, k, 60), 60);
    // An int64 within int range is accepted.
    object->setProperty (k, juce::int64 { -42 });
    EXPECT_EQ (readIntField (payload, k, 60), -42);
    // A string of 129 characters is refused.
    object->setProperty (k, juce::String::repeatedString ("x", 129));
    EXPECT_FALSE (readStringField (payload, k).has_value());
}
