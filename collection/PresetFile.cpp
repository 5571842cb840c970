/*
 * Turns preset file bytes into a normalised preset value, and turns a preset value back into file
 * text. Reading runs its checks in a fixed order: size, emptiness, UTF-8 and prevalidation, JSON
 * parsing, the format name, the version, the preset's shape, and finally normalizePreset. The
 * first check that fails decides the PresetFileError. The file overload only opens the file and
 * bounds the read, then passes the bytes to the byte overload; writing wraps a normalised preset
 * in the format and version envelope.
 */
#include "collection/PresetFile.h"

#include "collection/PresetValue.h"
#include "dish/Dish.h"
#include "engine/SoundParams.h"
#include "store/SharedData.h"

#include <cmath>

namespace brivola
{

namespace
{
const juce::Identifier formatKey { "format" };
const juce::Identifier versionKey { "version" };
const juce::Identifier presetKey { "preset" };
const juce::Identifier cellsKey { "cells" };
const juce::Identifier fxControlsKey { "fxControls" };
const juce::Identifier xKey { "x" };
const juce::Identifier yKey { "y" };
const juce::Identifier massKey { "mass" };

// isNumberVar refuses booleans and strings before the cast, and isfinite refuses NaN and
// infinities.
bool isFiniteNumber (const juce::var& v) noexcept
{
    return isNumberVar (v) && std::isfinite (static_cast<double> (v));
}

// Only space, tab, newline and carriage return count, so a file holding nothing else is reported
// as empty rather than as bad JSON.
bool onlyWhiteSpace (const char* text, std::size_t numBytes) noexcept
{
    for (std::size_t i = 0; i < numBytes; ++i)
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r')
            return false;
    return true;
}

/** The preset inside a file is ours to use: a cells array of 1 … 24 objects, each with finite
    "x", "y" and "mass", and "fxControls" of exactly twelve finite numbers. Ranges are not checked
    here: the normaliser clamps them. */
bool usablePreset (const juce::var& preset)
{
    if (! preset.isObject())
        return false;

    // A missing key gives void, whose getArray is null, so an absent or non-array "cells" fails
    // here.
    const auto* cells = preset.getProperty (cellsKey, {}).getArray();
    // An empty array is refused because normalizePreset would turn it into void; dishCapacity
    // keeps a file from carrying more cells than a dish holds.
    if (cells == nullptr || cells->isEmpty() || cells->size() > dishCapacity)
        return false;
    for (const auto& cell : *cells)
        if (! cell.isObject() || ! isFiniteNumber (cell.getProperty (xKey, {}))
            || ! isFiniteNumber (cell.getProperty (yKey, {})) || ! isFiniteNumber (cell.getProperty (massKey, {})))
            return false;

    const auto* fx = preset.getProperty (fxControlsKey, {}).getArray();
    // The length must match SoundParams::count exactly, because normalizePreset would otherwise
    // set every control to 0 without complaint.
    if (fx == nullptr || fx->size() != static_cast<int> (SoundParams::count))
        return false;
    for (const auto& value : *fx)
        if (! isFiniteNumber (value))
            return false;
    return true;
}
} // namespace

//==============================================================================
PresetFileRead readPresetFile (const void* data, std::size_t numBytes)
{
    // The size is checked before the pointer is touched, so an oversized buffer is refused without
    // being scanned.
    if (numBytes > maxPresetFileBytes)
        return { PresetFileError::tooLarge, {} };

    const auto* text = static_cast<const char*> (data);
    // A null pointer is reported as empty whether or not numBytes is zero.
    if (numBytes == 0 || text == nullptr || onlyWhiteSpace (text, numBytes))
        return { PresetFileError::empty, {} };

    // Bracket depth, token count and number sizes are bounded before the framework's recursive
    // parser sees the text; bytes that are not UTF-8 are not ours either.
    if (! juce::CharPointer_UTF8::isValidString (text, static_cast<int> (numBytes))
        || ! prevalidateJsonText (text, numBytes))
        return { PresetFileError::notPreset, {} };

    juce::var root;
    if (juce::JSON::parse (juce::String::fromUTF8 (text, static_cast<int> (numBytes)), root).failed())
        return { PresetFileError::notPreset, {} };

    // A top-level array or scalar has no DynamicObject and so is not a preset.
    const auto* object = root.getDynamicObject();
    if (object == nullptr)
        return { PresetFileError::notPreset, {} };
    const auto& format = object->getProperty (formatKey);
    if (! format.isString() || format.toString() != presetFileFormat)
        return { PresetFileError::notPreset, {} };

    const auto& version = object->getProperty (versionKey);
    // A version that is not an integer var, such as a string, or that is below 1 counts as damage,
    // not as a foreign file.
    if (! isIntegerVar (version) || static_cast<juce::int64> (version) < 1)
        return { PresetFileError::badValues, {} };
    // Example: with presetFileVersion 1, version 2 gives newerVersion, while version 0 was already
    // refused above as badValues.
    if (static_cast<juce::int64> (version) > presetFileVersion)
        return { PresetFileError::newerVersion, {} };

    const auto& preset = object->getProperty (presetKey);
    if (! usablePreset (preset))
        return { PresetFileError::badValues, {} };

    // usablePreset has already required finite values, so this step clamps ranges and drops
    // unknown colours, unknown motifs and repeated ids.
    juce::var normalised = normalizePreset (preset);
    if (normalised.isVoid())
        return { PresetFileError::badValues, {} };
    return { PresetFileError::none, std::move (normalised) };
}

PresetFileRead readPresetFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return { PresetFileError::unreadable, {} };
    // Refusing here avoids opening a file that is already too large.
    const auto size = file.getSize();
    if (size > static_cast<juce::int64> (maxPresetFileBytes))
        return { PresetFileError::tooLarge, {} };

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return { PresetFileError::unreadable, {} };

    // The file may grow between the size check and the read: read one byte past the limit.
    juce::MemoryBlock bytes;
    // Asking for one byte past the limit lets got exceed maxPresetFileBytes exactly when the file
    // now holds more than the limit.
    const auto got = in.readIntoMemoryBlock (bytes, static_cast<ssize_t> (maxPresetFileBytes + 1));
    if (got > maxPresetFileBytes)
        return { PresetFileError::tooLarge, {} };
    return readPresetFile (bytes.getData(), bytes.getSize());
}

juce::String presetFileText (const juce::var& preset)
{
    // Normalising first gives the written preset the shape that usablePreset requires; a value
    // with no usable cell gives an empty string.
    const juce::var normalised = normalizePreset (preset);
    if (normalised.isVoid())
        return {};

    auto* root = new juce::DynamicObject();
    // Wrapping the new object in a var at once puts it under reference counting, so it is released
    // together with rootVar.
    const juce::var rootVar (root);
    root->setProperty (formatKey, presetFileFormat);
    root->setProperty (versionKey, presetFileVersion);
    root->setProperty (presetKey, normalised);
    // false asks JSON::toString for multi-line output, and the appended newline ends the file
    // text.
    return juce::JSON::toString (rootVar, false) + "\n";
}

juce::String presetFileErrorText (PresetFileError error)
{
    switch (error)
    {
        case PresetFileError::none: return {};
        case PresetFileError::empty: return "This file is empty: it is not a Brivola preset";
        case PresetFileError::tooLarge: return "This file is too large to be a Brivola preset (over 1 MiB)";
        case PresetFileError::notPreset: return "This file is not a Brivola preset";
        case PresetFileError::newerVersion: return "This preset was made by a newer Brivola: update Brivola to open it";
        case PresetFileError::badValues: return "This preset file is damaged: its cells or sound values cannot be used";
        case PresetFileError::unreadable: return "The preset file could not be read";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer.
    return "This file is not a Brivola preset";
}

} // namespace brivola
