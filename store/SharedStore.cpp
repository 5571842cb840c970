#include "store/SharedStore.h"

#include "store/DurableFiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brivola
{

namespace
{

using Status = SharedStoreStatus;

constexpr auto maxRevision = std::numeric_limits<std::int64_t>::max();

/** Releases a held lock when the scope ends, on every path. */
struct ScopedLockRelease
{
    explicit ScopedLockRelease (SharedFileLock& l) : lock (l) {}
    ~ScopedLockRelease() { lock.release(); }

    SharedFileLock& lock;

    JUCE_DECLARE_NON_COPYABLE (ScopedLockRelease)
};

std::int64_t saturatingCountAdd (std::int64_t stored, std::int64_t increment) noexcept
{
    const auto base = std::max<std::int64_t> (stored, 0);

    if (increment >= 0)
        return base > maxRevision - increment ? maxRevision : base + increment;

    return base + increment < 0 ? 0 : base + increment;
}

juce::String storedDay (const juce::String& day)
{
    return day.substring (0, maxQuotaDayLength);
}

} // namespace

//==============================================================================
FileSignature fileSignatureOf (const juce::File& file)
{
    FileSignature signature;
    const auto path = file.getFullPathName();
    struct stat info {};

    if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0)
        return signature;

    signature.device = static_cast<std::uint64_t> (info.st_dev);
    signature.inode = static_cast<std::uint64_t> (info.st_ino);
   #if defined(__APPLE__)
    signature.modifiedSeconds = static_cast<std::int64_t> (info.st_mtimespec.tv_sec);
    signature.modifiedNanoseconds = static_cast<std::int64_t> (info.st_mtimespec.tv_nsec);
   #else
    signature.modifiedSeconds = static_cast<std::int64_t> (info.st_mtim.tv_sec);
    signature.modifiedNanoseconds = static_cast<std::int64_t> (info.st_mtim.tv_nsec);
   #endif
    signature.size = static_cast<std::int64_t> (info.st_size);
    signature.exists = true;
    return signature;
}

//==============================================================================
void SharedStore::open (const juce::String& folderPath)
{
    if (folderPath.isEmpty())
        folder = defaultSharedFolder();
    else if (juce::File::isAbsolutePath (folderPath))
        folder = juce::File (folderPath);
    else
        folder = juce::File::getCurrentWorkingDirectory().getChildFile (folderPath);

    documentFile = folder.getChildFile (sharedDocumentFileName);
    backupFile = folder.getChildFile (sharedBackupFileName);
    tempFile = folder.getChildFile (sharedTempFileName);
    backupTempFile = folder.getChildFile (sharedBackupTempFileName);

    // Instances starting together may race to create the same folders: a level that another
    // process created first fails here with "exists", so try again until the folder stands.
    for (int attempt = 0; attempt < 8 && ! folder.isDirectory(); ++attempt)
        folder.createDirectory();

    folderReady = folder.isDirectory();

    lock.reset();
    lock = std::make_unique<SharedFileLock> (folder.getChildFile (sharedLockFileName).getFullPathName());
}

FileSignature SharedStore::documentSignature() const
{
    return fileSignatureOf (documentFile);
}

SharedStore::FileRead SharedStore::readDocumentFile (const juce::File& file, SharedData& out)
{
    if (file.getFullPathName().isEmpty() || ! file.exists() || file.isDirectory())
        return FileRead::missing;

    if (file.getSize() > maxSharedDocumentBytes)
    {
        // Too large to read; but a newer version may write larger documents, and its own must not
        // be taken for garbage. Every version writes "version" first.
        juce::FileInputStream in (file);
        char start[256] {};

        if (in.failedToOpen())
            return FileRead::ioError;

        const auto got = in.read (start, static_cast<int> (sizeof (start)));
        return got > 0 && documentStartNamesNewerVersion (start, static_cast<size_t> (got)) ? FileRead::newer
                                                                                            : FileRead::invalid;
    }

    juce::FileInputStream in (file);

    if (in.failedToOpen())
        return FileRead::ioError;

    // The whole stream, but never more than the limit allows: the file may grow after the size check.
    juce::MemoryOutputStream bytes;
    char buffer[16384];

    for (;;)
    {
        const auto numRead = in.read (buffer, static_cast<int> (sizeof (buffer)));

        if (numRead <= 0)
            break;

        bytes.write (buffer, static_cast<size_t> (numRead));

        if (static_cast<std::int64_t> (bytes.getDataSize()) > maxSharedDocumentBytes)
            return FileRead::invalid;
    }

    if (in.getStatus().failed())
        return FileRead::ioError;

    const auto text = juce::String::createStringFromData (bytes.getData(), static_cast<int> (bytes.getDataSize()));

    switch (classifySharedDocument (text, out))
    {
        case SharedDocumentKind::readable: return FileRead::ok;
        case SharedDocumentKind::newer:    return FileRead::newer;
        case SharedDocumentKind::unreadable:
        default:                           return FileRead::invalid;
    }
}

SharedStore::Target SharedStore::resolveTarget() const
{
    Target target;
    target.document = documentFile;
    target.temp = tempFile;

    struct stat info {};
    const auto path = documentFile.getFullPathName();

    if (path.isEmpty() || ::lstat (path.toRawUTF8(), &info) != 0 || ! S_ISLNK (info.st_mode))
        return target;

    // A link (players keep the document in a synchronised folder this way): the new document goes
    // to the link's final target through a temp file beside it, so that the link stays.
    char resolved[PATH_MAX] {};

    if (::realpath (path.toRawUTF8(), resolved) == nullptr)
    {
        target.broken = true; // dangling, or a loop (ELOOP): never replaced by a plain file
        return target;
    }

    target.document = juce::File (juce::CharPointer_UTF8 (resolved));
    target.temp = target.document.getSiblingFile (target.document.getFileName() + ".tmp");
    return target;
}

bool SharedStore::canWrite (const Target& target) const
{
    if (! isWritableFolder (folder))
        return false;

    const auto targetFolder = target.document.getParentDirectory();
    return targetFolder == folder || isWritableFolder (targetFolder);
}

SharedStore::Loaded SharedStore::load (const Target& target)
{
    Loaded loaded;
    loaded.documentRead = readDocumentFile (target.document, loaded.document);
    condition.newerDocument = loaded.documentRead == FileRead::newer;

    if (loaded.documentRead == FileRead::ok)
    {
        loaded.result = LoadResult::ok;
        loaded.fromDocumentFile = true;
        return loaded;
    }

    loaded.backupRead = readDocumentFile (backupFile, loaded.document);

    if (loaded.documentRead == FileRead::newer)
    {
        // Never written by this version. Its content stays out of reach: the backup's (an older
        // version's document, when the newer one upgraded it) or else the default document.
        if (loaded.backupRead != FileRead::ok)
            loaded.document = SharedData {};

        loaded.result = LoadResult::newer;
        return loaded;
    }

    if (loaded.backupRead == FileRead::ok)
    {
        loaded.result = LoadResult::ok;
        return loaded;
    }

    loaded.document = SharedData {};

    const auto fromDocument = loaded.documentRead;
    const auto fromBackup = loaded.backupRead;

    if (fromDocument == FileRead::missing && fromBackup == FileRead::missing)
    {
        loaded.result = LoadResult::fresh;
    }
    else if (fromDocument == FileRead::ioError || fromBackup == FileRead::ioError)
    {
        loaded.result = LoadResult::failed;
    }
    else
    {
        loaded.result = LoadResult::reset;
        condition.wasReset = true;
    }

    return loaded;
}

SharedSnapshot SharedStore::read()
{
    SharedSnapshot snapshot;
    snapshot.signature = documentSignature();

    if (! folderReady || lock == nullptr)
        return snapshot;

    const auto target = resolveTarget();
    condition.brokenLink = target.broken;

    if (target.broken)
        return snapshot;

    condition.readOnlyFolder = ! canWrite (target);

    // A folder that cannot be written has no lock to take: documents are only ever replaced by
    // rename, so a read without the lock still sees a whole one.
    if (! condition.readOnlyFolder)
    {
        switch (lock->acquire (lockTimeoutMs))
        {
            case SharedFileLock::acquired: break;
            case SharedFileLock::timedOut: snapshot.status = Status::busy; return snapshot;
            case SharedFileLock::error:    return snapshot;
        }
    }

    const ScopedLockRelease release (*lock); // nothing to release after a read without the lock

    snapshot.signature = documentSignature();
    auto loaded = load (target);
    snapshot.document = std::move (loaded.document);

    switch (loaded.result)
    {
        case LoadResult::ok:
        case LoadResult::newer:  snapshot.status = Status::ok; break;
        case LoadResult::fresh:  snapshot.status = Status::fresh; break;
        case LoadResult::reset:  snapshot.status = Status::reset; break;
        case LoadResult::failed: snapshot.status = Status::failed; break;
    }

    return snapshot;
}

UpdateResult SharedStore::update (const Mutator& mutate, const CommitStamp& stamp)
{
    UpdateResult result;

    if (! folderReady || lock == nullptr)
        return result;

    const auto target = resolveTarget();
    condition.brokenLink = target.broken;

    if (target.broken)
        return result;

    condition.readOnlyFolder = ! canWrite (target);

    if (condition.readOnlyFolder)
    {
        result.status = Status::readOnly;
        return result;
    }

    switch (lock->acquire (lockTimeoutMs))
    {
        case SharedFileLock::acquired: break;
        case SharedFileLock::timedOut: result.status = Status::busy; return result;
        case SharedFileLock::error:    return result;
    }

    const ScopedLockRelease release (*lock);

    auto loaded = load (target);

    if (loaded.result == LoadResult::failed)
        return result; // a file that failed to read is never overwritten

    if (loaded.result == LoadResult::newer)
    {
        result.status = Status::readOnly; // a newer version's document is never written
        return result;
    }

    auto& document = loaded.document;
    const bool changed = mutate != nullptr && mutate (document);

    // After a reset the default document is written even when nothing changed, so the unreadable
    // file is replaced (after it was set aside).
    if (! changed && loaded.result != LoadResult::reset)
    {
        result.status = Status::unchanged;
        result.revision = document.revision;
        return result;
    }

    if (document.revision >= maxRevision)
    {
        result.status = Status::refused;
        return result;
    }

    document.version = sharedDocumentVersion;
    document.revision += 1;

    if (stamp != nullptr)
        stamp (document, document.revision);

    const auto text = sharedDocumentText (document);
    const auto* utf8 = text.toRawUTF8();
    const auto numBytes = text.getNumBytesAsUTF8();

    // A document this store could not read back is never written: too large, or past the
    // reader's nesting or token bounds (possible with many large preset values).
    if (static_cast<std::int64_t> (numBytes) > maxSharedDocumentBytes || ! prevalidateJsonText (utf8, numBytes))
    {
        result.status = Status::refused;
        return result;
    }

    // Bytes that could not be read are kept before anything replaces them: the document now, the
    // backup before the next write refreshes it from the new document.
    const auto unreadable = [] (FileRead r) { return r == FileRead::invalid || r == FileRead::newer; };

    if ((unreadable (loaded.documentRead) && ! setAside (target.document, sharedDocumentFileName))
        || (unreadable (loaded.backupRead) && ! setAside (backupFile, sharedBackupFileName)))
    {
        result.status = Status::writeFailed;
        return result;
    }

    result.status = writeDocument (target, text, loaded.fromDocumentFile);

    if (result.status == Status::ok)
        result.revision = document.revision;

    return result;
}

bool SharedStore::setAside (const juce::File& source, const char* baseName)
{
    const auto prefix = juce::String (baseName) + sharedSetAsideInfix;
    juce::StringArray older;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, prefix + "*", juce::File::findFiles))
        older.add (entry.getFile().getFileName());

    older.sort (false);

    // A write that failed after setting these bytes aside finds them kept already (as a second
    // name for the same file).
    if (! older.isEmpty())
    {
        const auto newest = fileSignatureOf (folder.getChildFile (older[older.size() - 1]));
        const auto current = fileSignatureOf (source);

        if (newest.exists && current.exists && newest.device == current.device && newest.inode == current.inode)
        {
            condition.setAside = true;
            lastSetAside = folder.getChildFile (older[older.size() - 1]);
            return true;
        }
    }

    // The local time names the copy; within one second (or after the clock went back) a counter
    // keeps each new name after the older ones, so that the names alone order the copies.
    const auto stamp = prefix + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    auto name = stamp;

    for (int n = 1; n < 1000 && ((! older.isEmpty() && name <= older[older.size() - 1]) || folder.getChildFile (name).exists()); ++n)
        name = stamp + "-" + juce::String (n).paddedLeft ('0', 3);

    auto copy = folder.getChildFile (name);

    if (copy.exists() || copy.isSymbolicLink())
        return false;

    // A second name for the same bytes costs nothing and cannot come out short; where the file
    // system has no hard links (or the source lies on another one) the bytes are copied and read back.
    const auto sourcePath = source.getFullPathName().toRawUTF8();
    const bool kept = ::link (sourcePath, copy.getFullPathName().toRawUTF8()) == 0 || copyFileVerified (source, copy);

    if (! kept)
        return false;

    syncFolder (folder);
    condition.setAside = true;
    lastSetAside = copy;

    // The newest copies stay, this one always among them.
    for (int i = 0; i < older.size() - (maxSetAsideCopies - 1); ++i)
        folder.getChildFile (older[i]).deleteFile();

    return true;
}

SharedStore::Status SharedStore::writeDocument (const Target& target, const juce::String& text, bool refreshBackup)
{
    if (! writeFileDurably (target.temp, text.toRawUTF8(), text.getNumBytesAsUTF8()))
        return Status::writeFailed;

    // The backup is refreshed only from a document that was read successfully, so a document that
    // became unreadable never overwrites a good backup. The copy is read back before it counts.
    if (refreshBackup && target.document.existsAsFile())
    {
        if (backupTempFile.exists() && ! backupTempFile.deleteFile())
            return Status::writeFailed;

        if (! copyFileVerified (target.document, backupTempFile))
            return Status::writeFailed;

        if (::rename (backupTempFile.getFullPathName().toRawUTF8(), backupFile.getFullPathName().toRawUTF8()) != 0)
            return Status::writeFailed;
    }

    // Never replace a folder standing where the document belongs.
    if (target.document.isDirectory())
        return Status::writeFailed;

    // An atomic replace: readers see the old document or the new one, never a mixture.
    if (::rename (target.temp.getFullPathName().toRawUTF8(), target.document.getFullPathName().toRawUTF8()) != 0)
        return Status::writeFailed;

    // One sync of the folder makes both renames durable (the backup's and the document's), and a
    // second one the backup's when the document lives in another folder through a link. The new
    // document is in place whatever these say: a failure here must not make the caller apply its
    // change a second time.
    const auto targetFolder = target.document.getParentDirectory();
    syncFolder (targetFolder);

    if (refreshBackup && targetFolder != folder)
        syncFolder (folder);

    return Status::ok;
}

//==============================================================================
UpdateResult SharedStore::addDiscovery (const juce::String& speciesKey, std::int64_t timeMs)
{
    if (timeMs < 0 || ! isValidSpeciesKey (speciesKey))
        return { Status::refused, 0 };

    return update ([&] (SharedData& document)
    {
        const auto found = document.discovered.find (speciesKey);

        if (found != document.discovered.end() && found->second <= timeMs)
            return false;

        document.discovered[speciesKey] = timeMs; // the earliest time wins
        return true;
    });
}

PresetResult SharedStore::savePreset (int slot, const juce::var& data)
{
    if (slot < 0 || slot >= numPresetSlots
        || ! isPlainJsonValue (data, maxPresetDataDepth)
        || ! presetDataFits (data))
    {
        PresetResult refused;
        refused.status = Status::refused;
        return refused;
    }

    return writeSlot (slot, data.clone());
}

PresetResult SharedStore::clearPreset (int slot)
{
    if (slot < 0 || slot >= numPresetSlots)
    {
        PresetResult refused;
        refused.status = Status::refused;
        return refused;
    }

    return writeSlot (slot, juce::var());
}

PresetResult SharedStore::writeSlot (int slot, juce::var data)
{
    PresetResult result;
    const auto index = static_cast<size_t> (slot);

    const auto outcome = update ([&] (SharedData& document)
    {
        document.presets[index].data = data;
        return true;
    },
    [&] (SharedData& document, std::int64_t newRevision)
    {
        document.presets[index].revision = newRevision;
    });

    result.status = outcome.status;
    result.revision = outcome.revision;

    if (outcome.status == Status::ok)
    {
        result.slotRevision = outcome.revision;
        result.slotData = data;
    }

    return result;
}

UpdateResult SharedStore::addStatsDelta (double incubationSeconds, std::int64_t merges,
                                         std::int64_t splits, std::int64_t spawns)
{
    if (! std::isfinite (incubationSeconds))
        return { Status::refused, 0 };

    if (incubationSeconds == 0.0 && merges == 0 && splits == 0 && spawns == 0)
        return { Status::unchanged, 0 };

    return update ([&] (SharedData& document)
    {
        constexpr auto largest = maxStoredIncubationTime;
        auto& stats = document.stats;

        const auto stored = std::isfinite (stats.incubationTime) && stats.incubationTime >= 0.0
                                ? stats.incubationTime
                                : 0.0;
        const auto sum = stored + incubationSeconds;
        stats.incubationTime = sum > largest ? largest : (sum < 0.0 ? 0.0 : sum);

        stats.mergeCount = saturatingCountAdd (stats.mergeCount, merges);
        stats.splitCount = saturatingCountAdd (stats.splitCount, splits);
        stats.spawnCount = saturatingCountAdd (stats.spawnCount, spawns);
        return true;
    });
}

//==============================================================================
int SharedStore::takeDaily (const juce::String& day, int maxGranted, int maxDiscoveries, bool grant,
                           int& granted, int& discoveries)
{
    granted = 0;
    discoveries = 0;
    bool taken = false;
    const auto today = storedDay (day);

    const auto outcome = update ([&] (SharedData& document)
    {
        auto& quota = document.uniqueQuota;
        bool changed = false;

        if (quota.day != today)
        {
            quota = { today, 0, 0 };
            changed = true;
        }

        // A birth grant takes one of each counter. A discovery takes only a discovery, and the
        // day's birth grants not yet used stay reserved within the discoveries.
        const bool room = grant ? (quota.granted < maxGranted && quota.discoveries < maxDiscoveries)
                                : (quota.discoveries < maxDiscoveries - std::max (0, maxGranted - quota.granted));
        if (room)
        {
            if (grant)
                ++quota.granted;
            ++quota.discoveries;
            taken = true;
            changed = true;
        }

        granted = quota.granted;
        discoveries = quota.discoveries;
        return changed;
    });

    // A store that takes no writes cannot count anything against the shared day: not taken.
    if (outcome.status == Status::readOnly)
        return 1;

    if (outcome.status != Status::ok && outcome.status != Status::unchanged)
        return 2;

    return taken ? 0 : 1;
}

int SharedStore::takeDailyQuota (const juce::String& day, int maxGranted, int maxDiscoveries,
                                 int& granted, int& discoveries)
{
    return takeDaily (day, maxGranted, maxDiscoveries, true, granted, discoveries);
}

int SharedStore::takeDailyDiscovery (const juce::String& day, int maxGranted, int maxDiscoveries,
                                     int& discoveries)
{
    int granted = 0;
    return takeDaily (day, maxGranted, maxDiscoveries, false, granted, discoveries);
}

UpdateResult SharedStore::returnDailyQuota (const juce::String& day)
{
    const auto today = storedDay (day);

    return update ([&] (SharedData& document)
    {
        auto& quota = document.uniqueQuota;

        if (quota.day != today || quota.granted <= 0 || quota.discoveries <= 0)
            return false;

        --quota.granted;
        --quota.discoveries;
        return true;
    });
}

UpdateResult SharedStore::returnDailyDiscovery (const juce::String& day)
{
    const auto today = storedDay (day);

    return update ([&] (SharedData& document)
    {
        auto& quota = document.uniqueQuota;

        if (quota.day != today || quota.granted >= quota.discoveries)
            return false;

        --quota.discoveries;
        return true;
    });
}

} // namespace brivola
