/*
 * Adds this instance's unflushed counters to the shared store's statistics without overflow.
 * counterDifference gives the signed change of an unsigned counter since its baseline.
 * pageStatistics adds that change and the dish time to the stored totals, and
 * statisticsMatchBaseline tells whether anything remains to add.
 */
#include "collection/Statistics.h"

#include <cmath>
#include <limits>

namespace brivola
{

std::int64_t counterDifference (std::uint64_t a, std::uint64_t b) noexcept
{
    constexpr auto maxSigned = static_cast<std::uint64_t> (std::numeric_limits<std::int64_t>::max());
    if (a >= b)
    {
        // Example: a 5, b 3 gives 2; a 3, b 5 gives −2. A gap beyond the int64 range saturates to
        // its limit.
        const std::uint64_t d = a - b;
        return d > maxSigned ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t> (d);
    }
    const std::uint64_t d = b - a;
    return d > maxSigned ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t> (d);
}

bool statisticsMatchBaseline (const StatisticsCounters& current, const StatisticsCounters& baseline) noexcept
{
    return current.merges == baseline.merges
        && current.splits == baseline.splits
        && current.spawns == baseline.spawns
        && ! (current.incubationSeconds - baseline.incubationSeconds > 0.0);
}

PageStatistics pageStatistics (const SharedData::Stats& shared, const StatisticsCounters& baseline,
                               double dishSecondsNow, std::uint64_t spawnsNow) noexcept
{
    constexpr double maxFinite = std::numeric_limits<double>::max();
    constexpr std::int64_t maxCount = std::numeric_limits<std::int64_t>::max();

    PageStatistics out;

    // A stored time that is negative or not finite is treated as 0.
    double incubation = (std::isfinite (shared.incubationTime) && shared.incubationTime >= 0.0) ? shared.incubationTime : 0.0;
    const double difference = dishSecondsNow - baseline.incubationSeconds;
    // Example: 100 stored seconds, 30 dish seconds now and a baseline of 25 give 105.
    if (std::isfinite (difference))
        incubation += difference;
    // Adding two finite values can overflow to infinity; the negated comparison caps that at the
    // largest finite double.
    if (incubation < 0.0)
        incubation = 0.0;
    else if (! (incubation <= maxFinite))
        incubation = maxFinite;
    out.incubation = incubation;

    const std::int64_t stored = shared.spawnCount < 0 ? 0 : shared.spawnCount;
    const std::int64_t delta = counterDifference (spawnsNow, baseline.spawns);
    // The bounds are tested before adding so the sum cannot overflow. Example: stored 10,
    // spawnsNow 5 and baseline 12 give delta −7, so 3; with stored 4 the sum would be −3 and
    // becomes 0.
    if (delta > 0 && stored > maxCount - delta)
        out.spawn = maxCount;
    else if (delta < 0 && stored + delta < 0)
        out.spawn = 0;
    else
        out.spawn = stored + delta;
    return out;
}

} // namespace brivola
