#pragma once

#include "store/SharedStore.h"

namespace brivola
{

/** The storage notice the page shows. */
enum class StorageNotice : int
{
    none = 0,        ///< no text
    busy = 1,        ///< "Shared storage busy; retrying"
    writeFailed = 2, ///< "Shared storage write failed"
    reset = 3,       ///< "Shared storage was unreadable and has been reset"
    setAside = 4,    ///< "Unreadable shared storage was set aside in <folder>"
    newerVersion = 5, ///< "A newer Brivola owns the shared storage; changes kept for this session"
    readOnly = 6,    ///< "Shared storage is read-only; changes kept for this session"
    brokenLink = 7   ///< "Shared storage link leads nowhere; retrying"
};

/** What a caller does with the pending work a store call served. */
enum class StoreCallOutcome
{
    done,  ///< ok or unchanged (writes); ok, fresh or reset (reads): drop the pending work
    retry, ///< busy, failed or writeFailed: keep it for the next one-second tick
    drop,  ///< refused or anything else: drop it
    keep   ///< readOnly: the store takes nothing now; keep the change in memory for this session
};

/** How a store call's status treats the pending work it served. */
constexpr StoreCallOutcome storeCallOutcome (SharedStoreStatus status) noexcept
{
    switch (status)
    {
        case SharedStoreStatus::ok:
        case SharedStoreStatus::unchanged:
        case SharedStoreStatus::fresh:
        case SharedStoreStatus::reset:
            return StoreCallOutcome::done;

        case SharedStoreStatus::busy:
        case SharedStoreStatus::failed:
        case SharedStoreStatus::writeFailed:
            return StoreCallOutcome::retry;

        case SharedStoreStatus::readOnly:
            return StoreCallOutcome::keep;

        case SharedStoreStatus::refused:
        default:
            return StoreCallOutcome::drop;
    }
}

/** The notice after a call that completed. What keeps the store from taking changes comes first
    (a link that leads nowhere, a newer version's document, a folder that cannot be written); then
    what happened to unreadable files (set aside, reset; both last as long as the store); then busy
    while any write of seen species, statistics or a preset slot is still pending; else none. */
constexpr StorageNotice recomputedStorageNotice (const SharedStoreCondition& condition, bool writesPending) noexcept
{
    if (condition.brokenLink)     return StorageNotice::brokenLink;
    if (condition.newerDocument)  return StorageNotice::newerVersion;
    if (condition.readOnlyFolder) return StorageNotice::readOnly;
    if (condition.setAside)       return StorageNotice::setAside;
    if (condition.wasReset)       return StorageNotice::reset;
    return writesPending ? StorageNotice::busy : StorageNotice::none;
}

/** recomputedStorageNotice for a store whose only condition is `storeWasReset`. */
constexpr StorageNotice recomputedStorageNotice (bool storeWasReset, bool writesPending) noexcept
{
    SharedStoreCondition condition;
    condition.wasReset = storeWasReset;
    return recomputedStorageNotice (condition, writesPending);
}

/** The notice after a store call with `status`. `writesPending` is the caller's pending state after
    it dropped or kept the call's work; `condition` is SharedStore::getCondition. */
constexpr StorageNotice storageNoticeAfter (SharedStoreStatus status, const SharedStoreCondition& condition,
                                            bool writesPending) noexcept
{
    switch (storeCallOutcome (status))
    {
        case StoreCallOutcome::done:
        case StoreCallOutcome::keep:  return recomputedStorageNotice (condition, writesPending);
        case StoreCallOutcome::retry: return condition.brokenLink ? StorageNotice::brokenLink : StorageNotice::busy;
        case StoreCallOutcome::drop:  return StorageNotice::writeFailed;
    }

    return StorageNotice::writeFailed;
}

/** storageNoticeAfter for a store whose only condition is `storeWasReset`. */
constexpr StorageNotice storageNoticeAfter (SharedStoreStatus status, bool storeWasReset, bool writesPending) noexcept
{
    SharedStoreCondition condition;
    condition.wasReset = storeWasReset;
    return storageNoticeAfter (status, condition, writesPending);
}

/** A folder as the player would type it: inside the home folder it starts with "~/". */
inline juce::String folderForDisplay (const juce::File& folder)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    if (home.getFullPathName().length() > 1 && folder.isAChildOf (home))
        return "~/" + folder.getRelativePathFrom (home);

    return folder.getFullPathName();
}

/** The text the page shows for `notice` (empty for none); `folder` is the store's folder. */
inline juce::String storageNoticeText (StorageNotice notice, const juce::File& folder)
{
    switch (notice)
    {
        case StorageNotice::none:         return {};
        case StorageNotice::busy:         return "Shared storage busy; retrying";
        case StorageNotice::writeFailed:  return "Shared storage write failed";
        case StorageNotice::reset:        return "Shared storage was unreadable and has been reset";
        case StorageNotice::setAside:     return "Unreadable shared storage was set aside in " + folderForDisplay (folder);
        case StorageNotice::newerVersion: return "A newer Brivola owns the shared storage; changes kept for this session";
        case StorageNotice::readOnly:     return "Shared storage is read-only; changes kept for this session";
        case StorageNotice::brokenLink:   return "Shared storage link leads nowhere; retrying";
    }

    return {};
}

/** The text the page shows for `notice`, for the store in its default folder (as the plug-in
    opens it). */
inline juce::String storageNoticeText (StorageNotice notice)
{
    return storageNoticeText (notice, notice == StorageNotice::setAside ? defaultSharedFolder() : juce::File());
}

} // namespace brivola
