// The dish renderer's sprites: scratch canvases, shape tracing, and the cached drawing aids (cell
// glows, floor shadows, the blob rim, the dish's rim shadow and the motifs' pre-drawn rim images).
// Everything here is rebuilt from the look (theme and light) and the drawing size alone.

import { SHAPES } from "./shapes.js";
import { CENTRE, INNER_RADIUS } from "./geometry.js";

//==============================================================================
/** Light directions that have their own pre-drawn motif rim image. */
export const RIM_DIRECTIONS = 16;
/** Art units covered by a rim image: −12.5 … 112.5. */
export const RIM_BOX = 125;
const RIM_OFFSET = 4;          // art units between a shape and its shifted copy
const RIM_PIXELS_PER_DPR = 48; // a rim image's side per device pixel ratio, near a middling cell's drawn size
const GLOW_CACHE_LIMIT = 48;
const SHADOW_COLORS = { light: [128, 142, 173], dark: [13, 19, 29] };

let offscreen2d = null;

/** A scratch canvas for sprites: off-screen when this browser draws 2D on those, else a page
    canvas (main thread only). */
export function newCanvas (w, h)
{
    if (offscreen2d === null)
    {
        offscreen2d = false;
        try
        {
            offscreen2d = typeof OffscreenCanvas !== "undefined" && !! new OffscreenCanvas (1, 1).getContext ("2d");
        }
        catch (error)
        {
            offscreen2d = false;
        }
    }
    if (offscreen2d)
        return new OffscreenCanvas (w, h);
    if (! globalThis.document)
        throw new Error ("no canvas for sprites");
    const c = globalThis.document.createElement ("canvas");
    c.width = w;
    c.height = h;
    return c;
}

/** A finished sprite as an image bitmap where the browser offers one: drawing a bitmap is cheaper
    than drawing a canvas in some engines (WebKit copies a canvas on every draw). */
export function freeze (canvas)
{
    try
    {
        if (typeof canvas.transferToImageBitmap === "function")
            return canvas.transferToImageBitmap ();
    }
    catch (error)
    {
        // Keep the canvas itself.
    }
    return canvas;
}

export const rgba = (c, a) => `rgba(${c[0]},${c[1]},${c[2]},${a})`;

//==============================================================================
/** Draws one shape's parts (fill, then strokes with rounded joins and caps) in art units with the
    context's current fill and stroke styles. */
export function traceShape (ctx, shape, paths)
{
    for (let i = 0; i < shape.parts.length; ++i)
    {
        const part = shape.parts[i];
        if (part.fill !== false)
            ctx.fill (paths[i], shape.evenOdd ? "evenodd" : "nonzero");
        if (part.stroke)
        {
            ctx.lineWidth = part.stroke;
            ctx.lineJoin = "round";
            ctx.lineCap = "round";
            ctx.stroke (paths[i]);
        }
    }
}

/** Largest distance of a shape's art from the centre, as a multiple of the drawn radius: the shape
    rasterised at 160 px (plus 20 px margins), farthest pixel with alpha ≥ 8. */
export function measureExtent (shape, paths)
{
    const c = newCanvas (200, 200);
    const ctx = c.getContext ("2d", { willReadFrequently: true });
    const k = 1.6 * shape.scale;
    ctx.setTransform (k, 0, 0, k, 100 - 50 * k, 100 - 50 * k);
    ctx.fillStyle = "#fff";
    ctx.strokeStyle = "#fff";
    traceShape (ctx, shape, paths);
    const data = ctx.getImageData (0, 0, 200, 200).data;
    let far = 0;
    for (let y = 0; y < 200; ++y)
        for (let x = 0; x < 200; ++x)
            if (data[(y * 200 + x) * 4 + 3] >= 8)
                far = Math.max (far, (x + 0.5 - 100) ** 2 + (y + 0.5 - 100) ** 2);
    // A drawn radius r spans 1.6 · 100 · r / 160 px at this size: r = 50 px.
    return Math.sqrt (far) / 50;
}

//==============================================================================
/**
    Creates the sprite cache of one renderer. ctx is the renderer's context (gradients belong to
    it), paths the Path2D parts of every shape, look an object whose dark and light members are
    read when a sprite is made. discard() drops what depends on the look; setSize(px) keeps the rim
    images near the size they are drawn at and says whether they were dropped.
*/
export function createSprites (ctx, paths, look)
{
    const glowCache = new Map ();
    let shadow = null, rimShadow = null, blobRim = null;
    let rimImages = SHAPES.map (() => new Array (RIM_DIRECTIONS).fill (null));
    let rimPixels = 0;
    let rimBudget = 0;
    let scratch = null;

    /** A unit radial glow of a colour: full, half at 0.6, clear at the edge. */
    function glow (colorKey, rgb)
    {
        let g = glowCache.get (colorKey);
        if (! g)
        {
            if (glowCache.size >= GLOW_CACHE_LIMIT)
                glowCache.clear ();
            g = ctx.createRadialGradient (0, 0, 0, 0, 0, 1);
            g.addColorStop (0, rgba (rgb, 1));
            g.addColorStop (0.6, rgba (rgb, 0.5));
            g.addColorStop (1, rgba (rgb, 0));
            glowCache.set (colorKey, g);
        }
        return g;
    }

    /** The floor shadow of a cell as a unit radial gradient, drawn scaled (a gradient fill costs
        less than an image draw in engines that draw on the processor). */
    function floorShadow ()
    {
        if (! shadow)
        {
            const col = look.dark ? SHADOW_COLORS.dark : SHADOW_COLORS.light;
            const a = look.dark ? 0.45 : 0.3;
            const g = ctx.createRadialGradient (0, 0, 0, 0, 0, 1);
            g.addColorStop (0, rgba (col, a));
            g.addColorStop (0.5, rgba (col, 0.7 * a));
            g.addColorStop (1, rgba (col, 0));
            shadow = g;
        }
        return shadow;
    }

    /** The rim of plain blobs, across the light in unit cell space: lit white, then clear, then shade. */
    function blobRimGradient ()
    {
        if (! blobRim)
        {
            const lx = look.light[0], ly = look.light[1];
            const g = ctx.createLinearGradient (-lx, -ly, lx, ly);
            g.addColorStop (0, "rgba(255,255,255,0.33)");
            g.addColorStop (0.5, "rgba(255,255,255,0)");
            g.addColorStop (0.5, "rgba(0,0,0,0)");
            g.addColorStop (1, "rgba(0,0,0,0.22)");
            blobRim = g;
        }
        return blobRim;
    }

    /** The shadow the dish's rim casts inside it, away from the light. */
    function rimShadowGradient ()
    {
        if (! rimShadow)
        {
            const col = look.dark ? SHADOW_COLORS.dark : SHADOW_COLORS.light;
            const ox = CENTRE + 8 * look.light[0], oy = CENTRE + 8 * look.light[1];
            const g = ctx.createRadialGradient (ox, oy, INNER_RADIUS - 14, ox, oy, INNER_RADIUS + 10);
            g.addColorStop (0, rgba (col, 0));
            g.addColorStop (1, rgba (col, 1));
            rimShadow = g;
        }
        return rimShadow;
    }

    /** Makes the rim image of a motif for light direction index dir: the lit edge (white at 0.18)
        and the shaded edge (black at 0.115), each the shape minus a shifted copy of itself. */
    function makeRimImage (shapeIndex, dir)
    {
        const shape = SHAPES[shapeIndex];
        const a = 2 * Math.PI * dir / RIM_DIRECTIONS;
        const lx = Math.cos (a), ly = Math.sin (a);
        const side = rimPixels;
        const k = side / RIM_BOX;
        const image = newCanvas (side, side);
        const out = image.getContext ("2d");
        if (! scratch || scratch.width !== side)
            scratch = newCanvas (side, side);
        const s = scratch.getContext ("2d");
        for (const [shift, color, alpha] of [[RIM_OFFSET, "#fff", 0.18], [-0.5 * RIM_OFFSET, "#000", 0.115]])
        {
            s.setTransform (1, 0, 0, 1, 0, 0);
            s.globalCompositeOperation = "source-over";
            s.clearRect (0, 0, side, side);
            s.setTransform (k, 0, 0, k, 12.5 * k, 12.5 * k);
            s.fillStyle = color;
            s.strokeStyle = color;
            traceShape (s, shape, paths[shapeIndex]);
            s.globalCompositeOperation = "destination-out";
            s.translate (shift * lx, shift * ly);
            traceShape (s, shape, paths[shapeIndex]);
            out.globalAlpha = alpha;
            out.drawImage (scratch, 0, 0);
        }
        const done = freeze (image);
        rimImages[shapeIndex][dir] = done;
        return done;
    }

    /** The rim image of a motif for one light direction; a missing one is made while this frame's
        budget lasts, else null. */
    function rimImage (shapeIndex, dir)
    {
        const have = rimImages[shapeIndex][dir];
        if (have || rimBudget <= 0)
            return have;
        --rimBudget;
        return makeRimImage (shapeIndex, dir);
    }

    /** Makes one missing rim image, nearest the current light direction first; false when all exist. */
    function makeOneMissingRimImage ()
    {
        const base = Math.round (Math.atan2 (look.light[1], look.light[0]) / (2 * Math.PI) * RIM_DIRECTIONS);
        for (let step = 0; step < RIM_DIRECTIONS; ++step)
        {
            const off = step % 2 === 0 ? step / 2 : -(step + 1) / 2;
            const dir = ((base + off) % RIM_DIRECTIONS + RIM_DIRECTIONS) % RIM_DIRECTIONS;
            for (let i = 1; i < SHAPES.length; ++i)
                if (! rimImages[i][dir])
                {
                    makeRimImage (i, dir);
                    return true;
                }
        }
        return false;
    }

    /** Rim images near the size they are drawn at (engines that draw on the processor pay for
        every source pixel of a scaled image): true when the images were dropped for a new size. */
    function setSize (surfacePx)
    {
        const side = Math.round (RIM_PIXELS_PER_DPR * surfacePx / 240);
        if (side === rimPixels)
            return false;
        rimPixels = side;
        rimImages = SHAPES.map (() => new Array (RIM_DIRECTIONS).fill (null));
        return true;
    }

    function discard ()
    {
        shadow = null;
        rimShadow = null;
        blobRim = null;
        glowCache.clear ();
    }

    return {
        glow, floorShadow, blobRimGradient, rimShadowGradient, rimImage, makeOneMissingRimImage,
        setSize, discard,
        /** Rim images that may be made during the next frame. */
        setBudget: (n) => { rimBudget = n; },
    };
}
