// Species and discoveries, the daily-quota arbitration, the pipette and the automatic drop.
#include "collection/Collection.h"

#include "dish/DishStep.h"
#include "dish/Random.h"

#include <algorithm>
#include <cmath>

namespace brivola
{

namespace
{
juce::String toJuceString (std::string_view s)
{
    // The length is passed explicitly because a string_view need not end with a terminator.
    return juce::String (s.data(), s.size());
}

/** The species key: shape name, "|", colour string. */
juce::String speciesKey (int motif, int colour)
{
    // Plain colours pass motif −1; the key is then made of shapeName's text for −1, the separator
    // and the colour string.
    return toJuceString (shapeName (motif)) + juce::String::charToString (speciesKeySeparator)
           + toJuceString (colorString (colour));
}

/** Lowest set bit of a species bit set, or −1. */
int lowestSpeciesBit (const SpeciesBits& bits) noexcept
{
    // The words are scanned in order, and the first non-zero word gives the lowest set bit. For
    // example, if word 0 is 0 and word 1 is 0b1000, the result is 64 + 3 = 67. A bit at or beyond
    // speciesCount gives −1.
    for (std::size_t w = 0; w < bits.size(); ++w)
    {
        const std::uint64_t word = bits[w].load (std::memory_order_acquire);
        if (word != 0)
        {
            int bit = 0;
            while (((word >> bit) & 1u) == 0)
                ++bit;
            const int s = static_cast<int> (w) * 64 + bit;
            return s < speciesCount ? s : -1;
        }
    }
    return -1;
}

bool queueExhausted (const Dish& d) noexcept
{
    return d.arrivalQueue.nextIndex >= d.arrivalQueue.count;
}

bool settledAndEmpty (const Dish& d) noexcept
{
    // Settled means every queued arrival has been placed; empty means no live cell is left.
    return queueExhausted (d) && countLiveCells (d) == 0;
}
} // namespace

//==============================================================================
PipettePalette Collection::palette() const noexcept
{
    return pipettePalette (plainColorMask, host.sharedSpecies());
}

void Collection::noteKnownDiscovery (const juce::String& key, std::int64_t timeMs)
{
    const auto found = knownTimes.find (key);
    // The earliest time seen for a key is kept. If 500 is recorded first and 300 later, 300 is
    // kept; a later 700 is ignored.
    if (found == knownTimes.end() || timeMs < found->second)
        knownTimes[key] = timeMs;
}

// The document is merged into what is known in memory as a union: keys and bits are only added,
// never removed.
void Collection::applyDiscoveries (const SharedData& document)
{
    auto& x = host.sharedSpecies();
    std::uint8_t mask = 0;
    for (const auto& entry : document.discovered)
    {
        const juce::String& key = entry.first;
        noteKnownDiscovery (key, entry.second);
        const auto species = parseSpeciesKey (key.toStdString());
        if (! species.has_value())
            continue;
        // A negative motif marks a plain colour, which is kept as one bit of the mask; colour
        // index 3, for example, sets 0x08.
        if (species->motif < 0)
            mask = static_cast<std::uint8_t> (mask | (1u << species->colorIndex));
        else
            markSpeciesDiscovered (x, speciesIndex (species->motif, species->colorIndex)); // never cleared
    }
    for (const auto& key : document.pipetteSeen)
        knownSeenKeys.insert (key);

    // What this instance knows stays shown, and the document gets back what it lacks.
    knownPlainMask = static_cast<std::uint8_t> (knownPlainMask | mask);
    plainColorMask = knownPlainMask;

    // writeBackPending is set when any known discovery or seen key is missing from the document;
    // writeBackDiscoveries then adds what is missing.
    const auto known = knownDiscoveryKeys();
    bool lacking = false;
    for (const auto& key : known)
        lacking = lacking || document.discovered.count (key) == 0;
    for (const auto& key : knownSeenKeys)
        lacking = lacking || document.pipetteSeen.count (key) == 0;
    writeBackPending = lacking;

    showKnownKeys (known);
}

std::set<juce::String> Collection::knownDiscoveryKeys() const
{
    auto& x = host.sharedSpecies();
    std::set<juce::String> known;
    // Each species index s is split into motif s / colorCount and colour s % colorCount; for
    // example, s = 2 × colorCount + 1 gives motif 2, colour 1.
    for (int k = 0; k < colorCount; ++k)
        if ((knownPlainMask >> k) & 1u)
            known.insert (speciesKey (-1, k));
    for (int s = 0; s < speciesCount; ++s)
        if (testSpeciesBit (x.discoveredBits, s))
            known.insert (speciesKey (s / colorCount, s % colorCount));
    return known;
}

void Collection::showKnownKeys (const std::set<juce::String>& known)
{
    juce::StringArray keys, seen;
    for (const auto& key : known)
        keys.add (key);
    for (const auto& key : knownSeenKeys)
        seen.add (key);

    // Both arrays are filled from sorted sets, so they compare equal whenever the contents match;
    // pipetteRevision moves only on a real change.
    if (keys != discoveredKeys || seen != pipetteSeenKeys)
    {
        discoveredKeys = std::move (keys);
        pipetteSeenKeys = std::move (seen);
        ++pipetteRevision;
    }
}

// Returns true when nothing was pending or the keys were written or kept in memory. A refused call
// returns false, but it still clears the pending flag.
bool Collection::writeBackDiscoveries()
{
    if (! writeBackPending)
        return true;

    auto& x = host.sharedSpecies();
    std::map<juce::String, std::int64_t> known;
    const auto now = host.currentTimeMs();
    // (the keys of knownDiscoveryKeys, each with its time)
    const auto timeOf = [&] (const juce::String& key)
    {
        const auto found = knownTimes.find (key);
        // A key with no recorded time is given the current time.
        return found != knownTimes.end() ? found->second : now;
    };
    for (int k = 0; k < colorCount; ++k)
        if ((knownPlainMask >> k) & 1u)
            known[speciesKey (-1, k)] = timeOf (speciesKey (-1, k));
    for (int s = 0; s < speciesCount; ++s)
        if (testSpeciesBit (x.discoveredBits, s))
            known[speciesKey (s / colorCount, s % colorCount)] = timeOf (speciesKey (s / colorCount, s % colorCount));
    const std::set<juce::String> seen = knownSeenKeys;

    // Only what the document lacks, with the earliest time known; the daily counters stay as they
    // are: these were discovered before, they are not the day's new discoveries.
    const auto result = store.update ([&known, &seen] (SharedData& document)
    {
        bool changed = false;
        for (const auto& [key, time] : known)
        {
            const auto found = document.discovered.find (key);
            // Invalid keys are skipped. A key is written only when the document lacks it or holds
            // a later time, and negative times are raised to 0.
            if (isValidSpeciesKey (key) && (found == document.discovered.end() || time < found->second))
            {
                document.discovered[key] = std::max<std::int64_t> (time, 0);
                changed = true;
            }
        }
        for (const auto& key : seen)
            if (isValidSpeciesKey (key) && document.pipetteSeen.insert (key).second)
                changed = true;
        return changed;
    });

    const auto outcome = storeCallOutcome (result.status);
    if (outcome != StoreCallOutcome::retry)
        writeBackPending = false; // written, kept in memory, or refused: not asked again until a read finds a gap
    noteStoreResult (result.status);
    return outcome == StoreCallOutcome::done || outcome == StoreCallOutcome::keep;
}

bool Collection::recordSeenSpecies()
{
    auto& x = host.sharedSpecies();

    // The dish may set bits again while this runs; a bound keeps one second's work finite.
    for (int round = 0; round < 2 * speciesCount; ++round)
    {
        // Each round takes the lowest seen bit, clears it and records it, so species are recorded
        // in ascending index order.
        const int s = lowestSpeciesBit (x.seenBits);
        if (s < 0)
            return true;
        // If this call could not clear the bit, the round is spent and the scan starts over.
        if (! clearSpeciesBit (x.seenBits, s))
            continue;

        const auto key = speciesKey (s / colorCount, s % colorCount);
        const auto time = host.currentTimeMs();
        const auto result = store.addDiscovery (key, time);
        const auto outcome = storeCallOutcome (result.status);
        if (outcome == StoreCallOutcome::done || outcome == StoreCallOutcome::keep)
        {
            // Kept in memory when the store takes no writes: discovered for this session.
            markSpeciesDiscovered (x, s);
            noteKnownDiscovery (key, time);
            if (outcome == StoreCallOutcome::keep)
                showKnownKeys (knownDiscoveryKeys());
            // Setting both day counters to −1 makes them unknown. They then pass the quick checks
            // in arbitrateDiscoveries, which forces a store read that refreshes them.
            grantedToday = -1;
            discoveriesToday = -1;
            noteStoreResult (result.status);
            continue;
        }

        // The seen bit is set again so a later call retries this species, and the loop stops at
        // the first failure.
        setSpeciesBit (x.seenBits, s);
        noteStoreResult (result.status);
        return false;
    }
    return true;
}

bool Collection::recordPlainColours()
{
    // 0xFF means all eight plain-colour bits are known, so there is nothing to look for.
    if (plainColorMask == 0xFF)
        return true;

    DishViewSlots view {};
    if (! host.readLatestDishView (view))
        return true; // nothing known this second; the next one reads again

    for (const auto& slot : view)
    {
        // The negated comparisons also reject NaN values.
        if (! (slot[0] >= 0.5f) || ! (slot[7] < -0.5f))
            continue; // inactive, or a motif cell

        const float group = slot[5];
        // The group is clamped to 0–3, with NaN or negative values giving 0, and slot[6] picks the
        // odd bit. For example, group 2.7 with slot[6] = 1 gives g = 2 and k = 5.
        const int g = ! (group >= 0.0f) ? 0 : (group >= 3.0f ? 3 : static_cast<int> (group));
        const int k = 2 * g + (slot[6] >= 1.0f ? 1 : 0);
        if ((plainColorMask >> k) & 1u)
            continue;

        const auto time = host.currentTimeMs();
        const auto result = store.addDiscovery (speciesKey (-1, k), time);
        const auto outcome = storeCallOutcome (result.status);
        if (outcome != StoreCallOutcome::done && outcome != StoreCallOutcome::keep)
        {
            noteStoreResult (result.status);
            return false;
        }
        // Both masks change only after the store accepted the discovery or kept it in memory.
        plainColorMask = static_cast<std::uint8_t> (plainColorMask | (1u << k));
        knownPlainMask = static_cast<std::uint8_t> (knownPlainMask | (1u << k));
        noteKnownDiscovery (speciesKey (-1, k), time);
        if (outcome == StoreCallOutcome::keep)
            showKnownKeys (knownDiscoveryKeys());
        noteStoreResult (result.status);
    }
    return true;
}

void Collection::armGrant (int species, std::int32_t kind, const juce::String& day) noexcept
{
    auto& x = host.sharedSpecies();
    // The species and kind are written before the release store of grantArmed, so whoever acquires
    // the flag sees them. returnArmedGrant gives back a day quota for kind 1 and a discovery for
    // kind 2; kind 0 costs nothing.
    x.grantedSpecies = Species { species / colorCount, species % colorCount };
    x.grantKind = kind;
    grantDay = day;
    x.grantArmed.store (1, std::memory_order_release);
}

bool Collection::arbitrateDiscoveries()
{
    auto& x = host.sharedSpecies();
    if (x.grantArmed.load (std::memory_order_acquire) != 0)
        return true; // the dish has not used the last grant yet

    const bool birth = x.birthNoticed.load (std::memory_order_acquire) != 0;
    const std::int32_t proposal = x.proposal.load (std::memory_order_acquire);
    if (proposal < 1 && ! birth)
        return true;

    const juce::String today = host.localDate();
    bool grantOpen = true, discoveryOpen = true;
    // The cached counters are trusted only for the same day. For example, grantedToday of 2 closes
    // birth grants, and discoveriesToday of 10 closes both; on a new day both stay open until the
    // store is read.
    if (today == dayKey)
    {
        grantOpen = ! (grantedToday > 1 || discoveriesToday > 9);
        discoveryOpen = ! (discoveriesToday > 9);
    }

    if (! ((birth && grantOpen) || (proposal >= 1 && discoveryOpen)))
    {
        // A proposal that cannot be granted today is discarded. The compare-exchange clears it
        // only if the dish has not posted a newer one in the meantime.
        if (proposal >= 1 && ! discoveryOpen)
        {
            auto expected = proposal;
            x.proposal.compare_exchange_strong (expected, 0);
        }
        return true;
    }

    // The store is read only once some grant is possible, and its discoveries are merged before
    // the counters are taken from it.
    const SharedSnapshot snapshot = store.read();
    noteStoreResult (snapshot.status);
    if (storeCallOutcome (snapshot.status) != StoreCallOutcome::done)
        return false;

    applyDiscoveries (snapshot.document);
    const auto& quota = snapshot.document.uniqueQuota;
    dayKey = today;
    if (quota.day == today)
    {
        grantedToday = quota.granted;
        discoveriesToday = quota.discoveries;
    }
    else
    {
        // Counters of another day: the store restarts them at the next take.
        grantedToday = 0;
        discoveriesToday = 0;
    }

    // A birth: one of the day's birth grants picks an undiscovered species.
    if (birth && grantedToday < maxGrantsPerDay && discoveriesToday < maxDiscoveriesPerDay)
    {
        // The open list holds every undiscovered species in ascending order; n counts them.
        std::array<int, speciesCount> open {};
        int n = 0;
        for (int s = 0; s < speciesCount; ++s)
            if (! testSpeciesBit (x.discoveredBits, s))
                open[static_cast<std::size_t> (n++)] = s;

        if (n == 0)
        {
            // With nothing left to discover, the birth is consumed without a grant.
            x.birthNoticed.store (0, std::memory_order_release);
        }
        else
        {
            std::uint32_t rng = 0;
            {
                const juce::ScopedLock sl (host.dishLock());
                rng = host.lockedMainDish().rngState;
            }
            // For example, with n = 5 and a hash of 0.43, pick = floor(2.15) = 2. The min keeps
            // the index at or below n − 1.
            const double pick = std::floor (static_cast<double> (n) * hash01 (rng ^ goldenHashKey));
            const int index = std::min (static_cast<int> (pick), n - 1);

            int granted = 0, discoveries = 0;
            const int taken = store.takeDailyQuota (today, maxGrantsPerDay, maxDiscoveriesPerDay, granted, discoveries);
            // A result of 2 means busy and 0 means taken. With any other value, nothing is armed
            // and the birth stays noticed for a later try, unless the store takes no writes.
            if (taken == 2)
            {
                lastCallBusy = true;
                setNotice (StorageNotice::busy);
                return false;
            }
            noteStoreResult (SharedStore::Status::ok);
            grantedToday = granted;
            discoveriesToday = discoveries;
            if (taken == 0)
            {
                armGrant (open[static_cast<std::size_t> (index)], 1, today);
                x.birthNoticed.store (0, std::memory_order_release);
                return true;
            }
            // A store that takes no writes cannot count a grant against the shared day: this
            // birth earns nothing, and is not tried again every second.
            if (storeTakesNoWrites())
                x.birthNoticed.store (0, std::memory_order_release);
        }
    }

    // A proposal from a mutation.
    if (proposal >= 1)
    {
        // The proposal holds a species index plus 1, so values below 1 mean no proposal; an index
        // beyond speciesCount is dropped unarmed.
        const int t = proposal - 1;
        if (t < speciesCount)
        {
            // An already discovered species is armed as kind 0 and uses none of the day's quota.
            if (testSpeciesBit (x.discoveredBits, t))
            {
                armGrant (t, 0, today);
            }
            else
            {
                int discoveries = 0;
                const int taken = store.takeDailyDiscovery (today, maxGrantsPerDay, maxDiscoveriesPerDay, discoveries);
                if (taken == 2)
                {
                    lastCallBusy = true;
                    setNotice (StorageNotice::busy);
                    return false; // the proposal stays for the next second
                }
                noteStoreResult (SharedStore::Status::ok);
                discoveriesToday = discoveries;
                if (taken == 0)
                    armGrant (t, 2, today);
            }
        }
        // The proposal is cleared whether or not it was granted, unless the dish has replaced it.
        auto expected = proposal;
        x.proposal.compare_exchange_strong (expected, 0);
    }
    return true;
}

void Collection::returnArmedGrant()
{
    auto& x = host.sharedSpecies();
    // The exchange disarms the grant and tells whether one was armed, so the same quota is
    // returned at most once.
    if (x.grantArmed.exchange (0, std::memory_order_acq_rel) == 0)
        return;
    if (x.grantKind == 1)
        store.returnDailyQuota (grantDay);
    else if (x.grantKind == 2)
        store.returnDailyDiscovery (grantDay);
}

//==============================================================================
void Collection::scheduleAutoDropLocked (Dish& dish, const PipettePalette& pal) noexcept
{
    // If no species is drawn, the countdown is left as it was.
    if (const auto species = drawPaletteSpecies (dish, pal))
    {
        autoDropSpecies = *species;
        autoDropCountdown = autoDropDelayTicks;
    }
}

void Collection::setPipetteMode (bool on)
{
    const auto pal = palette();
    const juce::ScopedLock sl (host.dishLock());
    // Any countdown is cancelled either way; turning the mode off on a settled, empty dish
    // schedules a new drop.
    pipetteMode.exchange (on);
    autoDropCountdown = -1;
    if (! on)
    {
        Dish& dish = host.lockedMainDish();
        if (settledAndEmpty (dish))
            scheduleAutoDropLocked (dish, pal);
    }
}

void Collection::scheduleAutoDrop()
{
    if (pipetteMode.load())
        return;

    {
        const juce::ScopedLock sl (host.dishLock());
        // A first locked check avoids building the palette when no drop is needed; the palette is
        // then built outside the lock.
        if (autoDropCountdown > 0 || ! settledAndEmpty (host.lockedMainDish()))
            return;
    }

    const auto pal = palette();
    if (pal.count == 0)
        return;

    const juce::ScopedLock sl (host.dishLock());
    // The state is checked again under the second lock, because the dish or the countdown may have
    // changed between the two locks.
    if (autoDropCountdown < 1)
    {
        autoDropCountdown = -1;
        Dish& dish = host.lockedMainDish();
        if (settledAndEmpty (dish))
            scheduleAutoDropLocked (dish, pal);
    }
}

int Collection::autoDropTick (Dish& mainDish) noexcept
{
    // The countdown runs once per call. For example, from 3 the calls leave 2 and then 1, and the
    // third call reaches 0 and drops. At 0 or below nothing more happens until the next schedule.
    if (autoDropCountdown <= 0)
        return noSlot;
    if (--autoDropCountdown != 0)
        return noSlot;
    // If the pipette mode came on or the dish filled meanwhile, the countdown ends without a drop.
    if (pipetteMode.load (std::memory_order_relaxed) || ! settledAndEmpty (mainDish))
        return noSlot;
    // The automatic drop lands at the centre with no velocity.
    return dropCell (mainDish, autoDropSpecies.motif, autoDropSpecies.colorIndex, 0.0, 0.0, 0.0, 0.0);
}

void Collection::previewPipette (const juce::String& shape, const juce::String& colour, double pan)
{
    // A non-finite pan, an unprepared processor or an unknown shape or colour name makes the call
    // do nothing; the pan is clamped to −1 … 1.
    if (! std::isfinite (pan) || ! host.isPreparedForAudio())
        return;
    const auto motif = motifFromName (shape.toStdString());
    const auto colourIndex = colorFromString (colour.toStdString());
    if (! motif.has_value() || ! colourIndex.has_value())
        return;

    const juce::ScopedLock sl (host.dishLock());
    host.auditionSpecies (Species { *motif, *colourIndex }, std::clamp (pan, -1.0, 1.0));
}

void Collection::dropPipette (const juce::String& shape, const juce::String& colour, double x, double y, double vx, double vy)
{
    const auto motif = motifFromName (shape.toStdString());
    const auto colourIndex = colorFromString (colour.toStdString());
    if (! motif.has_value() || ! colourIndex.has_value())
        return;
    if (! std::isfinite (x) || ! std::isfinite (y) || ! std::isfinite (vx) || ! std::isfinite (vy))
        return;

    const juce::ScopedLock sl (host.dishLock());
    // The position is clamped to −1 … 1 while the velocities pass through unchanged; a ping
    // follows only when a cell was placed.
    const int slot = dropCell (host.lockedMainDish(), *motif, *colourIndex,
                               std::clamp (x, -1.0, 1.0), std::clamp (y, -1.0, 1.0), vx, vy);
    if (slot != noSlot)
        host.afterDishRewrite (true);
}

void Collection::markPipetteSeen (const juce::StringArray& keys)
{
    // A batch that is too large is refused as a whole. Each key must be short enough, already
    // discovered and not yet seen before it is queued.
    if (keys.size() > maxSeenKeys)
        return;
    for (const auto& key : keys)
        if (key.length() <= maxSeenKeyLength && discoveredKeys.contains (key) && ! pipetteSeenKeys.contains (key))
            pendingSeenKeys.addIfNotAlreadyThere (key);
    retryPendingPipetteSeen();
}

bool Collection::retryPendingPipetteSeen()
{
    if (pendingSeenKeys.isEmpty())
        return true;

    // The keys sent are copied, so the lambda and the removal that follows use exactly the same
    // set.
    const juce::StringArray sent = pendingSeenKeys;
    const auto result = store.update ([sent] (SharedData& document)
    {
        bool changed = false;
        for (const auto& key : sent)
            if (isValidSpeciesKey (key) && document.pipetteSeen.insert (key).second)
                changed = true;
        return changed;
    });

    switch (storeCallOutcome (result.status))
    {
        case StoreCallOutcome::done:
            for (const auto& key : sent)
            {
                pendingSeenKeys.removeString (key);
                knownSeenKeys.insert (key);
            }
            noteStoreResult (result.status);
            return true;

        case StoreCallOutcome::keep:
            // Seen for this session: shown as seen, and written back once the store takes writes.
            for (const auto& key : sent)
            {
                pendingSeenKeys.removeString (key);
                knownSeenKeys.insert (key);
            }
            showKnownKeys (knownDiscoveryKeys());
            noteStoreResult (result.status);
            return true;

        case StoreCallOutcome::retry:
            noteStoreResult (result.status);
            return false;

        // The store refused the call: every pending key is discarded and none is retried.
        case StoreCallOutcome::drop:
            pendingSeenKeys.clear();
            noteStoreResult (result.status);
            return false;
    }
    return false;
}

} // namespace brivola
