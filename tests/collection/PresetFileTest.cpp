// Preset files: the reader's refusals, its clamping, and a culture carried from one instance to
// another with a store folder of its own.
#include "collection/PresetFile.h"
#include "tests/collection/CollectionTestSupport.h"

#include <set>
#include <string>

namespace brivola
{
namespace
{

using testing::FakeHost;
using testing::readDocument;
using testing::TempStoreFolder;

// Checks the preset file reader and writer, then carries a culture between two instances. Small
// builders produce the JSON text: cellsJson makes the cell array and fileJson wraps it with a
// format name, a version and sound values, each given as raw JSON so a case can put a wrong type
// in place. readText passes the bytes to readPresetFile, whose result carries an error code and,
// on success, the preset value. Instance pairs a FakeHost with a Collection whose store is opened
// in its own temporary folder, so two instances share no storage.
PresetFileRead readText (const std::string& text)
{
    return readPresetFile (text.data(), text.size());
}

// Builds an array of count identical cells whose ids run from 0 to count−1; for example count 2
// gives "[{...\"id\":0...},{...\"id\":1...}]". x is pasted in as raw text so a case can pass
// "1e999".
std::string cellsJson (int count, const std::string& x = "0.1")
{
    std::string out = "[";
    for (int i = 0; i < count; ++i)
    {
        // Only cells after the first get a leading comma, so the array stays valid JSON for any
        // count, including zero ("[]").
        out += i > 0 ? ",{\"x\":" : "{\"x\":";
        out += x;
        out += ",\"y\":-0.2,\"mass\":3,\"id\":";
        out += std::to_string (i);
        out += ",\"color\":\"#A1F2BF\",\"motif\":\"star\"}";
    }
    return out + "]";
}

// Twelve sound values; the case with eleven shows the reader wants exactly this many.
const std::string twelveFx = "[0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9,1,0,0.25]";

// format and version are raw JSON, not strings to be quoted, so a case can give 7 for the name or
// "\"1\"" for the version.
std::string fileJson (const std::string& cells, const std::string& fx = twelveFx, const std::string& version = "1",
                      const std::string& format = "\"brivola-preset\"")
{
    return "{\"format\":" + format + ",\"version\":" + version + ",\"preset\":{\"cells\":" + cells
         + ",\"fxControls\":" + fx + "}}";
}

//==============================================================================
TEST (PresetFileRead, BadFilesAreRefusedEachWithItsNotice)
{
    // Nesting this deep must come back as notPreset, not exhaust the stack.
    const std::string nested = std::string (100000, '[') + std::string (100000, ']');
    // A valid preset padded with spaces, so only its size can cause the refusal.
    const std::string twoMiB = fileJson (cellsJson (1)) + std::string (2 * 1048576, ' ');
    // The \xff byte inside the format name makes the text invalid UTF-8.
    const std::string notUtf8 = "{\"format\":\"brivola-preset\xff\",\"version\":1}";

    const struct
    {
        const char* name;
        std::string text;
        PresetFileError expected;
    } cases[] = {
        { "empty", "", PresetFileError::empty },
        { "white space only", " \n\t\r\n", PresetFileError::empty },
        { "not JSON", "Brivola preset, trust me", PresetFileError::notPreset },
        { "truncated JSON", fileJson (cellsJson (2)).substr (0, 40), PresetFileError::notPreset },
        { "2 MiB", twoMiB, PresetFileError::tooLarge },
        { "one byte over 1 MiB", std::string (1048577, ' '), PresetFileError::tooLarge },
        { "brackets nested 100000 deep", nested, PresetFileError::notPreset },
        { "bytes that are not UTF-8", notUtf8, PresetFileError::notPreset },
        { "a JSON array", "[" + fileJson (cellsJson (1)) + "]", PresetFileError::notPreset },
        { "wrong format name", fileJson (cellsJson (1), twelveFx, "1", "\"surge-patch\""), PresetFileError::notPreset },
        { "format name not a string", fileJson (cellsJson (1), twelveFx, "1", "7"), PresetFileError::notPreset },
        { "no format name", "{\"version\":1,\"preset\":{\"cells\":" + cellsJson (1) + ",\"fxControls\":" + twelveFx + "}}", PresetFileError::notPreset },
        { "version 2", fileJson (cellsJson (1), twelveFx, "2"), PresetFileError::newerVersion },
        { "version 1e9", fileJson (cellsJson (1), twelveFx, "1000000000"), PresetFileError::newerVersion },
        { "version 0", fileJson (cellsJson (1), twelveFx, "0"), PresetFileError::badValues },
        { "version as text", fileJson (cellsJson (1), twelveFx, "\"1\""), PresetFileError::badValues },
        { "version 1.5", fileJson (cellsJson (1), twelveFx, "1.5"), PresetFileError::badValues },
        { "25 cells", fileJson (cellsJson (25)), PresetFileError::badValues },
        { "no cell", fileJson ("[]"), PresetFileError::badValues },
        { "cells not an array", fileJson ("{}"), PresetFileError::badValues },
        { "a cell that is a number", fileJson ("[3]"), PresetFileError::badValues },
        { "a cell without mass", fileJson ("[{\"x\":0,\"y\":0}]"), PresetFileError::badValues },
        { "a position given as text", fileJson ("[{\"x\":\"0\",\"y\":0,\"mass\":2}]"), PresetFileError::badValues },
        { "an infinite position", fileJson (cellsJson (2, "1e999")), PresetFileError::badValues },
        { "an infinite sound value", fileJson (cellsJson (1), "[1e999,0,0,0,0,0,0,0,0,0,0,0]"), PresetFileError::badValues },
        { "eleven sound values", fileJson (cellsJson (1), "[0,0,0,0,0,0,0,0,0,0,0]"), PresetFileError::badValues },
        { "a sound value as text", fileJson (cellsJson (1), "[\"0.5\",0,0,0,0,0,0,0,0,0,0,0]"), PresetFileError::badValues },
        { "no sound values", "{\"format\":\"brivola-preset\",\"version\":1,\"preset\":{\"cells\":" + cellsJson (1) + "}}", PresetFileError::badValues },
        { "no preset", "{\"format\":\"brivola-preset\",\"version\":1}", PresetFileError::badValues },
    };

    // Distinct notice texts; the five error kinds in the table (empty, notPreset, tooLarge,
    // newerVersion, badValues) should give five different texts.
    std::set<juce::String> notices;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto read = readText (c.text);
        EXPECT_EQ (read.error, c.expected);
        // No refusal may leave a partial preset behind.
        EXPECT_TRUE (read.preset.isVoid());
        const auto notice = presetFileErrorText (read.error);
        EXPECT_TRUE (notice.isNotEmpty());
        notices.insert (notice);
    }
    EXPECT_EQ (notices.size(), 5u) << "each kind of refusal reads differently";
}

TEST (PresetFileRead, ValuesAreClampedOrDroppedAsTheSlotsDo)
{
    // The first cell is out of range everywhere (x 3, y −7, mass 40, unknown colour and motif);
    // the second has mass 0.1 and repeats id 5. The sound values −1 and 2 sit outside 0…1.
    const auto read = readText (fileJson ("[{\"x\":3,\"y\":-7,\"mass\":40,\"id\":5,\"color\":\"#123456\",\"motif\":\"dragon\"},"
                                          "{\"x\":0.5,\"y\":0.25,\"mass\":0.1,\"id\":5,\"color\":\"#FDB8C0\",\"motif\":\"moon\"}]",
                                          "[-1,2,0.5,0,0,0,0,0,0,0,0,0]"));
    ASSERT_EQ (read.error, PresetFileError::none);
    const auto* cells = read.preset["cells"].getArray();
    ASSERT_NE (cells, nullptr);
    ASSERT_EQ (cells->size(), 2);
    const auto& a = cells->getReference (0);
    // x 3 and y −7 come back clamped to 1 and −1; mass 40 becomes 10 and, below, mass 0.1 becomes
    // 1.
    EXPECT_DOUBLE_EQ (static_cast<double> (a["x"]), 1.0);
    EXPECT_DOUBLE_EQ (static_cast<double> (a["y"]), -1.0);
    EXPECT_DOUBLE_EQ (static_cast<double> (a["mass"]), 10.0);
    EXPECT_EQ (a["color"].toString(), "#A9D1FD") << "an unknown colour becomes the colour of index 0";
    EXPECT_FALSE (a.hasProperty ("motif")) << "an unknown motif is dropped";
    EXPECT_EQ (static_cast<int> (a["id"]), 5);
    const auto& b = cells->getReference (1);
    EXPECT_DOUBLE_EQ (static_cast<double> (b["mass"]), 1.0);
    EXPECT_EQ (b["motif"].toString(), "moon");
    EXPECT_FALSE (b.hasProperty ("id")) << "a repeated id is dropped";
    const auto* fx = read.preset["fxControls"].getArray();
    ASSERT_NE (fx, nullptr);
    // Sound values are clamped to 0…1: −1 gives 0, 2 gives 1, 0.5 stays.
    EXPECT_DOUBLE_EQ (static_cast<double> (fx->getReference (0)), 0.0);
    EXPECT_DOUBLE_EQ (static_cast<double> (fx->getReference (1)), 1.0);
    EXPECT_DOUBLE_EQ (static_cast<double> (fx->getReference (2)), 0.5);
}

TEST (PresetFileRead, TwentyFourCellsAndUnknownMembersAreAccepted)
{
    auto text = fileJson (cellsJson (24));
    // Index 1 is just after the opening brace, so the unknown members become the first members of
    // the root object.
    text.insert (1, "\"comment\":\"for Ana\",\"extra\":[1,2,{\"a\":null}],");
    const auto read = readText (text);
    ASSERT_EQ (read.error, PresetFileError::none);
    // 24 cells is the largest count taken; the table above refuses 25.
    EXPECT_EQ (read.preset["cells"].getArray()->size(), 24);
}

TEST (PresetFileRead, TheFileReaderChecksTheSizeBeforeReading)
{
    TempStoreFolder folder;
    const auto big = folder.get().getChildFile ("big.brivola");
    {
        // 33 chunks of 65536 bytes make 2162688 bytes, over the 1048577 that the table already
        // refuses as tooLarge.
        juce::FileOutputStream out (big);
        ASSERT_TRUE (out.openedOk());
        const std::string chunk (65536, ' ');
        for (int i = 0; i < 33; ++i)
            out.write (chunk.data(), chunk.size());
    }
    EXPECT_EQ (readPresetFile (big).error, PresetFileError::tooLarge);
    // A missing file and a folder are both unreadable, not empty.
    EXPECT_EQ (readPresetFile (folder.get().getChildFile ("missing.brivola")).error, PresetFileError::unreadable);
    EXPECT_EQ (readPresetFile (folder.get()).error, PresetFileError::unreadable) << "a folder is not a file";
}

TEST (PresetFileText, WritesTheFormatTheReaderTakesBack)
{
    const auto read = readText (fileJson (cellsJson (3)));
    ASSERT_EQ (read.error, PresetFileError::none);
    // Writes a preset read from text, then reads the written text back; the two preset values must
    // print as the same JSON.
    const auto text = presetFileText (read.preset);
    const auto root = juce::JSON::parse (text);
    EXPECT_EQ (root["format"].toString(), "brivola-preset");
    EXPECT_EQ (static_cast<int> (root["version"]), 1);
    const auto bytes = text.toStdString();
    const auto again = readText (bytes);
    ASSERT_EQ (again.error, PresetFileError::none);
    EXPECT_EQ (juce::JSON::toString (again.preset), juce::JSON::toString (read.preset));
    // A void value has no cells, so nothing is written.
    EXPECT_TRUE (presetFileText (juce::var()).isEmpty()) << "nothing to write for a value without cells";
}

//==============================================================================
/** One instance: its dish, its parameters, its collection and a store folder of its own. */
struct Instance
{
    // Members are built in declaration order, so folder exists and collection has its host before
    // the store is opened here.
    Instance() { collection.getStore().open (folder.path()); }

    // Copies the live cells under the host's lock, in slot order, so two instances can be compared
    // cell by cell.
    std::vector<Cell> liveCells()
    {
        const juce::ScopedLock sl (host.lock);
        std::vector<Cell> out;
        for (const auto& c : host.dish.cells)
            if (isLive (c))
                out.push_back (c);
        return out;
    }

    TempStoreFolder folder;
    FakeHost host;
    Collection collection { host };
};

TEST (PresetFileExchange, ACultureExportedByOneInstanceArrivesAsSavedInAnother)
{
    Instance a, b;
    a.host.dish.activity = b.host.dish.activity = 0.0;
    a.host.place (3, 5, 40, 0.25, -0.5, 4.0);
    a.host.place (-1, 2, 41, -0.1, 0.1, 2.0);
    a.host.place (14, 7, 42, 0.4, 0.3, 6.5);
    // Distinct values for every parameter, e.g. index 3 gets 0.05 + 0.21 = 0.26, so a swapped or
    // missing one shows in the check below.
    for (std::size_t i = 0; i < SoundParams::count; ++i)
        a.host.params[i] = 0.05 + 0.07 * static_cast<double> (i);
    // Taken before export so the comparison does not depend on a's dish afterwards.
    const auto saved = a.liveCells();

    // Export to a file in a project folder, import from it elsewhere.
    TempStoreFolder project;
    const auto file = project.get().getChildFile ("Culture.brivola");
    // Target −1 exports the dish itself rather than a preset slot.
    ASSERT_TRUE (file.replaceWithText (presetFileText (a.collection.presetForExport (-1))));
    const auto read = readPresetFile (file);
    ASSERT_EQ (read.error, PresetFileError::none);

    // Id 7 does not occur in a's culture; the size check below fails if this cell survives the
    // import.
    b.host.place (0, 0, 7, 0.0, 0.0, 3.0); // b's own culture, replaced by the import
    ASSERT_TRUE (b.collection.importPreset (-1, read.preset));
    // Twelve dish ticks run before the dish is compared.
    b.host.runTicks (b.collection, 12);

    for (std::size_t i = 0; i < SoundParams::count; ++i)
        EXPECT_NEAR (b.host.params[i], a.host.params[i], 1e-12) << "parameter " << i;
    const auto arrived = b.liveCells();
    // Cells are compared by index, which relies on the import keeping a's order.
    ASSERT_EQ (arrived.size(), saved.size());
    for (std::size_t i = 0; i < saved.size(); ++i)
    {
        EXPECT_EQ (arrived[i].id, saved[i].id);
        EXPECT_EQ (arrived[i].motif, saved[i].motif);
        EXPECT_EQ (colorIndex (arrived[i]), colorIndex (saved[i]));
        EXPECT_DOUBLE_EQ (arrived[i].mass, saved[i].mass);
    }

    // Into a slot: b's store keeps it, a's store never heard of it.
    ASSERT_TRUE (b.collection.importPreset (7, read.preset));
    // The slot holds the imported value unchanged, and b's document on disk has slot 7 filled.
    EXPECT_EQ (juce::JSON::toString (b.collection.getPresetSlot (7).value), juce::JSON::toString (read.preset));
    EXPECT_TRUE (readDocument (b.folder.path()).presets[7].data.isObject());
    // a never wrote to its store, so its folder has no document file at all.
    EXPECT_FALSE (a.collection.getStore().getDocumentFile().exists());

    // And out of that slot again, unchanged.
    EXPECT_EQ (presetFileText (b.collection.presetForExport (7)), presetFileText (read.preset));
}

TEST (PresetFileExchange, NothingToExportAndTargetsOutOfRangeChangeNothing)
{
    Instance a;
    // −1 gives nothing for an empty dish and 3 for an empty slot; 12 and −2 lie outside the
    // targets.
    EXPECT_TRUE (a.collection.presetForExport (-1).isVoid()) << "an empty dish";
    EXPECT_TRUE (a.collection.presetForExport (3).isVoid()) << "an empty slot";
    EXPECT_TRUE (a.collection.presetForExport (12).isVoid());
    EXPECT_TRUE (a.collection.presetForExport (-2).isVoid());

    const auto read = readText (fileJson (cellsJson (2)));
    ASSERT_EQ (read.error, PresetFileError::none);
    // A refused import must leave the presets revision, the dish rewrite count and the store's
    // file untouched.
    const auto revision = a.collection.getPresetsRevision();
    for (const int target : { -2, 12, 1000 })
        EXPECT_FALSE (a.collection.importPreset (target, read.preset));
    // A target in range is still refused when the value is a string rather than a preset.
    EXPECT_FALSE (a.collection.importPreset (0, juce::var ("not a preset")));
    EXPECT_EQ (a.collection.getPresetsRevision(), revision);
    EXPECT_EQ (a.host.rewrites, 0);
    EXPECT_FALSE (a.collection.getStore().getDocumentFile().exists());
}

} // namespace
} // namespace brivola
