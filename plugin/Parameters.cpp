/*
 * Defines the twelve sound parameters: their host text in both directions, the layout split into
 * two groups, lookup of the created objects by id, and a snapshot of their values. The layout is
 * built first and handed to the framework's tree. findParameters then recovers the same objects in
 * parameterInfos order, and takeSnapshot reads through that array. Both text directions share one
 * rule: percentages for faders, On/Off plus percentages for effects.
 */
#include "plugin/Parameters.h"

#include <algorithm>
#include <cmath>

namespace brivola
{

namespace
{
// Sanitised, then rounded to the nearest percent with halves away from zero: 0.125 gives 13.
int wholePercent (float value) noexcept
{
    const double v = sanitiseParam (static_cast<double> (value));
    return static_cast<int> (std::lround (v * 100.0));
}

/** A plain decimal number: optional sign, digits with at most one '.' or ',', at least one digit.
    Read without the locale, so "0.5" means the same in every host. */
std::optional<double> readPlainNumber (const juce::String& text, bool& hasDecimalPoint)
{
    hasDecimalPoint = false;
    auto p = text.getCharPointer();
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = (p.getAndAdvance() == '-');

    double whole = 0.0, fraction = 0.0, scale = 1.0;
    int digits = 0;
    bool afterPoint = false;
    for (; ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c >= '0' && c <= '9')
        {
            ++digits;
            // More than twelve digits are refused, so the whole part stays exactly representable
            // in a double.
            if (digits > 12)
                return std::nullopt;
            if (afterPoint)
                fraction += (scale *= 0.1) * (c - '0');
            else
                whole = whole * 10.0 + (c - '0');
        }
        else if ((c == '.' || c == ',') && ! afterPoint)
        {
            afterPoint = true;
            hasDecimalPoint = true;
        }
        else
        {
            return std::nullopt;
        }
    }
    // A sign alone or a lone separator has no digit and gives nothing.
    if (digits == 0)
        return std::nullopt;
    const double v = whole + fraction;
    return negative ? -v : v;
}
} // namespace

juce::String parameterText (ParameterTextKind kind, float value, int maximumLength)
{
    const int percent = wholePercent (value);
    juce::String text;
    if (kind == ParameterTextKind::onOff)
    {
        const double v = sanitiseParam (static_cast<double> (value));
        text = v <= 0.0 ? juce::String ("Off")
             : v >= 1.0 ? juce::String ("On")
                        : juce::String (std::clamp (percent, 1, 99)) + " %";
    }
    else
    {
        text = juce::String (percent) + " %";
    }
    // Cut to the host's limit: with maximumLength 2, "50 %" reads "50".
    return maximumLength > 0 ? text.substring (0, maximumLength) : text;
}

std::optional<float> parameterValueFromText (ParameterTextKind kind, const juce::String& typed)
{
    auto text = typed.trim().toLowerCase();
    if (kind == ParameterTextKind::onOff)
    {
        if (text == "on")
            return 1.0f;
        if (text == "off")
            return 0.0f;
    }

    // A percent sign forces a percentage even for "0.5 %", which gives 0.005.
    const bool percentSign = text.endsWithChar ('%');
    if (percentSign)
        text = text.dropLastCharacters (1).trimEnd();

    bool hasDecimalPoint = false;
    const auto number = readPlainNumber (text, hasDecimalPoint);
    if (! number)
        return std::nullopt;

    // "0.5" is a fraction; "1", "50" and "12.5" are percentages.
    const bool fraction = ! percentSign && hasDecimalPoint && *number >= 0.0 && *number <= 1.0;
    // Examples: "0,25" is the fraction 0.25; "75" gives 0.75; "150 %" gives 1.5, clamped to 1;
    // "-5" clamps to 0.
    const double value = fraction ? *number : *number / 100.0;
    return static_cast<float> (std::clamp (value, 0.0, 1.0));
}

//==============================================================================
SoundParameter::SoundParameter (const ParameterInfo& info, ParameterTextKind kind)
    : juce::AudioParameterFloat (juce::ParameterID { info.id, 1 }, info.name,
                                 juce::NormalisableRange<float> (0.0f, 1.0f), 0.0f),
      textKind (kind)
{
}

juce::String SoundParameter::getText (float normalisedValue, int maximumLength) const
{
    return parameterText (textKind, normalisedValue, maximumLength);
}

float SoundParameter::getValueForText (const juce::String& text) const
{
    // Unreadable text keeps the current value: get() is in the parameter's range and is converted
    // back to 0 … 1.
    return parameterValueFromText (textKind, text).value_or (convertTo0to1 (get()));
}

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    auto sound = std::make_unique<juce::AudioProcessorParameterGroup> ("sound", "Sound", "|");
    auto effects = std::make_unique<juce::AudioProcessorParameterGroup> ("effects", "Effects", "|");
    for (std::size_t i = 0; i < parameterInfos.size(); ++i)
    {
        // Indices below firstEffectParameter go to the Sound group as percentages; the rest go to
        // Effects as on/off.
        const auto kind = parameterTextKind (i);
        (i < firstEffectParameter ? *sound : *effects).addChild (std::make_unique<SoundParameter> (parameterInfos[i], kind));
    }

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::move (sound), std::move (effects));
    return layout;
}

ParameterArray findParameters (juce::AudioProcessorValueTreeState& tree)
{
    ParameterArray result {};
    for (std::size_t i = 0; i < parameterInfos.size(); ++i)
    {
        // The cast yields null only if an id did not produce an AudioParameterFloat. The assert
        // reports that in debug builds, and takeSnapshot reads a null entry as 0.
        result[i] = dynamic_cast<juce::AudioParameterFloat*> (tree.getParameter (parameterInfos[i].id));
        jassert (result[i] != nullptr);
    }
    return result;
}

SoundParams takeSnapshot (const ParameterArray& parameters) noexcept
{
    SoundParams p;
    for (std::size_t i = 0; i < parameters.size(); ++i)
        p.values[i] = parameters[i] != nullptr ? sanitiseParam (static_cast<double> (parameters[i]->get())) : 0.0;
    return p;
}

} // namespace brivola
