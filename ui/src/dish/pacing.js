// When the dish presents its next frame. Every presented frame of a changed canvas costs the web
// view about the same whatever is drawn, so the renderer draws only when something visible
// changed, at the rate the motion needs:
//   - at the display's rate (at most about 60 per second) while the player acts or something is
//     quick: the liquid moving or spilling, a ripple, the tint's wave or fade;
//   - at the rate the dish is published (30 per second) while cells shiver with a note, sing,
//     fade in or out, or drift fast;
//   - lower while the fastest motion is slow: one frame per STEP_PX device pixels of it, down to
//     one every SLOW_MS;
//   - not at all when nothing moves.
// Pure: no DOM.

//==============================================================================
/** Frames at the display's rate: no wait. */
export const DISPLAY_MS = 0;
/** The dish's publishing interval. */
export const PUBLISH_MS = 1000 / 30;
/** The longest wait while anything still moves. */
export const SLOW_MS = 250;
/** Device pixels the fastest motion may cover between two frames when it is slow. */
export const STEP_PX = 0.5;
/** Below this speed (device pixels per second) nothing is drawn again: less than a step in 4 s. */
export const REST_SPEED = STEP_PX / 4;

/**
    Milliseconds from one frame to the next. motion: { active } (display rate), { steady }
    (publishing rate), { speed } the fastest motion in device pixels per second. Infinity: nothing
    moves, draw again only when something arrives.
*/
export function frameWait ({ active = false, steady = false, speed = 0 })
{
    if (active)
        return DISPLAY_MS;
    if (steady)
        return PUBLISH_MS;
    if (! (speed > REST_SPEED))
        return Infinity;
    return Math.min (SLOW_MS, Math.max (PUBLISH_MS, 1000 * STEP_PX / speed));
}

/** The shortest time between two frames on a display whose frames come every displayMs: about 60
    per second, every frame on a 60 Hz display and every other one on a 120 Hz display. */
export const shortestGap = (displayMs) => 1000 / 60 - 0.5 * displayMs;

/**
    What a newly arrived cell array asks of the next frame, against what was drawn last: "now" when
    a cell appeared or went, "soon" (the publishing rate) when a cell moved by at least STEP_PX
    device pixels, "" otherwise. drawn maps ids to [x, y] in dish pixels; cells are { id, x, y } in
    dish pixels; scale is device pixels per dish pixel.
*/
export function arrivalNeed (drawn, cells, scale)
{
    if (cells.length !== drawn.size)
        return "now";
    let far = 0;
    for (const c of cells)
    {
        const at = drawn.get (c.id);
        if (! at)
            return "now";
        far = Math.max (far, Math.hypot (c.x - at[0], c.y - at[1]));
    }
    return far * scale >= STEP_PX ? "soon" : "";
}
