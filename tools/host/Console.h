#pragma once

// What brivola-host prints: progress lines and one final summary per run (text or JSON), plus the
// small helpers every mode uses to build its summary.

#include "Options.h"

#include <juce_core/juce_core.h>

#include <cstdio>

namespace brivola::host
{

/** The mode's name as the summary writes it ("info", "render", "robustness", "editor"). */
const char* modeName (Mode mode);

/** Writes `text` and a newline to `stream` and flushes it. */
void printLine (std::FILE* stream, const juce::String& text);

/** A new, empty JSON object. */
juce::var newObject();

/** A path from the command line, relative to the working folder. */
juce::File fileFromArgument (const juce::String& path);

//==============================================================================
/** Where the run's lines go: progress (suppressed by --quiet; on stderr under --json so stdout holds
    only JSON), and exactly one final summary on stdout. */
class Console
{
public:
    explicit Console (const HostOptions& optionsIn) : options (optionsIn) {}

    /** A progress line. */
    void progress (const juce::String& text) const;

    /** The final line of a successful run; `fields` are "key=value" pairs (text) or a JSON object. */
    int succeed (const juce::String& text, juce::var fields) const;

    /** The final line of a failed run. */
    int fail (int exitCode, const juce::String& message, juce::var fields = {}) const;

    /** Sets `key` of a JSON object. */
    static void put (juce::var& object, const juce::Identifier& key, const juce::var& value);

private:
    /** X errors the run survived (a count, and the first few) go into the summary and the log. */
    void reportXErrors (juce::var& fields) const;

    const HostOptions& options;
};

} // namespace brivola::host
