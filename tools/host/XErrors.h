#pragma once

#include <juce_core/juce_core.h>

namespace brivola::host
{
/** What this host does with an X error that reaches its handler. */
enum class XErrorPolicy
{
    fatal, ///< print it and end the process, as Xlib's default handler does (the strictest host)
    count  ///< record and count it and go on, as most desktop hosts do
};

/** X errors in this process.

    JUCE installs a handler that ignores X errors only in its own applications; inside a plug-in,
    an X error the plug-in or the framework raises goes to the host's handler. Xlib's default one
    ends the process, GTK 2 hosts abort, others log and go on. A plug-in must therefore trap the
    errors of its own requests: with `fatal`, any error that reaches this handler ends the run with
    exit code 6 and a line naming the error, so a test fails on it; with `count`, the run records
    it and goes on, and the summary lists it.

    On other platforms nothing is installed and the count stays 0. */
void installXErrorHandler (XErrorPolicy policy);

/** Errors seen since the handler was installed. */
int xErrorCount();

/** The first few errors, one line each ("BadWindow (3) in request 15, resource 0x2006e1"). */
juce::StringArray xErrorDescriptions();
} // namespace brivola::host
