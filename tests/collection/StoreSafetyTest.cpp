// What the collection does with a store it cannot simply use: unreadable documents met by two
// instances at once, a newer version's document left untouched through a minute of another
// instance's work, discoveries written back after a reset, and a read-only folder that still shows
// the presets while the session keeps its own changes.
#include "tests/collection/CollectionTestSupport.h"
#include "tests/store/UnprivilegedRun.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace brivola
{
namespace
{

using testing::FakeHost;
using testing::keyOf;
using testing::readDocument;
using Status = SharedStore::Status;

// Loads the whole file as raw bytes for exact comparison; a file that cannot be loaded gives the
// marker text "<unreadable>", so a comparison fails with a readable value rather than stopping the
// test.
std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    if (! file.loadFileAsData (block))
        return "<unreadable>";
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

void writeBytes (const juce::File& file, const std::string& bytes)
{
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

// Lists only files, not folders and not recursively, whose names are the base name followed by
// sharedSetAsideInfix and anything after it. Sorting makes the order stable, so index 0 picks the
// same copy on every run.
juce::StringArray setAsideNames (const juce::File& folder, const char* baseName)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, juce::String (baseName) + sharedSetAsideInfix + "*",
                                                            juce::File::findFiles))
        names.add (entry.getFile().getFileName());
    names.sort (false);
    return names;
}

/** One instance's minute: sixty timer seconds with a preset saved, a species seen, plain colours
    in the dish and statistics growing. Returns the storage notice it ends with. */
int runOneMinute (const juce::String& folder, int slot)
{
    // Each instance has its own host and collection, so the only thing two forked instances share
    // is the folder and whatever the store writes into it.
    FakeHost host;
    Collection collection { host };
    collection.loadSharedData (folder);

    // Each pass stands for one timer second: the clock moves 1000 ms and two merges are added.
    // Sixty passes give 120 merges per instance, and two instances give the 240 that the merge
    // count check below expects.
    for (int second = 0; second < 60; ++second)
    {
        host.counters.merges += 2;
        host.counters.incubationSeconds += 1.0;
        host.nowMs += 1000;

        // At second 5 two cells are placed with ids that differ per slot, and the preset is saved
        // into the instance's own slot, so instance 0 writes presets[0] and instance 1 writes
        // presets[1].
        if (second == 5)
        {
            host.place (4, 2, 100 + slot, 0.1, 0.1);
            host.place (-1, 5, 200 + slot, -0.1, 0.1);
            collection.savePresetSlot (slot);
        }
        // The sighting of species (7, 1) is what the test later expects to find as keyOf (7, 1)
        // among the document's discoveries.
        if (second == 9)
            setSpeciesBit (host.exchange.seenBits, speciesIndex (7, 1));

        collection.runTimerWork();
    }

    // A store busy at the wrong moment on a loaded machine only delays the work: finish it, then
    // take the notice from a completed read.
    for (int extra = 0; extra < 100; ++extra)
    {
        // The collection clears both seen words once it has taken the bits in (the read-only test
        // checks the same clearing), so two zero words mean the sighting was handled.
        const bool seenRecorded = host.exchange.seenBits[0].load() == 0 && host.exchange.seenBits[1].load() == 0;
        // The loop ends only when statistics are flushed, the slot's preset write is done, the
        // sighting is handled and a forced preset refresh succeeds. After 100 extra passes it
        // gives up and reports whatever notice stands.
        if (collection.flushStats() && ! collection.hasPendingPresetWrite (slot) && seenRecorded
            && collection.refreshPresets (true))
            break;
        collection.runTimerWork();
    }

    collection.shutdown();
    // The notice becomes the child process's exit code, which waitForChild hands back to the
    // parent test.
    return static_cast<int> (collection.getStorageNotice());
}

// A valid document whose content belongs to no instance's minute: the discovery "bell|#A1F2BF" and
// preset slot 7. Its survival shows that the good backup was used when the document could not be
// read.
SharedData documentWithBackupContent()
{
    SharedData document;
    document.revision = 4;
    document.discovered["bell|#A1F2BF"] = 10;
    document.presets[7] = { 4, juce::JSON::parse (R"({"cells": [{"x": 0, "y": 0, "mass": 2, "color": "#A9D1FD"}]})") };
    return document;
}

//==============================================================================
TEST (CollectionStoreSafety, TwoInstancesMeetUnreadableAndNewerDocuments)
{
    // This document is valid version-2 text padded past 2 MiB (2 * 1048576 'p' characters plus the
    // header). Its row expects the same notices and the same set-aside as corrupt text.
    const std::string twoMebibytes = "{\"version\": 2, \"revision\": 1, \"pad\": \"" + std::string (2 * 1048576, 'p') + "\"}";
    // A document that claims version 3 and revision 40. Its row expects notice 5 and expects the
    // file to be left untouched.
    const std::string version3 = R"({"version": 3, "revision": 40, "discovered": {"moon|#AFB5BE": 5}, "presets": [{"revision": 40, "data": {"v3": true}}]})";
    const std::string goodBackup = sharedDocumentText (documentWithBackupContent()).toStdString();

    const struct
    {
        const char* what;
        std::string document;
        std::optional<std::string> backup;
        std::vector<int> allowedNotices; // each instance ends with one of these (none: it never met the bad file)
        bool setAside;                   // one copy of the document, with its bytes
        bool backupSetAside;
    } cases[] = {
        { "corrupt text", "{\"version\": 2, \"discovered\": {\"moon|", std::nullopt, { 0, 3, 4 }, true, false },
        { "2 MiB", twoMebibytes, std::nullopt, { 0, 3, 4 }, true, false },
        { "version 3", version3, std::nullopt, { 5 }, false, false },
        { "corrupt with a good backup", "not json at all", goodBackup, { 0, 4 }, true, false },
        { "both corrupt", "{\"version\": 2", std::string ("{{{{"), { 0, 3, 4 }, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case gets a fresh temporary folder, so set-aside copies from one case cannot be
        // counted in the next.
        testing::TempStoreFolder folder;
        const auto document = folder.get().getChildFile (sharedDocumentFileName);
        const auto backup = folder.get().getChildFile (sharedBackupFileName);
        writeBytes (document, c.document);
        if (c.backup)
            writeBytes (backup, *c.backup);

        std::vector<pid_t> children;
        // Both children run at once against the same folder, so they race to find the bad document
        // and to recover from it.
        for (int instance = 0; instance < 2; ++instance)
            children.push_back (testing::forkChild ([&, instance] { return runOneMinute (folder.path(), instance); }));

        std::vector<int> notices;
        for (const auto child : children)
            notices.push_back (testing::waitForChild (child));

        for (const auto notice : notices)
            EXPECT_NE (std::find (c.allowedNotices.begin(), c.allowedNotices.end(), notice), c.allowedNotices.end())
                << "notice " << notice;

        const auto copies = setAsideNames (folder.get(), sharedDocumentFileName);
        const auto backupCopies = setAsideNames (folder.get(), sharedBackupFileName);

        // Only the newer-version row takes this branch. The document must be exactly as written,
        // and no set-aside copy may exist.
        if (! c.setAside)
        {
            // Never written: byte for byte what it was, and nothing beside it but the lock file.
            EXPECT_EQ (bytesOf (document), c.document);
            EXPECT_TRUE (copies.isEmpty());
            EXPECT_EQ (testing::fileNamesIn (folder.get()), juce::StringArray (sharedDocumentFileName, sharedLockFileName));
            continue;
        }

        // The two instances race, so only one of them needs to have done the setting aside. The
        // other may end with any allowed notice.
        EXPECT_NE (std::find (notices.begin(), notices.end(), 4), notices.end()) << "the instance that set it aside says so";
        // Even with two instances racing, exactly one copy is set aside, and it holds the original
        // bytes.
        ASSERT_EQ (copies.size(), 1);
        EXPECT_EQ (bytesOf (folder.get().getChildFile (copies[0])), c.document);
        // The backup gets its own set-aside copy only when it too cannot be read, as in the "both
        // corrupt" row.
        ASSERT_EQ (backupCopies.size(), c.backupSetAside ? 1 : 0);
        if (c.backupSetAside)
        {
            EXPECT_EQ (bytesOf (folder.get().getChildFile (backupCopies[0])), *c.backup);
        }

        // Both instances' work is in the new document, and what the good backup held was kept.
        const auto now = readDocument (folder.path());
        // Slots 0 and 1 are the two instances' saves from second 5, so both survived the
        // replacement of the document.
        EXPECT_EQ (now.presets[0].data.isObject() && now.presets[1].data.isObject(), true);
        EXPECT_EQ (now.discovered.count (keyOf (7, 1)), 1u);
        // 2 instances × 2 merges × 60 seconds = 240: no instance's statistics were lost when the
        // document was rebuilt.
        EXPECT_EQ (now.stats.mergeCount, 2 * 2 * 60);
        // The backup's content must be kept only when the backup was good. With both files corrupt
        // there is nothing to keep.
        if (c.backup && ! c.backupSetAside)
        {
            EXPECT_EQ (now.discovered.count ("bell|#A1F2BF"), 1u);
            EXPECT_TRUE (now.presets[7].data.isObject());
        }
    }
}

//==============================================================================
TEST (CollectionStoreSafety, DiscoveriesTheDocumentLostAreWrittenBack)
{
    const struct
    {
        const char* what;
        bool olderBackup; // else no backup at all: a reset
    } cases[] = { { "after a reset", false }, { "document restored from an older backup", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        testing::TempStoreFolder folder;
        // Seeds three discoveries with first times 100, 200 and 300, one pipette-seen key and a
        // quota, so that their return can be checked after the document is lost.
        testing::changeDocument (folder.path(), [] (SharedData& d)
        {
            d.discovered[keyOf (-1, 0)] = 100;
            d.discovered[keyOf (3, 4)] = 200;
            d.discovered[keyOf (15, 7)] = 300;
            d.pipetteSeen.insert (keyOf (3, 4));
            d.uniqueQuota = { "2026-03-09", 2, 6 }; // no birth grant left today
        });

        FakeHost host;
        Collection collection { host };
        collection.loadSharedData (folder.path());
        // Confirms that the load reached memory before the document is damaged. The later
        // write-back can only come from this in-memory copy.
        ASSERT_EQ (collection.getPlainColorMask() & 1u, 1u);
        // The document as stored after the load is the reference that the written-back document
        // must match exactly.
        const auto known = readDocument (folder.path());
        ASSERT_EQ (known.discovered.count (keyOf (3, 4)), 1u);

        // The document goes bad; what remains is nothing, or a backup from before those discoveries.
        const auto document = folder.get().getChildFile (sharedDocumentFileName);
        const auto backup = folder.get().getChildFile (sharedBackupFileName);
        // The backup is always removed first, so the reset case has none; the other case writes an
        // older one.
        backup.deleteFile();
        if (c.olderBackup)
        {
            // The older backup holds only one of the three discoveries and a smaller quota, so a
            // write-back has to add the two missing discoveries.
            SharedData older;
            older.revision = 1;
            older.discovered[keyOf (15, 7)] = 300;
            older.uniqueQuota = { "2026-03-09", 1, 3 };
            testing::writeText (backup, sharedDocumentText (older));
        }
        // The document is overwritten with bytes that are not JSON, so the next read has to set it
        // aside.
        writeBytes (document, "\x7f\x45\x4c\x46 damaged");

        // A separate store reads what remains after the damage (the backup, or nothing). Its quota
        // is what a fresh discovery would start from, and the write-back must leave it unchanged.
        SharedStore probe;
        probe.open (folder.path());
        const auto quotaBefore = probe.read().document.uniqueQuota;

        // A single timer pass is enough to meet the damaged document, set it aside and write the
        // discoveries back.
        collection.runTimerWork();

        const auto now = readDocument (folder.path());
        // The maps hold first times too, so equality also checks that 100, 200 and 300 were kept
        // rather than replaced with the current clock.
        EXPECT_EQ (now.discovered, known.discovered) << "every discovery, with its first time";
        EXPECT_EQ (now.discovered.at (keyOf (3, 4)), 200);
        EXPECT_EQ (now.pipetteSeen, (std::set<juce::String> { keyOf (3, 4) }));
        EXPECT_EQ (now.uniqueQuota, quotaBefore) << "written back, not discovered again";
        EXPECT_FALSE (collection.isWriteBackPending());
        EXPECT_EQ (setAsideNames (folder.get(), sharedDocumentFileName).size(), 1);
        EXPECT_EQ (collection.getStorageNotice(), StorageNotice::setAside);

        // Nothing more to write: the next seconds leave the document alone.
        const auto signature = probe.documentSignature();
        for (int second = 0; second < 3; ++second)
            collection.runTimerWork();
        EXPECT_EQ (probe.documentSignature(), signature);
    }
}

//==============================================================================
TEST (CollectionStoreSafety, ReadOnlyFolderShowsThePresetsAndKeepsTheSessionsChanges)
{
    // The folder is readable but not writable for the unprivileged child, so every write the
    // collection tries there fails.
    testing::ReadOnlyForOthersFolder folder;
    ASSERT_TRUE (folder.get().isDirectory());

    SharedData document;
    document.revision = 9;
    document.discovered[keyOf (3, 4)] = 44;
    document.discovered[keyOf (-1, 2)] = 45;
    document.presets[2] = { 9, juce::JSON::parse (R"({"cells": [{"x": 0.2, "y": 0, "mass": 2, "color": "#A9D1FD", "motif": "heart"}]})") };
    // The document is written before sealing, while the folder is still writable.
    testing::writeText (folder.child (sharedDocumentFileName), sharedDocumentText (document));
    const auto before = bytesOf (folder.child (sharedDocumentFileName));
    ASSERT_TRUE (folder.seal());

    // Each failed check returns its own code from 10 to 17, so the exit code names the failing
    // check; 0 means every check passed.
    const auto code = testing::runUnprivileged ([&]
    {
        FakeHost host;
        Collection collection { host };
        collection.loadSharedData (folder.path());

        if (! collection.getPresetSlot (2).value.isObject())
            return 10;
        // The plain-colour mask must be exactly 4, the value the two loaded discoveries give; the
        // seen species must also be marked discovered.
        if (! testSpeciesBit (host.exchange.discoveredBits, speciesIndex (3, 4)) || collection.getPlainColorMask() != 4u)
            return 11;
        if (collection.getStorageNotice() != StorageNotice::readOnly)
            return 12;

        // A save shows at once and waits for nothing.
        host.place (5, 1, 77, 0.0, 0.0);
        // With nowhere to write, the save goes straight into memory, and no write is left waiting
        // for the store.
        collection.savePresetSlot (6);
        if (! collection.getPresetSlot (6).value.isObject() || collection.hasPendingPresetWrite (6))
            return 13;

        // A seen species and a plain colour are discovered for the session; statistics wait.
        setSpeciesBit (host.exchange.seenBits, speciesIndex (9, 0));
        for (int second = 0; second < 40; ++second)
        {
            host.counters.merges += 1;
            collection.runTimerWork();
        }
        // Cleared seen words and a set discovered bit show that the sighting became a discovery
        // for the session, even though it cannot be stored.
        if (! testSpeciesBit (host.exchange.discoveredBits, speciesIndex (9, 0)) || host.exchange.seenBits[0].load() != 0
            || host.exchange.seenBits[1].load() != 0)
            return 14;
        // With nowhere to write, 40 seconds of merges leave neither a pending flush nor a baseline
        // moved past zero.
        if (collection.isStatisticsFlushPending() || collection.getStatisticsBaseline().merges != 0)
            return 15;
        // The session's keys hold both the new discovery (9, 0) and the one loaded from the
        // document.
        if (! collection.getDiscoveredKeys().contains (keyOf (9, 0)) || ! collection.getDiscoveredKeys().contains (keyOf (-1, 2)))
            return 16;
        if (collection.getStorageNotice() != StorageNotice::readOnly)
            return 17;
        collection.shutdown();
        return 0;
    });

    EXPECT_EQ (code, 0);
    EXPECT_EQ (bytesOf (folder.child (sharedDocumentFileName)), before);
    // The folder still holds only the document: the child made no lock file, no set-aside copy and
    // no backup.
    EXPECT_EQ (testing::fileNamesIn (folder.get()), juce::StringArray (sharedDocumentFileName));
}

TEST (CollectionStoreSafety, NewerDocumentKeepsTheSessionsPresetInMemory)
{
    testing::TempStoreFolder folder;
    // A minimal document that claims version 3. Its bytes must still be the same at the end.
    const std::string version3 = R"({"version": 3, "revision": 40})";
    writeBytes (folder.get().getChildFile (sharedDocumentFileName), version3);

    FakeHost host;
    Collection collection { host };
    collection.loadSharedData (folder.path());
    EXPECT_EQ (collection.getStorageNotice(), StorageNotice::newerVersion);

    host.place (5, 1, 77, 0.0, 0.0);
    // The revision is taken before the save; it must grow although nothing is written, so readers
    // of the presets see the change.
    const auto revision = collection.getPresetsRevision();
    collection.savePresetSlot (4);
    EXPECT_TRUE (collection.getPresetSlot (4).value.isObject());
    EXPECT_FALSE (collection.hasPendingPresetWrite (4));
    EXPECT_GT (collection.getPresetsRevision(), revision);

    // Timer work must neither reload the slot from the newer file nor write to it.
    for (int second = 0; second < 5; ++second)
        collection.runTimerWork();
    EXPECT_TRUE (collection.getPresetSlot (4).value.isObject());
    EXPECT_EQ (collection.getStorageNotice(), StorageNotice::newerVersion);
    EXPECT_EQ (bytesOf (folder.get().getChildFile (sharedDocumentFileName)), version3);
}

} // namespace
} // namespace brivola
