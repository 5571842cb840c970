// The framework's requests on a window of another client that has gone away raise no X error that
// reaches the host's handler: the web view's embedded window lives in a helper process, which can
// end at any time, and Xlib's default handler would end the host with it.
#include "host/EditorWindow.h"
#include "host/XErrors.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace brivola::host
{
namespace
{
void dispatchFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
} // namespace

TEST (ForeignWindows, AnEmbeddedWindowDestroyedByItsClientRaisesNoErrorInTheHost)
{
    if (! canOpenWindows())
        GTEST_FAIL() << "no display: run under scripts/with-display.sh";

    const juce::ScopedJuceInitialiser_GUI framework;
    installXErrorHandler (XErrorPolicy::count);

    // The other client: its own connection and a plain window, as a web view's helper has.
    auto* other = XOpenDisplay (nullptr);
    ASSERT_NE (other, nullptr);
    const auto client = XCreateSimpleWindow (other, DefaultRootWindow (other), 0, 0, 200, 150, 0, 0, 0);
    XSync (other, False);

    const auto before = xErrorCount();
    {
        juce::Component window;
        window.setBounds (100, 100, 320, 240);
        auto embedded = std::make_unique<juce::XEmbedComponent> ((unsigned long) client, true, false);
        embedded->setBounds (20, 30, 200, 150);
        window.addAndMakeVisible (*embedded);
        window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        window.setVisible (true);
        dispatchFor (300);

        // The client goes away; the framework still holds its id.
        XDestroyWindow (other, client);
        XSync (other, False);
        dispatchFor (100);

        // A resize, a move of an ancestor, focus and removal: each asks the server about the client.
        embedded->setBounds (10, 10, 240, 180);
        window.setBounds (120, 110, 360, 260);
        embedded->grabKeyboardFocus();
        dispatchFor (200);
        window.removeChildComponent (embedded.get());
        embedded = nullptr;
        dispatchFor (100);
        window.removeFromDesktop();
    }
    dispatchFor (100);

    EXPECT_EQ (xErrorCount(), before) << xErrorDescriptions().joinIntoString ("; ");
    XCloseDisplay (other);
}
} // namespace brivola::host
