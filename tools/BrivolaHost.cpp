// brivola-host: a VST3 host for tests, built on JUCE's VST3 hosting: headless runs, and the plug-in's
// editor in a real window. See `brivola-host --help`.

#include "host/AudioChecks.h"
#include "host/Console.h"
#include "host/EditorMode.h"
#include "host/MidiSource.h"
#include "host/Options.h"
#include "host/Parameters.h"
#include "host/PluginHost.h"
#include "host/PluginReport.h"
#include "host/Renderer.h"
#include "host/Robustness.h"
#include "host/Session.h"
#include "host/XErrors.h"

#include <juce_events/juce_events.h>

#include <cstdio>

#ifndef BRIVOLA_HOST_VERSION
 // Fallback for builds that define no version; it is joined to the --version text by adjacent
 // string-literal concatenation, so any override must itself be a quoted string literal.
 #define BRIVOLA_HOST_VERSION "0.0.0"
#endif

namespace brivola::host
{

namespace
{
//==============================================================================
int runInfoOrRender (const HostOptions& options, const Console& console)
{
    // Serves both info and render modes. It opens the plug-in, applies the start options, then
    // either builds a report or renders a WAV, and finally saves states. The host is declared
    // before opened, so the plug-in is destroyed before the host that loaded it.
    PluginHost host;
    auto opened = openPlugin (host, options, console);

    // A null plugin means opening failed. The exit code that openPlugin chose is returned
    // unchanged, and this function prints no summary of its own.
    if (opened.plugin == nullptr)
        return opened.exitCode;

    const auto& bundle = opened.bundle;
    const auto& description = opened.description;
    const auto maxBlock = opened.maxBlock;
    auto& plugin = opened.plugin;
    auto& instance = plugin->get();
    juce::String error;

    // applyStartOptions yields a value only on failure, and that value is the exit code to return.
    // An empty optional lets the run go on.
    if (const auto failed = applyStartOptions (instance, options, console))
        return *failed;

    juce::String summaryText;
    auto summary = newObject();

    if (options.mode == Mode::info)
    {
        auto report = buildPluginReport (*plugin, *description, bundle, options.sampleRate, maxBlock, options.allParameters);

        if (! options.conversions.empty())
        {
            juce::Array<juce::var> answers;

            // Each conversion is resolved by reference in order. The first reference that cannot
            // be resolved aborts the whole info run with a usage error, even if earlier
            // conversions worked.
            for (const auto& conversion : options.conversions)
            {
                auto* parameter = findParameter (instance, conversion.reference, error);

                if (parameter == nullptr)
                    return console.fail (exitUsage, error);

                auto answer = newObject();
                Console::put (answer, "parameter", parameter->getName (64));
                Console::put (answer, "index", parameter->getParameterIndex());

                if (conversion.toText)
                {
                    // A non-numeric argument becomes 0.0 through value_or rather than failing. The
                    // value is narrowed to float before getText, and it is that float that is
                    // echoed back.
                    const auto value = (float) parseNumber (conversion.argument).value_or (0.0);
                    Console::put (answer, "value", (double) value);
                    Console::put (answer, "text", parameter->getText (value, 64));
                }
                else
                {
                    // The text-to-value direction also records the parameter's current value, so
                    // the parsed value can be compared with it.
                    Console::put (answer, "text", conversion.argument);
                    Console::put (answer, "value", (double) parameter->getValueForText (conversion.argument));
                    Console::put (answer, "current", (double) parameter->getValue());
                }

                answers.add (answer);
            }

            Console::put (report, "conversions", answers);
        }

        // Under --json the report itself replaces the empty summary object. Otherwise it is
        // printed as text unless --quiet is set, and the summary stays an empty object.
        if (options.json)
            summary = report;
        else if (! options.quiet)
            printLine (stdout, formatPluginReport (report).trimEnd());

        // This is the one-line text form used by Console::succeed outside JSON mode, built from
        // two report keys.
        summaryText = description->name + " parameters=" + report["parameterCount"].toString()
                    + " sdk=\"" + report["sdkVersion"].toString() + "\"";
    }
    else
    {
        std::optional<MidiSchedule> schedule;
        juce::String source;

        // A MIDI file path takes precedence over a pattern name. The path is resolved against the
        // working folder, and a load failure is an I/O error.
        if (options.midiPath.isNotEmpty())
        {
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (options.midiPath);
            schedule = loadMidiFile (file, options.sampleRate, error);
            source = file.getFullPathName();

            if (! schedule.has_value())
                return console.fail (exitIo, error);
        }
        else
        {
            // With neither option set, the "demo" pattern is used. An unknown name yields an empty
            // schedule, and the error then lists every known pattern name.
            source = options.patternName.isNotEmpty() ? options.patternName : juce::String ("demo");
            schedule = makeTestPattern (source, options.sampleRate);

            if (! schedule.has_value())
                return console.fail (exitUsage, "unknown pattern \"" + source + "\" (known: "
                                                    + testPatternNames().joinIntoString (", ") + ")");

            // The prefix is added only after the lookup, which needs the bare name, so the summary
            // shows for example "pattern:demo".
            source = "pattern:" + source;
        }

        std::vector<BoundAutomation> automation;

        // Every automation lane is bound to a parameter pointer before rendering starts. A lane
        // whose reference cannot be resolved fails the run before any audio is produced.
        for (const auto& lane : options.automation)
        {
            auto* parameter = findParameter (instance, lane.reference, error);

            if (parameter == nullptr)
                return console.fail (exitUsage, error);

            automation.push_back ({ parameter, lane });
        }

        RenderSettings settings;
        settings.output = juce::File::getCurrentWorkingDirectory().getChildFile (options.outputPath);
        settings.sampleRate = options.sampleRate;
        settings.blockPattern = options.blockPattern;
        settings.outputChannels = options.outputChannels;
        settings.tailSeconds = options.tailSeconds;
        settings.lengthSeconds = options.lengthSeconds;
        settings.bitsPerSample = options.bitsPerSample;
        settings.bpm = options.bpm;
        settings.offline = options.offline;

        // All render fields are recorded into the summary before the exit code is checked, so a
        // failed render still reports its partial statistics.
        const auto rendered = renderToWav (*plugin, *schedule, automation, settings);

        Console::put (summary, "file", settings.output.getFullPathName());
        Console::put (summary, "source", source);
        Console::put (summary, "sampleRate", options.sampleRate);
        Console::put (summary, "channels", rendered.channels);
        Console::put (summary, "bits", options.bitsPerSample);
        Console::put (summary, "frames", (juce::int64) rendered.frames);
        Console::put (summary, "seconds", (double) rendered.frames / options.sampleRate);
        Console::put (summary, "blocks", rendered.blocks);
        Console::put (summary, "events", rendered.events);
        Console::put (summary, "droppedEvents", rendered.droppedEvents);
        Console::put (summary, "peak", (double) rendered.peak);
        Console::put (summary, "rms", rendered.rms);

        // On a render failure the instance is released before fail prints, so the summary appears
        // only after teardown.
        if (rendered.exitCode != exitOk)
        {
            plugin.reset();
            return console.fail (rendered.exitCode, rendered.error, summary);
        }

        // Events scheduled past the end of the render are only reported as a progress note and do
        // not fail the run.
        if (rendered.droppedEvents > 0)
            console.progress ("dropped " + juce::String (rendered.droppedEvents) + " events after the end of the render");

        // With --require-sound, a peak of exactly zero (or below) counts as silence and fails as a
        // plug-in fault, with the render summary attached.
        if (options.requireSound && rendered.peak <= 0.0f)
        {
            plugin.reset();
            return console.fail (exitPluginFault, "the output is silent", summary);
        }

        // seconds is frames divided by the sample rate to three places; for example, 96000 frames
        // at 48000 Hz gives "seconds=2.000". Peak and RMS levels are written through
        // toDecibelText.
        summaryText = "file=" + settings.output.getFullPathName() + " source=" + source + " rate=" + juce::String (options.sampleRate, 0)
                    + " channels=" + juce::String (rendered.channels) + " bits=" + juce::String (options.bitsPerSample)
                    + " frames=" + juce::String ((juce::int64) rendered.frames)
                    + " seconds=" + juce::String ((double) rendered.frames / options.sampleRate, 3)
                    + " blocks=" + juce::String (rendered.blocks) + " events=" + juce::String (rendered.events)
                    + " dropped=" + juce::String (rendered.droppedEvents)
                    + " peak_db=" + toDecibelText (rendered.peak) + " rms_db=" + toDecibelText (rendered.rms);
    }

    // States are saved while the instance is still alive and after all info or render work. A
    // failure here returns its exit code directly.
    if (const auto failed = saveStates (instance, options, console))
        return *failed;

    // The plug-in is released before the success summary, so that summary is printed only after
    // the instance is gone.
    plugin.reset();
    return console.succeed (summaryText, summary);
}

// Only describes the bundle here. runRobustness creates every instance through createInstance,
// always at 48000 Hz with 512-sample blocks, whatever the --rate option says.
int runRobustnessMode (const HostOptions& options, const Console& console)
{
    PluginHost host;
    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (options.bundlePath));

    juce::String error;
    const auto description = host.describe (bundle, options.className, error);

    if (! description.has_value())
        return console.fail (exitLoad, error);

    // The seed is kept as text in the JSON fields, because a number above 2^53 would not survive
    // as a JSON double.
    const auto seedText = juce::String ((juce::uint64) options.seed);
    console.progress ("robustness run on " + description->name + " (" + bundle.getFullPathName() + "), seed " + seedText
                      + ", time limit " + juce::String (options.timeLimitSeconds) + " s");

    RobustnessSettings settings;
    settings.seed = options.seed;
    settings.timeLimitSeconds = options.timeLimitSeconds;
    settings.cycles = options.cycles;
    settings.readyTimeoutSeconds = options.readyTimeoutSeconds;
    // On timeout this callback writes its own FAIL summary with exitTimeout and the seed. It
    // captures console by reference and seedText by copy.
    settings.onTimeout = [&console, seedText] (const juce::String& message)
    {
        auto fields = newObject();
        Console::put (fields, "seed", seedText);
        console.fail (exitTimeout, message + " (seed " + seedText + ")", fields);
    };

    // The factory captures host and description by reference. Both live until this function
    // returns, which is after runRobustness finishes.
    const InstanceFactory createInstance = [&host, &description] (juce::String& instanceError)
    {
        return host.instantiate (*description, 48000.0, 512, instanceError);
    };

    // Runner progress goes through console.progress, so --quiet hides it and --json moves it to
    // stderr.
    const auto report = runRobustness (createInstance, settings, [&console] (const juce::String& line) { console.progress (line); });

    auto fields = newObject();
    Console::put (fields, "plugin", description->name);
    Console::put (fields, "seed", seedText);
    Console::put (fields, "phasesRun", report.phasesRun);
    Console::put (fields, "instancesCreated", report.instancesCreated);
    Console::put (fields, "preparations", report.preparations);
    Console::put (fields, "blocks", (juce::int64) report.blocks);
    Console::put (fields, "samples", (juce::int64) report.samples);
    Console::put (fields, "seconds", report.seconds);
    Console::put (fields, "editorsOpened", report.editorsOpened);
    Console::put (fields, "editorsReady", report.editorsReady);

    // The editorsSkipped key is present only when something was skipped.
    if (report.editorsSkipped.isNotEmpty())
        Console::put (fields, "editorsSkipped", report.editorsSkipped);

    if (! report.passed)
    {
        Console::put (fields, "phase", report.phase);
        // If no instance was ever created, the failure counts as a load error rather than a
        // plug-in fault; for example, instantiate failing at once gives exitLoad.
        const auto code = report.instancesCreated == 0 ? exitLoad : exitPluginFault;
        return console.fail (code, description->name + ": phase " + report.phase + ": " + report.failure + " (seed " + seedText + ")", fields);
    }

    return console.succeed (description->name + " phases=" + juce::String (report.phasesRun)
                                + " instances=" + juce::String (report.instancesCreated)
                                + " preparations=" + juce::String (report.preparations)
                                + " blocks=" + juce::String ((juce::int64) report.blocks)
                                + " samples=" + juce::String ((juce::int64) report.samples)
                                + " editors=" + juce::String (report.editorsOpened)
                                + " seconds=" + juce::String (report.seconds, 1) + " seed=" + seedText,
                            fields);
}
} // namespace

// Parses the arguments and answers --help and --version before JUCE is initialised. It then runs
// exactly one mode inside the GUI initialiser's scope.
int runHost (const juce::StringArray& args)
{
    const auto parsed = parseCommandLine (args);

    // Parse errors go to stderr with a usage exit code before any Console exists, so --json and
    // --quiet do not apply to them.
    if (! parsed.options.has_value())
    {
        printLine (stderr, "brivola-host: " + parsed.error + "\nTry: brivola-host --help");
        return exitUsage;
    }

    const auto& options = *parsed.options;

    // Help is checked before version, so when both are given only the help text is printed.
    if (options.showHelp)
    {
        printLine (stdout, usageText().trimEnd());
        return exitOk;
    }

    if (options.showVersion)
    {
        printLine (stdout, "brivola-host " BRIVOLA_HOST_VERSION);
        return exitOk;
    }

    const Console console (options);
    int code = exitOk;

    {
        // The initialiser lives only for this block. It therefore outlives the chosen mode and the
        // live-instance check, and the X error handler is installed after it.
        const juce::ScopedJuceInitialiser_GUI framework;
        installXErrorHandler (options.xErrors);
        code = options.mode == Mode::robustness ? runRobustnessMode (options, console)
             : options.mode == Mode::editor     ? runEditorMode (options, console)
                                                : runInfoOrRender (options, console);

        // Every instance was owned by a scope above; one still alive here is a bug of this host.
        if (HostedPlugin::liveCount() != 0)
        {
            printLine (stderr, "brivola-host: " + juce::String (HostedPlugin::liveCount()) + " plug-in instances still alive at exit");
            // This overrides the mode's exit code, even a success, although that mode has already
            // printed its summary.
            code = exitPluginFault;
        }
    }

    return code;
}

} // namespace brivola::host

int main (int argc, char* argv[])
{
    juce::StringArray args;

    // argv[0] is skipped, and each argument is decoded as UTF-8.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    return brivola::host::runHost (args);
}
