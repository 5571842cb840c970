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
import { createEvents, cellEvents, openDropWindow, openJackpotWindow, noteRecall } from "./events.js";
import { addRipple, stepRipples } from "./ripples.js";
import { createLiquid } from "./liquid.js";
import { createSprites, measureExtent } from "./sprites.js";
import {
    setBase, drawBackground, drawShadows, drawHalos, drawRippleGlows, drawBridges, drawCells, drawRipples,
} from "./layers.js";

export { RIM_DIRECTIONS, measureExtent } from "./sprites.js";

//==============================================================================
const FRAME_MS = 16.67;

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

    function prepare (cells, dt)
    {
        const list = [];
        const s = st.shiver;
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
            list.push ({
                id: c.id, x, y, r, baseR, fade, motif, shapeIndex, shape, angle: c.angle,
                ux: speed > 0 ? c.vx / speed : 1, uy: speed > 0 ? c.vy / speed : 0,
                stretch: squeeze.stretch, sq: squeeze.scale,
                rgb, key: `${rgb[0]},${rgb[1]},${rgb[2]}`,
                alpha: m.fadeIn * (1 - fade), fadeIn: m.fadeIn, singing: m.singing, mem: m,
            });
        }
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
        const dt = st.lastDraw === null ? 1 / 60 : Math.max (0, Math.min (0.1, (now - st.lastDraw) / 1000));
        st.lastDraw = now;
        st.time += dt;
        ++frameNumber;
        st.sprites.setBudget (1);

        // 1. Interpolation, per-cell memory and the event effects.
        st.shiver = stepShiver (st.shiver, st.note >= 0, dt);
        const cells = cellsAt (st.interp, now);
        const list = prepare (cells, dt);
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
        liquid.step (dt);                     // 9
        if (liquid.moving !== st.liquidMoving || (liquid.moving && frameNumber % 10 === 0))
        {
            st.liquidMoving = liquid.moving;
            post (B.liquid, { moving: liquid.moving, slope: liquid.slope });
        }
        liquid.draw (ctx, { scale: st.scale, dark: st.dark, light: st.light, tint: st.overlay });
        setBase (ctx, st, 1, 0, 0, 1, 0, 0);
        stepRipples (st.ripples, dt);         // 10
        drawRipples (ctx, st);

        timing (t0, clock () - t0);
    }

    //==========================================================================
    // The frame loop: draws every k-th display frame so that it stays near 60 per second.

    const raf = typeof requestAnimationFrame === "function"
        ? (fn) => requestAnimationFrame (fn) : (fn) => setTimeout (() => fn (clock ()), FRAME_MS);
    const cancelRaf = typeof cancelAnimationFrame === "function"
        ? (h) => cancelAnimationFrame (h) : (h) => clearTimeout (h);

    function tick ()
    {
        st.handle = 0;
        if (! st.running || ! st.visible)
            return;
        st.handle = raf (tick);
        const now = clock ();
        if (st.lastTick !== null)
        {
            const interval = now - st.lastTick;
            if (interval > 0 && interval <= 100)
                st.frameInterval += 0.1 * (interval - st.frameInterval);
        }
        st.lastTick = now;
        const every = Math.max (1, Math.floor (FRAME_MS / st.frameInterval + 0.05));
        if (++st.tickCount % every !== 0)
            return;
        try
        {
            drawFrame (now);
        }
        catch (error)
        {
            // A frame that fails is skipped; the next one starts afresh.
            ctx.restore ();
            st.lastDraw = now;
        }
    }

    function schedule ()
    {
        if (st.running && st.visible && ! st.handle)
        {
            st.lastTick = null;
            st.handle = raf (tick);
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
        if (st.backgroundTask)
            clearInterval (st.backgroundTask);
        st.backgroundTask = 0;
    }

    //==========================================================================
    /** Takes one message of the kinds table. */
    function receive (kind, data = {})
    {
        const now = clock ();
        switch (kind)
        {
            case K.start:
                start ();
                break;
            case K.cells:
                if (Array.isArray (data.cells))
                    receiveCells (st.interp, data.cells, now);
                break;
            case K.voices:
                st.targets.clear ();
                if (Array.isArray (data.levels))
                    for (let i = 0; i + 1 < data.levels.length; i += 2)
                    {
                        const t = singingTarget (data.levels[i + 1]);
                        if (t > 0)
                            st.targets.set (data.levels[i], t);
                    }
                break;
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
