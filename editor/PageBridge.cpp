/*
 * Connects the processor to the page in the editor window. tick runs repeatedly: it gathers the
 * per-tick changes (note, faders, window motion, light, cells, voices, scope) into one "frame"
 * object emitted at the end, then emits pipette, stats, presets, host-pause and storage messages
 * on their own. pageReady resets the change caches so that a fresh page receives full state. Page
 * events are forwarded to the processor or the collection, and the host is notified only when a
 * before/after comparison shows that the state changed. Preset export and import run through
 * file-chooser callbacks that check a weak pointer to lifeToken before touching the bridge.
 */
#include "editor/PageBridge.h"

#include "collection/PresetFile.h"
#include "plugin/PluginProcessor.h"

#include <cmath>

namespace brivola
{

namespace
{
namespace ids
{
const juce::Identifier frame ("frame"), state ("state"), fx ("fx"), window ("window"), light ("light"),
    cells ("cells"), voices ("voices"), scope ("scope"), pipette ("pipette"), stats ("stats"),
    presets ("presets"), ui ("ui"), hostPaused ("hostPaused"), storageError ("storageError"),
    presetFile ("presetFile");
const juce::Identifier note ("note"), dx ("dx"), dy ("dy"), x ("x"), y ("y"), levels ("levels"),
    wave ("wave"), bars ("bars"), idle ("idle"), discovered ("discovered"), seen ("seen"),
    incubation ("incubation"), spawn ("spawn"), slots ("slots"), page ("page"), theme ("theme"),
    paused ("paused"), noDevice ("noDevice"), ok ("ok"), text ("text");
} // namespace ids

// Builds a DynamicObject from identifier/value pairs. The returned var holds the object through
// JUCE's reference counting.
juce::var makeObject (std::initializer_list<std::pair<const juce::Identifier*, juce::var>> properties)
{
    auto* object = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        object->setProperty (*name, value);
    return juce::var (object);
}

juce::var keysToVar (const juce::StringArray& keys)
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated (keys.size());
    for (const auto& key : keys)
        list.add (key);
    return list;
}

juce::RangedAudioParameter* pageParameter (BrivolaAudioProcessor& p, int index)
{
    // Casting to unsigned folds negative indices into the same test, because −1 becomes a huge
    // value and is rejected.
    if (static_cast<unsigned> (index) >= static_cast<unsigned> (pageParameterCount))
        return nullptr;
    return p.getParameterTree().getParameter (parameterInfos[(std::size_t) index].id);
}

const juce::String storageUnavailableText ("Shared storage unavailable");

/** How the page names a preset file's target. */
juce::String presetTargetName (int target)
{
    // A negative target names the dish; target 0 is shown as "Preset 1".
    return target < 0 ? juce::String ("the dish") : "Preset " + juce::String (target + 1);
}

/** A file name for a culture that has none yet. */
juce::String suggestedPresetFileName (int target)
{
    return (target < 0 ? juce::String ("Brivola culture") : "Brivola preset " + juce::String (target + 1))
         + presetFileExtension;
}
} // namespace

//==============================================================================
PageBridge::PageBridge (BrivolaAudioProcessor& p, PageWindow& w) : processor (p), window (w)
{
    cellsValues.ensureStorageAllocated (312);
    levelValues.ensureStorageAllocated (48);
    waveValues.ensureStorageAllocated (static_cast<int> (ScopeAnalysis::waveSize));
    barValues.ensureStorageAllocated (static_cast<int> (ScopeAnalysis::numBands));
}

PageBridge::~PageBridge() = default;

// Outside tick a publication is emitted at once. Inside tick it becomes a property of the pending
// frame, so a second publication under the same name in one tick replaces the first.
void PageBridge::publish (const juce::Identifier& name, const juce::var& value)
{
    if (! inTick)
    {
        window.emit (name, value);
        return;
    }
    if (frame == nullptr)
        frame = new juce::DynamicObject();
    frame->setProperty (name, value);
}

//==============================================================================
void PageBridge::tick()
{
    processor.advanceWhilePaused (window.nowMs());

    // Must be set before the publishers run, so that their publish calls collect into the frame
    // instead of emitting separately.
    inTick = true;

    if (const int note = processor.getCurrentNote(); note != lastNote)
    {
        lastNote = note;
        publish (ids::state, makeObject ({ { &ids::note, note } }));
    }

    publishFx (false);
    publishWindowMotion();
    publishLight (false);
    publishDishView();
    publishVoices();
    publishScope();

    // Cleared before the frame is emitted, and the frame pointer is reset, so the next tick starts
    // empty. A tick in which nothing changed emits no frame.
    inTick = false;
    if (frame != nullptr)
    {
        const juce::var message (frame.get());
        frame = nullptr;
        window.emit (ids::frame, message);
    }

    // These emit directly through window.emit, so they are never part of the frame.
    publishPipette (false);
    publishStats (false);
    publishPresets (false);

    // Without a sound device (the stand-alone application before one is chosen) the notice says so
    // instead of asking for Play, which that window does not have.
    const bool withoutDevice = processor.livesWithoutAudioDevice();
    const auto paused = stepHostPause (hostPause, processor.getAudioBlockCount(), window.nowMs());
    // A message goes out when stepHostPause reports a new state, or while the paused state is
    // shown and device availability has changed since noDeviceShown was last set.
    if (paused.has_value() || (hostPause.lastPublished == 1 && withoutDevice != noDeviceShown))
    {
        noDeviceShown = hostPause.lastPublished == 1 && withoutDevice;
        auto message = makeObject ({ { &ids::paused, hostPause.lastPublished == 1 } });
        if (noDeviceShown)
            message.getDynamicObject()->setProperty (ids::noDevice, true);
        window.emit (ids::hostPaused, message);
    }

    auto& collection = processor.getCollection();
    if (const auto text = stepStorageNotice (storage, static_cast<int> (collection.getStorageNotice()), collection.isStoreReady()))
        window.emit (ids::storageError, *text);
}

void PageBridge::publishFx (bool force)
{
    const auto& parameters = processor.getParameterArray();
    juce::DynamicObject::Ptr changed;
    for (std::size_t i = 0; i < faderCache.size(); ++i)
    {
        const float v = parameters[i]->get();
        // Values within 0.0001 of the cached one are skipped. A forced call, or the first call
        // before the cache is valid, sends every fader.
        if (! force && faderCacheValid && std::abs (v - faderCache[i]) < 0.0001f)
            continue;
        faderCache[i] = v;
        if (changed == nullptr)
            changed = new juce::DynamicObject();
        changed->setProperty (parameterInfos[i].id, static_cast<double> (v));
    }
    faderCacheValid = true;
    if (changed != nullptr)
        publish (ids::fx, juce::var (changed.get()));
}

void PageBridge::publishWindowMotion()
{
    const auto pos = window.screenPosition();
    const auto step = stepWindowMotion (motion, pos.x, pos.y, window.nowMs());
    // The slosh is passed to the processor independently of whether a "window" message is
    // published.
    if (step.slosh)
        processor.slosh (step.sloshX, step.sloshY);
    if (step.moved)
        publish (ids::window, makeObject ({ { &ids::dx, step.dx }, { &ids::dy, step.dy } }));
}

void PageBridge::publishLight (bool force)
{
    if (! window.isShowingOnScreen())
        return;
    const auto b = window.screenBounds();
    // The light is recomputed only when the window bounds change, unless forced.
    if (! force && lightValid && b == lightBounds)
        return;
    const auto area = window.displayAreaFor (b);
    if (! area || ! (area->getHeight() > 0))
        return;

    lightBounds = b;
    lightValid = true;
    const double h = area->getHeight();
    // Position of the window centre relative to the display's horizontal centre and top, in
    // display heights. For example, a display at 0,0 sized 1920×1080 with the window centre at
    // 1500,540 gives x = 540/1080 = 0.5 and y = 0.5.
    const double x = (b.getX() + b.getWidth() / 2.0 - (area->getX() + area->getWidth() / 2.0)) / h;
    const double y = (b.getY() + b.getHeight() / 2.0 - area->getY()) / h;
    publish (ids::light, makeObject ({ { &ids::x, x }, { &ids::y, y } }));
}

void PageBridge::publishDishView()
{
    const auto k = tickCounter;
    tickCounter = k + 1;
    // The dish view is read only on even ticks, which halves its rate.
    if (k % 2 != 0)
        return;

    switch (readDishView (processor.getDishView(), dishView))
    {
        case DishViewRead::failed:
            // Resetting to 0 makes the very next tick read again instead of waiting a tick.
            tickCounter = 0;
            return;
        case DishViewRead::unchanged:
            return;
        case DishViewRead::changed:
            break;
    }

    cellsValues.clearQuick();
    for (const double v : dishView.cells)
        cellsValues.add (v);
    publish (ids::cells, makeObject ({ { &ids::cells, cellsValues } }));
}

void PageBridge::publishVoices()
{
    auto& capture = processor.getOutputCapture();
    levelValues.clearQuick();
    for (std::size_t i = 0; i < OutputCapture::voiceSlots; ++i)
    {
        const float peak = capture.takeVoiceMeter (i);
        // Peaks at or below 0.0001, and NaN, leave the voice out. Each listed voice adds two
        // entries: its cell id and its peak rounded to 4 decimals.
        if (! (peak > 0.0001f))
            continue;
        levelValues.add (capture.cellId (i));
        levelValues.add (std::round (static_cast<double> (peak) * 10000.0) / 10000.0);
    }

    // After voices fall silent, one empty list is sent, then nothing until a voice appears again.
    if (levelValues.isEmpty() && ! voicesWereListed)
        return;
    voicesWereListed = ! levelValues.isEmpty();
    publish (ids::voices, makeObject ({ { &ids::levels, levelValues } }));
}

void PageBridge::publishScope()
{
    switch (scopeTick (scope, processor.getScopeAnalysis(), processor.getOutputCapture()))
    {
        case ScopeOutcome::nothing:
            return;
        case ScopeOutcome::idle:
            publish (ids::scope, makeObject ({ { &ids::idle, true } }));
            return;
        case ScopeOutcome::picture:
            break;
    }

    waveValues.clearQuick();
    for (const float v : scope.wave)
        waveValues.add (static_cast<double> (roundScopeValue (v)));
    barValues.clearQuick();
    for (const float v : scope.bars)
        barValues.add (static_cast<double> (roundScopeValue (v)));
    publish (ids::scope, makeObject ({ { &ids::wave, waveValues }, { &ids::bars, barValues } }));
}

void PageBridge::publishPipette (bool force)
{
    const auto& collection = processor.getCollection();
    const auto revision = collection.getPipetteRevision();
    // Only a change in the collection's pipette revision, or a forced call, resends the discovered
    // and seen keys.
    if (! force && pipetteRevision == revision)
        return;
    pipetteRevision = revision;
    window.emit (ids::pipette, makeObject ({ { &ids::discovered, keysToVar (collection.getDiscoveredKeys()) },
                                             { &ids::seen, keysToVar (collection.getPipetteSeenKeys()) } }));
}

void PageBridge::publishStats (bool force)
{
    if (! statsCheckDue (stats, force))
        return;
    const auto& collection = processor.getCollection();
    const auto now = pageStatistics (collection.getSharedStatistics(), collection.getStatisticsBaseline(),
                                     processor.getShownDishSeconds(), processor.getShownSpawns());
    // statsCheckDue gates whether the statistics are computed at all, and statsShouldSend gates
    // whether the result is emitted.
    if (! statsShouldSend (stats, now, force))
        return;
    window.emit (ids::stats, makeObject ({ { &ids::incubation, now.incubation },
                                           { &ids::spawn, static_cast<juce::int64> (now.spawn) } }));
}

void PageBridge::publishPresets (bool force)
{
    const auto& collection = processor.getCollection();
    const auto revision = collection.getPresetsRevision();
    if (! force && presetsRevision == revision)
        return;
    presetsRevision = revision;

    static const juce::Identifier cellsKey ("cells");
    juce::Array<juce::var> entries;
    entries.ensureStorageAllocated (numPresetSlots);
    for (int slot = 0; slot < numPresetSlots; ++slot)
    {
        const auto& stored = collection.getPresetSlot (slot).value;
        // A slot whose stored value is not an object is sent as a void entry. A filled slot sends
        // only its "cells" property.
        if (auto* object = stored.getDynamicObject())
            entries.add (makeObject ({ { &cellsKey, object->getProperty (cellsKey) } }));
        else
            entries.add (juce::var());
    }
    window.emit (ids::presets, makeObject ({ { &ids::slots, entries } }));
}

//==============================================================================
// Page events

void PageBridge::keyboardNoteOn (int note) { processor.keyboardNoteOn (note); }
void PageBridge::keyboardNoteOff() { processor.keyboardNoteOff(); }

void PageBridge::pageReady()
{
    processor.resetPageActivity();

    // These resets make the next tick compare against fresh values, so the dish view is published
    // on its first even tick.
    lastNote = -2;
    dishView.valid = false;
    tickCounter = 0;
    scope.silent = false;
    scope.idleSent = false;

    publishFx (true);
    publishPipette (true);
    publishStats (true);
    publishPresets (true);
    publishLight (true);

    hostPause.lastPublished = -1;

    window.emit (ids::ui, makeObject ({ { &ids::page, processor.getPageNumber() }, { &ids::theme, processor.getTheme() } }));

    // A fresh page shows no notice: tell it the one that holds now.
    auto& collection = processor.getCollection();
    // Recording the current notice here keeps stepStorageNotice from reporting it again in the
    // next tick, since it is emitted just below.
    storage.last = static_cast<int> (collection.getStorageNotice());
    if (! collection.isStoreReady())
    {
        storage.unavailableShown = true;
        window.emit (ids::storageError, storageUnavailableText);
    }
    else if (storage.last != 0)
    {
        window.emit (ids::storageError, storageNoticeText (static_cast<StorageNotice> (storage.last)));
    }

    ++readyCount;
}

void PageBridge::setParameterFromPage (int index, float value)
{
    if (auto* parameter = pageParameter (processor, index))
    {
        parameter->setValueNotifyingHost (value);
        // Updating the cache keeps publishFx from echoing the page's own value back to it.
        faderCache[(std::size_t) index] = value;
    }
}

void PageBridge::parameterGesture (int index, bool begin)
{
    if (auto* parameter = pageParameter (processor, index))
    {
        if (begin)
            parameter->beginChangeGesture();
        else
            parameter->endChangeGesture();
    }
}

void PageBridge::setPageNumber (int page)
{
    const int before = processor.getPageNumber();
    processor.setPageNumber (page);
    // The host is told only when the page number really changed, for example not when
    // setPageNumber keeps the old value.
    if (processor.getPageNumber() != before)
        processor.notifyHostOfStateChange();
}

void PageBridge::savePresetSlot (int slot) { processor.getCollection().savePresetSlot (slot); }
void PageBridge::startPresetPreview (int slot, int note, int token) { processor.getCollection().startPresetPreview (slot, note, token); }
void PageBridge::stopPresetPreview (int token) { processor.getCollection().stopPresetPreview (token); }

void PageBridge::recallPresetSlot (int slot)
{
    const auto before = processor.getDishRewriteCount();
    processor.getCollection().recallPresetSlot (slot);
    // Recall counts as a change only if the processor's dish rewrite count moved.
    if (processor.getDishRewriteCount() != before)
        processor.notifyHostOfStateChange();
}

void PageBridge::clearPresetSlot (int slot)
{
    // Only a slot that held a preset and is empty now is a change (the store may report an
    // already empty slot as written).
    auto& collection = processor.getCollection();
    const auto filled = [&collection, slot]
    {
        // The bounds check comes before getPresetSlot, so an out-of-range slot counts as not
        // filled.
        return slot >= 0 && slot < numPresetSlots && collection.getPresetSlot (slot).value.isObject();
    };
    const bool before = filled();
    collection.clearPresetSlot (slot);
    if (before && ! filled())
        processor.notifyHostOfStateChange();
}

void PageBridge::setScopeCapture (bool on) { processor.getOutputCapture().setCaptureEnabled (on); }

void PageBridge::stirAt (double x, double y, double dx, double dy)
{
    processor.stirAt (x, y, dx, dy);
    stirMoved = true;
}

void PageBridge::setStirring (bool on)
{
    processor.setStirring (on);
    // One notification per stir gesture, at its end, and only when it pushed the cells.
    if (! on && stirMoved)
        processor.notifyHostOfStateChange();
    stirMoved = false;
}

void PageBridge::setPipetteMode (bool on) { processor.getCollection().setPipetteMode (on); }

void PageBridge::rerollDish()
{
    if (processor.rerollDish())
        processor.notifyHostOfStateChange();
}

void PageBridge::setTheme (double value)
{
    const double before = processor.getTheme();
    processor.setTheme (value);
    if (processor.getTheme() != before)
        processor.notifyHostOfStateChange();
}

void PageBridge::previewPipette (const juce::String& shape, const juce::String& colour, double pan)
{
    processor.getCollection().previewPipette (shape, colour, pan);
}

void PageBridge::dropPipette (const juce::String& shape, const juce::String& colour, double x, double y, double vx, double vy)
{
    const auto before = processor.getDishRewriteCount();
    processor.getCollection().dropPipette (shape, colour, x, y, vx, vy);
    if (processor.getDishRewriteCount() != before)
        processor.notifyHostOfStateChange();
}

void PageBridge::markPipetteSeen (const juce::StringArray& keys) { processor.getCollection().markPipetteSeen (keys); }
void PageBridge::requestEditorSize (double width, double height) { window.requestSize (width, height); }

//==============================================================================
// Preset files

void PageBridge::notifyPresetFile (bool ok, const juce::String& text)
{
    window.emit (ids::presetFile, makeObject ({ { &ids::ok, ok }, { &ids::text, text } }));
}

void PageBridge::exportPresetFile (int target)
{
    // The culture as it is now, not as it will be once the user has chosen a file.
    const juce::var preset = processor.getCollection().presetForExport (target);
    // An empty text means there is nothing to export, and the file chooser is never opened.
    const juce::String text = presetFileText (preset);
    if (text.isEmpty())
    {
        notifyPresetFile (false, target < 0 ? juce::String ("The dish is empty: there is nothing to export")
                                            : presetTargetName (target) + " is empty: there is nothing to export");
        return;
    }

    // The callback may run after the bridge is destroyed. Holding only a weak pointer lets it
    // detect that and do nothing.
    std::weak_ptr<PageBridge*> life = lifeToken;
    window.choosePresetFile (true, suggestedPresetFileName (target), [life, text] (const juce::File& chosen)
    {
        const auto alive = life.lock();
        // A default File means the chooser was dismissed without a choice.
        if (alive == nullptr || chosen == juce::File())
            return;
        auto& bridge = **alive;

        auto file = chosen;
        if (! file.hasFileExtension (presetFileExtension))
        {
            // The chooser asked before overwriting the name the user typed, not this one.
            file = file.getSiblingFile (file.getFileName() + presetFileExtension);
            // The extended name was never confirmed by the user, so an existing file under it is
            // left untouched.
            if (file.exists())
            {
                bridge.notifyPresetFile (false, "\"" + file.getFileName() + "\" already exists: nothing was written");
                return;
            }
        }
        // Writes the text as plain bytes, with no Unicode header and with "\n" line endings.
        if (! file.replaceWithText (text, false, false, "\n"))
        {
            bridge.notifyPresetFile (false, "The preset file could not be written");
            return;
        }
        bridge.notifyPresetFile (true, "Saved \"" + file.getFileName() + "\"");
    });
}

void PageBridge::importPresetFile (int target)
{
    std::weak_ptr<PageBridge*> life = lifeToken;
    window.choosePresetFile (false, {}, [life, target] (const juce::File& chosen)
    {
        const auto alive = life.lock();
        if (alive == nullptr || chosen == juce::File())
            return;
        (*alive)->finishPresetImport (target, readPresetFile (chosen), chosen.getFileName());
    });
}

void PageBridge::importPresetText (int target, const juce::String& text)
{
    const char* utf8 = text.toRawUTF8();
    // The raw UTF-8 bytes are passed with their byte count, so the text is parsed exactly as the
    // page supplied it.
    finishPresetImport (target, readPresetFile (utf8, text.getNumBytesAsUTF8()), {});
}

void PageBridge::finishPresetImport (int target, const PresetFileRead& read, const juce::String& fileName)
{
    if (read.error != PresetFileError::none)
    {
        notifyPresetFile (false, presetFileErrorText (read.error));
        return;
    }
    // A file that parses but is refused by the collection is reported with the bad-values text.
    if (! processor.getCollection().importPreset (target, read.preset))
    {
        notifyPresetFile (false, presetFileErrorText (PresetFileError::badValues));
        return;
    }
    const auto what = fileName.isNotEmpty() ? "\"" + fileName + "\"" : juce::String ("The preset");
    notifyPresetFile (true, what + " is now in " + presetTargetName (target));
}

} // namespace brivola
