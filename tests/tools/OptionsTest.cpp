/*
 * Checks the host tool's command-line parsing: block-size lists, automation lanes, parameter
 * assignments and whole argument lists. Each parser returns an optional that is empty on refusal,
 * and the tests compare it with the fields they expect. The parse helper wraps parseCommandLine so
 * a test can pass plain words and, if it wants, read back the error text. The table-driven loops
 * stream the offending input into each failed expectation, so a broken row names itself.
 */
#include "host/Options.h"

#include <gtest/gtest.h>

namespace brivola::host
{
namespace
{
// Copies the words into a StringArray in order and runs parseCommandLine. The error text is copied
// out only when a destination is given. The options are returned as they stand, so a refused
// command line reads as an empty optional.
std::optional<HostOptions> parse (std::initializer_list<const char*> words, juce::String* error = nullptr)
{
    juce::StringArray args;

    for (auto* w : words)
        args.add (w);

    auto result = parseCommandLine (args);

    // A null destination skips the copy, so tests that only look at success need not declare a
    // string.
    if (error != nullptr)
        *error = result.error;

    return result.options;
}
} // namespace

TEST (BlockPatternParsing, AcceptsSizesFromOneTo65536AndRejectsEverythingElse)
{
    // The rows cover both ends of the range (1 and 65536 pass, 0 and 65537 fail), spaces around a
    // single size, signs, fractions, trailing letters, an empty text and empty items inside the
    // list.
    const struct
    {
        const char* text;
        // No accepted pattern is empty, because the empty text itself is refused, so an empty
        // vector can safely mark a refusal row.
        std::vector<int> expected; // empty: rejected
    } cases[] = {
        { "1,7,128,4096", { 1, 7, 128, 4096 } },
        { " 512 ", { 512 } },
        { "65536", { 65536 } },
        { "0", {} },
        { "65537", {} },
        { "-4", {} },
        { "3.5", {} },
        { "12x", {} },
        { "", {} },
        { "1,,2", {} },
        { "1,", {} },
    };

    for (const auto& c : cases)
    {
        const auto parsed = parseBlockPattern (c.text);

        // For accepted rows, value_or substitutes an empty vector, so an unexpected refusal fails
        // the comparison instead of throwing from value().
        if (c.expected.empty())
            EXPECT_FALSE (parsed.has_value()) << c.text;
        else
            EXPECT_EQ (parsed.value_or (std::vector<int>{}), c.expected) << c.text;
    }
}

TEST (Automation, ParsesSortsAndInterpolatesLinearlyHoldingTheEnds)
{
    // The points are given out of time order; the lane keeps them sorted, so 0.5 s comes first and
    // 2 s last.
    const auto lane = parseAutomation ("filter=2:1,0.5:0,1:0.5");
    ASSERT_TRUE (lane.has_value());
    EXPECT_EQ (lane->reference, "filter");
    ASSERT_EQ (lane->points.size(), 3u);
    EXPECT_DOUBLE_EQ (lane->points.front().seconds, 0.5);
    EXPECT_DOUBLE_EQ (lane->points.back().seconds, 2.0);

    EXPECT_DOUBLE_EQ (automationValueAt (*lane, 0.0), 0.0);   // held before the first point
    // The time 0.75 lies halfway between (0.5 s, 0) and (1 s, 0.5), so linear interpolation gives
    // 0.25.
    EXPECT_DOUBLE_EQ (automationValueAt (*lane, 0.75), 0.25);
    EXPECT_DOUBLE_EQ (automationValueAt (*lane, 1.0), 0.5);
    // The time 1.5 lies halfway between (1 s, 0.5) and (2 s, 1), which gives 0.75.
    EXPECT_DOUBLE_EQ (automationValueAt (*lane, 1.5), 0.75);
    EXPECT_DOUBLE_EQ (automationValueAt (*lane, 9.0), 1.0);   // held after the last point

    // A jump: two points at the same time switch at that time.
    const auto step = parseAutomation ("#3=1:0,1:1");
    ASSERT_TRUE (step.has_value());
    // At 0.999 s the lane is still before both points at 1 s and holds 0. At exactly 1 s the later
    // of the two points wins, so the value jumps to 1.
    EXPECT_DOUBLE_EQ (automationValueAt (*step, 0.999), 0.0);
    EXPECT_DOUBLE_EQ (automationValueAt (*step, 1.0), 1.0);

    // The refused forms are: no '=', an empty point list, an empty reference, a point without a
    // value, a value above 1, a negative time and a NaN value.
    for (const auto* bad : { "filter", "filter=", "=0:1", "filter=1", "filter=1:1.5", "filter=-1:0.5", "filter=1:nan" })
        EXPECT_FALSE (parseAutomation (bad).has_value()) << bad;
}

TEST (Assignments, NeedANormalisedValue)
{
    // Everything before '=' is kept as the reference, spaces included.
    const auto ok = parseAssignment ("Sub Osc=1");
    ASSERT_TRUE (ok.has_value());
    EXPECT_EQ (ok->reference, "Sub Osc");
    EXPECT_DOUBLE_EQ (ok->value, 1.0);

    // Values must be finite numbers within 0..1, and both an empty reference and a missing '=' are
    // refused.
    for (const auto* bad : { "filter=1.01", "filter=-0.1", "filter=inf", "filter=abc", "=0.5", "filter" })
        EXPECT_FALSE (parseAssignment (bad).has_value()) << bad;
}

TEST (CommandLine, ReadsEveryRenderOption)
{
    // One invocation carries every render flag; the bare last word is taken as the bundle path.
    const auto options = parse ({ "--render", "out.wav", "--rate", "44100", "--blocks", "1,7,128,4096", "--midi", "song.mid",
                                  "--tail", "3", "--channels", "1", "--bits", "32", "--set", "filter=0.25",
                                  "--automate", "chorus=0:0,1:1", "--load-state", "a.state", "--save-state", "b.state",
                                  "--offline", "--require-sound", "--json", "Brivola.vst3" });
    ASSERT_TRUE (options.has_value());
    EXPECT_EQ (options->mode, Mode::render);
    EXPECT_EQ (options->outputPath, "out.wav");
    EXPECT_DOUBLE_EQ (options->sampleRate, 44100.0);
    EXPECT_EQ (options->blockPattern, (std::vector<int> { 1, 7, 128, 4096 }));
    EXPECT_EQ (options->midiPath, "song.mid");
    EXPECT_DOUBLE_EQ (options->tailSeconds, 3.0);
    EXPECT_EQ (options->outputChannels, 1);
    EXPECT_EQ (options->bitsPerSample, 32);
    // Only the counts are checked here, since the contents of assignments and lanes are covered by
    // the tests above.
    ASSERT_EQ (options->assignments.size(), 1u);
    ASSERT_EQ (options->automation.size(), 1u);
    EXPECT_EQ (options->loadStatePath, "a.state");
    EXPECT_EQ (options->saveStatePath, "b.state");
    EXPECT_TRUE (options->offline && options->requireSound && options->json);
    EXPECT_EQ (options->bundlePath, "Brivola.vst3");
}

TEST (CommandLine, DefaultsToInfoAndReadsRobustnessOptions)
{
    // With a bundle and no mode flag, the mode is info.
    const auto info = parse ({ "Brivola.vst3" });
    ASSERT_TRUE (info.has_value());
    EXPECT_EQ (info->mode, Mode::info);

    // --seed accepts hexadecimal, so 0x10 reads as 16.
    const auto robust = parse ({ "--robustness", "--seed", "0x10", "--time-limit", "12", "--cycles", "3", "Brivola.vst3" });
    ASSERT_TRUE (robust.has_value());
    EXPECT_EQ (robust->mode, Mode::robustness);
    EXPECT_EQ (robust->seed, 16u);
    EXPECT_DOUBLE_EQ (robust->timeLimitSeconds, 12.0);
    EXPECT_EQ (robust->cycles, 3);
}

TEST (CommandLine, XErrorsAreFatalUnlessCountingIsAskedFor)
{
    // Without --x-errors, editor mode uses the fatal policy.
    EXPECT_EQ (parse ({ "--editor", "Brivola.vst3" })->xErrors, XErrorPolicy::fatal);
    EXPECT_EQ (parse ({ "--robustness", "--x-errors", "count", "Brivola.vst3" })->xErrors, XErrorPolicy::count);
    EXPECT_EQ (parse ({ "--editor", "--x-errors", "fatal", "Brivola.vst3" })->xErrors, XErrorPolicy::fatal);

    // An unknown word and an empty one fail with the same message.
    for (auto* bad : { "ignore", "" })
    {
        juce::String error;
        EXPECT_FALSE (parse ({ "--editor", "--x-errors", bad, "Brivola.vst3" }, &error).has_value()) << bad;
        EXPECT_EQ (error, "--x-errors needs fatal or count");
    }

    juce::String error;
    // With nothing after the flag, that flag's own message is reported rather than the missing
    // bundle.
    EXPECT_FALSE (parse ({ "--x-errors" }, &error).has_value());
    EXPECT_EQ (error, "--x-errors needs fatal or count");
}

TEST (CommandLine, KeepsTheEditorActionsInTheirOrder)
{
    // --load-state, --save-raw-state and --ready-timeout set fields. The other editor flags each
    // append one action to editorActions, in command-line order.
    const auto options = parse ({ "--editor", "--load-state", "a.state", "--eval", "1 + 1", "--wait", "0.5",
                                  "--screenshot", "shot.png", "--reopen", "--wait-until", "window.done",
                                  "--eval-file", "probe.js", "--wait-for-host-keys", "3", "--ready-timeout", "12",
                                  "--save-raw-state", "b.state", "Brivola.vst3" });
    ASSERT_TRUE (options.has_value());
    EXPECT_EQ (options->mode, Mode::editor);
    EXPECT_EQ (options->loadStatePath, "a.state");
    EXPECT_EQ (options->saveRawStatePath, "b.state");
    EXPECT_DOUBLE_EQ (options->readyTimeoutSeconds, 12.0);

    using Kind = EditorAction::Kind;
    // Numeric arguments go to seconds or count rather than text, so those entries expect empty
    // text.
    const std::vector<std::pair<Kind, juce::String>> expected = {
        { Kind::eval, "1 + 1" }, { Kind::wait, {} }, { Kind::screenshot, "shot.png" }, { Kind::reopen, {} },
        { Kind::waitUntil, "window.done" }, { Kind::evalFile, "probe.js" }, { Kind::hostKeys, {} },
    };
    ASSERT_EQ (options->editorActions.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (options->editorActions[i].kind, expected[i].first) << i;
        EXPECT_EQ (options->editorActions[i].text, expected[i].second) << i;
    }

    // In the expected order, index 1 is the wait and index 6 is the host-keys action.
    EXPECT_DOUBLE_EQ (options->editorActions[1].seconds, 0.5);
    EXPECT_EQ (options->editorActions[6].count, 3);
}

TEST (CommandLine, RefusesContradictionsAndMissingValues)
{
    const std::vector<std::vector<const char*>> refused = {
        {},                                                     // no bundle
        { "--render" },                                         // no output file
        { "--render", "a.wav", "--robustness", "B.vst3" },      // two modes
        { "--midi", "a.mid", "B.vst3" },                        // render option without --render
        { "--channels", "2", "B.vst3" },
        { "--render", "a.wav", "--midi", "a.mid", "--pattern", "demo", "B.vst3" },
        { "--robustness", "--set", "filter=1", "B.vst3" },      // robustness works on fresh instances
        { "--robustness", "--load-state", "s", "B.vst3" },
        { "--block", "0", "B.vst3" },
        { "--block", "64", "--blocks", "1,2", "B.vst3" },
        { "--block", "1,2", "B.vst3" },
        { "--channels", "3", "--render", "a.wav", "B.vst3" },
        { "--bits", "8", "B.vst3" },
        { "--rate", "0", "B.vst3" },
        { "--seed", "-1", "--robustness", "B.vst3" },
        { "--frobnicate", "B.vst3" },
        { "--eval", "1", "B.vst3" },                            // editor actions need --editor
        { "--render", "a.wav", "--screenshot", "s.png", "B.vst3" },
        { "--editor", "--robustness", "B.vst3" },
        { "--editor", "--eval", "B.vst3" },                     // the script is missing: the bundle was taken
        { "--editor", "--wait", "-1", "B.vst3" },
        { "--editor", "--ready-timeout", "0", "B.vst3" },
        { "--wait-for-host-keys", "1", "B.vst3" },
        { "--editor", "--wait-for-host-keys", "0", "B.vst3" },
        { "--editor", "--wait-for-host-keys", "two", "B.vst3" },
        { "A.vst3", "B.vst3" },
    };

    // Each refusal must both return no options and carry a non-empty error message.
    for (const auto& words : refused)
    {
        juce::StringArray args;

        for (auto* w : words)
            args.add (w);

        const auto result = parseCommandLine (args);
        EXPECT_FALSE (result.options.has_value()) << args.joinIntoString (" ");
        EXPECT_TRUE (result.error.isNotEmpty()) << args.joinIntoString (" ");
    }
}

TEST (CommandLine, HelpNeedsNoBundle)
{
    // The empty argument list is refused for lacking a bundle, yet --help alone succeeds.
    const auto help = parse ({ "--help" });
    ASSERT_TRUE (help.has_value());
    EXPECT_TRUE (help->showHelp);
}

} // namespace brivola::host
