// The stand-alone application: JUCE's stand-alone wrapper (its window, device settings and saved
// state), with an About box in the window's Options menu. The metadata it shows is the one set in
// CMake for every format (name, version, company, website, e-mail, description, licence).

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#if ! defined (BRIVOLA_LICENSE_NAME) || ! defined (BRIVOLA_LICENSE_ID)
 #error "the licence comes from CMake (plugin/CMakeLists.txt)"
#endif

namespace brivola
{
namespace
{
/** The About box's text, one fact a line. */
juce::String aboutText()
{
    // Seven lines: name and version, the description, a blank line, then company, website, e-mail,
    // and the licence name with its identifier in parentheses.
    return juce::String (JucePlugin_Name) + " " + JucePlugin_VersionString + "\n"
         + JucePlugin_Desc + "\n"
         + "\n"
         + "Company: " + JucePlugin_Manufacturer + "\n"
         + "Website: " + JucePlugin_ManufacturerWebsite + "\n"
         + "E-mail: " + JucePlugin_ManufacturerEmail + "\n"
         + "Licence: " + BRIVOLA_LICENSE_NAME + " (" + BRIVOLA_LICENSE_ID + ")";
}

//==============================================================================
/** The About box's content: the text (selectable, so it can be copied into a message) and a
    Close button. */
class AboutContent final : public juce::Component
{
public:
    AboutContent()
    {
        // A read-only multi-line editor, not a label, so the text can be selected and copied;
        // words wrap, and caret and scrollbars are hidden because the fixed size fits the text.
        text.setMultiLine (true, true);
        text.setReadOnly (true);
        text.setCaretVisible (false);
        text.setScrollbarsShown (false);
        text.setFont (juce::Font (juce::FontOptions (15.0f)));
        text.setText (aboutText(), false);
        text.setTitle ("About " JucePlugin_Name);
        addAndMakeVisible (text);

        // Closes by ending the enclosing dialog's modal state; outside a DialogWindow the button
        // does nothing.
        close.onClick = [this]
        {
            if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
                window->exitModalState (0);
        };
        addAndMakeVisible (close);
        setSize (520, 200);
    }

    void resized() override
    {
        // A 12-pixel margin, a 90 by 28 Close button at the bottom right, an 8-pixel gap, and the
        // text fills what is left.
        auto area = getLocalBounds().reduced (12);
        close.setBounds (area.removeFromBottom (28).removeFromRight (90));
        area.removeFromBottom (8);
        text.setBounds (area);
    }

    void visibilityChanged() override
    {
        // Focus goes to the text each time it becomes visible, so it can be selected with the
        // keyboard at once.
        if (isShowing())
            text.grabKeyboardFocus();
    }

private:
    juce::TextEditor text;
    juce::TextButton close { "Close" };
};

void showAboutBox (juce::Component* over)
{
    juce::DialogWindow::LaunchOptions options;
    // The dialog owns the content and deletes it when it closes.
    options.content.setOwned (new AboutContent());
    options.dialogTitle = "About " JucePlugin_Name;
    options.componentToCentreAround = over;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;

    // launchAsync returns at once without waiting for the dialog to close; the returned window may
    // be null, hence the checks.
    if (auto* window = options.launchAsync())
        if (auto* content = window->getContentComponent())
            content->grabKeyboardFocus();
}

//==============================================================================
/** JUCE's stand-alone window with its Options menu extended by "About Brivola…". JUCE's window
    keeps its menu to itself, so its Options button is hidden and this one, in the same place,
    offers the same four items and the About box. */
class Window final : public juce::StandaloneFilterWindow
{
public:
    Window (const juce::String& title, juce::Colour background, std::unique_ptr<juce::StandalonePluginHolder> holder)
        : juce::StandaloneFilterWindow (title, background, std::move (holder))
    {
        // JUCE's own Options button is found among the window's direct children by type and text;
        // when none matches, frameworkOptions stays null and the replacement button never gets
        // bounds in resized.
        for (auto* child : getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "Options")
                frameworkOptions = button;

        if (frameworkOptions != nullptr)
            frameworkOptions->setVisible (false);

        // Opens the menu on mouse down, as a menu button usually does.
        options.setTriggeredOnMouseDown (true);
        options.onClick = [this] { showOptionsMenu(); };
        // Added through Component directly so the button becomes a child of the window itself,
        // beside its title-bar buttons, rather than of the content component.
        juce::Component::addAndMakeVisible (options);
        // Runs the layout once now so the button takes its place before the window is ever
        // resized.
        resized();
    }

    void resized() override
    {
        // The base lays out its own buttons first; the replacement then copies the hidden button's
        // bounds so it sits exactly there.
        juce::StandaloneFilterWindow::resized();

        if (frameworkOptions != nullptr)
            options.setBounds (frameworkOptions->getBounds());
    }

private:
    // Numbers start at 1 because the menu reports 0 when dismissed; the first four are passed
    // unchanged to handleMenuResult, so their values must stay as they are.
    enum MenuItem { audioSettings = 1, saveState, loadState, resetState, about };

    void showOptionsMenu()
    {
        juce::PopupMenu menu;
        menu.addItem (audioSettings, TRANS ("Audio/MIDI Settings..."));
        menu.addSeparator();
        menu.addItem (saveState, TRANS ("Save current state..."));
        menu.addItem (loadState, TRANS ("Load a saved state..."));
        menu.addSeparator();
        menu.addItem (resetState, TRANS ("Reset to default state"));
        menu.addSeparator();
        menu.addItem (about, "About " JucePlugin_Name "...");

        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (options),
                            [safe = juce::Component::SafePointer<Window> (this)] (int result)
                            {
                                // The SafePointer becomes null if the window was deleted while the
                                // menu was open.
                                if (safe == nullptr || result == 0)
                                    return;

                                if (result == about)
                                    showAboutBox (safe.getComponent());
                                else
                                    safe->handleMenuResult (result); // JUCE's own four items
                            });
    }

    juce::Component::SafePointer<juce::Component> frameworkOptions;
    juce::TextButton options { "Options" };
};

//==============================================================================
/** The application: as JUCE's own stand-alone application, with the window above. */
class Application final : public juce::JUCEApplication
{
public:
    Application()
    {
        juce::PropertiesFile::Options settings;
        settings.applicationName = JucePlugin_Name;
        settings.filenameSuffix = ".settings";
        settings.osxLibrarySubFolder = "Application Support";
       #if JUCE_LINUX || JUCE_BSD
        settings.folderName = "~/.config";
       #endif
        properties.setStorageParameters (settings);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // With no display the processor still runs through a holder alone, and no window is made.
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            holder = createHolder(); // no display: the processor runs without a window
            return;
        }

        window = std::make_unique<Window> (getApplicationName(),
                                           juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                                           createHolder());
        window->setVisible (true);
    }

    void shutdown() override
    {
        // Holder and window are deleted before saveIfNeeded, so whatever they write into the user
        // settings while going is saved too.
        holder = nullptr;
        window = nullptr;
        properties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        // Only one of holder and window exists, as initialise creates one or the other; the
        // plug-in state is saved before anything closes.
        if (holder != nullptr)
            holder->savePluginState();

        if (window != nullptr)
            window->pluginHolder->savePluginState();

        // When modal dialogs were open, they are cancelled and the quit is retried after 100 ms;
        // the retry saves the state again and quits once nothing modal remains.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            // Let the cancelled dialogs (the About box, the device settings) close first.
            juce::Timer::callAfterDelay (100, []
            {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    // The holder uses the application's user settings without taking ownership of them, with no
    // preferred device, no channel configuration and no automatic opening of MIDI devices.
    std::unique_ptr<juce::StandalonePluginHolder> createHolder()
    {
        return std::make_unique<juce::StandalonePluginHolder> (properties.getUserSettings(), false, juce::String(), nullptr,
                                                               juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), false);
    }

    juce::ApplicationProperties properties;
    std::unique_ptr<Window> window;
    std::unique_ptr<juce::StandalonePluginHolder> holder;
};
} // namespace
} // namespace brivola

// A prior declaration for the entry point through which JUCE's start-up code creates the
// application.
juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new brivola::Application(); }
