#include "host/XErrors.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>

namespace
{
bool haveDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
}

// A window id no client owns: the server answers BadWindow to the tree query.
constexpr Window missingWindow = (Window) 0x1fffff0;

int queryMissingWindow (Display* display)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    const auto status = XQueryTree (display, missingWindow, &root, &parent, &children, &count);
    XSync (display, False);
    return status;
}
} // namespace

// With Xlib's default handler the first error below would end this process.
TEST (XErrors, CountingRecordsAnErrorOnAnyConnectionAndTheProcessGoesOn)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";

    brivola::host::installXErrorHandler (brivola::host::XErrorPolicy::count);
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);

    const auto before = brivola::host::xErrorCount();
    EXPECT_EQ (queryMissingWindow (display), 0);
    EXPECT_EQ (brivola::host::xErrorCount(), before + 1);

    const auto lines = brivola::host::xErrorDescriptions();
    ASSERT_FALSE (lines.isEmpty());
    EXPECT_EQ (lines[lines.size() - 1], "BadWindow (3) in request 15, resource 0x1fffff0");

    XCloseDisplay (display);
}

// The strict policy: the process ends with exit code 6 and names the error, as a test log shows it.
TEST (XErrors, AFatalErrorEndsTheProcessWithCodeSixAndSaysWhich)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";

    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT ({
        brivola::host::installXErrorHandler (brivola::host::XErrorPolicy::fatal);
        auto* display = XOpenDisplay (nullptr);
        queryMissingWindow (display);
        std::exit (0);
    }, testing::ExitedWithCode (6), "X error 3 in request 15, resource 0x1fffff0: an X error reached the host's handler");
}
