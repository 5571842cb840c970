// libFuzzer target for the preset file reader: any bytes must be refused, or give a preset that is
// already in the slots' normal form (1 … 24 cells, twelve sound values in 0 … 1) and that writing
// and reading again leaves unchanged.
#include "collection/PresetFile.h"
#include "collection/PresetValue.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void fault (const char* what)
{
    std::fprintf (stderr, "preset file fault: %s\n", what);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto read = brivola::readPresetFile (data, size);
    if (read.error != brivola::PresetFileError::none)
    {
        if (! read.preset.isVoid())
            fault ("a refused file gave a preset");
        if (brivola::presetFileErrorText (read.error).isEmpty())
            fault ("a refusal without words");
        return 0;
    }

    const auto* cells = read.preset["cells"].getArray();
    const auto* fx = read.preset["fxControls"].getArray();
    if (cells == nullptr || cells->isEmpty() || cells->size() > 24)
        fault ("cells out of bounds");
    if (fx == nullptr || fx->size() != 12)
        fault ("not twelve sound values");
    for (const auto& v : *fx)
        if (! (static_cast<double> (v) >= 0.0 && static_cast<double> (v) <= 1.0))
            fault ("a sound value outside 0 … 1");
    for (const auto& c : *cells)
        for (const char* key : { "x", "y", "mass" })
            if (! std::isfinite (static_cast<double> (c[key])))
                fault ("a non-finite cell number");

    const auto text = juce::JSON::toString (read.preset);
    if (juce::JSON::toString (brivola::normalizePreset (read.preset)) != text)
        fault ("the preset is not in normal form");

    const auto file = brivola::presetFileText (read.preset);
    const auto again = brivola::readPresetFile (file.toRawUTF8(), file.getNumBytesAsUTF8());
    if (again.error != brivola::PresetFileError::none || juce::JSON::toString (again.preset) != text)
        fault ("writing and reading again changed the preset");
    return 0;
}
