// What the store never destroys: unreadable files are set aside before they are replaced, a newer
// version's document is never written, a read-only folder still reads, a linked document keeps its
// link, and a backup copy that comes out short is reported instead of replacing the backup.
#include "store/SharedStore.h"
#include "store/StorageNotice.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/store/UnprivilegedRun.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <optional>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brivola
{
namespace
{

using testing::TempFolder;
using Status = SharedStore::Status;

// Returns the file's exact bytes, or a marker naming the path when it cannot be loaded, so a
// failed load shows up as a readable mismatch instead of comparing equal to an empty expectation.
std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    if (! file.loadFileAsData (block))
        return "<unreadable " + file.getFullPathName().toStdString() + ">";
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// Replaces the whole file with exactly these bytes, with no text conversion; a failed write
// records a fatal failure in the calling test.
void writeBytes (const juce::File& file, const std::string& bytes)
{
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

/** The set-aside copies of the file called `baseName` in `folder`, oldest first. */
juce::Array<juce::File> setAsideCopies (const juce::File& folder, const char* baseName)
{
    // Only direct children that are files and whose names start with the base name, the set-aside
    // infix and anything after it are collected; subfolders and nested files are ignored.
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, juce::String (baseName) + sharedSetAsideInfix + "*",
                                                            juce::File::findFiles))
        names.add (entry.getFile().getFileName());
    // Sorting is by name and case-sensitive, so the oldest-first order holds only as far as the
    // names of the copies sort by the time they were made.
    names.sort (false);

    juce::Array<juce::File> files;
    for (const auto& name : names)
        files.add (folder.getChildFile (name));
    return files;
}

// Builds a document with one discovery and the given revision through the store's own writer, so
// the store always reads the result as a current, valid document.
std::string documentWith (const char* key, std::int64_t time, std::int64_t revision)
{
    SharedData document;
    document.revision = revision;
    document.discovered[key] = time;
    return sharedDocumentText (document).toStdString();
}

// lstat looks at the link itself rather than what it points to; a path that does not exist gives
// false.
bool isSymbolicLink (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
}

// readlink does not add a terminator, so one byte is kept spare and the returned length bounds the
// string; an error (-1) or empty result gives an empty string.
std::string linkTarget (const juce::File& file)
{
    char buffer[4096] {};
    const auto length = ::readlink (file.getFullPathName().toRawUTF8(), buffer, sizeof (buffer) - 1);
    return length > 0 ? std::string (buffer, static_cast<size_t> (length)) : std::string();
}

//==============================================================================
TEST (SharedStoreSafety, UnreadableFilesAreSetAsideWithTheirBytesBeforeTheyAreReplaced)
{
    // A valid document followed by 2 MiB of spaces; the case below expects reset for it, so its
    // size alone makes the store treat it as unreadable.
    const std::string twoMebibytes = documentWith ("star|#A9D1FD", 5, 3) + std::string (2 * 1048576, ' ');

    const struct
    {
        const char* what;
        std::string document;
        std::optional<std::string> backup;
        // What read reports before any write: reset when nothing usable is found, ok when a
        // readable backup supplies the content.
        Status readStatus;
        // True when the backup is unreadable too and must get its own set-aside copy on the first
        // write.
        bool backupSetAside;
        const char* recoveredKey; // a discovery the write keeps from the backup
    } cases[] = {
        { "corrupt text", "{\"version\": 2, \"revision\": 5, \"discovered\": {", std::nullopt, Status::reset, false, nullptr },
        { "2 MiB", twoMebibytes, std::nullopt, Status::reset, false, nullptr },
        { "version 2.0", "{\"version\": 2.0, \"revision\": 8}", std::nullopt, Status::reset, false, nullptr },
        { "corrupt with a good backup", "\x01\x02 not json", documentWith ("bell|#A1F2BF", 10, 4), Status::ok, false, "bell|#A1F2BF" },
        { "both corrupt", "{]", std::string ("garbage"), Status::reset, true, nullptr },
        { "corrupt, backup of a newer version", "[", std::string ("{\"version\": 7}"), Status::reset, true, nullptr },
    };

    // Each case gets a fresh folder and store, so copies and conditions from one case never reach
    // the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder folder;
        const auto document = folder.child (sharedDocumentFileName);
        const auto backup = folder.child (sharedBackupFileName);
        writeBytes (document, c.document);
        if (c.backup)
            writeBytes (backup, *c.backup);

        SharedStore store;
        store.open (folder.path());
        EXPECT_EQ (store.read().status, c.readStatus);
        // Reading alone sets nothing aside; only the first write does, as the checks after
        // addDiscovery show.
        EXPECT_FALSE (store.getCondition().setAside);
        EXPECT_EQ (bytesOf (document), c.document); // reading never writes

        // This first write is what copies the unreadable document aside before replacing it.
        const auto written = store.addDiscovery ("moon|#AFB5BE", 7);
        ASSERT_EQ (written.status, Status::ok);

        // Exactly one copy holds the original bytes unchanged, even the 2 MiB case and the binary
        // bytes.
        const auto copies = setAsideCopies (folder.get(), sharedDocumentFileName);
        ASSERT_EQ (copies.size(), 1);
        EXPECT_EQ (bytesOf (copies[0]), c.document);
        EXPECT_TRUE (copies[0].getFileName().startsWith ("brivola.shared.v1.json.unreadable-20"));
        EXPECT_TRUE (store.getCondition().setAside);
        // The copy is made in the store's own folder, which is the folder the notice text names.
        EXPECT_EQ (store.getLastSetAsideFile().getParentDirectory(), folder.get());

        // A readable backup is used, not copied; an unreadable one, including a backup naming a
        // newer version, gets one copy of its own.
        const auto backupCopies = setAsideCopies (folder.get(), sharedBackupFileName);
        ASSERT_EQ (backupCopies.size(), c.backupSetAside ? 1 : 0);
        if (c.backupSetAside)
        {
            EXPECT_EQ (bytesOf (backupCopies[0]), *c.backup);
        }

        // After the write the document parses again and holds the new discovery; when the backup
        // was good, its discovery is carried into the new document too.
        SharedData now;
        ASSERT_TRUE (parseSharedDocument (document.loadFileAsString(), now));
        EXPECT_EQ (now.discovered.count ("moon|#AFB5BE"), 1u);
        if (c.recoveredKey != nullptr)
        {
            EXPECT_EQ (now.discovered.count (c.recoveredKey), 1u);
        }

        // With no change pending (false), a write that set something aside reports the setAside
        // notice.
        EXPECT_EQ (storageNoticeAfter (written.status, store.getCondition(), false), StorageNotice::setAside);

        // The document reads now: later writes set nothing more aside (the backup is refreshed from
        // the good document, its unreadable bytes having been kept already).
        ASSERT_EQ (store.addDiscovery ("gear|#AFB5BE", 8).status, Status::ok);
        // Three writes in all, yet the counts stay at one copy per file, and the backup now parses
        // because it is refreshed from the readable document.
        ASSERT_EQ (store.addDiscovery ("bolt|#AFB5BE", 9).status, Status::ok);
        EXPECT_EQ (setAsideCopies (folder.get(), sharedDocumentFileName).size(), 1);
        EXPECT_EQ (setAsideCopies (folder.get(), sharedBackupFileName).size(), c.backupSetAside ? 1 : 0);
        SharedData backedUp;
        EXPECT_TRUE (parseSharedDocument (backup.loadFileAsString(), backedUp));
    }
}

// Five unreadable documents are set aside in turn; only the newest maxSetAsideCopies survive, so
// with five writes and three kept, the copies of 0 and 1 are removed.
TEST (SharedStoreSafety, SettingAsideKeepsTheThreeNewestCopies)
{
    TempFolder folder;
    SharedStore store;
    store.open (folder.path());
    const auto document = folder.child (sharedDocumentFileName);

    for (int i = 0; i < 5; ++i)
    {
        // The document is made unreadable again before each write, so every write sets a fresh
        // copy aside.
        writeBytes (document, "unreadable " + std::to_string (i));
        ASSERT_EQ (store.addDiscovery ("moon|#AFB5BE", 7 + i).status, Status::ok);
        // getLastSetAsideFile always names the copy made by the write just done.
        EXPECT_EQ (bytesOf (store.getLastSetAsideFile()), "unreadable " + std::to_string (i));
    }

    const auto copies = setAsideCopies (folder.get(), sharedDocumentFileName);
    ASSERT_EQ (copies.size(), maxSetAsideCopies);
    // Indexes 0, 1, 2 hold the copies of writes 2, 3, 4 in name order, confirming the oldest were
    // the ones removed.
    EXPECT_EQ (bytesOf (copies[0]), "unreadable 2");
    EXPECT_EQ (bytesOf (copies[1]), "unreadable 3");
    EXPECT_EQ (bytesOf (copies[2]), "unreadable 4");
}

// Failed writes must not pile up copies of the same unreadable bytes; the copy made on the first
// attempt is found and reused.
TEST (SharedStoreSafety, RetriedWriteSetsTheSameBytesAsideOnce)
{
    TempFolder folder;
    SharedStore store;
    store.open (folder.path());
    writeBytes (folder.child (sharedDocumentFileName), "{ unreadable");

    // The new document cannot be written (a folder stands where its temp file goes): the bytes
    // were set aside before, and each retry finds them kept.
    const auto blocker = folder.child (sharedTempFileName);
    // The child file keeps the blocking folder non-empty, so it cannot be removed or replaced as
    // an empty folder could.
    ASSERT_TRUE (blocker.createDirectory().wasOk());
    ASSERT_TRUE (blocker.getChildFile ("x").create().wasOk());

    // Each attempt fails with writeFailed after the set-aside step, yet only one copy exists
    // afterwards.
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_EQ (store.addDiscovery ("moon|#AFB5BE", 7).status, Status::writeFailed);

    ASSERT_TRUE (blocker.deleteRecursively());
    // Once the blocker is gone the same call succeeds, and the copy is still the one from the
    // first attempt.
    EXPECT_EQ (store.addDiscovery ("moon|#AFB5BE", 7).status, Status::ok);

    const auto copies = setAsideCopies (folder.get(), sharedDocumentFileName);
    ASSERT_EQ (copies.size(), 1);
    EXPECT_EQ (bytesOf (copies[0]), "{ unreadable");
    // The store still points at that first copy rather than at any new one.
    EXPECT_EQ (store.getLastSetAsideFile(), copies[0]);
}

//==============================================================================
TEST (SharedStoreSafety, NewerVersionsDocumentIsNeverWritten)
{
    // Version 3 with a discovery and an unknown field: none of its content should reach a
    // snapshot, and its bytes must stay as they are.
    const std::string small = R"({"version": 3, "revision": 12, "discovered": {"moon|#AFB5BE": 5}, "future": [1, 2]})";
    // Too large to parse, with CRLF line ends; the store must still tell it is newer from its
    // start alone, as the next test checks.
    const std::string large = "{\r\n  \"version\": 3,\r\n  \"pad\": \"" + std::string (2 * 1048576, 'x') + "\"\r\n}";

    const struct
    {
        const char* what;
        std::string document;
        std::optional<std::string> backup;
    } cases[] = {
        { "version 3", small, std::nullopt },
        { "version 3 with an older backup", small, documentWith ("bell|#A1F2BF", 10, 4) },
        { "version 3 of 2 MiB", large, std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder folder;
        const auto document = folder.child (sharedDocumentFileName);
        const auto backup = folder.child (sharedBackupFileName);
        writeBytes (document, c.document);
        if (c.backup)
            writeBytes (backup, *c.backup);

        SharedStore store;
        store.open (folder.path());
        // Read reports ok with newerDocument set and no reset, since the file is kept, not
        // discarded.
        const auto snapshot = store.read();
        EXPECT_EQ (snapshot.status, Status::ok);
        EXPECT_TRUE (store.getCondition().newerDocument);
        EXPECT_FALSE (store.wasReset());
        // Its own content is out of reach; the backup's shows when there is one.
        EXPECT_EQ (snapshot.document.discovered.count ("bell|#A1F2BF"), c.backup ? 1u : 0u);
        EXPECT_EQ (snapshot.document.discovered.count ("moon|#AFB5BE"), 0u);

        int granted = -1, discoveries = -1;
        // Every writing call is refused with readOnly, including update with a change function
        // that would not change anything.
        EXPECT_EQ (store.addDiscovery ("heart|#FCDA6F", 1).status, Status::readOnly);
        EXPECT_EQ (store.savePreset (0, juce::var (1)).status, Status::readOnly);
        EXPECT_EQ (store.clearPreset (0).status, Status::readOnly);
        EXPECT_EQ (store.addStatsDelta (1.0, 1, 1, 1).status, Status::readOnly);
        EXPECT_EQ (store.update ([] (SharedData&) { return false; }).status, Status::readOnly);
        // The daily quota calls each return 1 here, answered without writing the file.
        EXPECT_EQ (store.takeDailyQuota ("2026-03-09", 2, 10, granted, discoveries), 1);
        EXPECT_EQ (store.takeDailyDiscovery ("2026-03-09", 2, 10, discoveries), 1);

        // The document and backup keep their bytes, and the folder gains only the lock file: no
        // temp file and no set-aside copy.
        EXPECT_EQ (bytesOf (document), c.document);
        if (c.backup)
        {
            EXPECT_EQ (bytesOf (backup), *c.backup);
        }
        EXPECT_EQ (testing::fileNamesIn (folder.get()),
                   c.backup ? juce::StringArray (sharedDocumentFileName, sharedBackupFileName, sharedLockFileName)
                            : juce::StringArray (sharedDocumentFileName, sharedLockFileName));
        // A readOnly status with newerDocument set gives the newerVersion notice.
        EXPECT_EQ (storageNoticeAfter (Status::readOnly, store.getCondition(), false), StorageNotice::newerVersion);
    }

    // Once the document is one this version reads again, the store writes again.
    TempFolder folder;
    // The same store opened on a newer document writes again once the file is replaced by a
    // current one, so the newer-version state is checked on each call, not fixed at open.
    writeBytes (folder.child (sharedDocumentFileName), small);
    SharedStore store;
    store.open (folder.path());
    EXPECT_EQ (store.addDiscovery ("heart|#FCDA6F", 1).status, Status::readOnly);
    writeBytes (folder.child (sharedDocumentFileName), documentWith ("bell|#A1F2BF", 10, 4));
    EXPECT_EQ (store.addDiscovery ("heart|#FCDA6F", 1).status, Status::ok);
    EXPECT_FALSE (store.getCondition().newerDocument);
}

// The start of a file tells a newer version only when it opens an object whose first key is
// "version" with a plain integer that is complete (a delimiter follows); 3 and 12 count, 1 and 2
// do not.
TEST (SharedStoreSafety, StartOfALargeFileTellsANewerDocument)
{
    const struct
    {
        const char* start;
        bool newer;
    } cases[] = {
        { "{\"version\": 3,", true },
        { "  {\r\n  \"version\" :\t12 ,", true },
        { "{\"version\": 2,", false },
        { "{\"version\": 1,", false },
        { "{\"version\": 3.0,", false },
        { "{\"version\": 3e0,", false },
        { "{\"version\": 3", false }, // cut off: the number may go on
        { "{\"version\": -3,", false },
        { "{\"version\": \"3\",", false },
        { "{\"revision\": 1, \"version\": 3,", false },
        { "[{\"version\": 3,", false },
        { "{\"version\": 99999999999999999999,", false },
        { "", false },
    };

    // strlen gives zero for the empty case, so the function must handle a start of no bytes.
    for (const auto& c : cases)
        EXPECT_EQ (documentStartNamesNewerVersion (c.start, std::strlen (c.start)), c.newer) << c.start;
}

//==============================================================================
TEST (SharedStoreSafety, LinkedDocumentIsWrittenThroughAndKeepsItsLink)
{
    // Two folders: the store's, and another holding the real file that the links reach.
    TempFolder folder, synchronised;
    const auto target = synchronised.child ("brivola.shared.v1.json");
    writeBytes (target, documentWith ("bell|#A1F2BF", 10, 4));

    // The store's document links to a second link, which links to the file.
    const auto middle = synchronised.child ("current.json");
    // Chain of two links: the store's document links to a middle link, which links to the regular
    // file.
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), middle.getFullPathName().toRawUTF8()), 0);
    const auto document = folder.child (sharedDocumentFileName);
    ASSERT_EQ (::symlink (middle.getFullPathName().toRawUTF8(), document.getFullPathName().toRawUTF8()), 0);
    SharedStore store;
    store.open (folder.path());
    ASSERT_EQ (store.read().status, Status::ok);
    ASSERT_EQ (store.addDiscovery ("moon|#AFB5BE", 7).status, Status::ok);
    ASSERT_EQ (store.savePreset (3, juce::var (5)).status, Status::ok);

    // The writes go through the links to the final file: both links remain links, the document
    // still names the middle link, and the target is still a regular file.
    EXPECT_TRUE (isSymbolicLink (document));
    EXPECT_EQ (linkTarget (document), middle.getFullPathName().toStdString());
    EXPECT_TRUE (isSymbolicLink (middle));
    EXPECT_FALSE (isSymbolicLink (target));

    SharedData written;
    ASSERT_TRUE (parseSharedDocument (target.loadFileAsString(), written));
    // Starting from revision 4, two writes give 6, and the preset saved by the second write
    // carries that same revision.
    EXPECT_EQ (written.revision, 6);
    EXPECT_EQ (written.discovered.size(), 2u);
    EXPECT_EQ (written.presets[3].revision, 6);
    EXPECT_EQ (store.read().document.revision, 6);

    // The backup stays in the store's folder; no temp file is left in either folder.
    SharedData backedUp;
    ASSERT_TRUE (parseSharedDocument (folder.child (sharedBackupFileName).loadFileAsString(), backedUp));
    // The backup, kept in the store's folder, holds the document as it was before the last write,
    // revision 5.
    EXPECT_EQ (backedUp.revision, 5);
    // Nothing is left in the linked file's folder beyond the link and the file: no temp file and
    // no backup there.
    EXPECT_EQ (testing::fileNamesIn (synchronised.get()), juce::StringArray ("brivola.shared.v1.json", "current.json"));
    EXPECT_FALSE (folder.child (sharedTempFileName).exists());

    // A linked document that is unreadable is set aside in the store's folder, and the link stays.
    writeBytes (target, "{ damaged");
    // The damaged target is copied aside in the store's folder, the link survives, and the target
    // is rewritten with a readable document.
    ASSERT_EQ (store.addDiscovery ("gear|#AFB5BE", 7).status, Status::ok);
    EXPECT_TRUE (isSymbolicLink (document));
    const auto copies = setAsideCopies (folder.get(), sharedDocumentFileName);
    ASSERT_EQ (copies.size(), 1);
    EXPECT_EQ (bytesOf (copies[0]), "{ damaged");
    EXPECT_TRUE (parseSharedDocument (target.loadFileAsString(), written));
}

TEST (SharedStoreSafety, LinkThatLeadsNowhereFailsAndIsNeverReplaced)
{
    const struct
    {
        const char* what;
        bool loop;
    } cases[] = { { "dangling", false }, { "loop", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder folder, elsewhere;
        const auto document = folder.child (sharedDocumentFileName);
        // In the loop case the other link sits beside the document and points back to it; in the
        // dangling case it names a file that does not exist.
        const auto other = c.loop ? folder.child ("other.json") : elsewhere.child ("missing.json");
        ASSERT_EQ (::symlink (other.getFullPathName().toRawUTF8(), document.getFullPathName().toRawUTF8()), 0);
        if (c.loop)
        {
            ASSERT_EQ (::symlink (document.getFullPathName().toRawUTF8(), other.getFullPathName().toRawUTF8()), 0);
        }

        SharedStore store;
        store.open (folder.path());
        // Both read and writes fail and the condition marks a broken link, without ever creating
        // the missing target or replacing the link.
        EXPECT_EQ (store.read().status, Status::failed);
        EXPECT_TRUE (store.getCondition().brokenLink);
        EXPECT_EQ (store.addDiscovery ("moon|#AFB5BE", 7).status, Status::failed);
        EXPECT_EQ (store.savePreset (0, juce::var (1)).status, Status::failed);

        EXPECT_TRUE (isSymbolicLink (document));
        EXPECT_EQ (linkTarget (document), other.getFullPathName().toStdString());
        EXPECT_FALSE (elsewhere.child ("missing.json").exists());
        EXPECT_FALSE (folder.child (sharedTempFileName).exists());
        // A failed status with brokenLink set gives the brokenLink notice, even though a change is
        // pending (true).
        EXPECT_EQ (storageNoticeAfter (Status::failed, store.getCondition(), true), StorageNotice::brokenLink);
        EXPECT_EQ (storageNoticeText (StorageNotice::brokenLink), "Shared storage link leads nowhere; retrying");

        // Mended, it works again.
        ASSERT_TRUE (document.deleteFile() || ::unlink (document.getFullPathName().toRawUTF8()) == 0);
        // With the link gone, a write creates the document and clears the broken-link mark.
        EXPECT_EQ (store.addDiscovery ("moon|#AFB5BE", 7).status, Status::ok);
        EXPECT_FALSE (store.getCondition().brokenLink);
    }
}

//==============================================================================
TEST (SharedStoreSafety, ReadOnlyFolderReadsWithoutTheLockAndRefusesWritesAtOnce)
{
    testing::ReadOnlyForOthersFolder folder;
    ASSERT_TRUE (folder.get().isDirectory());

    SharedData document;
    document.revision = 9;
    document.discovered["heart|#FCDA6F"] = 44;
    document.presets[2] = { 9, juce::JSON::parse (R"({"cells": [{"x": 0, "y": 0, "mass": 2, "color": "#A9D1FD"}]})") };
    testing::writeText (folder.child (sharedDocumentFileName), sharedDocumentText (document));
    const auto before = bytesOf (folder.child (sharedDocumentFileName));
    // The document is written before the folder is sealed, and its bytes are recorded to check
    // nothing changes.
    ASSERT_TRUE (folder.seal());

    // Each failed check returns its own code from 10 to 16, so the single code reported tells
    // which check failed; 0 means all passed.
    const auto code = testing::runUnprivileged ([&]
    {
        SharedStore store;
        store.open (folder.path());
        // The store must get ready and read even though it cannot create a lock in the folder.
        if (! store.isReady())
            return 10;

        const auto snapshot = store.read();
        if (snapshot.status != Status::ok)
            return 11;
        if (snapshot.document.revision != 9 || snapshot.document.discovered.count ("heart|#FCDA6F") != 1
            || ! snapshot.document.presets[2].data.isObject())
            return 12;
        if (! store.getCondition().readOnlyFolder)
            return 13;

        // Every write answers at once, without waiting for a lock.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        int granted = -1, discoveries = -1;
        if (store.addDiscovery ("moon|#AFB5BE", 1).status != Status::readOnly
            || store.savePreset (0, juce::var (1)).status != Status::readOnly
            || store.addStatsDelta (1.0, 1, 0, 0).status != Status::readOnly
            || store.takeDailyQuota ("2026-03-09", 2, 10, granted, discoveries) != 1)
            return 14;
        if (juce::Time::getMillisecondCounterHiRes() - start > 250.0)
            return 15;
        if (storageNoticeAfter (Status::readOnly, store.getCondition(), false) != StorageNotice::readOnly)
            return 16;
        return 0;
    });

    EXPECT_EQ (code, 0);
    // The document keeps its bytes and the folder gains no lock, temp or backup file.
    EXPECT_EQ (bytesOf (folder.child (sharedDocumentFileName)), before);
    EXPECT_EQ (testing::fileNamesIn (folder.get()), juce::StringArray (sharedDocumentFileName));
}

//==============================================================================
TEST (SharedStoreSafety, ShortBackupCopyIsReportedAndLeavesTheBackupAlone)
{
    TempFolder folder;
    SharedStore store;
    store.open (folder.path());
    // Two presets of 40000 characters each: after the second save the document is over 80 kB and
    // the backup, holding the document before it, about 40 kB.
    const auto payload = juce::String::repeatedString ("b", 40000);
    ASSERT_EQ (store.savePreset (0, payload).status, Status::ok);
    ASSERT_EQ (store.savePreset (1, payload).status, Status::ok); // document ~80 kB, backup ~40 kB

    const auto document = folder.child (sharedDocumentFileName);
    const auto backup = folder.child (sharedBackupFileName);
    const auto documentBefore = bytesOf (document);
    const auto backupBefore = bytesOf (backup);
    ASSERT_GT (documentBefore.size(), 80000u);

    // A child that may write no file beyond 60 kB: the new document (one slot cleared, ~40 kB) fits,
    // the copy of the old document for the backup comes out short, as on a full disk.
    const auto pid = testing::forkChild ([&]
    {
        ::signal (SIGXFSZ, SIG_IGN);
        const rlimit limit { 60000, 60000 };
        if (::setrlimit (RLIMIT_FSIZE, &limit) != 0)
            return 90;
        SharedStore child;
        child.open (folder.path());
        // The status becomes the exit code, so the parent compares it with writeFailed.
        return static_cast<int> (child.clearPreset (1).status);
    });
    EXPECT_EQ (testing::waitForChild (pid), static_cast<int> (Status::writeFailed));

    // A short backup copy stops the change: neither the document nor the backup is replaced, and
    // the backup's temp file is removed.
    EXPECT_EQ (bytesOf (document), documentBefore);
    EXPECT_EQ (bytesOf (backup), backupBefore);
    EXPECT_FALSE (folder.child (sharedBackupTempFileName).exists());

    // Without the limit the same change goes through.
    EXPECT_EQ (store.clearPreset (1).status, Status::ok);
    EXPECT_EQ (bytesOf (backup), documentBefore);
}

//==============================================================================
TEST (SharedStoreSafety, NoticesForWhatTheStoreMet)
{
    // Builds a condition from a default one and a setter, so each case names only the flags it
    // sets.
    const auto with = [] (auto&& set)
    {
        SharedStoreCondition condition;
        set (condition);
        return condition;
    };
    const auto reset = with ([] (auto& c) { c.wasReset = true; });
    const auto setAside = with ([] (auto& c) { c.wasReset = true; c.setAside = true; });
    const auto newer = with ([] (auto& c) { c.newerDocument = true; c.setAside = true; });
    const auto readOnly = with ([] (auto& c) { c.readOnlyFolder = true; c.wasReset = true; });
    const auto broken = with ([] (auto& c) { c.brokenLink = true; c.readOnlyFolder = true; });

    const struct
    {
        Status status;
        SharedStoreCondition condition;
        bool pending;
        StorageNotice expected;
    } cases[] = {
        { Status::ok, setAside, true, StorageNotice::setAside },
        { Status::ok, reset, false, StorageNotice::reset },
        { Status::busy, setAside, false, StorageNotice::busy },
        { Status::readOnly, newer, false, StorageNotice::newerVersion },
        { Status::ok, newer, true, StorageNotice::newerVersion },
        { Status::readOnly, readOnly, false, StorageNotice::readOnly },
        { Status::fresh, readOnly, true, StorageNotice::readOnly },
        { Status::failed, broken, false, StorageNotice::brokenLink },
        { Status::refused, readOnly, false, StorageNotice::writeFailed },
        { Status::readOnly, SharedStoreCondition {}, false, StorageNotice::none },
    };

    for (const auto& c : cases)
        EXPECT_EQ (storageNoticeAfter (c.status, c.condition, c.pending), c.expected) << static_cast<int> (c.status);

    // A readOnly status keeps the caller's change rather than discarding it.
    EXPECT_EQ (storeCallOutcome (Status::readOnly), StoreCallOutcome::keep);

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // A folder inside the home folder is shown with ~, while any other folder is shown in full.
    EXPECT_EQ (storageNoticeText (StorageNotice::setAside, home.getChildFile (".config").getChildFile ("Brivola")),
               "Unreadable shared storage was set aside in ~/.config/Brivola");
    EXPECT_EQ (storageNoticeText (StorageNotice::setAside, juce::File ("/srv/shared/Brivola")),
               "Unreadable shared storage was set aside in /srv/shared/Brivola");
    // With no folder given, the text names the default shared folder in its display form.
    EXPECT_TRUE (storageNoticeText (StorageNotice::setAside).endsWith (folderForDisplay (defaultSharedFolder())));
    EXPECT_EQ (storageNoticeText (StorageNotice::newerVersion), "A newer Brivola owns the shared storage; changes kept for this session");
    EXPECT_EQ (storageNoticeText (StorageNotice::readOnly), "Shared storage is read-only; changes kept for this session");
}

} // namespace
} // namespace brivola
