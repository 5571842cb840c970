/*
 * Runs the editor mode: once the plug-in is loaded, configured and prepared, an EditorRun starts
 * real-time audio, opens the editor in a window, waits for the page's "ready" through the
 * inspector, then does the command line's editor actions in the order given. Failures travel as
 * non-empty strings, with an exit code stored beside them, so the first failing step ends the run.
 * Teardown still follows a fixed order: the editor window first, then audio, then the run's other
 * members, then the instance's resources. Counts and lists gathered along the way go into the
 * summary whether the run succeeded or not.
 */
#include "EditorMode.h"

#include "EditorWindow.h"
#include "MidiSource.h"
#include "PageInspector.h"
#include "RealtimeAudio.h"
#include "Renderer.h"
#include "Screenshot.h"
#include "Session.h"

#include <atomic>
#include <optional>

namespace brivola::host
{

namespace
{
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

/** Keeps the message thread dispatching for `seconds`; false as soon as the audio thread failed. */
bool keepRunning (double seconds, const RealtimeAudio& audio)
{
    // The deadline is in the same milliseconds as nowMs; for example, 0.016 seconds puts it 16 ms
    // ahead.
    const auto until = nowMs() + seconds * 1000.0;

    // A do-while loop, so even a zero wait dispatches messages once.
    do
    {
        if (audio.failed())
            return false;

        // Slices of 1 to 20 ms keep the audio check frequent: with 45 ms left it pumps 20, 20,
        // then 5 ms, and a deadline already passed still pumps 1 ms.
        pumpMessages (juce::jlimit (1, 20, (int) (until - nowMs())));
    } while (nowMs() < until);

    // Checked again because the audio thread may have failed during the last slice.
    return ! audio.failed();
}

/** Counts the plug-in's requests to be saved: what a host's project does when the plug-in says its
    state changed outside the parameters. Through JUCE's VST3 hosting, the plug-in's
    `updateHostDisplay` with a non-parameter state change arrives as the component handler's
    `setDirty`, which the hosted instance passes on to its listeners as this change. */
class StateChangeCounter final : public juce::AudioProcessorListener
{
public:
    explicit StateChangeCounter (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~StateChangeCounter() override { processor.removeListener (this); }

    int count() const noexcept { return changes; }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Hosts learn of it on their message thread; a call from elsewhere is a fault of the plug-in.
        if (details.nonParameterStateChanged)
        {
            // Only non-parameter state changes are counted; parameter changes arrive through the
            // empty callback above and are ignored.
            ++changes;
            if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                ++offThread;
        }
    }

    int offMessageThread() const noexcept { return offThread; }

private:
    juce::AudioProcessor& processor;
    int changes = 0;
    std::atomic<int> offThread { 0 };
};

/** One editor run: the instance prepared and processing in real time, its editor open in a window,
    the actions done in order, the editor deleted before anything else is torn down. */
class EditorRun
{
public:
    // The schedule is moved into its member before audio is built, because members initialise in
    // declaration order; RealtimeAudio gets the block size the caller prepared the instance for.
    EditorRun (juce::AudioPluginInstance& instanceIn, const HostOptions& optionsIn, const Console& consoleIn, int blockSize,
               std::optional<MidiSchedule> scheduleIn)
        : instance (instanceIn), options (optionsIn), console (consoleIn), schedule (std::move (scheduleIn)),
          audio (instanceIn, optionsIn.sampleRate, blockSize)
    {
    }

    /** Runs everything; empty on success, else the failure (with `code` set). */
    juce::String run()
    {
        // Audio is already processing when the editor opens, so the page loads while blocks run,
        // as in a host.
        audio.start();
        auto failure = openAndAct();

        // The editor goes first, while audio still runs, as when a user closes the plug-in window.
        window.reset();
        pumpMessages (100);
        audio.stop();

        // An action's own failure takes precedence. An audio failure is reported only when no
        // action failed, which includes the case where openAndAct left its loop early because
        // audio had failed.
        if (failure.isEmpty() && audio.failed())
        {
            code = exitPluginFault;
            failure = "audio thread: " + audio.failure();
        }

        return failure;
    }

    /** Fills the summary fields of the run. */
    void report (juce::var& summary) const
    {
        // Each list is an array of vars, so openings appear as objects and the rest as plain
        // values; blocks is widened to int64 so a long run's count fits.
        Console::put (summary, "openings", openings);
        Console::put (summary, "evaluations", evaluations);
        Console::put (summary, "screenshots", screenshots);
        Console::put (summary, "blocks", (juce::int64) audio.blocks());
        Console::put (summary, "stateChanges", stateChanges.count());
        Console::put (summary, "stateChangesOffMessageThread", stateChanges.offMessageThread());
        Console::put (summary, "stateChangesAfterAction", stateChangesAfterAction);
        Console::put (summary, "hostKeys", hostKeys);
    }

    juce::String summaryText() const
    {
        // The same counts as one line of text, which runEditorMode hands to console.succeed when
        // the run succeeded.
        return instance.getName() + " openings=" + juce::String (openings.size()) + " evaluations=" + juce::String (evaluations.size())
             + " screenshots=" + juce::String (screenshots.size()) + " blocks=" + juce::String ((juce::int64) audio.blocks())
             + " stateChanges=" + juce::String (stateChanges.count()) + " hostKeys=" + juce::String (hostKeys.size());
    }

    int code = exitOk;

private:
    juce::String openAndAct()
    {
        // When the page cannot be inspected, no window is opened at all and the run fails as a
        // plug-in fault.
        if (! inspector.isAvailable())
            return fault ("the plug-in does not answer the inspection interface");

        if (auto failure = open(); failure.isNotEmpty())
            return failure;

        // Playback starts only after the first opening succeeded, so MIDI begins once the first
        // page is ready; a later reopen does not start it again.
        if (schedule.has_value())
            audio.play (*schedule);

        for (const auto& action : options.editorActions)
        {
            // An audio failure skips the remaining actions without a message of its own; run()
            // then reports it.
            if (audio.failed())
                break;

            juce::String failure;

            switch (action.kind)
            {
                // Labels count successful evaluations only: after two of them, the next one is
                // named "script 3".
                case EditorAction::Kind::eval:       failure = evaluate (action.text, "script " + juce::String (evaluations.size() + 1)); break;
                case EditorAction::Kind::evalFile:   failure = evaluateFile (action.text); break;
                case EditorAction::Kind::waitUntil:  failure = waitUntil (action.text); break;
                // The result of keepRunning is ignored here; the audio check at the top of the
                // loop ends the run.
                case EditorAction::Kind::wait:       keepRunning (action.seconds, audio); break;
                case EditorAction::Kind::screenshot: failure = screenshot (action.text); break;
                // Resetting the old window deletes its editor before the new one is created, so
                // only one editor exists at a time.
                case EditorAction::Kind::reopen:     window.reset(); failure = open(); break;
                case EditorAction::Kind::moveWindow: moveWindow (action.dx, action.dy); break;
                case EditorAction::Kind::hostKeys:   failure = waitForHostKeys (action.count); break;
            }

            // Recorded before the failure check, so the list also holds an entry for the action
            // that failed.
            stateChangesAfterAction.add (stateChanges.count());

            if (failure.isNotEmpty())
                return failure;
        }

        return {};
    }

    juce::String fault (const juce::String& text, int exitCode = exitPluginFault)
    {
        // Plug-in fault is the default; timeouts and file errors pass their own exit codes.
        code = exitCode;
        return text;
    }

    juce::String open()
    {
        // Taken before the window is created, so readyMs covers both building the editor and
        // loading its page.
        const auto started = nowMs();
        window = std::make_unique<EditorWindow> (instance);

        if (! window->isOpen())
            return fault ("the plug-in created no editor");

        // Set on each opening because each one builds a new window; keys from all openings go into
        // the same list.
        window->observeHostKeys ([this] (const juce::KeyPress& key)
        {
            const auto text = key.getTextDescription();
            hostKeys.add (text);
            console.progress ("key reached the host: " + text);
        });

        // Seconds to milliseconds: the default of 30 s gives 30000.
        const auto timeoutMs = (int) (options.readyTimeoutSeconds * 1000.0);

        if (! inspector.waitForReady (0, timeoutMs))
            return fault ("the page reported no \"ready\" within " + juce::String (options.readyTimeoutSeconds) + " s", exitTimeout);

        const auto readyMs = nowMs() - started;
        const auto bounds = window->editorScreenBounds();
        auto opening = newObject();
        Console::put (opening, "x", bounds.getX());
        Console::put (opening, "y", bounds.getY());
        Console::put (opening, "width", bounds.getWidth());
        Console::put (opening, "height", bounds.getHeight());
        Console::put (opening, "readyMs", juce::roundToInt (readyMs));
        // One entry per successful opening; an opening that failed adds nothing.
        openings.add (opening);
        console.progress ("editor " + juce::String (openings.size()) + " open: " + juce::String (bounds.getWidth()) + " x "
                          + juce::String (bounds.getHeight()) + " at " + juce::String (bounds.getX()) + ", " + juce::String (bounds.getY())
                          + ", page ready after " + juce::String (juce::roundToInt (readyMs)) + " ms");
        return {};
    }

    /** Drags the window as a user would: ten steps, 16 ms apart. */
    void moveWindow (int dx, int dy)
    {
        for (int step = 1; step <= 10; ++step)
        {
            // The difference of rounded running totals sums exactly to dx: for dx 25 the steps are
            // 2, 3, 2, 3, ..., totalling 25. Because the sum telescopes, this also holds for
            // negative values.
            window->moveBy (dx * step / 10 - dx * (step - 1) / 10, dy * step / 10 - dy * (step - 1) / 10);
            keepRunning (0.016, audio);
        }

        console.progress ("window moved by " + juce::String (dx) + ", " + juce::String (dy));
    }

    /** Waits until `count` key presses in all have reached the host's window. */
    juce::String waitForHostKeys (int count)
    {
        // A single deadline for the whole wait, taken from the ready timeout.
        const auto giveUp = nowMs() + options.readyTimeoutSeconds * 1000.0;

        // Counts every key since the first opening, not only since this action, so a count already
        // reached returns at once.
        while (hostKeys.size() < count)
        {
            if (nowMs() > giveUp || ! keepRunning (0.02, audio))
            {
                juce::StringArray keys;

                for (const auto& key : hostKeys)
                    keys.add (key.toString());

                return fault ("--wait-for-host-keys: " + juce::String (hostKeys.size()) + " of " + juce::String (count)
                                  + " key presses reached the host after " + juce::String (options.readyTimeoutSeconds)
                                  + " s [" + keys.joinIntoString (", ") + "]",
                              exitTimeout);
            }
        }

        console.progress (juce::String (hostKeys.size()) + " key presses reached the host");
        return {};
    }

    juce::String evaluate (const juce::String& script, const juce::String& name)
    {
        juce::String error;
        // Every evaluation may use the full ready timeout. No result at all is a plug-in fault,
        // while a script that threw still returns text starting with "error:", which counts as
        // success here and is printed.
        const auto result = inspector.evaluate (script, (int) (options.readyTimeoutSeconds * 1000.0), error);

        if (! result.has_value())
            return fault (name + ": " + error);

        evaluations.add (*result);
        console.progress (name + ": " + *result);
        return {};
    }

    /** Falsy values of a script, as JSON text. */
    static bool isTruthy (const juce::String& json)
    {
        const auto t = json.trim();
        // For example, " 0 " trims to "0" and is falsy, while "0.0" and "[]" count as truthy; a
        // result starting with "error:" means not met yet.
        return ! (t.isEmpty() || t == "false" || t == "null" || t == "0" || t == "\"\"" || t == "undefined" || t.startsWith ("error:"));
    }

    juce::String waitUntil (const juce::String& script)
    {
        const auto giveUp = nowMs() + options.readyTimeoutSeconds * 1000.0;

        for (;;)
        {
            juce::String error;
            // Each attempt may itself take the whole timeout, so the wait can overrun giveUp by
            // one evaluation.
            const auto result = inspector.evaluate (script, (int) (options.readyTimeoutSeconds * 1000.0), error);

            if (! result.has_value())
                return fault ("--wait-until: " + error);

            if (isTruthy (*result))
            {
                console.progress ("condition met: " + script.substring (0, 80));
                return {};
            }

            // The deadline is checked only after a falsy result, so a condition true at the
            // deadline still passes; between tries, 50 ms of messages are dispatched.
            if (nowMs() > giveUp || ! keepRunning (0.05, audio))
                return fault ("--wait-until: still " + result->substring (0, 200) + " after " + juce::String (options.readyTimeoutSeconds)
                                  + " s: " + script.substring (0, 200),
                              exitTimeout);
        }
    }

    juce::String evaluateFile (const juce::String& path)
    {
        const auto file = fileFromArgument (path);

        // A missing file is a file error, not a plug-in fault; the file's name becomes the
        // evaluation's label.
        if (! file.existsAsFile())
            return fault ("cannot read " + file.getFullPathName(), exitIo);

        return evaluate (file.loadFileAsString(), file.getFileName());
    }

    juce::String screenshot (const juce::String& path)
    {
        // Let the page finish painting what it has.
        keepRunning (0.2, audio);

        const auto file = fileFromArgument (path);
        const auto area = window->editorScreenBounds();
        juce::String error;

        // A failure to save is a file error, with the saver's message passed through unchanged.
        if (! saveScreenshot (area, file, error))
            return fault (error, exitIo);

        screenshots.add (file.getFullPathName());
        console.progress ("screenshot of " + juce::String (area.getWidth()) + " x " + juce::String (area.getHeight())
                          + " saved to " + file.getFullPathName());
        return {};
    }

    juce::AudioPluginInstance& instance;
    const HostOptions& options;
    const Console& console;
    std::optional<MidiSchedule> schedule; // played from the first "ready" on; outlives the audio thread
    RealtimeAudio audio;
    PageInspector inspector { instance }; // released before the instance goes
    // Registers with the instance for the whole run and unregisters in its destructor.
    StateChangeCounter stateChanges { instance };
    juce::Array<juce::var> stateChangesAfterAction; // the count after each action, in order
    juce::Array<juce::var> hostKeys; // key presses that reached the host's window, as text
    std::unique_ptr<EditorWindow> window; // declared last: closed first
    juce::Array<juce::var> openings, evaluations, screenshots;
};
} // namespace

//==============================================================================
int runEditorMode (const HostOptions& options, const Console& console)
{
    // Checked before loading anything, so a run without a display fails at once with the load exit
    // code.
    if (! canOpenWindows())
        return console.fail (exitLoad, "no display to open the editor on (set DISPLAY, or run under scripts/with-display.sh)");

    PluginHost host;
    auto opened = openPlugin (host, options, console);

    if (opened.plugin == nullptr)
        return opened.exitCode;

    const auto& description = opened.description;
    const auto blockSize = opened.maxBlock;
    auto& plugin = opened.plugin;
    auto& instance = plugin->get();
    juce::String error;

    if (! instance.hasEditor())
        return console.fail (exitLoad, description->name + " has no editor");

    // An exit code comes back only on failure; an empty optional means carry on with --set and
    // --load-state already applied.
    if (const auto failed = applyStartOptions (instance, options, console))
        return *failed;

    std::optional<MidiSchedule> schedule;

    // The MIDI file is checked first; the parser already refuses --midi and --pattern together.
    if (options.midiPath.isNotEmpty())
    {
        schedule = loadMidiFile (fileFromArgument (options.midiPath), options.sampleRate, error);

        if (! schedule.has_value())
            return console.fail (exitIo, error);
    }
    else if (options.patternName.isNotEmpty())
    {
        schedule = makeTestPattern (options.patternName, options.sampleRate);

        if (! schedule.has_value())
            return console.fail (exitUsage, "unknown pattern \"" + options.patternName + "\" (known: "
                                                + testPatternNames().joinIntoString (", ") + ")");
    }

    // Prepared before EditorRun builds RealtimeAudio, using the largest block size openPlugin
    // reported.
    instance.prepareToPlay (options.sampleRate, blockSize);
    auto summary = newObject();
    juce::String failure, text;
    int code = exitOk;

    {
        // Scoped so the run's window, inspector and listener are all destroyed before
        // releaseResources.
        EditorRun run (instance, options, console, blockSize, std::move (schedule));
        failure = run.run();
        code = run.code;
        run.report (summary);
        text = run.summaryText();
    }

    instance.releaseResources();

    if (failure.isNotEmpty())
    {
        // On failure no state is saved; the instance is destroyed before the failure and the
        // summary are reported.
        plugin.reset();
        return console.fail (code, failure, summary);
    }

    // States are saved only after the editor has closed and resources have been released.
    if (const auto failed = saveStates (instance, options, console))
        return *failed;

    plugin.reset();
    return console.succeed (text, summary);
}

} // namespace brivola::host
