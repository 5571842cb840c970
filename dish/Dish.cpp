/*
 * Builds and fills the dish: it finds free slots, hands out cell ids, places cells whose angle,
 * spin and charges follow from their id, and seeds a fresh dish with a launched founder plus
 * eleven queued arrivals. Placing goes through `placeCell` for a given species or `spawnCell` for
 * colours dealt from the shuffle decks; both use `firstFreeSlot` and `allocateCellId`, and both
 * record the species in the shared seen bits. The species-bit helpers work on two atomic 64-bit
 * words, so they can be shared with the message thread. `resetDish` leaves the decks empty, so
 * `fillDeckCounts` must run before any deal.
 */
#include "dish/Dish.h"
#include "dish/Counters.h"

#include <cmath>

namespace brivola
{

namespace
{
// Short alias for the key that is mixed into every per-id hash below.
constexpr std::uint32_t g = goldenHashKey;

// Wraps from maxCellId back to 0, so `nextId` cycles through 0 … 0xFFFFFF.
std::int32_t nextAfter (std::int32_t k) noexcept
{
    return k >= maxCellId ? 0 : k + 1;
}

/** Angle, spin and the two charges from the id hash. */
void applyIdHash (Cell& c) noexcept
{
    // Each value hashes a different multiple and offset of the id, so one id gives four distinct
    // hash inputs, and the same id always gives the same angle, spin and charges.
    const auto id = static_cast<std::uint32_t> (c.id);
    c.angle = 2.0 * 3.14159265358979323846 * hash01 ((4u * id) ^ (g + 1u));
    c.spin = (hash01 ((4u * id + 4u) ^ g) - 0.5) * 0.02;
    c.mergeCharge = hash01 ((17u * id + 3u) ^ g);
    c.splitCharge = hash01 ((17u * id + 5u) ^ g);
}

// Dying cells are still active, so they keep their slot until `dishStep` clears it.
int firstFreeSlot (const Dish& d) noexcept
{
    for (int i = 0; i < dishCapacity; ++i)
        if (! d.cells[static_cast<std::size_t> (i)].active)
            return i;
    return noSlot;
}

void markSeen (Dish& d, int motif, int colour) noexcept
{
    // A plain cell (motif −1) or a dish with no species record records nothing.
    if (d.exchange == nullptr || motif < 0 || colour < 0)
        return;
    // For example, motif 3 with colour 5 is species 29; indexes at or above speciesCount are
    // dropped.
    const int s = 8 * motif + colour;
    if (s < speciesCount)
        setSpeciesBit (d.exchange->seenBits, s);
}
} // namespace

//==============================================================================
bool testSpeciesBit (const SpeciesBits& bits, int s) noexcept
{
    if (s < 0 || s >= speciesCount)
        return false;
    // `s >> 6` picks the word and `s & 63` the bit; s = 70 is bit 6 of word 1.
    return (bits[static_cast<std::size_t> (s >> 6)].load (std::memory_order_acquire) >> (s & 63)) & 1u;
}

bool setSpeciesBit (SpeciesBits& bits, int s) noexcept
{
    if (s < 0 || s >= speciesCount)
        return false;
    const std::uint64_t mask = std::uint64_t { 1 } << (s & 63);
    // fetch_or returns the word as it was before, so the result is true only when this call
    // changed the bit; if no clear happens in between, only one of several concurrent setters sees
    // true.
    return (bits[static_cast<std::size_t> (s >> 6)].fetch_or (mask, std::memory_order_acq_rel) & mask) == 0;
}

bool clearSpeciesBit (SpeciesBits& bits, int s) noexcept
{
    if (s < 0 || s >= speciesCount)
        return false;
    const std::uint64_t mask = std::uint64_t { 1 } << (s & 63);
    return (bits[static_cast<std::size_t> (s >> 6)].fetch_and (~mask, std::memory_order_acq_rel) & mask) != 0;
}

bool markSpeciesDiscovered (SpeciesExchange& x, int s) noexcept
{
    // `generation` moves only for a newly set bit; the dish compares it with its cached generation
    // to decide when to rebuild its discovered list.
    if (! setSpeciesBit (x.discoveredBits, s))
        return false;
    x.generation.fetch_add (1, std::memory_order_acq_rel);
    return true;
}

//==============================================================================
double drawRandom (Dish& d) noexcept
{
    return mulberry32Next (d.rngState);
}

void resetDish (Dish& d) noexcept
{
    SpeciesExchange* const x = d.exchange;
    // Assigning a default Dish resets every field at once; the species pointer is saved around it
    // so the record stays attached.
    d = Dish {};
    d.exchange = x;
}

void fillDeckCounts (Dish& d) noexcept
{
    // r = 0 means the first deal of each deck shuffles; 4 groups × 2 variants give the 8 colours.
    d.colorGroupDeck.n = 4;
    d.colorGroupDeck.r = 0;
    for (auto& deck : d.colorVariantDecks)
    {
        deck.n = 2;
        deck.r = 0;
    }
    d.motifDeck.n = 15;
    d.motifDeck.r = 0;
}

unsigned countLiveCells (const Dish& d) noexcept
{
    unsigned n = 0;
    for (const auto& c : d.cells)
        n += isLive (c) ? 1u : 0u;
    return n;
}

bool idInUse (const Dish& d, std::int32_t id) noexcept
{
    if (id < 0)
        return false; // "allocate" markers reserve nothing
    for (const auto& c : d.cells)
        if (c.active && c.id == id)
            return true;
    const auto& q = d.arrivalQueue;
    // The count is clamped to 0 … 24. Entries before `nextIndex` are already placed, and their ids
    // are found among the active cells while those cells live.
    const int end = q.count < 0 ? 0 : (q.count > dishCapacity ? dishCapacity : q.count);
    for (int k = q.nextIndex < 0 ? 0 : q.nextIndex; k < end; ++k)
        if (q.entries[static_cast<std::size_t> (k)].id == id)
            return true;
    return false;
}

std::int32_t allocateCellId (Dish& d) noexcept
{
    // A damaged counter outside the id range starts again from 0.
    std::int32_t k = (d.nextId < 0 || d.nextId > maxCellId) ? 0 : d.nextId;
    // Each try moves `nextId` past k even when k is taken, so the next call resumes after it. At
    // most 24 active cells and 24 queued entries can hold ids, so 49 consecutive ids always
    // include a free one.
    for (int attempt = 0; attempt < 49; ++attempt)
    {
        d.nextId = nextAfter (k);
        if (! idInUse (d, k))
            return k;
        k = d.nextId;
    }
    return 0;
}

int placeCell (Dish& d, int motif, int colour, std::int32_t id, double x, double y, double mass) noexcept
{
    // Only the colour is clamped; the motif is stored as given.
    colour = colour < 0 ? 0 : (colour >= colorCount ? colorCount - 1 : colour);
    const int slot = firstFreeSlot (d);
    if (slot == noSlot)
        return noSlot;

    Cell& c = d.cells[static_cast<std::size_t> (slot)];
    c = Cell {};
    // An explicit id pushes `nextId` past itself, so later allocations start after it; id 500 with
    // nextId 10 leaves nextId at 501.
    if (id < 0 || id > maxCellId)
    {
        c.id = allocateCellId (d);
    }
    else
    {
        c.id = id;
        if (id >= d.nextId)
            d.nextId = nextAfter (id);
    }
    applyIdHash (c);
    c.x = x;
    c.y = y;
    // Mass is capped at 10; there is no lower bound.
    c.mass = mass < 10.0 ? mass : 10.0;
    // Colour 5 becomes group 2, variant 1.
    c.colorGroup = colour / 2;
    c.colorVariant = colour % 2;
    c.motif = motif;
    markSeen (d, motif, colour);
    // `bornAt` feeds the merge and split guards in the tick step.
    c.bornAt = dishNow (d);
    c.active = true;
    d.spawnCount = saturatingIncrement (d.spawnCount);
    return slot;
}

int spawnCell (Dish& d, bool splitBorn, std::optional<Species> handOver, double x, double y, double mass) noexcept
{
    const int slot = firstFreeSlot (d);
    if (slot == noSlot)
        return noSlot;

    Cell& c = d.cells[static_cast<std::size_t> (slot)];
    c = Cell {};
    c.id = allocateCellId (d);
    applyIdHash (c);
    const auto id = static_cast<std::uint32_t> (c.id);
    // These velocity hashes use inputs that differ from the ones in `applyIdHash`, so the drift is
    // not tied to the angle or spin.
    c.vx = (hash01 ((4u * id) ^ (g - 1u)) - 0.5) * 0.02;
    c.vy = (hash01 ((4u * id) ^ (g + 2u)) - 0.5) * 0.02;
    c.x = x;
    c.y = y;
    c.mass = mass < 10.0 ? mass : 10.0;

    // The group is dealt first, then the variant from that group's own deck, so each group cycles
    // its two variants on its own; `& 3` keeps the deck index within 0 … 3.
    const auto group = dealFromDeck (d.colorGroupDeck, d.rngState);
    c.colorGroup = static_cast<std::int32_t> (group);
    c.colorVariant = static_cast<std::int32_t> (dealFromDeck (d.colorVariantDecks[static_cast<std::size_t> (group & 3u)], d.rngState));

    // A hand-over replaces the dealt colour, but the decks have already advanced. A hand-over
    // whose motif is negative is ignored and the dealt colour stays.
    if (handOver.has_value() && handOver->motif >= 0)
    {
        const int colour = handOver->colorIndex < 0 ? 0 : (handOver->colorIndex >= colorCount ? colorCount - 1 : handOver->colorIndex);
        c.motif = handOver->motif;
        c.colorGroup = colour / 2;
        c.colorVariant = colour % 2;
        markSeen (d, handOver->motif, colour);
    }

    c.bornAt = dishNow (d);
    c.splitBorn = splitBorn;
    c.active = true;
    d.spawnCount = saturatingIncrement (d.spawnCount);
    return slot;
}

void markAllDying (Dish& d) noexcept
{
    // `dishStep` removes each of these cells on the first tick whose time reaches `dieAt`.
    const double at = dishNow (d) + 150.0;
    for (auto& c : d.cells)
    {
        if (! c.active)
            continue;
        c.dying = true;
        c.dieAt = at;
    }
}

void launchCell (Dish& d, Cell& c) noexcept
{
    double direction = 0.0;
    // Within 0.02 of the centre the position gives no usable direction, so successive launches
    // turn by the golden angle instead. The counter is incremented through unsigned arithmetic, so
    // it wraps without signed overflow.
    if (std::hypot (c.x, c.y) > 0.02)
    {
        direction = std::atan2 (c.y, c.x);
    }
    else
    {
        direction = static_cast<double> (d.launchCounter) * goldenAngle;
        d.launchCounter = static_cast<std::int32_t> (static_cast<std::uint32_t> (d.launchCounter) + 1u);
    }
    // Outward speed of 0.00067 dish units per tick.
    c.vx = 0.00067 * std::cos (direction);
    c.vy = 0.00067 * std::sin (direction);
    c.launched = true;
}

PendingCell sunflowerEntry (Dish& d, int motif, int colour) noexcept
{
    auto& q = d.arrivalQueue;
    // A damaged counter restarts from 0. The 12 rings have radius sqrt((i + 0.5) / 12) × 0.8,
    // which puts equal area between them: s = 0 lands at about 0.163 and s = 11 at about 0.783.
    // The jitter scales the radius by up to ±3 %.
    const std::int32_t s = (q.seedSequence < 0 || q.seedSequence > maxCellId) ? 0 : q.seedSequence;
    q.seedSequence = nextAfter (s);

    const double rho = std::sqrt ((static_cast<double> (s % 12) + 0.5) / 12.0) * 0.8;
    const double jitter = (hash01 (static_cast<std::uint32_t> (s) ^ g) - 0.5) * 0.06 + 1.0;
    const double theta = static_cast<double> (s) * goldenAngle;

    PendingCell e;
    e.motif = motif;
    e.colour = colour;
    e.x = jitter * rho * std::cos (theta);
    e.y = jitter * rho * std::sin (theta);
    e.mass = 3.0;
    // With id −1 the id is taken at arrival; with colour −1, as in the seed, `runArrivals` spawns
    // the cell with deck colours.
    e.id = -1;
    e.launch = true;
    return e;
}

void seedDish (Dish& d) noexcept
{
    resetDish (d);
    // Deck counts must be set before the founder is spawned; with n = 0 every deal yields 0, and
    // every cell would get colour 0.
    fillDeckCounts (d);

    const int founder = spawnCell (d, false, std::nullopt, 0.0, 0.0, 3.0);
    if (founder != noSlot)
    {
        Cell& c = d.cells[static_cast<std::size_t> (founder)];
        c.founder = true;
        launchCell (d, c);
    }

    auto& q = d.arrivalQueue;
    // The first arrival comes one interval from now and the rest follow every 62.5 ms.
    // `arrivalsCounted` makes each placed arrival count toward `takeArrivals`.
    q.count = 11;
    q.nextIndex = 0;
    q.interval = arrivalIntervalMs;
    q.dueAt = dishNow (d) + arrivalIntervalMs;
    q.arrivalsCounted = true;
    for (int k = 0; k < 11; ++k)
        q.entries[static_cast<std::size_t> (k)] = sunflowerEntry (d, -1, -1);
}

} // namespace brivola
