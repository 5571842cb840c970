#pragma once

#include "collection/PresetFile.h"
#include "dish/DishView.h"
#include "editor/PageEvents.h"
#include "editor/PublishSteps.h"
#include "engine/analysis/ScopeAnalysis.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace brivola
{

class BrivolaAudioProcessor;

//==============================================================================
/** What the bridge needs of the window that shows the page: a clock, where the window is, the
    display it is on, and a way to send a message to the page. The editor implements it over its
    component, the framework's displays and its browser; tests use a fake. */
class PageWindow
{
public:
    virtual ~PageWindow() = default;

    /** A monotonic clock in milliseconds (the framework's high-resolution millisecond counter). */
    virtual double nowMs() = 0;
    /** The editor's top-left corner in screen coordinates. */
    virtual juce::Point<int> screenPosition() = 0;
    /** True while the editor is showing on screen. */
    virtual bool isShowingOnScreen() = 0;
    /** The editor's bounds in screen coordinates. */
    virtual juce::Rectangle<int> screenBounds() = 0;
    /** The whole area of the display that shows most of `bounds`, if any. */
    virtual std::optional<juce::Rectangle<int>> displayAreaFor (juce::Rectangle<int> bounds) = 0;
    /** Sends a message to the page; dropped while the browser is not visible. */
    virtual void emit (const juce::Identifier& name, const juce::var& value) = 0;

    /** Asks the user for a preset file, to write (`forSaving`, proposing `suggestedName`) or to
        read, without blocking, and calls `done` later on the message thread with the chosen file
        (a default juce::File when the user cancelled). At most one question at a time: a request
        while one is open is dropped. A window without a file chooser answers "cancelled". */
    virtual void choosePresetFile (bool forSaving, const juce::String& suggestedName,
                                   std::function<void (const juce::File&)> done)
    {
        juce::ignoreUnused (forSaving, suggestedName);
        done (juce::File());
    }
    /** The page asks for a window size (finite numbers, not yet limited). */
    virtual void requestSize (double width, double height) { juce::ignoreUnused (width, height); }
};

//==============================================================================
/** The editor's side of the page bridge: answers the page's events with processor operations and
    publishes the processor's state to the page every tick, sending only what changed.

    Fast items (note, faders, window motion, light, cells, voices, scope) are batched into one
    "frame" per tick; the pipette lists, statistics, presets, the paused state and the storage
    notice go on their own. "ready" republishes everything. Message thread only. */
class PageBridge final : public PageEventTarget
{
public:
    PageBridge (BrivolaAudioProcessor& processor, PageWindow& window);
    ~PageBridge() override;

    /** One publishing tick (every 16 ms). */
    void tick();

    /** Inside a tick, adds the value to the frame under `name`; outside, sends it at once. */
    void publish (const juce::Identifier& name, const juce::var& value);

    /** The builders; `force` (from "ready") sends whatever the caches hold. */
    void publishFx (bool force);
    void publishLight (bool force);
    void publishPipette (bool force);
    void publishStats (bool force);
    void publishPresets (bool force);

    //==============================================================================
    // PageEventTarget
    void keyboardNoteOn (int note) override;
    void keyboardNoteOff() override;
    void pageReady() override;
    void setParameterFromPage (int index, float value) override;
    void parameterGesture (int index, bool begin) override;
    void setPageNumber (int page) override;
    void savePresetSlot (int slot) override;
    void startPresetPreview (int slot, int note, int token) override;
    void stopPresetPreview (int token) override;
    void recallPresetSlot (int slot) override;
    void clearPresetSlot (int slot) override;
    void setScopeCapture (bool on) override;
    void stirAt (double x, double y, double dx, double dy) override;
    void setStirring (bool on) override;
    void setPipetteMode (bool on) override;
    void rerollDish() override;
    void setTheme (double value) override;
    void previewPipette (const juce::String& shape, const juce::String& colour, double pan) override;
    void dropPipette (const juce::String& shape, const juce::String& colour,
                      double x, double y, double vx, double vy) override;
    void markPipetteSeen (const juce::StringArray& keys) override;
    void exportPresetFile (int target) override;
    void importPresetFile (int target) override;
    void importPresetText (int target, const juce::String& text) override;
    void requestEditorSize (double width, double height) override;

    //==============================================================================
    const WindowMotion& getWindowMotion() const noexcept { return motion; }
    /** Number of "ready" events handled (one per page load); automated hosts wait for it. */
    int getReadyCount() const noexcept { return readyCount; }
    float getFaderCache (int index) const noexcept { return faderCache[(std::size_t) index % faderCache.size()]; }

private:
    void publishWindowMotion();
    void publishDishView();
    void publishVoices();
    void publishScope();
    /** Takes a read preset file into the dish or a slot and tells the page how it went. */
    void finishPresetImport (int target, const PresetFileRead& read, const juce::String& fileName);
    /** Sends "presetFile": whether a file operation succeeded, and the words the page shows. */
    void notifyPresetFile (bool ok, const juce::String& text);

    BrivolaAudioProcessor& processor;
    PageWindow& window;

    bool inTick = false;
    int readyCount = 0;
    juce::DynamicObject::Ptr frame;

    int lastNote = -2;
    std::array<float, pageParameterCount> faderCache {};
    bool faderCacheValid = false;
    WindowMotion motion;
    juce::Rectangle<int> lightBounds;
    bool lightValid = false;
    std::uint32_t tickCounter = 0;
    DishViewCache dishView;
    bool voicesWereListed = false;
    bool stirMoved = false;         // the current stir gesture pushed the cells
    ScopeView scope;
    std::optional<std::uint64_t> pipetteRevision, presetsRevision;
    StatsCadence stats;
    StorageNoticeWatch storage;
    HostPauseWatch hostPause;
    bool noDeviceShown = false; // the paused notice on the page says that no sound device runs

    juce::Array<juce::var> cellsValues, levelValues, waveValues, barValues;

    // File choosers answer later: their callbacks find this bridge only while it lives.
    std::shared_ptr<PageBridge*> lifeToken = std::make_shared<PageBridge*> (this);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PageBridge)
};

} // namespace brivola
