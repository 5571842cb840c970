// The chart page's lines: version, incubation time, newborn cells, discovered species.
// Pure: no DOM.

/** The product's version, put into the page's script from the VERSION file when it is built (the
    page's node tests define it the same way, see test/support/version.js). */
// eslint-disable-next-line no-undef
export const VERSION_TEXT = typeof __BRIVOLA_VERSION__ === "string" ? __BRIVOLA_VERSION__ : "";

/** Incubation seconds as hours and minutes: 3725.9 s reads "1h2m", 0 reads "0h0m". Negative
    times (never published) read as zero. */
export function formatIncubation (seconds)
{
    const s = Math.max (0, Math.floor (seconds));
    return Math.floor (s / 3600) + "h" + Math.floor ((s % 3600) / 60) + "m";
}

/** The chart's lines as [label, value] pairs, title first. */
export function chartLines ({ incubation, spawn }, discoveredCount)
{
    return [
        ["Version", VERSION_TEXT],
        ["Incubation time:", formatIncubation (incubation)],
        ["Newborn cells:", String (spawn)],
        ["Discovered species:", discoveredCount + " / ??"],
    ];
}
