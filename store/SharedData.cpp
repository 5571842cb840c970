/*
 * Converts between the shared document's JSON text, a parsed juce::var tree and a SharedData
 * value, bounding every untrusted input on the way in. Reading runs prevalidateJsonText as a cheap
 * scan, then juce::JSON::parse, then a check of "version" in classifySharedDocument, then
 * SharedData::fromVar, which keeps only well-typed members and clamps the counters. Writing runs
 * toVar and then JSON::toString with default options, the same format that presetDataFits
 * measures. documentStartNamesNewerVersion reads only the first bytes, so it depends on toVar
 * writing "version" as the first key.
 */
#include "store/SharedData.h"

#include "dish/Species.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace brivola
{

namespace
{

/** A JSON number without fraction or exponent. */
bool isInteger (const juce::var& v) noexcept
{
    // Doubles are rejected even when whole, so a "version" of 2.0 does not count as 2.
    return v.isInt() || v.isInt64();
}

// Meaningful only after isInteger has accepted `v`.
std::int64_t integerOf (const juce::var& v) noexcept
{
    return static_cast<std::int64_t> (static_cast<juce::int64> (v));
}

/** An integer value below 1 gives 0; anything else that is not an integer gives 0 too. */
std::int64_t positiveIntegerOrZero (const juce::var& v) noexcept
{
    if (! isInteger (v))
        return 0;

    const auto value = integerOf (v);
    return value < 1 ? 0 : value;
}

/** An output stream that only counts the bytes written to it. */
class ByteCountingStream final : public juce::OutputStream
{
public:
    void flush() override {}
    // Seeking is refused, so the writer can only append and the count equals the final text
    // length.
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return count; }

    bool write (const void*, size_t numBytes) override
    {
        count += static_cast<juce::int64> (numBytes);
        return true;
    }

    bool writeRepeatedByte (juce::uint8, size_t numTimesToRepeat) override
    {
        count += static_cast<juce::int64> (numTimesToRepeat);
        return true;
    }

    // Total bytes written so far; JSON::writeToStream reports its output only through write and
    // writeRepeatedByte.
    juce::int64 count = 0;
};

bool isDigit (unsigned char c) noexcept
{
    return c >= '0' && c <= '9';
}

} // namespace

//==============================================================================
juce::File defaultSharedFolder()
{
    // On macOS the framework's user application-data folder is ~/Library, so "Application Support"
    // is added there.
    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
   #if JUCE_MAC
    return appData.getChildFile ("Application Support").getChildFile ("Brivola");
   #else
    return appData.getChildFile ("Brivola");
   #endif
}

//==============================================================================
bool isValidSpeciesKey (const juce::String& key)
{
    return parseSpeciesKey (key.toStdString()).has_value();
}

bool presetDataFits (const juce::var& data)
{
    // Measures the serialized size without building the string, using the same default options as
    // sharedDocumentText.
    ByteCountingStream counter;
    juce::JSON::writeToStream (counter, data, juce::JSON::FormatOptions {});
    return counter.count <= static_cast<juce::int64> (maxPresetDataBytes);
}

bool isPlainJsonValue (const juce::var& data, int maxDepth)
{
    // Scalars need no depth, so a maxDepth of 0 still accepts them.
    if (data.isVoid() || data.isBool() || data.isInt() || data.isInt64() || data.isDouble()
        || data.isString())
        return true;

    if (const auto* array = data.getArray())
    {
        // Each array or object uses one level: maxDepth 1 accepts [1,2] but rejects [[1]].
        if (maxDepth < 1)
            return false;

        for (const auto& element : *array)
            if (! isPlainJsonValue (element, maxDepth - 1))
                return false;

        return true;
    }

    if (auto* object = data.getDynamicObject())
    {
        if (maxDepth < 1)
            return false;

        for (const auto& member : object->getProperties())
            if (member.name.toString().isEmpty() || ! isPlainJsonValue (member.value, maxDepth - 1))
                return false;

        return true;
    }

    return false; // undefined, methods, binary data, other object kinds
}

//==============================================================================
bool prevalidateJsonText (const char* text, std::size_t numBytes) noexcept
{
    // The digit loop below keeps `value` at or under this limit, so it never overflows.
    constexpr auto maxInteger = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t maxExponent = 999999999;

    const auto* bytes = reinterpret_cast<const unsigned char*> (text);
    // Nonzero while inside a string, holding the quote byte that opened it; a string ends only at
    // that same byte.
    unsigned char quote = 0;
    int depth = 0;
    int tokens = 0;
    std::size_t i = 0;

    while (i < numBytes)
    {
        const auto c = bytes[i];

        if (quote != 0)
        {
            // The escaped byte is skipped, so \" does not end the string; a backslash as the last
            // byte means the string is cut off.
            if (c == '\\')
            {
                if (i + 1 >= numBytes)
                    return false;

                i += 2;
                continue;
            }

            if (c == quote)
                quote = 0;

            ++i;
            continue;
        }

        switch (c)
        {
            case '"':
            case '\'':
                // Each string counts once, at its opening quote; closing brackets count no token.
                if (++tokens > maxJsonTokens)
                    return false;

                quote = c;
                ++i;
                break;

            case '[':
            case '{':
                // The check comes before the increment, so 32 levels pass and the 33rd opening
                // bracket fails.
                if (depth == maxJsonDepth || ++tokens > maxJsonTokens)
                    return false;

                ++depth;
                ++i;
                break;

            case ']':
            case '}':
                // Only the count of brackets is balanced; whether "[" meets "]" or "}" is left to
                // the parser.
                if (depth == 0)
                    return false;

                --depth;
                ++i;
                break;

            case ',':
            case ':':
                if (++tokens > maxJsonTokens)
                    return false;

                ++i;
                break;

            default:
            {
                // A minus sign must lead straight into digits, so the digit loop below always
                // starts on a digit.
                if (c == '-')
                {
                    if (i + 1 >= numBytes || ! isDigit (bytes[i + 1]))
                        return false;

                    ++i;
                }
                else if (! isDigit (c))
                {
                    ++i; // letters of literals, white space
                    break;
                }

                if (++tokens > maxJsonTokens)
                    return false;

                // The sign is not tracked, so -9223372036854775808 fails here just as its positive
                // form does.
                std::int64_t value = 0;

                for (; i < numBytes && isDigit (bytes[i]); ++i)
                {
                    const auto digit = static_cast<std::int64_t> (bytes[i] - '0');

                    // Rejects a digit only when value*10+digit would pass the maximum: for
                    // 922337203685477580 the limit is (max-8)/10 = 922337203685477579, so a final
                    // 8 fails and a final 7 passes.
                    if (value > (maxInteger - digit) / 10)
                        return false;

                    value = value * 10 + digit;
                }

                // Fraction digits cannot overflow anything, so they are skipped without a bound.
                if (i < numBytes && bytes[i] == '.')
                    for (++i; i < numBytes && isDigit (bytes[i]); ++i) {}

                if (i < numBytes && (bytes[i] == 'e' || bytes[i] == 'E'))
                {
                    ++i;

                    if (i < numBytes && (bytes[i] == '+' || bytes[i] == '-'))
                        ++i;

                    // The framework's number reader keeps the exponent in an int: bound it.
                    std::int64_t exponent = 0;

                    for (; i < numBytes && isDigit (bytes[i]); ++i)
                    {
                        exponent = exponent * 10 + (bytes[i] - '0');

                        // The check follows each digit, so `exponent` stays at most 9999999999 and
                        // leading zeros never add to it.
                        if (exponent > maxExponent)
                            return false;
                    }
                }

                break;
            }
        }
    }

    // A scan ending inside a string or an open bracket is rejected; bytes of 0x80 and above were
    // skipped as non-syntax.
    return depth == 0 && quote == 0;
}

bool prevalidateJsonText (const juce::String& text) noexcept
{
    // strlen stops at the first zero byte, so text after an embedded NUL is never scanned.
    const auto* utf8 = text.toRawUTF8();
    return prevalidateJsonText (utf8, std::strlen (utf8));
}

//==============================================================================
juce::var SharedData::toVar() const
{
    auto* root = new juce::DynamicObject();
    // The var takes a reference at once, so the object is freed along with rootVar.
    juce::var rootVar (root);

    // Written as the first key and always as the current version, whatever `version` holds;
    // documentStartNamesNewerVersion depends on that position.
    root->setProperty ("version", sharedDocumentVersion);
    root->setProperty ("revision", static_cast<juce::int64> (revision));

    auto* discoveredObject = new juce::DynamicObject();
    juce::var discoveredVar (discoveredObject);

    for (const auto& [key, time] : discovered)
        discoveredObject->setProperty (juce::Identifier (key), static_cast<juce::int64> (time));

    root->setProperty ("discovered", discoveredVar);

    juce::Array<juce::var> seen;

    for (const auto& key : pipetteSeen)
        seen.add (key);

    root->setProperty ("pipetteSeen", seen);

    auto* quota = new juce::DynamicObject();
    juce::var quotaVar (quota);
    quota->setProperty ("day", uniqueQuota.day);
    quota->setProperty ("granted", uniqueQuota.granted);
    quota->setProperty ("discoveries", uniqueQuota.discoveries);
    root->setProperty ("uniqueQuota", quotaVar);

    juce::Array<juce::var> slots;

    for (const auto& slot : presets)
    {
        // A never-written slot becomes null; fromVar skips non-objects, so it reads back as
        // revision 0.
        if (slot.revision == 0)
        {
            slots.add (juce::var());
            continue;
        }

        auto* slotObject = new juce::DynamicObject();
        juce::var slotVar (slotObject);
        slotObject->setProperty ("revision", static_cast<juce::int64> (slot.revision));
        slotObject->setProperty ("data", slot.data);
        slots.add (slotVar);
    }

    root->setProperty ("presets", slots);

    auto* statsObject = new juce::DynamicObject();
    juce::var statsVar (statsObject);
    statsObject->setProperty ("incubationTime", stats.incubationTime);
    statsObject->setProperty ("mergeCount", static_cast<juce::int64> (stats.mergeCount));
    statsObject->setProperty ("splitCount", static_cast<juce::int64> (stats.splitCount));
    statsObject->setProperty ("spawnCount", static_cast<juce::int64> (stats.spawnCount));
    root->setProperty ("stats", statsVar);

    return rootVar;
}

SharedData SharedData::fromVar (const juce::var& rootVar)
{
    SharedData document;
    const auto* root = rootVar.getDynamicObject();

    if (root == nullptr)
        return document;

    const auto& versionVar = root->getProperty ("version");

    // Any other version, including a newer one, yields a fully default document rather than a
    // partial one.
    if (! isInteger (versionVar) || (integerOf (versionVar) != 1 && integerOf (versionVar) != 2))
        return document;

    document.version = static_cast<int> (integerOf (versionVar));
    const bool isVersion1 = document.version == 1;

    // Version 1 has no document revision; it is derived from the slots further down.
    if (! isVersion1)
        document.revision = positiveIntegerOrZero (root->getProperty ("revision"));

    if (const auto* discoveredObject = root->getProperty ("discovered").getDynamicObject())
    {
        for (const auto& member : discoveredObject->getProperties())
        {
            const auto key = member.name.toString();

            if (! isValidSpeciesKey (key))
                continue;

            // A missing or fractional time becomes 0 and a negative one is raised to 0; the key is
            // kept either way.
            const auto time = isInteger (member.value) ? integerOf (member.value) : std::int64_t { 0 };
            document.discovered[key] = time < 0 ? 0 : time;
        }
    }

    if (const auto* seen = root->getProperty ("pipetteSeen").getArray())
        for (const auto& element : *seen)
            if (element.isString() && isValidSpeciesKey (element.toString()))
                document.pipetteSeen.insert (element.toString());

    if (const auto* quota = root->getProperty ("uniqueQuota").getDynamicObject())
    {
        const auto& day = quota->getProperty ("day");
        // Truncated to 32 characters; any non-string day becomes empty.
        document.uniqueQuota.day = day.isString() ? day.toString().substring (0, maxQuotaDayLength)
                                                  : juce::String();

        const auto& granted = quota->getProperty ("granted");
        document.uniqueQuota.granted = isInteger (granted)
                                           ? static_cast<int> (std::clamp<std::int64_t> (integerOf (granted), 0, maxStoredGrantsPerDay))
                                           : 0;

        const auto& discoveries = quota->getProperty ("discoveries");
        // Never below `granted`: granted 5 clamps to 2, and then discoveries 1 is raised to 2;
        // missing discoveries default to granted.
        document.uniqueQuota.discoveries = isInteger (discoveries)
                                               ? static_cast<int> (std::clamp<std::int64_t> (integerOf (discoveries),
                                                                                             document.uniqueQuota.granted,
                                                                                             maxStoredDiscoveriesPerDay))
                                               : document.uniqueQuota.granted;
    }

    std::int64_t largestSlotRevision = 0;

    if (const auto* slots = root->getProperty ("presets").getArray())
    {
        // Slots past the twelfth are ignored; a short array leaves the remaining slots at revision
        // 0.
        const auto count = std::min (slots->size(), numPresetSlots);

        for (int i = 0; i < count; ++i)
        {
            const auto* slotObject = slots->getReference (i).getDynamicObject();

            if (slotObject == nullptr)
                continue;

            auto& slot = document.presets[static_cast<size_t> (i)];
            slot.revision = positiveIntegerOrZero (slotObject->getProperty (isVersion1 ? "savedAt" : "revision"));

            const auto& data = slotObject->getProperty ("data");
            // Oversized data is dropped but the revision is kept, so the slot reads back as
            // cleared.
            slot.data = presetDataFits (data) ? data : juce::var();

            largestSlotRevision = std::max (largestSlotRevision, slot.revision);
        }
    }

    // A version-1 document takes its largest slot "savedAt" as its revision, so the next write
    // stays above every slot.
    if (isVersion1)
        document.revision = largestSlotRevision;

    if (const auto* statsObject = root->getProperty ("stats").getDynamicObject())
    {
        const auto& incubation = statsObject->getProperty ("incubationTime");

        if (incubation.isInt() || incubation.isInt64() || incubation.isDouble())
        {
            // Limited to what survives writing: a larger finite time would come back infinite (and
            // so as 0) from the next write.
            const auto seconds = static_cast<double> (incubation);
            document.stats.incubationTime = std::isfinite (seconds) && seconds > 0.0
                                                ? std::min (seconds, maxStoredIncubationTime)
                                                : 0.0;
        }

        // Negative, fractional or missing counts read as 0.
        document.stats.mergeCount = positiveIntegerOrZero (statsObject->getProperty ("mergeCount"));
        document.stats.splitCount = positiveIntegerOrZero (statsObject->getProperty ("splitCount"));
        document.stats.spawnCount = positiveIntegerOrZero (statsObject->getProperty ("spawnCount"));
    }

    return document;
}

//==============================================================================
bool parseSharedDocument (const juce::String& text, SharedData& out)
{
    return classifySharedDocument (text, out) == SharedDocumentKind::readable;
}

SharedDocumentKind classifySharedDocument (const juce::String& text, SharedData& out)
{
    // Bounds are checked before parsing, so text that breaks them is unreadable even when it names
    // a newer version.
    if (! prevalidateJsonText (text))
        return SharedDocumentKind::unreadable;

    juce::var root;

    if (juce::JSON::parse (text, root).failed())
        return SharedDocumentKind::unreadable;

    const auto* object = root.getDynamicObject();

    if (object == nullptr)
        return SharedDocumentKind::unreadable;

    const auto& version = object->getProperty ("version");

    if (! isInteger (version))
        return SharedDocumentKind::unreadable;

    // Checked before the 1-or-2 test, so 3 is newer while 0 or a negative version is unreadable.
    if (integerOf (version) > sharedDocumentVersion)
        return SharedDocumentKind::newer;

    if (integerOf (version) != 1 && integerOf (version) != 2)
        return SharedDocumentKind::unreadable;

    // `out` is assigned only here, which is why parseSharedDocument leaves it untouched on every
    // other result.
    out = SharedData::fromVar (root);
    return SharedDocumentKind::readable;
}

bool documentStartNamesNewerVersion (const char* bytes, std::size_t numBytes) noexcept
{
    std::size_t i = 0;
    const auto skipSpace = [&]
    {
        // Only the four JSON white-space bytes are skipped; the literals must match byte for byte
        // with nothing between their characters.
        while (i < numBytes && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n'))
            ++i;
    };
    const auto expect = [&] (const char* literal)
    {
        for (; *literal != 0; ++literal, ++i)
            if (i >= numBytes || bytes[i] != *literal)
                return false;
        return true;
    };

    skipSpace();
    if (! expect ("{"))
        return false;
    skipSpace();
    if (! expect ("\"version\""))
        return false;
    skipSpace();
    if (! expect (":"))
        return false;
    skipSpace();

    std::int64_t value = 0;
    std::size_t digits = 0;

    for (; i < numBytes && bytes[i] >= '0' && bytes[i] <= '9'; ++i, ++digits)
    {
        // A tenth digit gives false; nine digits cannot overflow `value`.
        if (digits >= 9)
            return false; // far beyond any version; not worth trusting
        value = value * 10 + (bytes[i] - '0');
    }

    // The number must end there (no fraction or exponent, and not cut off by the end of the bytes).
    if (digits == 0 || i >= numBytes || bytes[i] == '.' || bytes[i] == 'e' || bytes[i] == 'E')
        return false;

    // A byte must follow the digits: text that ends at `{"version":3` gives false, because the
    // number might go on past the bytes given.
    return value > sharedDocumentVersion;
}

juce::String sharedDocumentText (const SharedData& document)
{
    // Uses the same default options as presetDataFits, so a slot accepted there keeps its measured
    // size here.
    return juce::JSON::toString (document.toVar(), juce::JSON::FormatOptions {});
}

} // namespace brivola
