// When the dish presents its next frame: the wait for each kind of motion, and what an arriving
// cell array asks for.

import { test } from "node:test";
import assert from "node:assert/strict";
import { frameWait, arrivalNeed, shortestGap, PUBLISH_MS, SLOW_MS, STEP_PX, REST_SPEED } from "../../src/dish/pacing.js";

test ("frame waits: display rate, publishing rate, one step of slow motion, nothing at rest", () =>
{
    for (const [name, motion, wait] of [
        ["liquid, ripple or tint moving", { active: true, steady: true, speed: 500 }, 0],
        ["shivering, singing or fading cells", { steady: true, speed: 0 }, PUBLISH_MS],
        ["fast drift: capped at the publishing rate", { speed: 200 }, PUBLISH_MS],
        ["drift of 10 px/s: a frame per half pixel", { speed: 10 }, 50],
        ["slow wobble: at least every SLOW_MS", { speed: 0.5 }, SLOW_MS],
        ["just above rest", { speed: REST_SPEED * 1.01 }, SLOW_MS],
        ["at rest", { speed: REST_SPEED }, Infinity],
        ["nothing known", {}, Infinity],
        ["a speed that is not a number", { speed: NaN }, Infinity],
    ])
        assert.equal (frameWait (motion), wait, name);
});

test ("about 60 frames a second at most, whatever the display's rate", () =>
{
    for (const [displayMs, framesPerDisplayFrame] of [[1000 / 60, 1], [1000 / 75, 1], [1000 / 120, 2], [1000 / 144, 2], [1000 / 240, 4]])
    {
        // Display frames pass until the gap since the last drawn frame reaches the shortest gap.
        let n = 1;
        while (n * displayMs < shortestGap (displayMs))
            ++n;
        assert.equal (n, framesPerDisplayFrame, `display frame of ${displayMs.toFixed (2)} ms`);
    }
});

test ("an arriving cell array: a cell that appears or goes shows now, a moved one soon, a still one not", () =>
{
    const drawn = new Map ([[1, [100, 100]], [2, [200, 150]]]);
    const scale = 0.8;
    const step = STEP_PX / scale;
    for (const [name, cells, need] of [
        ["unchanged", [{ id: 1, x: 100, y: 100 }, { id: 2, x: 200, y: 150 }], ""],
        ["moved less than a step", [{ id: 1, x: 100 + 0.9 * step, y: 100 }, { id: 2, x: 200, y: 150 }], ""],
        ["moved a step", [{ id: 1, x: 100, y: 100 + step }, { id: 2, x: 200, y: 150 }], "soon"],
        ["a cell went", [{ id: 1, x: 100, y: 100 }], "now"],
        ["a cell was born", [{ id: 1, x: 100, y: 100 }, { id: 2, x: 200, y: 150 }, { id: 3, x: 0, y: 0 }], "now"],
        ["a cell replaced another", [{ id: 1, x: 100, y: 100 }, { id: 4, x: 200, y: 150 }], "now"],
    ])
        assert.equal (arrivalNeed (drawn, cells, scale), need, name);
});
