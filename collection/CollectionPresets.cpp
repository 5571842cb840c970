// The twelve preset slots: saving, clearing, flushing, recalling and auditioning.
#include "collection/Collection.h"

#include "dish/DishStep.h"

#include <memory>

namespace brivola
{

namespace
{
bool validSlot (int slot) noexcept
{
    return slot >= 0 && slot < numPresetSlots;
}
} // namespace

const PresetSlotCopy& Collection::getPresetSlot (int slot) const noexcept
{
    static const PresetSlotCopy empty {};
    return validSlot (slot) ? slots[static_cast<std::size_t> (slot)] : empty;
}

bool Collection::hasPendingPresetWrite (int slot) const noexcept
{
    return validSlot (slot) && pendingWrites[static_cast<std::size_t> (slot)].op != PendingPresetWrite::Op::none;
}

//==============================================================================
void Collection::savePresetSlot (int slot)
{
    // Only indices 0 to numPresetSlots − 1 pass; callers that also take −1 as "the main dish"
    // (export and import) test for it separately.
    if (! validSlot (slot))
        return;

    // The cells are copied under the callback lock and the preset is built after it is released,
    // so the audio callback waits only for the copy.
    std::array<Cell, dishCapacity> cells {};
    {
        const juce::ScopedLock sl (host.dishLock());
        cells = host.lockedMainDish().cells;
    }

    juce::var value = presetFromCells (cells, host.currentSoundParams());
    if (value.isVoid())
        return; // an empty dish is never saved
    savePresetValue (slot, std::move (value));
}

// The slot is not checked here: both callers have checked it already. The write is recorded as
// pending and tried at once; if that try fails it stays pending for flushPendingPresets.
void Collection::savePresetValue (int slot, juce::var value)
{
    auto& pending = pendingWrites[static_cast<std::size_t> (slot)];
    pending.op = PendingPresetWrite::Op::save;
    pending.value = std::move (value);
    flushPresetSlot (slot);
}

void Collection::clearPresetSlot (int slot)
{
    if (! validSlot (slot))
        return;

    auto& pending = pendingWrites[static_cast<std::size_t> (slot)];
    pending.op = PendingPresetWrite::Op::clear;
    pending.value = juce::var();
    flushPresetSlot (slot);
}

// Returns true when nothing is pending or the write was settled (written, unchanged or kept in
// memory). Returns false when the write stays pending for a later retry, or when it was dropped
// with a write-failed notice.
bool Collection::flushPresetSlot (int slot)
{
    auto& pending = pendingWrites[static_cast<std::size_t> (slot)];
    if (pending.op == PendingPresetWrite::Op::none)
        return true;

    const PresetResult result = pending.op == PendingPresetWrite::Op::save ? store.savePreset (slot, pending.value)
                                                                           : store.clearPreset (slot);
    using Status = SharedStore::Status;
    switch (result.status)
    {
        case Status::ok:
            // The slot copy takes the store's own data, normalised, and its revision; the bump of
            // presetsRevision tells readers that a slot changed.
            slots[static_cast<std::size_t> (slot)] = PresetSlotCopy { normalizePreset (result.slotData), result.slotRevision };
            ++presetsRevision;
            pending = {};
            noteStoreResult (result.status);
            return true;

        case Status::unchanged:
            pending = {};
            noteStoreResult (result.status);
            return true;

        // The pending write is kept, so the next flush of this slot tries it again.
        case Status::busy:
        case Status::failed:
        case Status::writeFailed:
            noteStoreResult (result.status);
            return false;

        case Status::readOnly:
            // The store takes no writes: the slot holds the change for this session.
            slots[static_cast<std::size_t> (slot)].value = pending.op == PendingPresetWrite::Op::save
                                                               ? normalizePreset (pending.value)
                                                               : juce::var();
            // The slot's revision is left unchanged here; only presetsRevision moves.
            ++presetsRevision;
            pending = {};
            noteStoreResult (result.status);
            return true;

        // Any other status drops the write instead of retrying it and shows a write-failed notice.
        case Status::fresh:
        case Status::reset:
        case Status::refused:
        default:
            pending = {};
            lastCallBusy = false;
            setNotice (StorageNotice::writeFailed);
            return false;
    }
}

bool Collection::flushPendingPresets()
{
    // Slots are flushed from 0 upward and the loop stops at the first failure, so the later slots
    // wait for the next call.
    for (int slot = 0; slot < numPresetSlots; ++slot)
        if (! flushPresetSlot (slot))
            return false;
    return true;
}

//==============================================================================
void Collection::recallPresetSlot (int slot)
{
    if (! validSlot (slot))
        return;
    const juce::var preset = slots[static_cast<std::size_t> (slot)].value;
    // An empty slot, or one holding anything other than an object, recalls nothing.
    if (preset.isObject())
        recallPresetValue (preset);
}

void Collection::recallPresetValue (const juce::var& preset)
{
    // Only the sound values the preset holds are set; the others keep their current values. This
    // happens before the lock is taken, because parameters are never set while the callback lock
    // is held.
    const auto sound = presetSoundParams (preset);
    for (std::size_t i = 0; i < SoundParams::count; ++i)
        if (sound.present[i])
            host.setSoundParamNotifyingHost (static_cast<int> (i), sound.params[i]);

    const auto arrivals = presetArrivals (preset);
    const auto pal = palette();

    const juce::ScopedLock sl (host.dishLock());
    Dish& dish = host.lockedMainDish();

    // The present cells fade out; the saved ones all arrive in the tick that removes them, with
    // their saved ids and masses, and are not counted as arrivals.
    markAllDying (dish);
    auto& queue = dish.arrivalQueue;
    queue.entries = arrivals.entries;
    queue.count = arrivals.count;
    queue.nextIndex = 0;
    // With an interval of 0, every queued entry falls due at the same dueAt, 150 after the dish's
    // current time.
    queue.interval = 0.0;
    queue.dueAt = dishNow (dish) + 150.0;
    queue.arrivalsCounted = false;
    // No ping: the dish is published and, when prepared, updated without an event ping.
    host.afterDishRewrite (false);

    // Any pending automatic drop is cancelled. One is scheduled again only when the preset queued
    // nothing and no live cell remains, for example an empty preset recalled onto an empty dish.
    autoDropCountdown = -1;
    if (queue.nextIndex >= queue.count && countLiveCells (dish) == 0)
        scheduleAutoDropLocked (dish, pal);
}

//==============================================================================
juce::var Collection::presetForExport (int target)
{
    // A valid slot exports its stored copy, −1 exports the main dish as it is now, and any other
    // target gives a void var.
    if (validSlot (target))
        return slots[static_cast<std::size_t> (target)].value;
    if (target != -1)
        return {};

    std::array<Cell, dishCapacity> cells {};
    {
        const juce::ScopedLock sl (host.dishLock());
        cells = host.lockedMainDish().cells;
    }
    return normalizePreset (presetFromCells (cells, host.currentSoundParams()));
}

bool Collection::importPreset (int target, const juce::var& preset)
{
    // Target −1 recalls the preset onto the main dish; a slot index saves it into that slot.
    if (! (validSlot (target) || target == -1))
        return false;
    // A file's preset goes through the same normaliser as every slot copy.
    juce::var value = normalizePreset (preset);
    if (! value.isObject())
        return false;

    if (target == -1)
        recallPresetValue (value);
    else
        savePresetValue (target, std::move (value));
    return true;
}

//==============================================================================
void Collection::startPresetPreview (int slot, int note, int token)
{
    // The token must be positive, the note must be a MIDI note from 0 to 127, and the processor
    // must be prepared; otherwise the call does nothing.
    if (! validSlot (slot) || token <= 0 || note < 0 || note > 127 || ! host.isPreparedForAudio())
        return;
    const juce::var preset = slots[static_cast<std::size_t> (slot)].value;
    if (! preset.isObject())
        return;

    const SoundParams params = presetSoundParams (preset).params; // absent values stay 0
    const auto arrivals = presetArrivals (preset);

    // A fresh, resting dish with the preset's cells, stepped once, built outside the lock.
    auto local = std::make_unique<Dish>();
    // The dish is reset and its deck counts filled before any cell is placed.
    resetDish (*local);
    fillDeckCounts (*local);
    local->exchange = nullptr; // an audition records nothing and uses no grant
    local->activity = 0.0;
    for (int i = 0; i < arrivals.count; ++i)
    {
        const auto& e = arrivals.entries[static_cast<std::size_t> (i)];
        placeCell (*local, e.motif, e.colour, e.id, e.x, e.y, e.mass);
    }
    dishStep (*local);

    const juce::ScopedLock sl (host.dishLock());
    // The preview dish and the request are set in one locked section, so the audio callback, which
    // runs under the same lock, sees both or neither.
    host.lockedPreviewDish() = *local;
    host.requestPresetPreview (params, note, token);
}

// A stop acts only on the pending or playing preview whose token matches, so a stop for an older
// preview leaves a newer one sounding. Both branches can act in a single call.
void Collection::stopPresetPreview (int token)
{
    const juce::ScopedLock sl (host.dishLock());
    const PresetPreviewStatus status = host.presetPreviewStatus();
    if (status.pending && status.requestedToken == token)
        host.releasePendingPresetPreviewAtOnce();
    if (status.playing && status.playingToken == token)
        host.releasePlayingPresetPreview();
}

} // namespace brivola
