#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace brivola
{

//==============================================================================
// Preset files: one culture as a file players can share (".brivola", UTF-8 JSON):
//
//     { "format": "brivola-preset", "version": 1, "preset": { "cells": [...], "fxControls": [...] } }
//
// "preset" is the value the shared slots store. Reading is strict about what makes a file ours
// (the format name, a version this program knows, a cells array of at most 24 well-formed cells,
// twelve finite sound values) and then lenient as the slot reader is: values are clamped, unknown
// colours and motifs and repeated ids are dropped.

/** The file name extension, with its dot. */
inline constexpr const char* presetFileExtension = ".brivola";
/** The format name every preset file carries. */
inline constexpr const char* presetFileFormat = "brivola-preset";
/** The newest format version this program reads, and the one it writes. */
inline constexpr int presetFileVersion = 1;
/** Largest preset file read, in bytes. */
inline constexpr std::size_t maxPresetFileBytes = 1048576;

/** Why a preset file was refused (`none`: it was read). */
enum class PresetFileError
{
    none,
    empty,        // no bytes, or only white space
    tooLarge,     // over maxPresetFileBytes
    notPreset,    // not JSON, or not a Brivola preset (format name missing or wrong)
    newerVersion, // a format version this program does not know
    badValues,    // ours, but its cells or sound values cannot be used
    unreadable,   // the file could not be opened or read
};

struct PresetFileRead
{
    PresetFileError error = PresetFileError::notPreset;
    /** The normalised preset value (as the slots keep it) when `error` is none; void otherwise. */
    juce::var preset;
};

/** Reads a preset file's bytes. The size is checked before anything else. */
PresetFileRead readPresetFile (const void* data, std::size_t numBytes);

/** Reads the file at `file`: its size first, then at most maxPresetFileBytes of it. */
PresetFileRead readPresetFile (const juce::File& file);

/** The file text of a preset value (normalised first; void when it holds no usable cell). */
juce::String presetFileText (const juce::var& preset);

/** The notice the page shows when a file is refused. */
juce::String presetFileErrorText (PresetFileError error);

} // namespace brivola
