#include "editor/PluginEditor.h"

#include "editor/PageJson.h"
#include "editor/UiOptionsBuilder.h"
#include "plugin/PluginProcessor.h"

namespace brivola
{

//==============================================================================
BrivolaAudioProcessorEditor::BrivolaAudioProcessorEditor (BrivolaAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      bridge (p, window),
      browser (makeOptions (*this))
{
    addAndMakeVisible (browser);
    browser.goToURL (juce::WebBrowserComponent::getResourceProviderRoot());

    setResizable (true, true);
    applyFittedSize (defaultEditorSize());
    if (const auto chosen = processorRef.getChosenEditorSize())
        applyChosenSize (chosen->width, chosen->height);

    startTimer (16);
}

BrivolaAudioProcessorEditor::~BrivolaAudioProcessorEditor()
{
    stopTimer();
    processorRef.editorClosing();
    // The browser (declared last) goes next, then the bridge.
}

juce::WebBrowserComponent::Options BrivolaAudioProcessorEditor::makeOptions (BrivolaAudioProcessorEditor& editor)
{
    return makePageOptions (editor.bridge);
}

//==============================================================================
EditorSize BrivolaAudioProcessorEditor::defaultEditorSize (juce::Rectangle<int> screenArea)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const juce::Displays::Display* display = nullptr;
    if (screenArea.getWidth() > 0 && screenArea.getHeight() > 0)
        display = displays.getDisplayForRect (screenArea);
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    if (display == nullptr)
        return fitEditorSize (std::nullopt);
    return fitEditorSize (EditorSize { display->userArea.getWidth(), display->userArea.getHeight() });
}

void BrivolaAudioProcessorEditor::applyFittedSize (EditorSize size)
{
    fitted = size;
    if (auto* limits = getConstrainer())
    {
        limits->setSizeLimits (size.width, size.height,
                               std::max (editorMaximumSize.width, size.width),
                               std::max (editorMaximumSize.height, size.height));
        // The page scales its design box as a whole: the window keeps the base's proportions.
        limits->setFixedAspectRatio (editorBaseSize.width / static_cast<double> (editorBaseSize.height));
    }
    const juce::ScopedValueSetter<bool> ours (applyingFittedSize, true);
    setSize (size.width, size.height);
}

void BrivolaAudioProcessorEditor::applyChosenSize (double width, double height)
{
    const auto size = chosenEditorSize (width, height, fitted);
    setSize (size.width, size.height);
}

void BrivolaAudioProcessorEditor::parentHierarchyChanged()
{
    juce::AudioProcessorEditor::parentHierarchyChanged();

    if (fitDone || getParentComponent() == nullptr)
        return;
    if (getWidth() != fitted.width || getHeight() != fitted.height)
        return;

    fitDone = true;
    const auto size = defaultEditorSize ({ getScreenX(), getScreenY(), getWidth(), getHeight() });
    if (size == fitted)
        return;
    applyFittedSize (size);
}

void BrivolaAudioProcessorEditor::resized()
{
    browser.setBounds (0, 0, getWidth(), getHeight());

    // Any size but our own fitting is the player's (or the host's on the player's behalf): keep it
    // for the next opening and the saved project. The fitted size itself is no choice.
    if (applyingFittedSize)
        return;
    const EditorSize now { getWidth(), getHeight() };
    processorRef.setChosenEditorSize (now == fitted ? std::nullopt : std::optional<EditorSize> (now));
}

void BrivolaAudioProcessorEditor::timerCallback()
{
    bridge.tick();
}

//==============================================================================
double BrivolaAudioProcessorEditor::Window::nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

juce::Point<int> BrivolaAudioProcessorEditor::Window::screenPosition() { return editor.getScreenPosition(); }

bool BrivolaAudioProcessorEditor::Window::isShowingOnScreen() { return editor.isShowing(); }

juce::Rectangle<int> BrivolaAudioProcessorEditor::Window::screenBounds() { return editor.getScreenBounds(); }

std::optional<juce::Rectangle<int>> BrivolaAudioProcessorEditor::Window::displayAreaFor (juce::Rectangle<int> bounds)
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (bounds))
        return display->totalArea;
    return std::nullopt;
}

void BrivolaAudioProcessorEditor::Window::requestSize (double width, double height)
{
    editor.applyChosenSize (width, height);
}

void BrivolaAudioProcessorEditor::Window::emit (const juce::Identifier& name, const juce::var& value)
{
    static const juce::Identifier frame ("frame");
    if (name != frame)
        editor.browser.emitEventIfBrowserIsVisible (name, value);
    else if (editor.browser.isVisible())
        // A callback even though there is nothing to do with the result: the Linux web view pairs
        // results with callbacks in order, so a call without one would hand its result to the next.
        editor.browser.evaluateJavascript (pageEventScript (name, value), [] (juce::WebBrowserComponent::EvaluationResult) {});
}

void BrivolaAudioProcessorEditor::Window::choosePresetFile (bool forSaving, const juce::String& suggestedName,
                                                             std::function<void (const juce::File&)> done)
{
    if (editor.chooser != nullptr)
        return; // one question at a time

    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    editor.chooser = std::make_unique<juce::FileChooser> (forSaving ? "Export a Brivola preset" : "Import a Brivola preset",
                                                          forSaving ? documents.getChildFile (suggestedName) : documents,
                                                          juce::String ("*") + presetFileExtension);
    const int flags = juce::FileBrowserComponent::canSelectFiles
                    | (forSaving ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting
                                 : juce::FileBrowserComponent::openMode);

    // The chooser belongs to the editor: deleting the editor deletes it, and the callback then
    // finds no editor to come back to (the bridge's own token guards the rest).
    juce::Component::SafePointer<BrivolaAudioProcessorEditor> safeEditor (&editor);
    editor.chooser->launchAsync (flags, [safeEditor, done = std::move (done)] (const juce::FileChooser& chosen)
    {
        const auto file = chosen.getResult();
        if (safeEditor == nullptr)
            return;
        // Released after this call returns: the framework is still inside the chooser now.
        juce::MessageManager::callAsync ([safeEditor]
        {
            if (safeEditor != nullptr)
                safeEditor->chooser.reset();
        });
        done (file);
    });
}

} // namespace brivola
