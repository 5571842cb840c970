// The editor window: its size rules, the resources it serves, the addresses it loads, and a real
// editor with its web view (needs an X display; the test command provides one).
#include "EditorTestSupport.h"

#include "editor/EmbeddedUiBrowser.h"
#include "editor/PageResources.h"
#include "editor/PluginEditor.h"
#include "plugin/EditorSize.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <limits>

#include <csignal>
#include <cstdlib>
#include <cstring>

using namespace brivola;
using namespace brivola::test;

// The rows show the rule: proportions 415:646, width at most the area's width, height at most the
// area's height minus 40, no larger than the 415 × 646 base and no smaller than 360 × 520. For
// example, 1280 × 680 allows a height of 640, and 640 × 415 / 646 = 411.1 gives 411; 400 × 900
// keeps width 400, and 400 × 646 / 415 = 622.7 gives 623.
TEST (EditorSize, FitsTheDisplaysUsableArea)
{
    struct Row
    {
        std::optional<EditorSize> area;
        EditorSize expected;
    };
    const std::vector<Row> rows {
        { std::nullopt, { 415, 646 } },
        { EditorSize { 1280, 800 }, { 415, 646 } },
        { EditorSize { 415, 686 }, { 415, 646 } },
        { EditorSize { 1280, 680 }, { 411, 640 } },
        { EditorSize { 1440, 600 }, { 360, 560 } },
        { EditorSize { 1024, 500 }, { 360, 520 } },
        { EditorSize { 400, 900 }, { 400, 623 } },
        { EditorSize { 0, 0 }, { 360, 520 } },
        { EditorSize { 3840, 30 }, { 360, 520 } },
    };
    for (const auto& row : rows)
    {
        const auto size = fitEditorSize (row.area);
        EXPECT_EQ (size.width, row.expected.width) << (row.area ? row.area->width : -1) << "x" << (row.area ? row.area->height : -1);
        EXPECT_EQ (size.height, row.expected.height) << (row.area ? row.area->width : -1) << "x" << (row.area ? row.area->height : -1);
    }

}

namespace
{
const char indexBytes[] = "<html>page</html>";
const char scriptBytes[] = "console.log(1)";

// Stands in for the embedded-resource lookup: it knows two names, and any other name gives null
// with size 0, the case that must yield no resource.
const char* fakeLookup (const char* name, int& size)
{
    if (std::strcmp (name, "index_html") == 0)
    {
        // Subtracting one leaves out the string literal's closing NUL, so the served bytes equal
        // the page text.
        size = static_cast<int> (sizeof (indexBytes) - 1);
        return indexBytes;
    }
    if (std::strcmp (name, "ui_js") == 0)
    {
        size = static_cast<int> (sizeof (scriptBytes) - 1);
        return scriptBytes;
    }
    size = 0;
    return nullptr;
}

std::string bytesOf (const juce::WebBrowserComponent::Resource& r)
{
    return std::string (reinterpret_cast<const char*> (r.data.data()), r.data.size());
}
} // namespace

TEST (PageResources, OnlyTheTablesPathsWithTheirTypes)
{
    const auto root = findPageResource ("/", fakeLookup);
    const auto index = findPageResource ("/index.html", fakeLookup);
    ASSERT_TRUE (root && index);
    EXPECT_EQ (bytesOf (*root), indexBytes);
    EXPECT_EQ (bytesOf (*index), indexBytes);
    EXPECT_EQ (root->mimeType, "text/html");

    const auto script = findPageResource ("/ui.js", fakeLookup);
    ASSERT_TRUE (script);
    EXPECT_EQ (bytesOf (*script), scriptBytes);
    EXPECT_EQ (script->mimeType, "text/javascript");

    // Matching is exact and case-sensitive. A path without its leading slash, with a query, with
    // "..", unknown, empty or "//" gives nothing.
    for (const char* refused : { "/UI.JS", "/Index.html", "ui.js", "/ui.js?x=1", "/../ui.js", "/secret.txt", "", "//" })
        EXPECT_FALSE (findPageResource (refused, fakeLookup)) << refused;

    // A row whose resource is not embedded gives nothing.
    EXPECT_FALSE (findPageResource ("/style.css", fakeLookup));
}

TEST (PageResources, EveryRowIsEmbedded)
{
    // Each row of the real table must be served with non-empty data and its own MIME type.
    for (const auto& row : pageResourceTable)
    {
        const auto resource = providePageResource (row.path);
        ASSERT_TRUE (resource) << row.path;
        EXPECT_FALSE (resource->data.empty()) << row.path;
        EXPECT_EQ (resource->mimeType, row.mimeType) << row.path;
    }
    EXPECT_EQ (providePageResource ("/")->data, providePageResource ("/index.html")->data);
    const auto font = providePageResource ("/OutfitLatin.woff2");
    ASSERT_TRUE (font && font->data.size() > 4);
    // The first four bytes of a WOFF2 font are its "wOF2" signature, so this checks that real font
    // data is embedded.
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (font->data.data()), 4), "wOF2");
}

TEST (EmbeddedUiBrowser, LoadsOnlyThePageAndBlank)
{
    // Only the provider root itself, paths under it and the exact text "about:blank" are allowed.
    const juce::String root = juce::WebBrowserComponent::getResourceProviderRoot();
    EXPECT_TRUE (isAllowedPageAddress (root, root));
    EXPECT_TRUE (isAllowedPageAddress (root + "index.html", root));
    EXPECT_TRUE (isAllowedPageAddress ("about:blank", root));
    for (const char* refused : { "https://example.com/", "http://juce.backend/", "file:///etc/passwd", "about:blank#x",
                                 "ABOUT:BLANK", "javascript:alert(1)", "" })
        EXPECT_FALSE (isAllowedPageAddress (refused, root)) << refused;
    // The root missing its last character, or in capitals, is refused, so the check is a
    // case-sensitive match on the full root.
    EXPECT_FALSE (isAllowedPageAddress (root.substring (0, root.length() - 1), root));
    EXPECT_FALSE (isAllowedPageAddress (root.toUpperCase(), root));
}

//==============================================================================
// A real editor (web view and all).

namespace
{
/** The framework runs the web view in a helper process that loads the plug-in's shared library;
    a test program is no shared library, so here the helper cannot start and the browser stays
    empty (the page itself is tested through the real bundle). Writes to the missing helper must
    not end the test program. */
struct IgnoreBrokenPipes
{
    // The old handler is kept and put back when the object goes, so SIGPIPE is ignored only while
    // the guard lives.
    IgnoreBrokenPipes() { previous = std::signal (SIGPIPE, SIG_IGN); }
    ~IgnoreBrokenPipes() { std::signal (SIGPIPE, previous); }
    void (*previous) (int) = nullptr;
};

// True only when DISPLAY is set and not empty.
bool haveDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
}

// Runs the message loop for the given milliseconds, so timers, window events and deferred
// deletions get processed.
void pumpMessages (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}
} // namespace

TEST (RealEditor, OpensAtItsFittedSizeWithItsLimitsAndClosesCleanly)
{
    ASSERT_TRUE (haveDisplay()) << "this test opens a window: run it with an X display (scripts/with-display.sh)";
    const IgnoreBrokenPipes noHelper;

    BrivolaAudioProcessor processor;
    // The processor is prepared before any editor opens, as a host would do it.
    processor.prepareToPlay (48000.0, 256);

    for (int opening = 0; opening < 2; ++opening)
    {
        auto editor = std::make_unique<BrivolaAudioProcessorEditor> (processor);
        const auto fitted = editor->getFittedSize();
        const auto primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        ASSERT_NE (primary, nullptr);
        // The expected size comes from the primary display's usable area, the same input the
        // editor's own fitting gets.
        const auto expected = fitEditorSize (EditorSize { primary->userArea.getWidth(), primary->userArea.getHeight() });
        EXPECT_EQ (fitted, expected);
        // The first opening is fitted; the second opens at the size set during the first, kept to
        // the base's proportions.
        const auto opened = opening == 0 ? fitted : chosenEditorSize (900, 1000, fitted);
        if (opening == 1)
        {
            EXPECT_EQ (opened, (EditorSize { 642, 1000 }));
        }
        EXPECT_EQ (editor->getWidth(), opened.width);
        EXPECT_EQ (editor->getHeight(), opened.height);
        EXPECT_EQ (editor->getBrowser().getBounds(), editor->getLocalBounds());
        EXPECT_TRUE (editor->isResizable());

        auto* limits = editor->getConstrainer();
        ASSERT_NE (limits, nullptr);
        EXPECT_EQ (limits->getMinimumWidth(), fitted.width);
        EXPECT_EQ (limits->getMinimumHeight(), fitted.height);
        EXPECT_EQ (limits->getMaximumWidth(), 1600);
        EXPECT_EQ (limits->getMaximumHeight(), 2200);
        // The ratio stays the base's 415:646 even when the fitted minimum is smaller than the
        // base.
        EXPECT_NEAR (limits->getFixedAspectRatio(), 415.0 / 646.0, 1e-12);

        // After a resize the browser must again fill the editor exactly.
        editor->setSize (900, 1000);
        EXPECT_EQ (editor->getBrowser().getBounds(), juce::Rectangle<int> (0, 0, 900, 1000));

        // On the desktop, with its timer ticking.
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        // Capture is switched on here so that the editor's destruction can be shown to switch it
        // off.
        processor.getOutputCapture().setCaptureEnabled (true);
        pumpMessages (300);

        editor.reset();
        EXPECT_FALSE (processor.getOutputCapture().captureEnabled()); // the editor's closing ends capture
        // Lets the destruction's pending messages run before the next opening or the test's end.
        pumpMessages (50);
    }
    // A processor that forgets the choice (an older project restored) opens fitted again.
    processor.setChosenEditorSize (std::nullopt);
    {
        auto editor = std::make_unique<BrivolaAudioProcessorEditor> (processor);
        EXPECT_EQ ((EditorSize { editor->getWidth(), editor->getHeight() }), editor->getFittedSize());
    }
    pumpMessages (50);
    processor.releaseResources();
}

TEST (EditorSizes, ChosenSizesKeepTheProportionsAndLimits)
{
    struct Case { double width, height; EditorSize smallest, expected; };
    const EditorSize base { 415, 646 };
    // The cases trace the rule: a larger height such as 5000 × 5000 is capped at 2200, and 2200 ×
    // 415 / 646 = 1413.3 gives 1413. With a smallest size of 360 × 560, 380 × 600 scales by
    // 380/415, and the height 591.5 rounds to 592. Infinite, NaN or negative widths fall back to
    // the smallest size.
    const Case cases[] = {
        { 830, 1292, base, { 830, 1292 } },    // 200 %
        { 622.5, 969, base, { 622, 969 } },    // 150 %, halves to even
        { 900, 1000, base, { 642, 1000 } },    // the smaller scale wins
        { 2000, 1292, base, { 830, 1292 } },
        { 5000, 5000, base, { 1413, 2200 } },  // the largest height
        { 300, 400, base, base },              // never below the fitted size
        { 415, 646, { 360, 560 }, { 415, 646 } },
        { 380, 600, { 360, 560 }, { 380, 592 } },
        { std::numeric_limits<double>::infinity(), 646, base, base },
        { std::numeric_limits<double>::quiet_NaN(), 646, base, base },
        { -830, 1292, base, base },
    };
    for (const auto& c : cases)
        EXPECT_EQ (chosenEditorSize (c.width, c.height, c.smallest), c.expected) << c.width << " x " << c.height;
}

TEST (RealEditor, TheProcessorCreatesIt)
{
    ASSERT_TRUE (haveDisplay()) << "this test opens a window: run it with an X display (scripts/with-display.sh)";
    const IgnoreBrokenPipes noHelper;

    BrivolaAudioProcessor processor;
    // The host-facing creation path must give the concrete editor type. The test owns the result
    // and destroys it while the guard is still active.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    ASSERT_NE (dynamic_cast<BrivolaAudioProcessorEditor*> (editor.get()), nullptr);
    editor.reset();
}
