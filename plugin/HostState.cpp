/*
 * Writes the dish blob and the chosen editor size into the parameter state tree as extra root
 * properties, and reads a host's binary state back. The result is a tree, an optional editor size
 * and an optional dish. Reading goes in order: container check, text check, XML parse, tree
 * conversion, then the editor-size and dish properties. Either of those last two can fail alone
 * without discarding the parameters.
 */
#include "plugin/HostState.h"

namespace brivola
{

namespace
{
/** The framework's base-64 form is "<byte count>.<digits>", and its decoder allocates the stated
    count before looking at the digits. A count the digits cannot hold is refused here, so a
    damaged state cannot ask for gigabytes. */
bool base64CountIsPlausible (const juce::String& text)
{
    const int dot = text.indexOfChar ('.');
    // The count must be non-empty and at most nine characters, so its value stays below 10^9 and
    // compares safely as int64.
    if (dot <= 0 || dot > 9)
        return false;
    const auto count = text.substring (0, dot);
    if (! count.containsOnly ("0123456789"))
        return false;
    const auto digits = static_cast<juce::int64> (text.length() - dot - 1);
    // Each digit carries six bits. Example: 100 digits hold at most 75 bytes, so a stated count of
    // up to 77 passes and 78 is refused.
    return count.getLargeIntValue() <= digits * 6 / 8 + 2;
}
} // namespace

juce::ValueTree stateTreeWithDish (juce::ValueTree parameterState, const SavedDish& saved)
{
    const auto blob = encodeDishBlob (saved);
    // Stored as a string property, so the blob travels inside the same XML as the parameters.
    parameterState.setProperty (hostStateDishProperty,
                                juce::MemoryBlock (blob.data(), blob.size()).toBase64Encoding(), nullptr);
    return parameterState;
}

juce::ValueTree stateTreeWithEditorSize (juce::ValueTree state, std::optional<EditorSize> size)
{
    if (size)
    {
        state.setProperty (hostStateEditorWidthProperty, size->width, nullptr);
        state.setProperty (hostStateEditorHeightProperty, size->height, nullptr);
    }
    return state;
}

std::optional<EditorSize> readEditorSize (const juce::ValueTree& state)
{
    // Only digits are allowed, and at most five of them, so getIntValue cannot overflow. Signs,
    // spaces and decimals are refused.
    auto read = [&state] (const char* name, int low, int high) -> std::optional<int>
    {
        const auto text = state.getProperty (name).toString();
        if (text.isEmpty() || text.length() > 5 || ! text.containsOnly ("0123456789"))
            return std::nullopt;
        const int value = text.getIntValue();
        if (value < low || value > high)
            return std::nullopt;
        return value;
    };
    const auto width = read (hostStateEditorWidthProperty, editorMinimumSize.width, editorMaximumSize.width);
    const auto height = read (hostStateEditorHeightProperty, editorMinimumSize.height, editorMaximumSize.height);
    // Both properties must be valid; a width alone gives no size.
    if (! width || ! height)
        return std::nullopt;
    return EditorSize { *width, *height };
}

std::optional<RestoredHostState> readHostState (const void* data, int sizeInBytes, double samplesPerTick,
                                                SpeciesExchange* exchange)
{
    // States larger than 256 KiB, or empty, are refused before any parsing.
    if (data == nullptr || sizeInBytes < 1 || sizeInBytes > 262144)
        return std::nullopt;

    const auto* bytes = static_cast<const std::uint8_t*> (data);
    const auto size = static_cast<std::size_t> (sizeInBytes);
    // Eight header bytes (the magic, then the text length, both little-endian) plus at least one
    // text byte.
    if (size < 9 || juce::ByteOrder::littleEndianInt (bytes) != 0x21324356u)
        return std::nullopt;
    const auto textLength = static_cast<std::size_t> (juce::ByteOrder::littleEndianInt (bytes + 4));
    // The stated length may be shorter than what follows but never longer, so the text read stays
    // within the data.
    if (textLength < 1 || textLength > size - 8)
        return std::nullopt;
    const auto* text = reinterpret_cast<const char*> (bytes + 8);
    if (! stateTextIsAcceptable (text, textLength))
        return std::nullopt;

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text, static_cast<int> (textLength)));
    if (xml == nullptr)
        return std::nullopt;

    RestoredHostState result;
    result.parameters = juce::ValueTree::fromXml (*xml);
    if (! result.parameters.isValid())
        return std::nullopt;

    result.editorSize = readEditorSize (result.parameters);

    // An absent dish leaves `dish` null. A present one is decoded only when its stated byte count
    // is plausible and the base-64 decodes.
    const auto dishText = result.parameters.getProperty (hostStateDishProperty).toString();
    if (dishText.isNotEmpty())
    {
        juce::MemoryBlock blob;
        if (base64CountIsPlausible (dishText) && blob.fromBase64Encoding (dishText))
            result.dish = decodeDishBlob (static_cast<const std::uint8_t*> (blob.getData()), blob.getSize(),
                                          samplesPerTick, exchange);
    }
    return result;
}

} // namespace brivola
