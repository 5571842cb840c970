/*
 * Tests saving and restoring host state. The processor writes its parameter tree as XML in the
 * framework's binary container, with the dish, its cells and tick counters encoded as a binary
 * blob and stored base64 in a "dish" property, and optional editor width and height attributes.
 * The helpers build a processor that has already run, take its blob, wrap edited blobs in
 * otherwise valid states and overwrite raw fields at fixed byte offsets. The tests cover exact
 * round-trips, per-field refusal rules for the blob, limits on the state's text, a seeded fuzz
 * loop and the strict reading of the editor size.
 */
#include "plugin/DishBlob.h"
#include "plugin/HostState.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

using namespace brivola;

namespace
{
/** A processor that has run for a while, with a few parameters set. */
std::unique_ptr<BrivolaAudioProcessor> livedProcessor (int blocks = 300)
{
    auto p = std::make_unique<BrivolaAudioProcessor>();
    // prepareToPlay must come before processBlock; 300 blocks of 480 samples at 48 kHz run the
    // dish for three seconds.
    p->prepareToPlay (48000.0, 480);
    p->getParameterArray()[SoundParams::reverb]->setValueNotifyingHost (0.6f);
    p->getParameterArray()[SoundParams::delay]->setValueNotifyingHost (1.0f);
    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    for (int i = 0; i < blocks; ++i)
        p->processBlock (buffer, midi);
    return p;
}

// Besides returning the encoded blob, writes the tick accumulator and counter into the two
// reference outputs so that callers can compare them directly.
std::vector<std::uint8_t> blobOf (BrivolaAudioProcessor& p, double& accumulator, std::uint64_t& ticks)
{
    SavedDish s;
    s.dish = p.getDish();
    s.tickAccumulator = p.getTickAccumulator();
    s.tickCounter = p.getTickCounter();
    accumulator = s.tickAccumulator;
    ticks = s.tickCounter;
    return encodeDishBlob (s);
}

/** A host state with the given parameter values and dish blob. */
juce::MemoryBlock stateWith (const std::vector<std::uint8_t>& blob, float reverb = 0.25f)
{
    // A fresh processor's tree supplies twelve valid parameters. The default reverb of 0.25 lets a
    // test tell whether the parameters were taken, since an untouched processor reads 0.
    BrivolaAudioProcessor source;
    source.getParameterArray()[SoundParams::reverb]->setValueNotifyingHost (reverb);
    auto tree = source.getParameterTree().copyState();
    tree.setProperty ("dish", juce::MemoryBlock (blob.data(), blob.size()).toBase64Encoding(), nullptr);
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), out);
    return out;
}

template <typename T>
void poke (std::vector<std::uint8_t>& blob, std::size_t offset, T value)
{
    // Writes the value's raw bytes in host byte order at the offset, with no bounds check, so
    // offsets must lie within the blob.
    std::memcpy (blob.data() + offset, &value, sizeof (T));
}

// Cell slots start at byte 40 and are 144 bytes each, so slot 23 starts at 40 + 144 × 23 = 3352.
constexpr std::size_t cellOffset (int slot) { return 40 + 144 * std::size_t (slot); }
// Offsets within a cell, as used by the tests: the id is an int32 at 0, the active flag an int32
// at 4, x a double at 8, mass a double at 56 and the colour group an int32 at 92.
constexpr std::size_t massInCell = 56, groupInCell = 92, xInCell = 8;

float reverbOf (BrivolaAudioProcessor& p) { return p.getParameterArray()[SoundParams::reverb]->get(); }
} // namespace

TEST (State, RoundTripReproducesTheCultureExactly)
{
    auto a = livedProcessor();
    juce::MemoryBlock state;
    a->getStateInformation (state);

    BrivolaAudioProcessor b;
    // The state is restored before prepareToPlay, the order a host may use; the next test checks
    // that preparing afterwards keeps the restored dish.
    b.setStateInformation (state.getData(), (int) state.getSize());
    b.prepareToPlay (48000.0, 480);

    double accA, accB;
    std::uint64_t ticksA, ticksB;
    const auto blobA = blobOf (*a, accA, ticksA);
    const auto blobB = blobOf (b, accB, ticksB);
    // Equal blobs, accumulators and tick counts mean the whole dish came back byte for byte.
    ASSERT_EQ (blobA.size(), dishBlobSize);
    EXPECT_EQ (blobA, blobB);
    EXPECT_EQ (accA, accB);
    EXPECT_EQ (ticksA, ticksB);
    EXPECT_NEAR (reverbOf (b), 0.6f, 1e-6);

    // The next 100 ticks of both instances give the same cells.
    juce::AudioBuffer<float> buffer (2, 800);
    juce::MidiBuffer midi;
    // Identical blobs after 100 further blocks show that nothing left out of the state affects how
    // the dish evolves.
    for (int i = 0; i < 100; ++i)
    {
        a->processBlock (buffer, midi);
        b.processBlock (buffer, midi);
    }
    EXPECT_EQ (blobOf (*a, accA, ticksA), blobOf (b, accB, ticksB));
}

TEST (State, RestoreBeforePrepareWinsOverSeeding)
{
    auto a = livedProcessor();
    juce::MemoryBlock state;
    a->getStateInformation (state);
    BrivolaAudioProcessor b;
    b.setStateInformation (state.getData(), (int) state.getSize());
    // prepareToPlay after a restore must not seed a new dish over it; the shown spawn count must
    // follow the restored one as well.
    b.prepareToPlay (48000.0, 480);
    EXPECT_EQ (b.getDish().spawnCount, a->getDish().spawnCount);
    EXPECT_EQ (b.getShownSpawns(), a->getDish().spawnCount);
}

TEST (State, DishFieldRules)
{
    auto a = livedProcessor();
    double acc;
    std::uint64_t ticks;
    const auto good = blobOf (*a, acc, ticks);
    ASSERT_TRUE (a->getDish().cells[0].active);

    struct Case
    {
        const char* name;
        std::function<void (std::vector<std::uint8_t>&)> change;
        bool dishTaken;
    };
    // Within the blob, a version int32 sits at 0 and a cell count int32 at 36. Mass 12 is accepted
    // but cut while 16 is refused. The 108-byte tail may be dropped whole or cut to its first 12
    // bytes, but 7 bytes is refused. A non-finite x is refused even in an inactive cell, while an
    // inactive cell's colour group is not checked.
    const Case cases[] = {
        { "unchanged", [] (auto&) {}, true },
        { "version 4", [] (auto& b) { poke<std::int32_t> (b, 0, 4); }, false },
        { "mass 12 is cut", [] (auto& b) { poke (b, cellOffset (0) + massInCell, 12.0); }, true },
        { "mass 16", [] (auto& b) { poke (b, cellOffset (0) + massInCell, 16.0); }, false },
        { "7-byte tail", [] (auto& b) { b.resize (b.size() - 108 + 7); }, false },
        { "12-byte tail", [] (auto& b) { b.resize (b.size() - 96); }, true },
        { "no tail", [] (auto& b) { b.resize (b.size() - 108); }, true },
        { "truncated", [] (auto& b) { b.resize (3000); }, false },
        { "NaN position", [] (auto& b) { poke (b, cellOffset (0) + xInCell, std::numeric_limits<double>::quiet_NaN()); }, false },
        { "inactive cell, bad colour group", [] (auto& b) { poke<std::int32_t> (b, cellOffset (23) + 4, 0); poke<std::int32_t> (b, cellOffset (23) + groupInCell, 9); }, true },
        { "inactive cell, NaN", [] (auto& b) { poke<std::int32_t> (b, cellOffset (23) + 4, 0); poke (b, cellOffset (23) + xInCell, std::numeric_limits<double>::infinity()); }, false },
        { "cell count 23", [] (auto& b) { poke<std::int32_t> (b, 36, 23); }, false },
    };

    for (const auto& c : cases)
    {
        auto blob = good;
        c.change (blob);
        // A null result means the dish was refused.
        auto decoded = decodeDishBlob (blob.data(), blob.size(), 800.0, nullptr);
        EXPECT_EQ (decoded != nullptr, c.dishTaken) << c.name;
    }

    // A mass of 12 is cut to 10, the same bound the fuzz test asserts for every active cell.
    auto cut = good;
    poke (cut, cellOffset (0) + massInCell, 12.0);
    EXPECT_EQ (decodeDishBlob (cut.data(), cut.size(), 800.0, nullptr)->dish.cells[0].mass, 10.0);

    // With only 12 bytes of the tail left, every arrival queue entry comes back empty, with id -1.
    auto shortTail = good;
    shortTail.resize (shortTail.size() - 96);
    for (const auto& e : decodeDishBlob (shortTail.data(), shortTail.size(), 800.0, nullptr)->dish.arrivalQueue.entries)
        EXPECT_EQ (e.id, -1);
}

TEST (State, DuplicateIdsRejectTheDishButTheParametersAreTaken)
{
    auto a = livedProcessor();
    double acc;
    std::uint64_t ticks;
    auto blob = blobOf (*a, acc, ticks);
    ASSERT_TRUE (a->getDish().cells[1].active);
    // Two cells sharing id 7 make the blob invalid.
    poke<std::int32_t> (blob, cellOffset (0), 7);
    poke<std::int32_t> (blob, cellOffset (1), 7);

    BrivolaAudioProcessor b;
    b.prepareToPlay (48000.0, 480);
    const auto spawnsBefore = b.getDish().spawnCount;
    const auto state = stateWith (blob, 0.8f);
    b.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (reverbOf (b), 0.8f, 1e-6);
    // The dish is refused as a whole, so the dish from b's own prepareToPlay stays, while the
    // reverb of 0.8 from the same state is still applied.
    EXPECT_EQ (b.getDish().spawnCount, spawnsBefore);
}

TEST (State, PageAndThemeAreLimited)
{
    auto a = livedProcessor (10);
    double acc;
    std::uint64_t ticks;
    auto blob = blobOf (*a, acc, ticks);
    // Page int32 at offset 4 and theme double at offset 8.
    poke<std::int32_t> (blob, 4, 5);
    poke (blob, 8, -0.3);
    BrivolaAudioProcessor b;
    const auto state = stateWith (blob);
    b.setStateInformation (state.getData(), (int) state.getSize());
    // The page is clamped into 0 … 2, so 5 gives 2, and the theme is clamped at 0, so -0.3 gives
    // 0.
    EXPECT_EQ (b.getPageNumber(), 2);
    EXPECT_EQ (b.getTheme(), 0.0);
    // The restored activity is the blob's, not derived from the theme.
    EXPECT_EQ (b.getDish().activity, a->getDish().activity);
}

TEST (State, OversizedOrMarkedUpStatesChangeNothing)
{
    auto a = livedProcessor (10);
    double acc;
    std::uint64_t ticks;
    const auto blob = blobOf (*a, acc, ticks);

    // A refused state leaves a fresh processor untouched: reverb stays at 0 instead of the state's
    // 0.25, and no cells are spawned.
    auto check = [] (const juce::MemoryBlock& state, const char* what)
    {
        BrivolaAudioProcessor b;
        b.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (reverbOf (b), 0.0f) << what;
        EXPECT_EQ (b.getDish().spawnCount, 0u) << what;
    };

    // The state's XML text with one edit, in the framework's container again.
    auto editedState = [&blob] (const juce::String& from, const juce::String& to)
    {
        const auto state = stateWith (blob);
        // The container holds an 8-byte header, then the XML text, then a zero byte;
        // state.getSize() - 9 keeps only the text.
        auto text = juce::String (static_cast<const char*> (state.getData()) + 8, state.getSize() - 9).replace (from, to);
        juce::MemoryBlock edited;
        juce::MemoryOutputStream out (edited, false);
        // Rebuilds the header, the framework's magic value and then the text length, so that only
        // the edit differs from a valid state.
        out.writeInt (0x21324356);
        out.writeInt ((int) text.getNumBytesAsUTF8());
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        out.writeByte (0);
        out.flush();
        return edited;
    };

    // Over 262144 bytes: padded with spaces inside the text.
    const auto big = editedState ("<brivola ", "<brivola " + juce::String::repeatedString (" ", 262145));
    // Over 262144 bytes the whole state is refused, parameters included, even though the XML
    // itself is valid.
    ASSERT_GT (big.getSize(), 262144u);
    check (big, "oversized");
    // A comment in the XML.
    check (editedState ("<brivola ", "<!-- hi --><brivola "), "comment");
    // A dish property whose byte count asks for far more than its digits hold.
    {
        BrivolaAudioProcessor source;
        auto tree = source.getParameterTree().copyState();
        tree.setProperty ("dish", "3000000000.AAAA", nullptr);
        juce::MemoryBlock state;
        juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), state);
        BrivolaAudioProcessor b;
        b.setStateInformation (state.getData(), (int) state.getSize()); // the count overflows the decoder's int: it must not throw
        EXPECT_EQ (b.getDish().spawnCount, 0u);
    }
    // A broken container.
    {
        auto state = stateWith (blob);
        // With the first magic byte changed, the container is not recognised and nothing is read.
        static_cast<char*> (state.getData())[0] = 'X';
        check (state, "magic");
    }
}

TEST (State, TextChecks)
{
    struct Case { std::string text; bool ok; };
    // Only plain elements, attributes, an XML declaration and valid UTF-8 text pass. DOCTYPE,
    // comments, CDATA, unbalanced or unterminated tags and a broken declaration are refused. A '>'
    // inside a quoted attribute value does not end the tag. Overlong forms, surrogates, code
    // points above U+10FFFF and cut-off sequences are refused, and reading stops at the first zero
    // byte.
    const Case cases[] = {
        { "<a x=\"1\"><b/></a>", true },
        { "<?xml version=\"1.0\"?><a/>", true },
        { "<a x=\"3 > 2\"/>", true },
        { "<!DOCTYPE a><a/>", false },
        { "<a><!-- c --></a>", false },
        { "<a><![CDATA[x]]></a>", false },
        { "<a>", false },
        { "</a>", false },
        { "<a></a></a>", false },
        { "<a x=\"1\"", false },
        { "<?xml <a/>", false },
        { "<a>\xC3\xA9</a>", true },          // é
        { "<a>\xC0\xAF</a>", false },         // overlong '/'
        { "<a>\xED\xA0\x80</a>", false },     // surrogate U+D800
        { "<a>\xF4\x90\x80\x80</a>", false }, // above U+10FFFF
        { "<a>\xE2\x82</a>", false },         // truncated sequence
        { std::string ("<a/>\0<<<", 8), true }, // only up to the first zero byte
    };
    for (const auto& c : cases)
        EXPECT_EQ (stateTextIsAcceptable (c.text.data(), c.text.size()), c.ok) << c.text;

    // Nesting depth 32 is accepted and 33 is refused.
    std::string deep, deeper;
    for (int i = 0; i < 32; ++i) deep += "<a>";
    for (int i = 0; i < 32; ++i) deep += "</a>";
    EXPECT_TRUE (stateTextIsAcceptable (deep.data(), deep.size()));
    for (int i = 0; i < 33; ++i) deeper += "<a>";
    for (int i = 0; i < 33; ++i) deeper += "</a>";
    EXPECT_FALSE (stateTextIsAcceptable (deeper.data(), deeper.size()));

    // A root with 65534 children, 65535 elements in all, is accepted; one more child is refused.
    std::string many = "<r>", tooMany = "<r>";
    for (int i = 0; i < 65534; ++i) many += "<b/>";
    for (int i = 0; i < 65535; ++i) tooMany += "<b/>";
    many += "</r>";
    tooMany += "</r>";
    EXPECT_TRUE (stateTextIsAcceptable (many.data(), many.size()));
    EXPECT_FALSE (stateTextIsAcceptable (tooMany.data(), tooMany.size()));
}

TEST (State, FuzzedStatesNeverCrashAndKeepTheDishValid)
{
    auto a = livedProcessor (50);
    juce::MemoryBlock good;
    a->getStateInformation (good);
    double acc;
    std::uint64_t ticks;
    const auto blob = blobOf (*a, acc, ticks);

    // A fixed seed makes every failing round repeat exactly.
    std::mt19937 rng (1234);
    BrivolaAudioProcessor b;
    b.prepareToPlay (44100.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int round = 0; round < 3000; ++round)
    {
        if (round % 2 == 0)
        {
            // Mutate the host state's bytes.
            juce::MemoryBlock state (good);
            auto* bytes = static_cast<std::uint8_t*> (state.getData());
            // Even rounds change 1 to 8 random bytes anywhere in the full state, container and XML
            // included.
            for (int k = 0, n = 1 + int (rng() % 8); k < n; ++k)
                bytes[rng() % state.getSize()] = std::uint8_t (rng());
            // In one round of four, the state is also cut to a random shorter length.
            const int size = int (rng() % 4 == 0 ? rng() % state.getSize() : state.getSize());
            b.setStateInformation (state.getData(), size);
        }
        else
        {
            // Mutate the dish blob itself inside a well-formed state.
            auto mutated = blob;
            for (int k = 0, n = 1 + int (rng() % 6); k < n; ++k)
                mutated[rng() % mutated.size()] = std::uint8_t (rng());
            const auto state = stateWith (mutated);
            b.setStateInformation (state.getData(), (int) state.getSize());
        }
        // Processing a block after each restore checks that whatever dish was taken stays finite
        // and bounded while it runs.
        b.processBlock (buffer, midi);
        for (const auto& c : b.getDish().cells)
            if (c.active)
            {
                ASSERT_TRUE (std::isfinite (c.x) && std::isfinite (c.y));
                ASSERT_LE (c.mass, 10.0);
            }
    }
}

TEST (State, ChosenEditorSizeTravelsWithTheStateAndOlderStatesOpenAtTheFittedSize)
{
    BrivolaAudioProcessor source;
    // 830 × 1292 lies inside the accepted range of 360 … 1600 by 520 … 2200.
    source.setChosenEditorSize (EditorSize { 830, 1292 });
    juce::MemoryBlock saved;
    source.getStateInformation (saved);

    BrivolaAudioProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (restored.getChosenEditorSize().has_value());
    EXPECT_EQ (*restored.getChosenEditorSize(), (EditorSize { 830, 1292 }));
    // The size is no parameter: the parameter tree keeps no trace of it.
    EXPECT_FALSE (restored.getParameterTree().state.hasProperty (hostStateEditorWidthProperty));

    // A state written before the editor could grow has no size: the next editor opens fitted.
    double accumulator = 0;
    std::uint64_t ticks = 0;
    auto older = livedProcessor (10);
    const auto oldState = stateWith (blobOf (*older, accumulator, ticks));
    restored.setStateInformation (oldState.getData(), (int) oldState.getSize());
    // A state without the size attributes clears a size restored earlier, rather than keeping it.
    EXPECT_FALSE (restored.getChosenEditorSize().has_value());

    // Without a chosen size, the state carries none.
    BrivolaAudioProcessor plain;
    juce::MemoryBlock plainState;
    plain.getStateInformation (plainState);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (plainState.getData(), (int) plainState.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_FALSE (xml->hasAttribute (hostStateEditorWidthProperty));
}

TEST (State, EditorSizePropertiesAreReadStrictly)
{
    struct Case { const char* width; const char* height; std::optional<EditorSize> expected; };
    // Width must be 360 … 1600 and height 520 … 2200, written as plain decimal digits only: a
    // sign, a fraction, hex, a leading space or a value too large for an int is refused. A missing
    // or refused dimension gives no size at all.
    const Case cases[] = {
        { "830", "1292", EditorSize { 830, 1292 } }, { "360", "520", EditorSize { 360, 520 } },
        { "1600", "2200", EditorSize { 1600, 2200 } }, { "359", "646", std::nullopt }, { "415", "2201", std::nullopt },
        { "415", "", std::nullopt }, { "", "646", std::nullopt }, { "-415", "646", std::nullopt },
        { "415.5", "646", std::nullopt }, { "0x1a0", "646", std::nullopt }, { "4150000000", "646", std::nullopt },
        { " 415", "646", std::nullopt },
    };
    for (const auto& c : cases)
    {
        juce::ValueTree tree ("brivola");
        // An empty text in a case stands for a property that is not set.
        if (*c.width != '\0')
            tree.setProperty (hostStateEditorWidthProperty, c.width, nullptr);
        if (*c.height != '\0')
            tree.setProperty (hostStateEditorHeightProperty, c.height, nullptr);
        EXPECT_EQ (readEditorSize (tree), c.expected) << c.width << " x " << c.height;
    }
}

TEST (State, AnOlderReaderTakesTheNewStateAsParametersAndADish)
{
    // What a reader that knows nothing of the size sees: the same root type, the twelve parameters
    // and the dish; the two properties are plain attributes it keeps or ignores.
    auto p = livedProcessor (10);
    p->setChosenEditorSize (EditorSize { 623, 969 });
    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("brivola"));
    EXPECT_EQ (xml->getIntAttribute (hostStateEditorWidthProperty), 623);
    EXPECT_EQ (xml->getIntAttribute (hostStateEditorHeightProperty), 969);
    // The size is held in attributes of the root, not in child elements, so the root still has
    // exactly the twelve parameter children.
    EXPECT_EQ (xml->getNumChildElements(), 12);
    EXPECT_TRUE (xml->getStringAttribute ("dish").isNotEmpty());
}
