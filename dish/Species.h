#pragma once

// The species vocabulary shared by the dish, the shared store and the collection: motif names,
// colour strings, species and timbre numbers, and the species key ("shape|colour") that the
// shared document and the presets store. Plain C++, no JUCE.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace brivola
{

inline constexpr int colorCount = 8;
inline constexpr int motifCount = 15;
inline constexpr int speciesCount = 120; // 15 motifs × 8 colours
inline constexpr int timbreCount = 128;  // (1 plain row + 15 motifs) × 8 colours

/** Colour strings by colour index (2 × colorGroup + colorVariant). */
inline constexpr std::array<std::string_view, colorCount> colorStrings {
    "#A9D1FD", "#B8A1FB", "#FCD9EC", "#FDB8C0", "#FCDA6F", "#FDC58E", "#A1F2BF", "#AFB5BE"
};

/** Motif names by motif index 0 … 14. */
inline constexpr std::array<std::string_view, motifCount> motifNames {
    "spade", "clover", "heart", "diamond", "crown", "gear", "star", "bolt",
    "puzzle", "bell", "leaf", "flower", "controller", "ribbon", "moon"
};

/** Shape name of a plain cell. */
inline constexpr std::string_view plainShapeName = "normal";

/** A species: a motif (−1 = plain, 0 … 14) with a colour index (0 … 7). */
struct Species
{
    std::int32_t motif = -1;
    std::int32_t colorIndex = 0;

    friend constexpr bool operator== (const Species&, const Species&) = default;
};

/** Colour index from a colour group (0 … 3) and variant (0 … 1); out-of-range inputs are limited
    (group to 0 … 3, any variant above 0 counts as 1). */
constexpr int colorIndex (int colorGroup, int colorVariant) noexcept
{
    const int g = colorGroup < 0 ? 0 : (colorGroup > 3 ? 3 : colorGroup);
    return 2 * g + (colorVariant > 0 ? 1 : 0);
}

/** Species number 8 × motif + colour (0 … 119), or −1 for a plain cell or an invalid pair. */
constexpr int speciesIndex (int motif, int colour) noexcept
{
    if (motif < 0 || motif >= motifCount || colour < 0 || colour >= colorCount)
        return -1;
    return 8 * motif + colour;
}

/** Timbre number 8 × (motif + 1) + colour (0 … 127; 0 … 7 are the plain cells). A motif outside
    0 … 14 selects the plain row; the colour is limited to 0 … 7. */
constexpr int timbreIndex (int motif, int colour) noexcept
{
    const int row = (motif >= 0 && motif < motifCount) ? motif + 1 : 0;
    const int col = colour < 0 ? 0 : (colour >= colorCount ? colorCount - 1 : colour);
    return 8 * row + col;
}

/** Shape name of a motif: a motif name, or "normal" for −1 and anything out of range. */
constexpr std::string_view shapeName (int motif) noexcept
{
    return (motif >= 0 && motif < motifCount) ? motifNames[static_cast<std::size_t> (motif)] : plainShapeName;
}

/** Colour string of a colour index limited to 0 … 7. */
constexpr std::string_view colorString (int colour) noexcept
{
    const int c = colour < 0 ? 0 : (colour >= colorCount ? colorCount - 1 : colour);
    return colorStrings[static_cast<std::size_t> (c)];
}

/** Motif index of a shape name: 0 … 14, −1 for "normal", or nullopt for an unknown name. */
constexpr std::optional<int> motifFromName (std::string_view name) noexcept
{
    if (name == plainShapeName)
        return -1;
    for (int m = 0; m < motifCount; ++m)
        if (motifNames[static_cast<std::size_t> (m)] == name)
            return m;
    return std::nullopt;
}

/** Colour index of a colour string (exact match), or nullopt. */
constexpr std::optional<int> colorFromString (std::string_view s) noexcept
{
    for (int c = 0; c < colorCount; ++c)
        if (colorStrings[static_cast<std::size_t> (c)] == s)
            return c;
    return std::nullopt;
}

/** Separator between the shape name and the colour string of a species key. */
inline constexpr char speciesKeySeparator = '|';

/** The species of a key: a shape name ("normal" or a motif name), "|" and a colour string, exactly
    (case-sensitive; the first "|" separates). Nullopt for anything else. */
constexpr std::optional<Species> parseSpeciesKey (std::string_view key) noexcept
{
    const auto bar = key.find (speciesKeySeparator);
    if (bar == std::string_view::npos)
        return std::nullopt;
    const auto motif = motifFromName (key.substr (0, bar));
    const auto colour = colorFromString (key.substr (bar + 1));
    if (! motif.has_value() || ! colour.has_value())
        return std::nullopt;
    return Species { *motif, *colour };
}

} // namespace brivola
