/*
 * Produces all of brivola-host's output: progress lines go to stdout, or to stderr under --json,
 * and one final result goes to stdout. That result is either an "OK"/"FAIL" text line or a
 * pretty-printed JSON object. succeed and fail fold in any surviving X errors and stamp the object
 * with ok, mode and exitCode. Console keeps only a reference to the options, which must therefore
 * outlive it.
 */
#include "Console.h"

#include "XErrors.h"

namespace brivola::host
{

const char* modeName (Mode mode)
{
    switch (mode)
    {
        case Mode::info:       return "info";
        case Mode::render:     return "render";
        case Mode::robustness: return "robustness";
        case Mode::editor:     return "editor";
    }

    // Reached only for a value outside the named enumerators, since each named mode returns above.
    return "?";
}

void printLine (std::FILE* stream, const juce::String& text)
{
    std::fputs (text.toRawUTF8(), stream);
    std::fputc ('\n', stream);
    std::fflush (stream);
}

juce::var newObject() { return juce::var (new juce::DynamicObject()); }

juce::File fileFromArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

//==============================================================================
void Console::progress (const juce::String& text) const
{
    if (! options.quiet)
        printLine (options.json ? stderr : stdout, text);
}

int Console::succeed (const juce::String& text, juce::var fields) const
{
    // In text mode, fields are ignored apart from X errors, which then show up only as progress
    // lines.
    reportXErrors (fields);

    if (options.json)
    {
        put (fields, "ok", true);
        put (fields, "mode", modeName (options.mode));
        put (fields, "exitCode", (int) exitOk);
        printLine (stdout, juce::JSON::toString (fields, true));
    }
    else
    {
        printLine (stdout, "OK " + juce::String (modeName (options.mode)) + " " + text);
    }

    return exitOk;
}

int Console::fail (int exitCode, const juce::String& message, juce::var fields) const
{
    if (options.json)
    {
        // fail may receive the default empty var, so an object is created before any keys are
        // added.
        if (! fields.isObject())
            fields = juce::var (new juce::DynamicObject());

        reportXErrors (fields);
        put (fields, "ok", false);
        put (fields, "mode", modeName (options.mode));
        put (fields, "exitCode", exitCode);
        put (fields, "error", message);
        printLine (stdout, juce::JSON::toString (fields, true));
    }
    else
    {
        // The text FAIL line goes to stdout, like OK, not to stderr.
        printLine (stdout, "FAIL " + juce::String (modeName (options.mode)) + ": " + message);
    }

    return exitCode;
}

void Console::put (juce::var& object, const juce::Identifier& key, const juce::var& value)
{
    // The precondition is that object already holds a DynamicObject; newObject provides one.
    object.getDynamicObject()->setProperty (key, value);
}

void Console::reportXErrors (juce::var& fields) const
{
    // With no X errors, fields are left untouched and carry no xErrors key at all.
    if (xErrorCount() == 0)
        return;

    juce::Array<juce::var> list;

    for (const auto& line : xErrorDescriptions())
    {
        progress ("X error survived: " + line);
        list.add (line);
    }

    if (fields.isObject())
    {
        put (fields, "xErrors", xErrorCount());
        put (fields, "xErrorList", list);
    }
}

} // namespace brivola::host
