/*
 * Tests the processor's twelve float parameters: their ids, names, defaults and ranges, the
 * clamping of snapshot values, NaN-aware equality, the texts shown for values, the parsing of
 * typed text, and the split into Sound and Effects groups. Where a text rule is tested, the
 * parameter object and the free functions parameterText and parameterValueFromText are checked
 * against the same cases, so both must keep agreeing. Values are set through
 * setValueNotifyingHost, as a host would set them, before anything is read.
 */
#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <limits>

using namespace brivola;

// Every parameter is a plain 0 … 1 float with no step and no skew, defaulting to 0, with version
// hint 1. The id and name arrays follow getParameters() order, so reordering the processor's
// parameters breaks this test and every index-based test below.
TEST (Parameters, TwelveParametersWithIdsNamesAndDefaultsInOrder)
{
    BrivolaAudioProcessor processor;
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), 12);
    const char* ids[] = { "filter", "attack", "chorus", "reverb", "sub", "sat", "delay", "width", "detune", "shimmer", "formant", "phaser" };
    const char* names[] = { "Filter", "Attack", "Chorus", "Reverb", "Sub Osc", "Saturation", "Delay", "Stereo Width", "Detune", "Shimmer", "Formant", "Phaser" };
    for (int i = 0; i < 12; ++i)
    {
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), ids[i]);
        EXPECT_EQ (p->getName (64), names[i]);
        EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (p)->getDefaultValue(), 0.0f);
        EXPECT_EQ (p->get(), 0.0f);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (p->range.start, 0.0f);
        EXPECT_EQ (p->range.end, 1.0f);
        EXPECT_EQ (p->range.interval, 0.0f);
        EXPECT_EQ (p->range.skew, 1.0f);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_EQ (p->getLabel(), juce::String());
    }
    // The tree's state type is the root tag of the saved XML; the state tests look for the same
    // "brivola" tag.
    EXPECT_EQ (processor.getParameterTree().state.getType().toString(), "brivola");
}

TEST (Parameters, SnapshotSanitisesEveryValue)
{
    // Each case pairs an input with its sanitised value.
    struct Case { double in; double out; };
    // Values inside 0 … 1 pass unchanged and finite values outside are clamped, so 1.7 gives 1.0.
    // Every non-finite input, +infinity included, gives 0.0 rather than the nearer end.
    const Case cases[] = {
        { 1.7, 1.0 }, { std::numeric_limits<double>::quiet_NaN(), 0.0 }, { -0.25, 0.0 },
        { std::numeric_limits<double>::infinity(), 0.0 }, { -std::numeric_limits<double>::infinity(), 0.0 },
        { 0.0, 0.0 }, { 0.3, 0.3 }, { 1.0, 1.0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (sanitiseParam (c.in), c.out) << c.in;

    // sanitised applies the same rule slot by slot: reverb 1.7 becomes 1.0 and filter NaN becomes
    // 0.0.
    SoundParams p;
    p[SoundParams::reverb] = 1.7;
    p[SoundParams::filter] = std::numeric_limits<double>::quiet_NaN();
    const auto s = sanitised (p);
    EXPECT_EQ (s[SoundParams::reverb], 1.0);
    EXPECT_EQ (s[SoundParams::filter], 0.0);
}

TEST (Parameters, SnapshotReadsTheCurrentHostValues)
{
    BrivolaAudioProcessor processor;
    auto& params = processor.getParameterArray();
    params[SoundParams::attack]->setValueNotifyingHost (0.4f);
    params[SoundParams::phaser]->setValueNotifyingHost (1.0f);
    const auto snap = takeSnapshot (params);
    // A tolerance is needed here because 0.4f widened to double is not exactly 0.4, while 1.0 and
    // 0.0 are exact in float.
    EXPECT_NEAR (snap[SoundParams::attack], 0.4, 1e-7);
    EXPECT_EQ (snap[SoundParams::phaser], 1.0);
    EXPECT_EQ (snap[SoundParams::filter], 0.0);
}

// Two NaNs in the same slot compare unequal, so a snapshot holding NaN never counts as unchanged.
TEST (Parameters, EqualityTreatsNaNAsAChange)
{
    SoundParams a, b;
    EXPECT_TRUE (sameParams (a, b));
    b[SoundParams::delay] = 0.5;
    EXPECT_FALSE (sameParams (a, b));
    a[SoundParams::delay] = std::numeric_limits<double>::quiet_NaN();
    b[SoundParams::delay] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE (sameParams (a, b));
}

TEST (Parameters, ValueTextsOfFadersAndEffects)
{
    struct Case { std::size_t index; float value; const char* text; };
    // Indices 4, 5, 10 and 11 show Off or On, with -1 giving Off and 2 giving On. The others show
    // a whole percent: 0.126 gives 13 %, 0.004 on index 1 gives 0 %, 1.7 is clamped to 100 % and
    // NaN gives 0 %. For the effect indices 7 and 8 the cases show 0.001 as 1 % and 0.999 as 99 %.
    const Case cases[] = {
        { 0, 0.0f, "0 %" },   { 0, 0.5f, "50 %" },  { 1, 0.004f, "0 %" }, { 2, 0.126f, "13 %" },
        { 3, 1.0f, "100 %" }, { 3, 1.7f, "100 %" }, { 0, -0.2f, "0 %" },
        { 3, std::numeric_limits<float>::quiet_NaN(), "0 %" },
        { 4, 0.0f, "Off" },   { 5, 1.0f, "On" },    { 6, 0.5f, "50 %" },  { 7, 0.001f, "1 %" },
        { 8, 0.999f, "99 %" }, { 9, 0.25f, "25 %" }, { 10, -1.0f, "Off" }, { 11, 2.0f, "On" },
    };
    BrivolaAudioProcessor processor;
    const auto& params = processor.getParameters();
    for (const auto& c : cases)
    {
        // The parameter object's getText and the free function must give the same text for each
        // case.
        EXPECT_EQ (params[(int) c.index]->getText (c.value, 0), c.text) << c.index << " at " << c.value;
        EXPECT_EQ (parameterText (parameterTextKind (c.index), c.value), c.text);
    }
    // A host's short field gets the text cut to its length.
    EXPECT_EQ (params[3]->getText (1.0f, 3), "100");
    EXPECT_EQ (params[4]->getText (0.0f, 2), "Of");
}

TEST (Parameters, TypedTextConvertsBackOrLeavesTheValue)
{
    struct Case { std::size_t index; const char* text; float expected; };
    // The sentinel lies outside every valid result, so a case carrying it expects the 0.3 set just
    // before the parse to remain.
    constexpr float unchanged = -1.0f; // the value before the text: 0.3
    // Percent texts: a value with "%" is always a percent ("0.5 %" gives 0.005). Without "%", a
    // number written with a decimal separator and not above 1 is a fraction ("0.5", "0,5", "1.0");
    // any other number is a percent ("1" gives 0.01, "12.5" gives 0.125), clamped so that "150"
    // gives 1 and "-20" gives 0. Exponents, trailing letters, repeated points, a bare "%", nan,
    // inf and overlong digit runs are all refused. The switch indices take on/off in any case with
    // surrounding spaces. Index 6 takes " off " as 0, while index 0 refuses "off".
    const Case cases[] = {
        { 0, "50", 0.5f },      { 0, "50 %", 0.5f },   { 0, "50%", 0.5f },   { 0, " 50 % ", 0.5f },
        { 0, "0.5", 0.5f },     { 0, "0,5", 0.5f },    { 0, "12.5", 0.125f }, { 0, "1", 0.01f },
        { 0, "1.0", 1.0f },     { 0, "0", 0.0f },      { 0, "100", 1.0f },    { 0, "150", 1.0f },
        { 0, "-20", 0.0f },     { 0, "0.5 %", 0.005f }, { 1, "75 %", 0.75f },
        { 0, "on", unchanged }, { 0, "off", unchanged }, { 0, "", unchanged }, { 0, "loud", unchanged },
        { 0, "50abc", unchanged }, { 0, "1e3", unchanged }, { 0, "5.5.5", unchanged }, { 0, "%", unchanged },
        { 0, "nan", unchanged }, { 0, "inf", unchanged }, { 0, "99999999999999", unchanged },
        { 4, "on", 1.0f },      { 4, "On", 1.0f },     { 5, "OFF", 0.0f },    { 6, " off ", 0.0f },
        { 7, "50 %", 0.5f },    { 8, "0.25", 0.25f },  { 9, "yes", unchanged }, { 10, "o n", unchanged },
    };
    BrivolaAudioProcessor processor;
    const auto& params = processor.getParameters();
    for (const auto& c : cases)
    {
        auto* p = params[(int) c.index];
        p->setValueNotifyingHost (0.3f);
        const float expected = c.expected == unchanged ? 0.3f : c.expected;
        EXPECT_NEAR (p->getValueForText (c.text), expected, 1e-6f) << c.index << " \"" << c.text << "\"";
        // The free parser must report a value exactly when the case expects a change.
        EXPECT_EQ (parameterValueFromText (parameterTextKind (c.index), c.text).has_value(), c.expected != unchanged) << c.text;
    }
}

// Each of the twelve parameters is checked at every hundredth from 0 to 1, including the On/Off
// parameters, whose texts between the ends must also read back to the shown value.
TEST (Parameters, EveryShownTextReadsBackToTheShownValue)
{
    BrivolaAudioProcessor processor;
    const auto& params = processor.getParameters();
    for (int index = 0; index < 12; ++index)
        for (int step = 0; step <= 100; ++step)
        {
            auto* p = params[index];
            const float v = (float) step / 100.0f;
            const auto text = p->getText (v, 0);
            // Moving the parameter to 0.77 first means a refused text, which leaves the current
            // value, cannot pass by matching v by chance.
            p->setValueNotifyingHost (0.77f);
            EXPECT_NEAR (p->getValueForText (text), v, 1e-6f) << index << " " << text;
        }
}

// The first four parameters form Sound and the last eight form Effects. Grouping must not change a
// parameter's global index or which object sits at that index.
TEST (Parameters, GroupsSoundAndEffectsKeepIdsAndOrder)
{
    BrivolaAudioProcessor processor;
    const auto& groups = static_cast<const juce::AudioProcessor&> (processor).getParameterTree().getSubgroups (false);
    ASSERT_EQ (groups.size(), 2);
    EXPECT_EQ (groups[0]->getName(), "Sound");
    EXPECT_EQ (groups[1]->getName(), "Effects");
    const auto sound = groups[0]->getParameters (false);
    const auto effects = groups[1]->getParameters (false);
    ASSERT_EQ (sound.size(), 4);
    ASSERT_EQ (effects.size(), 8);
    for (int i = 0; i < 12; ++i)
    {
        auto* inGroup = i < 4 ? sound[i] : effects[i - 4];
        EXPECT_EQ (inGroup, processor.getParameters()[i]);
        EXPECT_EQ (inGroup->getParameterIndex(), i);
    }
    // The saved tree holds the twelve parameters as direct children, as before the groups.
    const auto state = processor.getParameterTree().copyState();
    ASSERT_EQ (state.getNumChildren(), 12);
    // Each id in parameterInfos must be found as the "id" property of one of the saved tree's
    // children.
    for (const auto& info : parameterInfos)
        EXPECT_TRUE (state.getChildWithProperty ("id", info.id).isValid()) << info.id;
}
