// The robustness run's editors phase: the plug-in's editor opened and closed in real windows while
// audio runs, with parameters written and the state replaced while it is open.

#include "EditorWindow.h"
#include "Renderer.h"
#include "RobustnessRun.h"

#include <atomic>
#include <thread>

namespace brivola::host::robustness
{

/** Opens an editor window; waits for its page when asked to. */
Fault Run::openEditor (juce::AudioPluginInstance& instance, const PageInspector& inspector, bool waitForPage,
                       std::unique_ptr<EditorWindow>& window, const juce::String& what)
{
    window = std::make_unique<EditorWindow> (instance, juce::Point<int> (rng.between (0, 200), rng.between (0, 150)));

    if (! window->isOpen())
        return what + ": the plug-in created no editor";

    ++editorsOpened;

    if (waitForPage && inspector.isAvailable())
    {
        if (! inspector.waitForReady (0, readyTimeoutMs()))
            return what + ": the page reported no \"ready\" within " + juce::String (settings.readyTimeoutSeconds) + " s";

        ++editorsReady;
    }

    return std::nullopt;
}

/** The open editor must still run its page: a snippet evaluated there comes back. */
Fault Run::checkPageAnswers (const PageInspector& inspector, const juce::String& when)
{
    if (! inspector.isAvailable())
        return std::nullopt;

    juce::String error;
    const auto result = inspector.evaluate ("6 * 7", 10000, error);

    if (! result.has_value())
        return "the editor's page did not answer " + when + ": " + error;

    if (result->trim() != "42")
        return "the editor's page answered " + result->quoted() + " instead of 42 " + when;

    return std::nullopt;
}

Fault Run::editorsWhileProcessing (juce::AudioPluginInstance& instance, AudioThread& audio)
{
    const PageInspector inspector (instance);
    std::unique_ptr<EditorWindow> window;
    const auto rounds = juce::jmax (3, settings.cycles);

    // Several in a row; every other one closed at once, before its page has loaded.
    for (int i = 0; i < rounds; ++i)
    {
        if (auto f = openEditor (instance, inspector, i % 2 == 0, window, "editor " + juce::String (i + 1)))
            return f;

        pumpMessages (rng.between (0, 30));
        window.reset();

        if (audio.failed())
            return "audio thread: " + audio.failure();
    }

    // Parameters written from a background thread while the editor is open.
    if (auto f = openEditor (instance, inspector, true, window, "editor with background parameter writes"))
        return f;

    {
        std::atomic<bool> writing { true };
        std::thread writer ([this, &writing, seed = rng.seed()]
        {
            Rng r (seed);

            while (writing.load() && ! all.empty())
            {
                all[(size_t) r.between (0, (int) all.size() - 1)]->setValue (r.parameterValue());
                std::this_thread::yield();
            }
        });

        const auto until = juce::Time::getMillisecondCounterHiRes() + 1000.0 * juce::jlimit (0.3, 1.5, deadline.remaining() * 0.1);

        while (juce::Time::getMillisecondCounterHiRes() < until && ! audio.failed())
            pumpMessages (5);

        writing = false;
        writer.join();
    }

    if (auto f = checkPageAnswers (inspector, "after parameters were written from a background thread"))
        return f;

    window.reset();

    // The state replaced while the editor is open, with the audio running, as in the state phase
    // (the bypass kept off: it is the host's, not part of the plug-in's state).
    handHostValuesBack();

    if (auto f = openEditor (instance, inspector, true, window, "editor with state replaced"))
        return f;

    RestoreRound round;
    round.randomiseBypass = false;
    round.settleAfterRandomiseMs = 30;
    round.settleAfterRestoreMs = 30;
    round.checkAfterBlocks = "after the state was replaced while the editor was open";

    for (int i = 0; i < 3; ++i)
        if (auto f = saveRandomiseRestore (instance, audio, round))
            return f;

    if (auto f = checkPageAnswers (inspector, "after its state was replaced"))
        return f;

    window.reset();
    pumpMessages (50);
    return audio.failed() ? Fault ("audio thread: " + audio.failure()) : std::nullopt;
}

Fault Run::phaseEditors()
{
    auto& instance = main->get();

    if (! settings.editors)
        editorsSkipped = "not asked for";
    else if (! instance.hasEditor())
        editorsSkipped = "the plug-in has no editor";
    else if (! canOpenWindows())
        editorsSkipped = "no display";

    if (editorsSkipped.isNotEmpty())
    {
        log ("  editors: skipped (" + editorsSkipped + ")");
        return std::nullopt;
    }

    prepare (instance, 48000.0, 512);

    AudioThread audio (instance, 512, rng.seed(), counters);
    audio.start();
    auto fault = editorsWhileProcessing (instance, audio);
    audio.stop();

    if (! fault && audio.failed())
        fault = "audio thread: " + audio.failure();

    if (fault)
        return fault;

    // Fresh instances deleted right after their editor, with no message dispatched in between:
    // once after the page loaded, once while it was still loading.
    for (const auto waitForPage : { true, false })
    {
        auto plugin = create (fault);

        if (fault)
            return fault;

        prepare (plugin->get(), 48000.0, 512);

        if (auto f = renderSegment (plugin->get(), 48000.0, { 0.05, 512 }))
            return f;

        auto inspector = std::make_unique<PageInspector> (plugin->get());
        std::unique_ptr<EditorWindow> window;

        if (auto f = openEditor (plugin->get(), *inspector, waitForPage, window, "editor of a short-lived instance"))
            return f;

        window.reset();
        inspector.reset();
        plugin.reset();
    }

    pumpMessages (100);

    if (HostedPlugin::liveCount() != 1)
        return juce::String (HostedPlugin::liveCount()) + " instances alive after the short-lived ones were deleted (expected 1)";

    log ("  editors: " + juce::String (editorsOpened) + " opened in real windows, " + juce::String (editorsReady)
         + " of their pages ready; parameters written from a second thread and the state replaced while open; "
           "two instances deleted right after their editor");
    return std::nullopt;
}

} // namespace brivola::host::robustness
