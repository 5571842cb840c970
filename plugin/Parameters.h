#pragma once

#include "engine/SoundParams.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <optional>

namespace brivola
{

/** Ids and display names of the twelve sound parameters, in host order. */
struct ParameterInfo
{
    const char* id;
    const char* name;
};

inline constexpr std::array<ParameterInfo, SoundParams::count> parameterInfos { {
    { "filter", "Filter" },
    { "attack", "Attack" },
    { "chorus", "Chorus" },
    { "reverb", "Reverb" },
    { "sub", "Sub Osc" },
    { "sat", "Saturation" },
    { "delay", "Delay" },
    { "width", "Stereo Width" },
    { "detune", "Detune" },
    { "shimmer", "Shimmer" },
    { "formant", "Formant" },
    { "phaser", "Phaser" },
} };

/** The first four parameters are faders; the other eight are effects the page shows as switches. */
inline constexpr std::size_t firstEffectParameter = 4;

/** How a parameter's value reads as text. */
enum class ParameterTextKind
{
    percent,  ///< a whole percentage: "50 %"
    onOff     ///< "Off" at 0, "On" at 1, a whole percentage (1 … 99 %) in between
};

inline constexpr ParameterTextKind parameterTextKind (std::size_t index) noexcept
{
    return index < firstEffectParameter ? ParameterTextKind::percent : ParameterTextKind::onOff;
}

/** The text hosts show for a normalised value (0 … 1; anything else is sanitised first), cut to
    `maximumLength` characters when that is positive. */
juce::String parameterText (ParameterTextKind kind, float value, int maximumLength = 0);

/** Reads text typed into a host: "50", "50 %" or "50%" (a percentage; a decimal comma is read
    too), "0.5" (a number from 0 to 1 written with a decimal point is a fraction), and for the
    effects "on" and "off" (any case). Values outside 0 … 100 % are clamped. Nothing for any
    other text. */
std::optional<float> parameterValueFromText (ParameterTextKind kind, const juce::String& text);

/** A sound parameter: the framework's float parameter with our value texts. Text a host cannot
    have meant leaves the value as it is. */
class SoundParameter final : public juce::AudioParameterFloat
{
public:
    SoundParameter (const ParameterInfo& info, ParameterTextKind kind);

    juce::String getText (float normalisedValue, int maximumLength) const override;
    float getValueForText (const juce::String& text) const override;

private:
    ParameterTextKind textKind;
};

/** The parameter tree's state type. */
inline constexpr const char* parameterStateType = "brivola";

/** The twelve parameters: linear 0..1, continuous, default 0, version hint 1; the faders in the
    group "Sound", the effects in the group "Effects" (ids, order and saved state as without groups). */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** The parameter objects of the tree, looked up by id, in host order. */
using ParameterArray = std::array<juce::AudioParameterFloat*, SoundParams::count>;
ParameterArray findParameters (juce::AudioProcessorValueTreeState& tree);

/** Reads each parameter once (an atomic load) and sanitises it: NaN, infinities and negatives
    give 0, values above 1 give 1. Safe on any thread. */
SoundParams takeSnapshot (const ParameterArray& parameters) noexcept;

} // namespace brivola
