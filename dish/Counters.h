#pragma once

#include <cstdint>

namespace brivola
{

/** Largest value of the dish's event counters (merges, splits, spawns): they stop at 2^63 - 1 instead
    of wrapping, so they stay valid wherever they are kept as signed 64-bit numbers (the shared
    statistics) and a saved dish keeps passing the host state's check that refuses 2^63 and above. */
inline constexpr std::uint64_t counterCeiling = 0x7FFFFFFFFFFFFFFFull;

/** v + 1, held at counterCeiling. */
constexpr std::uint64_t saturatingIncrement (std::uint64_t v) noexcept
{
    return v < counterCeiling ? v + 1 : counterCeiling;
}

} // namespace brivola
