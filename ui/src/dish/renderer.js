// The dish renderer: one frame loop that draws the living dish on a canvas. The same code runs in
// a worker on an OffscreenCanvas or on the main thread on a page canvas; it is driven only by the
// message kinds of kinds.js. The sprites live in sprites.js, the drawing layers in layers.js.

import { TO_RENDERER as K, FROM_RENDERER as B } from "./kinds.js";
import { displayColor, lighten, parseHex } from "./colors.js";
import { SHAPES, shapeOf } from "./shapes.js";
import {
    CENTRE, surfacePixels, toDish, cellRadius, hash01, clamp01, motionStretch, squeezeExtent,
    rimSqueeze, singingTarget, stepSinging, stepShiver, wobbleOffsets,
} from "./geometry.js";
import { createInterpolation, receiveCells, cellsAt } from "./interp.js";
import { F, STRIDE } from "./records.js";
import { createEvents, cellEvents, openDropWindow, openJackpotWindow, noteRecall } from "./events.js";
import { addRipple, stepRipples } from "./ripples.js";
import { createLiquid } from "./liquid.js";
import { createSprites, measureExtent } from "./sprites.js";
import { frameWait, shortestGap, arrivalNeed, PUBLISH_MS } from "./pacing.js";
import {
    setBase, drawBackground, drawShadows, drawHalos, drawRippleGlows, drawBridges, drawCells, drawRipples,
} from "./layers.js";

export { RIM_DIRECTIONS, measureExtent } from "./sprites.js";

//==============================================================================
const FRAME_MS = 16.67;
const MAX_FRAME_DT = 0.1;   // seconds the liquid and the ripples step at most in one frame
const MAX_CLOCK_DT = 0.5;   // seconds the slow clocks (wobble, fades, singing) step at most

//==============================================================================
/** Creates a renderer on a canvas. options: canvas, dpr, post(kind, data) to report back, timing
    (startMs, durationMs) for each drawn frame, now() in milliseconds. */
export function createRenderer (options)
{
    const canvas = options.canvas;
    const ctx = canvas.getContext ("2d");
    const post = options.post || (() => {});
    const timing = options.timing || (() => {});
    const clock = options.now || (() => performance.now ());
    const paths = SHAPES.map ((s) => s.parts.map ((p) => new Path2D (p.d)));

    const st = {
        scale: 1,
        dark: false,
        light: [Math.SQRT1_2, Math.SQRT1_2],
        note: -1,
        shiver: 0,
        time: 0,
        lastDraw: null,
        interp: createInterpolation (),
        events: createEvents (),
        ripples: [],
        memory: new Map (),
        targets: new Map (),
        extents: new Float32Array (SHAPES.length),
        overlay: { color: [0, 0, 0], alpha: 0 },
        tint: { color: [0, 0, 0], alpha: 0 },
        wave: null,
        paths,
        sprites: null,
        running: false,
        visible: true,
        frameInterval: FRAME_MS,
        lastTick: null,
        tickCount: 0,
        handle: 0,
        backgroundTask: 0,
        liquidMoving: false,
        dueAt: 0,           // when the next frame is due (clock ms); Infinity: when something arrives
        wakeTimer: 0,
        drawn: new Map (),  // id → [x, y] (dish pixels, before the shiver) as last drawn
        frames: 0,
    };
    st.sprites = createSprites (ctx, paths, st);
    const liquid = createLiquid ();

    for (let i = 1; i < SHAPES.length; ++i)
        st.extents[i] = measureExtent (SHAPES[i], paths[i]);

    function resize (dpr)
    {
        const px = surfacePixels (dpr);
        if (canvas.width !== px || canvas.height !== px)
        {
            canvas.width = px;
            canvas.height = px;
        }
        st.scale = px / 300;
        if (st.sprites.setSize (px) && st.running)
            startBackgroundTask ();
    }

    //==========================================================================
    // Frame preparation: interpolation, per-cell memory, event effects.

    function memoryOf (id)
    {
        let m = st.memory.get (id);
        if (! m)
        {
            const h = hash01 (id);
            m = { wobble: wobbleOffsets (2 * Math.PI * h), halo: hash01 (id ^ 0x5bd1e995), fadeIn: 0, singing: 0, seenFrame: 0 };
            st.memory.set (id, m);
        }
        return m;
    }

    let frameNumber = 0;

    /** The frame's cells ready to draw, and the motion they show: motion.speed (device pixels per
        second, the fastest of cell movement, growth, blob wobble and dark halos) and motion.steady
        (shivering, singing or fading cells: the publishing rate). */
    function prepare (cells, dt, motion)
    {
        const list = [];
        const s = st.shiver;
        const drawn = new Map ();
        let fastest = 0, steady = s > 0;
        for (const c of cells)
        {
            const m = memoryOf (c.id);
            m.seenFrame = frameNumber;
            m.fadeIn = Math.min (1, m.fadeIn + 3 * dt);
            m.singing = stepSinging (m.singing, st.targets.get (c.id) || 0, dt);
            const fade = clamp01 (c.fade);
            const shape = shapeOf (c.motif);
            const motif = shape !== SHAPES[0];
            const shapeIndex = SHAPES.indexOf (shape);
            let [x, y] = toDish (c.x, c.y);
            const before = st.drawn.get (c.id);
            drawn.set (c.id, [x, y, c.mass]);
            if (before && dt > 0)
                fastest = Math.max (fastest, (Math.hypot (x - before[0], y - before[1])
                                          + Math.abs (cellRadius (c.mass) - cellRadius (before[2]))) / dt);
            if (s > 0)
            {
                x += (Math.random () * 2 - 1) * 2 * s;
                y += (Math.random () * 2 - 1) * 2 * s;
            }
            const baseR = Math.max (0, cellRadius (c.mass));
            const r = baseR * (1 - fade);
            const extent = squeezeExtent (r, motif ? st.extents[shapeIndex] : 0, s);
            const d = Math.hypot (x - CENTRE, y - CENTRE);
            const speed = Math.hypot (c.vx, c.vy);
            const squeeze = rimSqueeze (d, extent, motionStretch (c.vx, c.vy));
            const rgb = lighten (parseHex (displayColor (c.row, c.col, st.dark)), c.highlight);
            // The blob outline's wobble and the dark theme's breathing halo move on their own.
            fastest = Math.max (fastest, (motif ? 0 : 0.075 * r) + (st.dark ? 0.36 * r : 0));
            if (m.fadeIn < 1 || (fade > 0 && fade < 1) || Math.abs (m.singing - (st.targets.get (c.id) || 0)) > 0.004)
                steady = true;
            list.push ({
                id: c.id, x, y, r, baseR, fade, motif, shapeIndex, shape, angle: c.angle,
                ux: speed > 0 ? c.vx / speed : 1, uy: speed > 0 ? c.vy / speed : 0,
                stretch: squeeze.stretch, sq: squeeze.scale,
                rgb, key: `${rgb[0]},${rgb[1]},${rgb[2]}`,
                alpha: m.fadeIn * (1 - fade), fadeIn: m.fadeIn, singing: m.singing, mem: m,
            });
        }
        st.drawn = drawn;
        motion.speed = fastest * st.scale;
        motion.steady = steady;
        return list;
    }

    function stepOverlay (dt, now)
    {
        const o = st.overlay, t = st.tint;
        if (o.alpha <= 0.003)
            o.color = t.color.slice ();
        const f = Math.min (2 * dt, 1);
        for (let i = 0; i < 3; ++i)
            o.color[i] += (t.color[i] - o.color[i]) * f;
        o.alpha += (t.alpha - o.alpha) * f;
        if (st.wave && now - st.wave.start >= 1200)
            st.wave = null;
    }

    //==========================================================================
    /** Draws one frame at time now (milliseconds). */
    function drawFrame (now)
    {
        const t0 = clock ();
        const elapsed = st.lastDraw === null ? 1 / 60 : Math.max (0, (now - st.lastDraw) / 1000);
        const dt = Math.min (MAX_CLOCK_DT, elapsed);     // the slow clocks
        const step = Math.min (MAX_FRAME_DT, elapsed);   // the liquid and the ripples
        st.lastDraw = now;
        ++st.frames;
        st.time += dt;
        ++frameNumber;
        st.sprites.setBudget (1);

        // 1. Interpolation, per-cell memory and the event effects.
        st.shiver = stepShiver (st.shiver, st.note >= 0, dt);
        const cells = cellsAt (st.interp, now);
        const motion = { speed: 0, steady: false };
        const list = prepare (cells, dt, motion);
        const fx = cellEvents (st.events, cells, now, (c) => lighten (parseHex (displayColor (c.row, c.col, st.dark)), 0));
        for (const { spec, cap } of fx.ripples)
            addRipple (st.ripples, spec, cap);
        for (const [x, y] of fx.pokes)
            liquid.poke (x, y);

        ctx.setTransform (1, 0, 0, 1, 0, 0);
        ctx.clearRect (0, 0, canvas.width, canvas.height);
        setBase (ctx, st, 1, 0, 0, 1, 0, 0);
        ctx.globalAlpha = 1;

        stepOverlay (dt, now);
        drawBackground (ctx, st, now);                 // 2
        drawShadows (ctx, st, list);                   // 3
        if (st.dark)
            drawHalos (ctx, st, list);                 // 4
        drawRippleGlows (ctx, st);                   // 5
        drawBridges (ctx, st, list);                   // 6
        drawCells (ctx, st, list);                     // 7
        for (const [id, m] of st.memory)      // 8
            if (m.seenFrame !== frameNumber)
                st.memory.delete (id);
        liquid.step (step);                   // 9
        if (liquid.moving !== st.liquidMoving || (liquid.moving && frameNumber % 10 === 0))
        {
            st.liquidMoving = liquid.moving;
            post (B.liquid, { moving: liquid.moving, slope: liquid.slope });
        }
        liquid.draw (ctx, { scale: st.scale, dark: st.dark, light: st.light, tint: st.overlay });
        setBase (ctx, st, 1, 0, 0, 1, 0, 0);
        stepRipples (st.ripples, step);       // 10
        drawRipples (ctx, st);

        const o = st.overlay, t = st.tint;
        const fading = Math.abs (o.alpha - t.alpha) > 0.002 || o.color.some ((v, i) => Math.abs (v - t.color[i]) > 0.5);
        motion.active = liquid.moving || st.ripples.length > 0 || st.wave !== null || fading;
        st.dueAt = now + frameWait (motion);

        timing (t0, clock () - t0);
    }

    //==========================================================================
    // The frame loop: a frame is drawn when one is due (see pacing.js), at most about 60 per
    // second; while none is due soon the loop sleeps (a timer, or nothing until a message).

    const raf = typeof requestAnimationFrame === "function"
        ? (fn) => requestAnimationFrame (fn) : (fn) => setTimeout (() => fn (clock ()), FRAME_MS);
    const cancelRaf = typeof cancelAnimationFrame === "function"
        ? (h) => cancelAnimationFrame (h) : (h) => clearTimeout (h);

    function tick ()
    {
        st.handle = 0;
        if (! st.running || ! st.visible)
            return;
        const now = clock ();
        if (st.lastTick !== null)
        {
            const interval = now - st.lastTick;
            if (interval > 0 && interval <= 100)
                st.frameInterval += 0.1 * (interval - st.frameInterval);
        }
        st.lastTick = now;
        const gapDone = st.lastDraw === null || now - st.lastDraw >= shortestGap (st.frameInterval);
        if (gapDone && now + 0.5 * st.frameInterval >= st.dueAt)
        {
            try
            {
                drawFrame (now);
            }
            catch (error)
            {
                // A frame that fails is skipped; the next one starts afresh.
                ctx.restore ();
                st.lastDraw = now;
                st.dueAt = now + PUBLISH_MS;
            }
        }
        sleepUntilDue (now);
    }

    /** Asks for the next animation frame when a frame is due within two display frames, else sets
        a timer that asks for it shortly before; nothing while no frame is due. */
    function sleepUntilDue (now)
    {
        const wait = st.dueAt - now;
        if (wait === Infinity)
            return;
        if (wait <= 2 * st.frameInterval)
        {
            st.handle = raf (tick);
            return;
        }
        st.lastTick = null;
        clearTimeout (st.wakeTimer);
        st.wakeTimer = setTimeout (() =>
        {
            st.wakeTimer = 0;
            schedule ();
        }, wait - st.frameInterval);
    }

    function schedule ()
    {
        if (st.running && st.visible && ! st.handle)
        {
            clearTimeout (st.wakeTimer);
            st.wakeTimer = 0;
            st.lastTick = null;
            st.handle = raf (tick);
        }
    }

    /** Something visible changed: a frame is due at once ("now") or at the publishing rate ("soon"). */
    function wake (how = "now")
    {
        const at = how === "now" || st.lastDraw === null ? 0 : st.lastDraw + PUBLISH_MS;
        if (at < st.dueAt)
        {
            st.dueAt = at;
            schedule ();
        }
    }

    function startBackgroundTask ()
    {
        if (st.backgroundTask)
            return;
        st.backgroundTask = setInterval (() =>
        {
            if (! st.sprites.makeOneMissingRimImage ())
            {
                clearInterval (st.backgroundTask);
                st.backgroundTask = 0;
            }
        }, 50);
    }

    /** Starts drawing (the view's first reveal). */
    function start ()
    {
        st.running = true;
        schedule ();
        startBackgroundTask ();
    }

    /** Stops the loop and the background task. */
    function stop ()
    {
        st.running = false;
        if (st.handle)
            cancelRaf (st.handle);
        st.handle = 0;
        clearTimeout (st.wakeTimer);
        st.wakeTimer = 0;
        if (st.backgroundTask)
            clearInterval (st.backgroundTask);
        st.backgroundTask = 0;
    }

    //==========================================================================
    /** Takes one message of the kinds table. */
    function receive (kind, data = {})
    {
        const now = clock ();
        let need = "now";
        switch (kind)
        {
            case K.start:
                start ();
                break;
            case K.cells:
                if (Array.isArray (data.cells))
                {
                    receiveCells (st.interp, data.cells, now);
                    need = arrivalNeed (st.drawn, arrivedCells (data.cells), st.scale);
                }
                break;
            case K.voices:
            {
                const before = st.targets;
                st.targets = new Map ();
                if (Array.isArray (data.levels))
                    for (let i = 0; i + 1 < data.levels.length; i += 2)
                    {
                        const t = singingTarget (data.levels[i + 1]);
                        if (t > 0)
                            st.targets.set (data.levels[i], t);
                    }
                need = sameTargets (before, st.targets) ? "" : "soon";
                break;
            }
            case K.note:
                st.note = Number.isFinite (data.note) ? data.note : -1;
                break;
            case K.ripple:
                addRipple (st.ripples, data, Number.isInteger (data.cap) ? data.cap : 0);
                break;
            case K.stir:
                if (data.phase === "down")
                    liquid.down (data.x, data.y);
                else if (data.phase === "move")
                    liquid.move (data.x, data.y);
                else if (data.phase === "poke")
                    liquid.poke (data.x, data.y);
                else if (data.phase === "up")
                    liquid.up ();
                break;
            case K.fx:
                if (data.tint)
                    setTint (data.tint, now);
                if (data.light)
                    setLight (data.light);
                break;
            case K.cell:
                if (typeof data.dark === "boolean" && data.dark !== st.dark)
                {
                    st.dark = data.dark;
                    st.sprites.discard ();
                }
                if (data.light)
                    setLight (data.light);
                break;
            case K.mark:
                if (data.what === "drop")
                    openDropWindow (st.events, now);
                else if (data.what === "reroll")
                    openJackpotWindow (st.events, now, data.ms);
                else if (data.what === "recall")
                    noteRecall (st.events, now);
                break;
            case K.resize:
                resize (data.dpr);
                break;
            case K.visible:
                st.visible = data.visible !== false;
                if (st.visible)
                    schedule ();
                break;
            default:
                liquid.handle (kind, data);
        }
        if (need)
            wake (need);
    }

    /** The cells of an arrived array as { id, x, y } in dish pixels. */
    function arrivedCells (array)
    {
        const out = [];
        for (let i = 0; i + STRIDE <= array.length; i += STRIDE)
        {
            const [x, y] = toDish (array[i + F.x], array[i + F.y]);
            out.push ({ id: array[i + F.id], x, y });
        }
        return out;
    }

    function sameTargets (a, b)
    {
        if (a.size !== b.size)
            return false;
        for (const [id, t] of a)
            if (Math.abs ((b.get (id) ?? -1) - t) > 0.004)
                return false;
        return true;
    }

    function setTint (tint, now)
    {
        const color = Array.isArray (tint.color) && tint.color.length === 3 && tint.color.every (Number.isFinite)
            ? tint.color.map ((v) => Math.max (0, Math.min (255, v))) : [0, 0, 0];
        const alpha = Number.isFinite (tint.alpha) ? clamp01 (tint.alpha) : 0;
        if (Array.isArray (tint.origin) && tint.origin.length === 2 && tint.origin.every (Number.isFinite))
            st.wave = { origin: tint.origin.slice (), start: now, from: { color: st.overlay.color.slice (), alpha: st.overlay.alpha } };
        st.tint = { color, alpha };
    }

    function setLight (light)
    {
        if (! Array.isArray (light) || light.length !== 2 || ! light.every (Number.isFinite))
            return;
        const len = Math.hypot (light[0], light[1]);
        if (len <= 0)
            return;
        const next = [light[0] / len, light[1] / len];
        if (next[0] !== st.light[0] || next[1] !== st.light[1])
        {
            st.light = next;
            st.sprites.discard ();
        }
    }

    resize (options.dpr);
    return { receive, start, stop, drawFrame, liquid, state: st };
}
