// SharedStore transactions in one process: loading with the backup fall-back, writing, the
// operations and their refusals, the daily counters and the storage notice mapping.
#include "store/SharedStore.h"
#include "store/StorageNotice.h"
#include "tests/store/StoreTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <thread>

namespace brivola
{
namespace
{

using testing::TempFolder;
using Status = SharedStore::Status;

// Highest revision a document can hold. A document stored at this revision cannot get a higher
// revision, so every change to it must be refused.
constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();

// Each test gets its own temporary folder and a store opened on it. Tests also write files
// directly into the folder, standing in for another instance or for damage, and then check how the
// store reacts.
class SharedStoreTest : public ::testing::Test
{
protected:
    // Every test needs an open store: on a store that is not ready, each transaction returns
    // failed, so later expectations would not test anything.
    void SetUp() override
    {
        store.open (folder.path());
        ASSERT_TRUE (store.isReady());
    }

    juce::File documentFile() const { return folder.child (sharedDocumentFileName); }
    juce::File backupFile() const { return folder.child (sharedBackupFileName); }

    /** The document file as read by the parser (fails the test when unreadable). */
    SharedData documentOnDisk() const
    {
        // Parses the file without going through the store, so tests check the bytes actually
        // written rather than the store's own view of them.
        SharedData document;
        EXPECT_TRUE (parseSharedDocument (documentFile().loadFileAsString(), document));
        return document;
    }

    /** Puts `document` on disk as the document file, as another instance would have written it. */
    void writeDocument (const SharedData& document) const
    {
        // Uses the same serializer the store writes with, so a test can plant any revision, quota
        // or preset as a well-formed document.
        testing::writeText (documentFile(), sharedDocumentText (document));
    }

    // Replaces the whole daily quota inside a transaction. Returning true marks the document
    // changed, so each call writes it and raises the revision by one, even when the values are the
    // same.
    UpdateResult setQuota (const juce::String& day, int granted, int discoveries)
    {
        return store.update ([&] (SharedData& document)
        {
            document.uniqueQuota = { day, granted, discoveries };
            return true;
        });
    }

    TempFolder folder;
    SharedStore store;
};

// The marker goes into the cell's id so a test can tell one saved preset from another. The result
// is a parsed object, so its properties can be changed afterwards.
juce::var smallPreset (int marker)
{
    return juce::JSON::parse ("{\"cells\": [{\"x\": 0.5, \"y\": -0.25, \"mass\": 2, \"id\": " + juce::String (marker)
                              + ", \"color\": \"#A9D1FD\"}], \"fxControls\": [0,0,0,0,0,0,0,0,0,0,0,0.5]}");
}

//==============================================================================
TEST (SharedStoreOpen, FirstUseCreatesFolderReadsFreshAndBacksUpFromTheSecondWrite)
{
    TempFolder parent;
    // Two levels of this path do not exist yet, so open has to create the intermediate folders as
    // well.
    const auto folder = parent.get().getChildFile ("nested").getChildFile ("Brivola");
    SharedStore store;
    EXPECT_FALSE (store.isReady());

    store.open (folder.getFullPathName());
    ASSERT_TRUE (store.isReady());
    EXPECT_TRUE (folder.isDirectory());

    // With no document on disk, read reports fresh, with revision 0 and a signature that does not
    // exist.
    const auto first = store.read();
    EXPECT_EQ (first.status, Status::fresh);
    EXPECT_FALSE (first.signature.exists);
    EXPECT_EQ (first.document.revision, 0);
    EXPECT_FALSE (folder.getChildFile (sharedDocumentFileName).exists()); // reading never writes

    // The first write creates the document and the lock file. It makes no backup, because no
    // earlier document exists, and it leaves no temp file behind.
    ASSERT_EQ (store.addDiscovery ("heart|#FCDA6F", 100).status, Status::ok);
    const auto document = folder.getChildFile (sharedDocumentFileName);
    const auto backup = folder.getChildFile (sharedBackupFileName);
    EXPECT_TRUE (document.existsAsFile());
    EXPECT_FALSE (backup.exists());
    EXPECT_TRUE (folder.getChildFile (sharedLockFileName).existsAsFile());
    EXPECT_FALSE (folder.getChildFile (sharedTempFileName).exists());

    const auto firstText = document.loadFileAsString();
    // The bytes on disk are exactly the serializer's output for the document that read returns.
    EXPECT_EQ (firstText, sharedDocumentText (store.read().document));

    // The second write copies the previous document text into the backup before replacing the
    // document: revision 1 becomes the backup and revision 2 the document.
    const auto second = store.addDiscovery ("spade|#FCDA6F", 200);
    EXPECT_EQ (second.status, Status::ok);
    EXPECT_EQ (second.revision, 2);
    ASSERT_TRUE (backup.existsAsFile());
    EXPECT_EQ (backup.loadFileAsString(), firstText);
    EXPECT_FALSE (folder.getChildFile (sharedBackupTempFileName).exists());

    // The snapshot's signature matches the store's own documentSignature, and its size is the
    // document file's size in bytes.
    const auto snapshot = store.read();
    EXPECT_EQ (snapshot.status, Status::ok);
    EXPECT_EQ (snapshot.document.revision, 2);
    EXPECT_EQ (snapshot.document.discovered.size(), 2u);
    EXPECT_TRUE (snapshot.signature.exists);
    EXPECT_EQ (snapshot.signature, store.documentSignature());
    EXPECT_EQ (snapshot.signature.size, document.getSize());
}

TEST (SharedStoreOpen, FolderThatCannotBeCreatedMakesEveryCallFail)
{
    TempFolder parent;
    // A plain file where a parent folder should be, so the store's folder can never be created.
    const auto blocker = parent.get().getChildFile ("file");
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));

    SharedStore store;
    store.open (blocker.getChildFile ("Brivola").getFullPathName());
    EXPECT_FALSE (store.isReady());

    // Every transaction that needs the folder reports failed.
    EXPECT_EQ (store.read().status, Status::failed);
    EXPECT_EQ (store.addDiscovery ("moon|#AFB5BE", 1).status, Status::failed);
    EXPECT_EQ (store.savePreset (0, smallPreset (1)).status, Status::failed);
    EXPECT_EQ (store.addStatsDelta (1.0, 0, 0, 0).status, Status::failed);

    // Argument checks still come first.
    EXPECT_EQ (store.savePreset (12, smallPreset (1)).status, Status::refused);
    // An empty colour part is refused before the folder is touched.
    EXPECT_EQ (store.addDiscovery ("moon|", 1).status, Status::refused);
    // A delta that is all zeros has nothing to add, so it reports unchanged without needing the
    // folder.
    EXPECT_EQ (store.addStatsDelta (0.0, 0, 0, 0).status, Status::unchanged);

    int granted = -1, discoveries = -1;
    // When the store cannot be used, takeDailyQuota returns 2 and sets both outputs to 0,
    // replacing the -1 they started with.
    EXPECT_EQ (store.takeDailyQuota ("2026-03-09", 2, 10, granted, discoveries), 2);
    EXPECT_EQ (granted, 0);
    EXPECT_EQ (discoveries, 0);
}

TEST (SharedStoreOpen, DefaultFolderIsBrivolaInTheUserApplicationDataFolder)
{
    // On macOS the folder sits in Application Support inside the user application data folder;
    // elsewhere it sits directly in that folder.
    const auto folder = defaultSharedFolder();
    EXPECT_EQ (folder.getFileName(), "Brivola");
   #if JUCE_MAC
    EXPECT_EQ (folder.getParentDirectory().getFileName(), "Application Support");
    EXPECT_EQ (folder.getParentDirectory().getParentDirectory(),
               juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));
   #else
    EXPECT_EQ (folder.getParentDirectory(), juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));
   #endif
}

//==============================================================================
TEST_F (SharedStoreTest, DocumentSizeLimitIsOneMebibyte)
{
    SharedData document;
    // One known discovery to look for after each read, so the test can tell a document that was
    // read from one that was discarded.
    document.discovered["star|#A9D1FD"] = 5;
    const auto text = sharedDocumentText (document);

    // Two exact file sizes, one at 1048576 bytes and one a byte past it. The first must be read;
    // the second must count as unreadable, and with no backup present it becomes a reset.
    for (const auto& [size, readable] : { std::pair { 1048576, true }, std::pair { 1048577, false } })
    {
        // Padding is counted in UTF-8 bytes because the limit applies to the file's size. Trailing
        // spaces do not change the parsed document.
        const auto padded = text + juce::String::repeatedString (" ", size - text.getNumBytesAsUTF8());
        testing::writeText (documentFile(), padded);
        ASSERT_EQ (documentFile().getSize(), size);

        const auto snapshot = store.read();
        EXPECT_EQ (snapshot.status, readable ? Status::ok : Status::reset) << size;
        EXPECT_EQ (snapshot.document.discovered.count ("star|#A9D1FD"), readable ? 1u : 0u) << size;
    }
}

TEST_F (SharedStoreTest, UnreadableDocumentFallsBackToTheBackupWithoutReset)
{
    ASSERT_EQ (store.addDiscovery ("bell|#A1F2BF", 10).status, Status::ok);
    // After two writes the backup holds revision 1, which contains bell but not leaf.
    ASSERT_EQ (store.addDiscovery ("leaf|#A1F2BF", 20).status, Status::ok); // backup = revision 1
    const auto backupText = backupFile().loadFileAsString();

    // Truncated JSON cannot be parsed, so read has to use the backup.
    testing::writeText (documentFile(), "{\"version\": 2, \"revision\": 9, \"discovered\": {");

    // The backup is readable, so the result is ok at revision 1, not a reset, and wasReset stays
    // false.
    const auto snapshot = store.read();
    EXPECT_EQ (snapshot.status, Status::ok);
    EXPECT_EQ (snapshot.document.revision, 1);
    EXPECT_EQ (snapshot.document.discovered.count ("bell|#A1F2BF"), 1u);
    EXPECT_EQ (snapshot.document.discovered.count ("leaf|#A1F2BF"), 0u);
    EXPECT_FALSE (store.wasReset());

    // The next write puts a good document in place and leaves the backup as it was.
    const auto written = store.addDiscovery ("gear|#A1F2BF", 30);
    // The write starts from the backup's revision 1 and produces revision 2 with bell and gear.
    // The unreadable document is not copied over the backup.
    EXPECT_EQ (written.status, Status::ok);
    EXPECT_EQ (written.revision, 2);
    EXPECT_EQ (backupFile().loadFileAsString(), backupText);
    EXPECT_EQ (documentOnDisk().discovered.size(), 2u);
    EXPECT_FALSE (store.wasReset());
}

TEST_F (SharedStoreTest, BothUnreadableResetsAndTheNextWriteStartsAtRevisionOne)
{
    SharedData old;
    old.revision = 40;
    // Written and then overwritten at once, so revision 40 never reaches the store. The file ends
    // up holding only the text on the next line.
    writeDocument (old);
    // The test expects this text to be unreadable, and with a garbage backup as well, read must
    // reset.
    testing::writeText (documentFile(), "{\"version\": 2.0}");
    testing::writeText (backupFile(), "garbage");

    // A reset gives an empty document at revision 0 and sets wasReset, but it does not touch
    // either file.
    const auto snapshot = store.read();
    EXPECT_EQ (snapshot.status, Status::reset);
    EXPECT_EQ (snapshot.document.revision, 0);
    EXPECT_TRUE (store.wasReset());
    EXPECT_EQ (documentFile().loadFileAsString(), "{\"version\": 2.0}"); // reading never writes

    // Even a change that changes nothing replaces the unreadable document.
    const auto written = store.update ([] (SharedData&) { return false; });
    // After a reset the write goes ahead even though the change reported nothing. It starts from
    // revision 0 and so writes revision 1.
    EXPECT_EQ (written.status, Status::ok);
    EXPECT_EQ (written.revision, 1);
    EXPECT_EQ (documentOnDisk().revision, 1);
    EXPECT_EQ (backupFile().loadFileAsString(), "garbage"); // an unreadable document is never backed up

    EXPECT_EQ (store.read().status, Status::ok);
    // wasReset stays set for the life of this store object after any reset.
    EXPECT_TRUE (store.wasReset()); // never cleared
}

TEST_F (SharedStoreTest, UnreadableDocumentWithoutBackupIsAReset)
{
    // A single space cannot be parsed, and no backup exists, so read resets.
    testing::writeText (documentFile(), " ");
    EXPECT_EQ (store.read().status, Status::reset);

    SharedStore other;
    other.open (folder.path());
    // wasReset belongs to each store object. This new store has not met an unreadable document
    // yet.
    EXPECT_FALSE (other.wasReset());
    testing::writeText (documentFile(), "{}");
    // The update itself finds "{}" unreadable, starts from an empty document and writes revision
    // 1. This also sets wasReset, so the write path tracks resets as well as read.
    EXPECT_EQ (other.update ([] (SharedData& d) { d.stats.mergeCount = 3; return true; }).revision, 1);
    EXPECT_TRUE (other.wasReset());
}

TEST_F (SharedStoreTest, FolderInPlaceOfTheDocumentMakesTheSwapFail)
{
    // A folder at the document's path: the temp file can be written, but it cannot replace the
    // document.
    ASSERT_TRUE (documentFile().createDirectory());

    // read treats the folder the same as a missing document.
    EXPECT_EQ (store.read().status, Status::fresh); // a folder counts as a missing document

    const auto written = store.addDiscovery ("crown|#FDC58E", 5);
    // A failed swap reports writeFailed with revision 0. The folder stays in place and no backup
    // is made.
    EXPECT_EQ (written.status, Status::writeFailed);
    EXPECT_EQ (written.revision, 0);
    EXPECT_TRUE (documentFile().isDirectory());
    EXPECT_FALSE (backupFile().exists());

    // An earlier attempt's temp file is truncated by the next write.
    ASSERT_TRUE (documentFile().deleteRecursively());
    // A stale temp file of 100000 bytes, far larger than the document that comes next. If the
    // write did not truncate it, its tail would survive after the new text.
    testing::writeText (folder.child (sharedTempFileName), juce::String::repeatedString ("#", 100000));
    ASSERT_EQ (store.addDiscovery ("crown|#FDC58E", 5).status, Status::ok);
    EXPECT_EQ (documentOnDisk().discovered.at ("crown|#FDC58E"), 5);
    // Comparing the whole text with a fresh serialization shows that no stale bytes were left
    // after the new document.
    EXPECT_EQ (documentFile().loadFileAsString(), sharedDocumentText (documentOnDisk())); // no leftover bytes
    EXPECT_FALSE (folder.child (sharedTempFileName).exists());
}

TEST_F (SharedStoreTest, LeftoverBackupTempIsReplaced)
{
    ASSERT_EQ (store.addDiscovery ("star|#FDB8C0", 1).status, Status::ok);
    const auto firstText = documentFile().loadFileAsString();
    // A stale backup temp file, standing in for an interrupted earlier write.
    testing::writeText (folder.child (sharedBackupTempFileName), "stale");

    ASSERT_EQ (store.addDiscovery ("star|#FCD9EC", 1).status, Status::ok);
    // The backup still receives the first document's text, and the stale temp file is gone.
    EXPECT_EQ (backupFile().loadFileAsString(), firstText);
    EXPECT_FALSE (folder.child (sharedBackupTempFileName).exists());
}

TEST_F (SharedStoreTest, RevisionAtItsMaximumRefusesEveryChange)
{
    SharedData full;
    // A document at the highest revision. It includes a quota for the same day so that the return
    // and take calls have something they could change.
    full.revision = int64Max;
    full.uniqueQuota = { "2026-03-09", 1, 1 };
    writeDocument (full);
    const auto before = documentFile().loadFileAsString();

    // Each call that would change the document is refused, whatever kind of change it makes.
    EXPECT_EQ (store.addDiscovery ("moon|#AFB5BE", 1).status, Status::refused);
    EXPECT_EQ (store.savePreset (0, smallPreset (1)).status, Status::refused);
    EXPECT_EQ (store.clearPreset (0).status, Status::refused);
    EXPECT_EQ (store.addStatsDelta (1.0, 1, 1, 1).status, Status::refused);
    EXPECT_EQ (store.returnDailyQuota ("2026-03-09").status, Status::refused);
    EXPECT_EQ (store.update ([] (SharedData& d) { d.pipetteSeen.insert ("moon|#AFB5BE"); return true; }).status,
               Status::refused);

    int granted = -1, discoveries = -1;
    // Taking quota on such a document returns 2, the same value seen when the folder could not be
    // used.
    EXPECT_EQ (store.takeDailyQuota ("2026-03-09", 2, 10, granted, discoveries), 2);

    // A request that changes nothing is still unchanged, with the current revision.
    const auto unchanged = store.update ([] (SharedData&) { return false; });
    // A change that changes nothing is not refused. It reports unchanged with the current
    // revision.
    EXPECT_EQ (unchanged.status, Status::unchanged);
    EXPECT_EQ (unchanged.revision, int64Max);

    // Neither the document nor the backup was written.
    EXPECT_EQ (documentFile().loadFileAsString(), before);
    EXPECT_FALSE (backupFile().exists());
}

TEST_F (SharedStoreTest, ReadingAVersionOneDocumentAndWritingItBackGivesVersionTwo)
{
    // A version 1 document with no revision key and savedAt stamps on its presets. Its quota has a
    // granted count but no discoveries.
    testing::writeText (documentFile(), R"({"version": 1, "presets": [{"savedAt": 5, "data": {"a": 1}},
                                            {"savedAt": 9, "data": null}], "uniqueQuota": {"day": "d", "granted": 1}})");

    const auto snapshot = store.read();
    ASSERT_EQ (snapshot.status, Status::ok);
    EXPECT_EQ (snapshot.document.version, 1);
    // The reported revision, 9, matches the larger of the two savedAt values.
    EXPECT_EQ (snapshot.document.revision, 9);

    // The write continues from revision 9 to 10.
    const auto written = store.addStatsDelta (0.5, 0, 0, 0);
    EXPECT_EQ (written.revision, 10);

    const auto text = documentFile().loadFileAsString();
    // The rewrite uses version 2, and each preset's savedAt becomes that slot's revision: 5 and 9.
    // The quota's missing discoveries reads back as 1, equal to its granted count.
    EXPECT_TRUE (text.contains ("\"version\": 2"));
    EXPECT_FALSE (text.contains ("savedAt"));

    const auto document = documentOnDisk();
    EXPECT_EQ (document.version, 2);
    EXPECT_EQ (document.presets[0].revision, 5);
    EXPECT_EQ (document.presets[1].revision, 9);
    EXPECT_EQ (document.uniqueQuota, (SharedData::DailyQuota { "d", 1, 1 }));
}

TEST_F (SharedStoreTest, UnknownKeysAreDroppedByTheNextWrite)
{
    // "future" is not part of the document's known keys.
    testing::writeText (documentFile(), R"({"version": 2, "revision": 3, "future": [1, 2], "stats": {"mergeCount": 4}})");
    // One merge is added to the stored 4. The other values in the delta are zero, so only
    // mergeCount changes.
    ASSERT_EQ (store.addStatsDelta (0.0, 1, 0, 0).status, Status::ok);

    const auto text = documentFile().loadFileAsString();
    EXPECT_FALSE (text.contains ("future"));
    // The unknown key is not preserved. The merge count goes from 4 to 5 and the revision from 3
    // to 4.
    EXPECT_EQ (documentOnDisk().stats.mergeCount, 5);
    EXPECT_EQ (documentOnDisk().revision, 4);
}

//==============================================================================
TEST_F (SharedStoreTest, DiscoveryKeepsTheEarliestTime)
{
    EXPECT_EQ (store.addDiscovery ("flower|#B8A1FB", 5000).status, Status::ok);

    // A later time for a known key changes nothing. It reports unchanged at revision 1 and writes
    // nothing.
    const auto later = store.addDiscovery ("flower|#B8A1FB", 6000);
    EXPECT_EQ (later.status, Status::unchanged);
    EXPECT_EQ (later.revision, 1);

    const auto same = store.addDiscovery ("flower|#B8A1FB", 5000);
    EXPECT_EQ (same.status, Status::unchanged);

    // Only an earlier time replaces the stored one: 4000 overwrites 5000 and gives revision 2.
    const auto earlier = store.addDiscovery ("flower|#B8A1FB", 4000);
    EXPECT_EQ (earlier.status, Status::ok);
    EXPECT_EQ (earlier.revision, 2);
    EXPECT_EQ (documentOnDisk().discovered.at ("flower|#B8A1FB"), 4000);

    // Time 0 is accepted, and it is earlier still.
    EXPECT_EQ (store.addDiscovery ("flower|#B8A1FB", 0).status, Status::ok);
}

TEST_F (SharedStoreTest, InvalidRequestsAreRefusedWithoutTouchingFiles)
{
    // Serialized with its two quotes, this string is 49153 bytes, one more than the text that the
    // last line of this test shows fits.
    const juce::var tooLarge = juce::String::repeatedString ("x", 49152 - 1); // 49153 bytes with quotes
    const juce::var notJson = juce::var::undefined();
    juce::var tooDeep = juce::var (1);

    // Wraps 1 in maxPresetDataDepth + 1 arrays, which is one level deeper than allowed.
    for (int i = 0; i < maxPresetDataDepth + 1; ++i)
    {
        juce::Array<juce::var> wrapper;
        wrapper.add (tooDeep);
        tooDeep = wrapper;
    }

    // Each row pairs a label, printed when the row fails, with a request that must be refused
    // before anything is written.
    const struct
    {
        const char* what;
        std::function<Status()> call;
    } cases[] = {
        { "invalid key", [&] { return store.addDiscovery ("moon|#afb5be", 1).status; } },
        { "negative time", [&] { return store.addDiscovery ("moon|#AFB5BE", -1).status; } },
        { "slot 12", [&] { return store.savePreset (12, smallPreset (1)).status; } },
        { "slot -1", [&] { return store.savePreset (-1, smallPreset (1)).status; } },
        { "49153 bytes", [&] { return store.savePreset (0, tooLarge).status; } },
        { "undefined value", [&] { return store.savePreset (0, notJson).status; } },
        { "nested too deep", [&] { return store.savePreset (0, tooDeep).status; } },
        { "clear slot 12", [&] { return store.clearPreset (12).status; } },
        { "clear slot -1", [&] { return store.clearPreset (-1).status; } },
        { "NaN incubation", [&] { return store.addStatsDelta (std::nan (""), 1, 0, 0).status; } },
        { "infinite incubation", [&] { return store.addStatsDelta (std::numeric_limits<double>::infinity(), 0, 0, 0).status; } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.call(), Status::refused) << c.what;

    // Refusals happen before any file is touched, so neither the document nor the temp file exists
    // yet.
    EXPECT_FALSE (documentFile().exists());
    EXPECT_FALSE (folder.child (sharedTempFileName).exists());

    // One byte less fits.
    EXPECT_EQ (store.savePreset (0, juce::String::repeatedString ("x", 49150)).status, Status::ok);
}

TEST_F (SharedStoreTest, DocumentBeyondTheReadersBoundsIsNeverWritten)
{
    // Twelve presets of many small numbers each fit their own limit, but together pass the
    // document's token bound: the write that would make the document unreadable is refused.
    juce::Array<juce::var> numbers;

    // 8000 single-digit numbers make one preset that passes the per-preset limits but has many
    // tokens.
    for (int i = 0; i < 8000; ++i)
        numbers.add (i % 10);

    int slot = 0;

    // Saves into slots 0, 1 and so on until one save is not ok. That slot is the first whose save
    // would take the document past the reader's token bound.
    for (; slot < 12; ++slot)
        if (store.savePreset (slot, numbers).status != Status::ok)
            break;

    // Some slot before the twelfth must fail, otherwise the bound is never reached.
    EXPECT_LT (slot, 12);
    // Trying the same slot again is still refused, because the document on disk has not changed.
    EXPECT_EQ (store.savePreset (slot, numbers).status, Status::refused);
    EXPECT_EQ (store.read().status, Status::ok);
    // Each successful save raised the revision by one from 0, so the revision equals the failing
    // slot. For example, if slots 0 to 4 were saved, the revision is 5 and the failing slot is 5.
    EXPECT_EQ (documentOnDisk().revision, slot);
}

TEST_F (SharedStoreTest, SaveAndClearStampTheSlotWithTheNewRevision)
{
    ASSERT_EQ (store.addDiscovery ("moon|#AFB5BE", 1).status, Status::ok);

    auto preset = smallPreset (7);
    // The saved slot is stamped with the revision of the write that stored it: 2 here, because the
    // discovery made revision 1.
    const auto saved = store.savePreset (4, preset);
    ASSERT_EQ (saved.status, Status::ok);
    EXPECT_EQ (saved.revision, 2);
    EXPECT_EQ (saved.slotRevision, 2);
    EXPECT_EQ (juce::JSON::toString (saved.slotData), juce::JSON::toString (preset));

    // The store keeps its own copy: changing the caller's value later changes nothing stored.
    preset.getDynamicObject()->setProperty ("cells", juce::var());
    // saved.slotData still has its cells after the caller's object was changed.
    EXPECT_TRUE (saved.slotData["cells"].isArray());

    auto document = documentOnDisk();
    EXPECT_EQ (document.presets[4].revision, 2);
    EXPECT_EQ (static_cast<int> (document.presets[4].data["cells"][0]["id"]), 7);

    // Clearing a never-used slot writes it as cleared.
    const auto cleared = store.clearPreset (9);
    ASSERT_EQ (cleared.status, Status::ok);
    EXPECT_EQ (cleared.slotRevision, 3);
    EXPECT_TRUE (cleared.slotData.isVoid());
    document = documentOnDisk();
    EXPECT_EQ (document.presets[9].revision, 3);
    EXPECT_TRUE (document.presets[9].data.isVoid());
    // Checks the written text itself: a cleared slot is serialized with its revision followed by a
    // null data value.
    EXPECT_TRUE (documentFile().loadFileAsString().contains ("\"revision\": 3,\r\n      \"data\": null"));

    // Clearing an already cleared slot still writes.
    EXPECT_EQ (store.clearPreset (9).slotRevision, 4);
    // Clearing slot 9 did not change slot 4's stamp.
    EXPECT_EQ (documentOnDisk().presets[4].revision, 2);
}

TEST_F (SharedStoreTest, UpdateWithoutChangeWritesNothing)
{
    ASSERT_EQ (store.addStatsDelta (1.0, 0, 0, 0).status, Status::ok);
    const auto signature = store.documentSignature();
    int stampCalls = 0;

    // The second function stamps a new revision into the document. It is called only when a write
    // happens.
    const auto result = store.update ([] (SharedData&) { return false; },
                                      [&] (SharedData&, std::int64_t) { ++stampCalls; });
    EXPECT_EQ (result.status, Status::unchanged);
    EXPECT_EQ (result.revision, 1);
    EXPECT_EQ (stampCalls, 0);
    // Neither the document nor the backup was touched.
    EXPECT_EQ (store.documentSignature(), signature);
    EXPECT_FALSE (backupFile().exists());

    // Seen species the way the processor adds them: a change only when a key is new.
    const auto addSeen = [] (const juce::StringArray& keys)
    {
        // Reports a change only if at least one key was not yet in the set, so repeating the same
        // keys writes nothing.
        return [keys] (SharedData& document)
        {
            bool added = false;

            // The insert comes before the || so that every key is inserted, even after one has
            // already been added.
            for (const auto& key : keys)
                added = document.pipetteSeen.insert (key).second || added;

            return added;
        };
    };

    // Both keys are new, so the document is written. Adding "star" again changes nothing.
    EXPECT_EQ (store.update (addSeen ({ "moon|#AFB5BE", "star|#AFB5BE" })).status, Status::ok);
    EXPECT_EQ (store.update (addSeen ({ "star|#AFB5BE" })).status, Status::unchanged);
    EXPECT_EQ (documentOnDisk().pipetteSeen.size(), 2u);
}

TEST_F (SharedStoreTest, StatisticsAddWithSaturation)
{
    // Zeros: unchanged without taking the lock (it returns at once while another thread holds it).
    SharedFileLock holder (folder.child (sharedLockFileName).getFullPathName());
    std::promise<void> held, done;
    // Another thread takes the lock file first, signals that it holds it, and keeps it until the
    // main thread says it is done.
    std::thread other ([&]
    {
        EXPECT_EQ (holder.acquire (0), SharedFileLock::acquired);
        held.set_value();
        done.get_future().wait();
        holder.release();
    });

    held.get_future().wait();
    // Zero deltas, including negative zero, report unchanged even though the lock is held, because
    // they never ask for it.
    EXPECT_EQ (store.addStatsDelta (0.0, 0, 0, 0).status, Status::unchanged);
    EXPECT_EQ (store.addStatsDelta (-0.0, 0, 0, 0).status, Status::unchanged);
    // A nonzero delta needs the lock, and it comes back busy while the other thread holds it.
    EXPECT_EQ (store.addStatsDelta (1.0, 0, 0, 0).status, Status::busy); // this one needs the lock
    done.set_value();
    other.join();
    // Every call so far was unchanged or busy, so no document has been written.
    EXPECT_FALSE (documentFile().exists());

    // Each row gives the stored statistics, a delta, and the statistics expected after adding
    // them.
    const struct
    {
        SharedData::Stats stored;
        double incubation;
        std::int64_t merges, splits, spawns;
        SharedData::Stats expected;
    } cases[] = {
        { { 1.5, 1, 2, 3 }, 2.0, 1, 1, 1, { 3.5, 2, 3, 4 } },
        { { 1.0, 5, 5, 5 }, -3.0, -6, -5, std::numeric_limits<std::int64_t>::min(), { 0.0, 0, 0, 0 } },
        { { 1.0e308, int64Max - 1, int64Max, 0 }, 1.0e308, 5, 1, int64Max, { maxStoredIncubationTime, int64Max, int64Max, int64Max } },
        { { maxStoredIncubationTime, 0, 0, 0 }, 1.0, 0, 0, 0, { maxStoredIncubationTime, 0, 0, 0 } },
        { { 0.0, 0, 0, 0 }, 0.0, 0, 0, 1, { 0.0, 0, 0, 1 } },
    };

    for (const auto& c : cases)
    {
        // Plants the row's starting statistics through a normal transaction before adding the
        // delta.
        ASSERT_EQ (store.update ([&] (SharedData& d) { d.stats = c.stored; return true; }).status, Status::ok);
        EXPECT_EQ (store.addStatsDelta (c.incubation, c.merges, c.splits, c.spawns).status, Status::ok);
        EXPECT_EQ (documentOnDisk().stats, c.expected) << c.incubation;
    }
}

//==============================================================================
TEST_F (SharedStoreTest, DailyQuotaRestartsOnANewDayAndKeepsItsLimits)
{
    // Yesterday's quota is full: 2 births and 10 discoveries.
    ASSERT_EQ (setQuota ("2026-03-09", 2, 10).status, Status::ok);

    int granted = -1, discoveries = -1;
    // A new day restarts the quota at zero, then takes one birth and one discovery, giving {day,
    // 1, 1}. A result of 0 means the quota was taken.
    EXPECT_EQ (store.takeDailyQuota ("2026-03-10", 2, 10, granted, discoveries), 0);
    EXPECT_EQ (granted, 1);
    EXPECT_EQ (discoveries, 1);
    EXPECT_EQ (documentOnDisk().uniqueQuota, (SharedData::DailyQuota { "2026-03-10", 1, 1 }));

    // With limits of 2 births and 10 discoveries, each row sets today's counts and gives the
    // expected result and outputs. Any nonzero result leaves the counts as they were.
    const struct
    {
        int granted, discoveries;
        int expectedResult, expectedGranted, expectedDiscoveries;
    } cases[] = {
        { 0, 0, 0, 1, 1 },
        { 1, 9, 0, 2, 10 },
        { 2, 2, 1, 2, 2 },  // both births granted
        { 1, 10, 1, 1, 10 }, // the day's discoveries are used up
    };

    for (const auto& c : cases)
    {
        ASSERT_EQ (setQuota ("2026-03-10", c.granted, c.discoveries).status, Status::ok);
        const auto revision = documentOnDisk().revision;

        EXPECT_EQ (store.takeDailyQuota ("2026-03-10", 2, 10, granted, discoveries), c.expectedResult);
        EXPECT_EQ (granted, c.expectedGranted);
        EXPECT_EQ (discoveries, c.expectedDiscoveries);
        // The revision goes up only when the quota is taken. A refusal writes nothing.
        EXPECT_EQ (documentOnDisk().revision, revision + (c.expectedResult == 0 ? 1 : 0));
    }

    // A full quota on a new day: the restart alone is written and the quota is then taken.
    ASSERT_EQ (setQuota ("2026-03-10", 2, 10).status, Status::ok);
    // On a new day with a birth limit of 0, the restart to {day, 0, 0} is still written, even
    // though the take fails with result 1.
    EXPECT_EQ (store.takeDailyQuota ("2026-03-11", 0, 10, granted, discoveries), 1);
    EXPECT_EQ (documentOnDisk().uniqueQuota, (SharedData::DailyQuota { "2026-03-11", 0, 0 }));
}

TEST_F (SharedStoreTest, DailyDiscoveryKeepsUnusedBirthGrantsReserved)
{
    // With 2 births allowed, the births not yet granted stay reserved out of the 10 discoveries. A
    // discovery is taken only while discoveries < 10 - (2 - granted). For example, granted 0
    // allows up to 8 discoveries, and granted 1 allows up to 9.
    const struct
    {
        int granted, discoveries;
        int expectedResult, expectedDiscoveries;
    } cases[] = {
        { 0, 8, 1, 8 },  // 8 is not below 10 - 2
        { 0, 7, 0, 8 },
        { 1, 8, 0, 9 },
        { 2, 9, 0, 10 },
        { 2, 10, 1, 10 },
    };

    for (const auto& c : cases)
    {
        ASSERT_EQ (setQuota ("2026-03-09", c.granted, c.discoveries).status, Status::ok);
        const auto signature = store.documentSignature();

        int discoveries = -1;
        EXPECT_EQ (store.takeDailyDiscovery ("2026-03-09", 2, 10, discoveries), c.expectedResult) << c.discoveries;
        // The output reports the current count even when the discovery is refused.
        EXPECT_EQ (discoveries, c.expectedDiscoveries);
        EXPECT_EQ (documentOnDisk().uniqueQuota.discoveries, c.expectedDiscoveries);

        if (c.expectedResult == 1)
        {
            // A refused discovery leaves the file exactly as it was.
            EXPECT_EQ (store.documentSignature(), signature); // nothing written
        }
    }

    ASSERT_EQ (setQuota ("2026-03-08", 2, 10).status, Status::ok);
    int discoveries = -1;
    // An older stored day restarts the counts, and one discovery is taken, giving 1.
    EXPECT_EQ (store.takeDailyDiscovery ("2026-03-09", 2, 10, discoveries), 0);
    EXPECT_EQ (discoveries, 1);
}

TEST_F (SharedStoreTest, ReturningQuotaOnlyUndoesWhatTheDayTook)
{
    // Each row sets a stored quota, returns one discovery or one birth for the given day, and
    // gives the expected status and counts.
    const struct
    {
        const char* storedDay;
        int granted, discoveries;
        bool quota; // returnDailyQuota, else returnDailyDiscovery
        Status expectedStatus;
        int expectedGranted, expectedDiscoveries;
    } cases[] = {
        { "2026-03-09", 1, 1, false, Status::unchanged, 1, 1 },
        { "2026-03-09", 1, 3, false, Status::ok, 1, 2 },
        { "2026-03-08", 1, 3, false, Status::unchanged, 1, 3 },
        { "2026-03-09", 2, 5, true, Status::ok, 1, 4 },
        { "2026-03-09", 0, 5, true, Status::unchanged, 0, 5 },
        { "2026-03-08", 2, 5, true, Status::unchanged, 2, 5 },
    };

    for (const auto& c : cases)
    {
        ASSERT_EQ (setQuota (c.storedDay, c.granted, c.discoveries).status, Status::ok);
        const auto result = c.quota ? store.returnDailyQuota ("2026-03-09") : store.returnDailyDiscovery ("2026-03-09");
        EXPECT_EQ (result.status, c.expectedStatus);
        // The stored day is kept in every case, including when nothing was returned.
        EXPECT_EQ (documentOnDisk().uniqueQuota, (SharedData::DailyQuota { c.storedDay, c.expectedGranted, c.expectedDiscoveries }));
    }
}

//==============================================================================
TEST (StorageNoticeMapping, FollowsTheStatusOfEachCall)
{
    // Each row gives a status, the store's reset flag and whether work is pending, together with
    // the notice the mapping must produce.
    const struct
    {
        Status status;
        bool wasReset, pending;
        StorageNotice expected;
    } cases[] = {
        { Status::ok, false, false, StorageNotice::none },
        { Status::unchanged, false, true, StorageNotice::busy },
        { Status::fresh, true, true, StorageNotice::reset },
        { Status::reset, true, false, StorageNotice::reset },
        { Status::busy, true, false, StorageNotice::busy },
        { Status::failed, false, false, StorageNotice::busy },
        { Status::writeFailed, true, false, StorageNotice::busy },
        { Status::refused, true, false, StorageNotice::writeFailed },
        { static_cast<Status> (42), false, false, StorageNotice::writeFailed },
    };

    for (const auto& c : cases)
        EXPECT_EQ (storageNoticeAfter (c.status, c.wasReset, c.pending), c.expected) << static_cast<int> (c.status);

    // Busy is retried, refused is dropped, and fresh counts as done.
    EXPECT_EQ (storeCallOutcome (Status::busy), StoreCallOutcome::retry);
    EXPECT_EQ (storeCallOutcome (Status::refused), StoreCallOutcome::drop);
    EXPECT_EQ (storeCallOutcome (Status::fresh), StoreCallOutcome::done);
    // No notice has empty text. Each other notice has its own message.
    EXPECT_EQ (storageNoticeText (StorageNotice::none), "");
    EXPECT_EQ (storageNoticeText (StorageNotice::busy), "Shared storage busy; retrying");
    EXPECT_EQ (storageNoticeText (StorageNotice::writeFailed), "Shared storage write failed");
    EXPECT_EQ (storageNoticeText (StorageNotice::reset), "Shared storage was unreadable and has been reset");
}

} // namespace
} // namespace brivola
