/*
 * Installs a process-wide Xlib error handler on Linux and BSD and keeps what it sees. With the
 * count policy, each error bumps an atomic counter and the first eight are stored for the summary
 * lines. With the fatal policy, the first error is printed to stderr and the process exits with
 * exitXError. On other platforms nothing is installed, the count reads 0 and the description list
 * is empty.
 */
#include "XErrors.h"

#include "Options.h"

#if JUCE_LINUX || JUCE_BSD
 #include <X11/Xlib.h>
#endif

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace brivola::host
{
namespace
{
struct RecordedError
{
    int code = 0;
    int request = 0;
    unsigned long resource = 0;
};

constexpr int recordedLimit = 8;
std::array<RecordedError, recordedLimit> recorded {};
std::atomic<int> errors { 0 };

#if JUCE_LINUX || JUCE_BSD
// Called by Xlib with the display locked: it only records, and never calls back into Xlib.
int onXError (Display*, XErrorEvent* event)
{
    // fetch_add gives each error its own index, so the count keeps growing past recordedLimit
    // while only slots 0 to 7 are ever written.
    const auto index = errors.fetch_add (1);

    if (index < recordedLimit)
        recorded[(size_t) index] = { event->error_code, event->request_code, event->resourceid };

    return 0;
}

// As Xlib's default handler: the process ends, here with a line a test log can show.
int onFatalXError (Display*, XErrorEvent* event)
{
    std::fprintf (stderr, "brivola-host: X error %d in request %d, resource 0x%lx: an X error reached the host's handler\n",
                  (int) event->error_code, (int) event->request_code, (unsigned long) event->resourceid);
    std::fflush (stderr);
    std::_Exit (exitXError);
}
#endif

juce::String errorName (int code)
{
    // Only a few core protocol codes get a name; any other code reads as "X error", and the line
    // still shows its number.
    switch (code)
    {
        case 2:  return "BadValue";
        case 3:  return "BadWindow";
        case 4:  return "BadPixmap";
        case 8:  return "BadMatch";
        case 9:  return "BadDrawable";
        case 13: return "BadGC";
        default: return "X error";
    }
}
} // namespace

void installXErrorHandler ([[maybe_unused]] XErrorPolicy policy)
{
   #if JUCE_LINUX || JUCE_BSD
    XSetErrorHandler (policy == XErrorPolicy::fatal ? onFatalXError : onXError);
   #endif
}

int xErrorCount()
{
    return errors.load();
}

juce::StringArray xErrorDescriptions()
{
    juce::StringArray lines;
    // Capped at recordedLimit: after 12 errors the count is 12, but only the 8 stored errors
    // become lines.
    const auto count = juce::jmin (errors.load(), recordedLimit);

    for (int i = 0; i < count; ++i)
    {
        const auto& e = recorded[(size_t) i];
        lines.add (errorName (e.code) + " (" + juce::String (e.code) + ") in request " + juce::String (e.request)
                   + ", resource 0x" + juce::String::toHexString ((juce::int64) e.resource));
    }

    return lines;
}
} // namespace brivola::host
