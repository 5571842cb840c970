// The collection's lifecycle, its once-per-second work, the storage notice and the statistics.
#include "collection/Collection.h"

#include <utility>

namespace brivola
{

// Zero-padded year-month-day of the local date; `getMonth` counts from zero, hence the `+ 1`.
juce::String localDateKey (const juce::Time& time)
{
    return juce::String::formatted ("%04d-%02d-%02d", time.getYear(), time.getMonth() + 1, time.getDayOfMonth());
}

Collection::Collection (CollectionHost& h)
    : host (h)
{
}

Collection::~Collection() = default;

//==============================================================================
void Collection::loadSharedData (const juce::String& folder)
{
    // The store is opened before the forced read, so arbitration below works from the document's
    // current discoveries and daily counters.
    store.open (folder);
    refreshPresets (true);

    // Opening an instance counts as a birth: it may earn one of the day's grants.
    host.sharedSpecies().birthNoticed.store (1, std::memory_order_release);
    arbitrateDiscoveries();

    // Consumed by `refreshPresets` through `std::exchange`, so the periodic run below re-reads
    // even if the file signature has not moved.
    refreshRequested = true;
    runTimerWork();
}

void Collection::runTimerWork()
{
    scheduleAutoDrop();

    // The chain stops at the first step that returns false and leaves the rest for the next
    // second. Plain colours and arbitration still run after a failed refresh, but statistics wait
    // for a successful arbitration.
    if (refreshPresets())
        if (flushPendingPresets() && retryPendingPipetteSeen() && recordSeenSpecies())
            writeBackDiscoveries();

    if (! recordPlainColours())
        return;
    if (! arbitrateDiscoveries())
        return;
    runStatisticsCadence();
}

void Collection::shutdown()
{
    // One attempt at everything still pending; a store that answers busy once is not asked again
    // for the rest of the flush, so a lock held elsewhere delays the host by little.
    lastCallBusy = false;
    // `noteStoreResult` sets `lastCallBusy` on a retry outcome. From then on every later step is
    // skipped, and return values are ignored.
    const auto attempt = [this] (auto&& step)
    {
        if (! lastCallBusy)
            step();
    };

    attempt ([this] { flushPendingPresets(); });
    attempt ([this] { retryPendingPipetteSeen(); });
    attempt ([this] { recordSeenSpecies(); });
    attempt ([this] { recordPlainColours(); });
    attempt ([this] { writeBackDiscoveries(); });
    attempt ([this] { flushStats(); });
    // Not gated by `lastCallBusy`: the armed grant's quota is given back even when the store was
    // busy.
    returnArmedGrant();
}

//==============================================================================
bool Collection::writesPending() const noexcept
{
    if (statsPending || ! pendingSeenKeys.isEmpty())
        return true;
    for (const auto& w : pendingWrites)
        if (w.op != PendingPresetWrite::Op::none)
            return true;
    return false;
}

void Collection::noteStoreResult (SharedStore::Status status) noexcept
{
    // The notice depends on `writesPending()`, so callers update `statsPending` and the pending
    // lists before calling this. `flushStats` sets the flag first in every branch.
    lastCallBusy = storeCallOutcome (status) == StoreCallOutcome::retry;
    setNotice (storageNoticeAfter (status, store.getCondition(), writesPending()));
}

bool Collection::storeTakesNoWrites() const noexcept
{
    const auto& condition = store.getCondition();
    return condition.readOnlyFolder || condition.newerDocument;
}

//==============================================================================
void Collection::restoreStatisticsBaseline (const StatisticsCounters& restored) noexcept
{
    statsBaseline = restored;
}

bool Collection::flushStats()
{
    const StatisticsCounters current = host.shownDishCounters();
    // Counters equal to the baseline mean nothing new to send; no store call is made.
    if (statisticsMatchBaseline (current, statsBaseline))
    {
        statsPending = false;
        return true;
    }

    if (! store.isReady())
    {
        // Setting `lastCallBusy` makes `shutdown` skip the remaining attempts, as a busy store
        // would.
        statsPending = true;
        lastCallBusy = true;
        setNotice (StorageNotice::busy);
        return false;
    }

    // The baseline stays while the store takes no writes: the session's statistics wait in
    // memory and go with the first cadence after it takes them again.

    const auto result = store.addStatsDelta (current.incubationSeconds - statsBaseline.incubationSeconds,
                                             counterDifference (current.merges, statsBaseline.merges),
                                             counterDifference (current.splits, statsBaseline.splits),
                                             counterDifference (current.spawns, statsBaseline.spawns));

    switch (storeCallOutcome (result.status))
    {
        case StoreCallOutcome::done:
            // Only a completed add advances the baseline. Retry keeps the flag so the next timer
            // second flushes again; drop and keep leave the baseline, so the same delta (grown
            // meanwhile) is sent later.
            statsBaseline = current;
            statsPending = false;
            noteStoreResult (result.status);
            return true;

        case StoreCallOutcome::retry:
            statsPending = true;
            noteStoreResult (result.status);
            return false;

        case StoreCallOutcome::drop:
            // The baseline stays, so the same delta goes again with the next cadence.
            statsPending = false;
            noteStoreResult (result.status);
            return false;

        case StoreCallOutcome::keep:
            statsPending = false;
            noteStoreResult (result.status);
            return true;
    }
    return false;
}

void Collection::runStatisticsCadence()
{
    if (! statsPending)
    {
        // While nothing is pending, only every 30th call flushes. The counter runs 1 … 29 with
        // plain refreshes, then the 30th call resets it and flushes. While a flush is pending,
        // every call flushes.
        if (++cadenceCounter < statisticsCadenceSeconds)
        {
            refreshPresets();
            return;
        }
        cadenceCounter = 0;
    }

    if (flushStats())
        refreshPresets();
}

//==============================================================================
bool Collection::refreshPresets (bool force)
{
    // `refreshRequested` is cleared even when `force` was already true.
    force = std::exchange (refreshRequested, false) || force;
    // An unchanged file signature means an unchanged document, so the read and its parsing are
    // skipped.
    if (! force && signatureKnown && store.documentSignature() == lastSignature)
        return true;

    const SharedSnapshot snapshot = store.read();
    noteStoreResult (snapshot.status);
    if (storeCallOutcome (snapshot.status) != StoreCallOutcome::done)
        return false;

    lastSignature = snapshot.signature;
    signatureKnown = true;

    const SharedData& document = snapshot.document;
    std::array<PresetSlotCopy, numPresetSlots> fresh {};
    // The slot copies are replaced, and `presetsRevision` bumped once, only when the document
    // revision or some slot revision differs. Pollers of the revision then see each change exactly
    // once.
    bool moved = document.revision != lastDocumentRevision;
    for (std::size_t i = 0; i < fresh.size(); ++i)
    {
        fresh[i].value = normalizePreset (document.presets[i].data);
        fresh[i].revision = document.presets[i].revision;
        moved = moved || fresh[i].revision != slots[i].revision;
    }
    if (moved)
    {
        slots = std::move (fresh);
        lastDocumentRevision = document.revision;
        ++presetsRevision;
    }

    // Discoveries and statistics are taken on every successful read, whether or not a slot moved.
    applyDiscoveries (document);
    sharedStats = document.stats;
    return true;
}

} // namespace brivola
