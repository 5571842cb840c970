// The dish's drawing layers, in the order a frame draws them: the tint and rim background, floor
// shadows, halos (dark theme), ripple glows, liquid bridges, the cells, the ripples. Each is a
// function of a 2D context and the renderer's state (scale, look, clocks, ripples, sprites and the
// shapes' paths) plus the frame's prepared cells; none keeps anything between frames.

import { CORE_RADIUS, artScale } from "./shapes.js";
import { CENTRE, INNER_RADIUS, SQUEEZE_RADIUS, clamp01, bridgeStrength, stretchedWidth } from "./geometry.js";
import { RIM_DIRECTIONS, RIM_BOX, rgba, traceShape } from "./sprites.js";

//==============================================================================
const POINTS = 22;

/** Sets the context's transform to the given one in dish pixels (300 per side). */
export const setBase = (ctx, st, a, b, c, d, e, f) =>
    ctx.setTransform (st.scale * a, st.scale * b, st.scale * c, st.scale * d, st.scale * e, st.scale * f);

function clipDish (ctx, radius)
{
    ctx.beginPath ();
    ctx.arc (CENTRE, CENTRE, radius, 0, 2 * Math.PI);
    ctx.clip ();
}

//==============================================================================
export function drawBackground (ctx, st, now)
{
    const o = st.overlay;
    const col = o.color.map (Math.round);
    const waveOn = st.wave !== null;
    if (o.alpha <= 0.003 && ! (waveOn && st.wave.from.alpha > 0.003))
        return;
    ctx.save ();
    clipDish (ctx, INNER_RADIUS);
    if (waveOn)
    {
        const w = st.wave;
        const p = clamp01 ((now - w.start) / 1200);
        ctx.fillStyle = rgba (w.from.color.map (Math.round), w.from.alpha);
        ctx.fillRect (0, 0, 300, 300);
        ctx.beginPath ();
        ctx.arc (w.origin[0], w.origin[1], (2 * INNER_RADIUS + 46) * Math.sqrt (p), 0, 2 * Math.PI);
        ctx.clip ();
        ctx.clearRect (0, 0, 300, 300);
    }
    ctx.fillStyle = rgba (col, o.alpha);
    ctx.fillRect (0, 0, 300, 300);
    ctx.restore ();

    ctx.save ();
    clipDish (ctx, INNER_RADIUS);
    const ring = ctx.createRadialGradient (CENTRE, CENTRE, INNER_RADIUS - 12.5, CENTRE, CENTRE, INNER_RADIUS);
    const darker = col.map ((v) => Math.round (v * 0.55));
    ring.addColorStop (0, rgba (darker, 0));
    ring.addColorStop (1, rgba (darker, o.alpha / 2));
    ctx.fillStyle = ring;
    ctx.fillRect (0, 0, 300, 300);
    ctx.globalAlpha = 0.5 * Math.min (1, o.alpha / 0.4);
    ctx.fillStyle = st.sprites.rimShadowGradient ();
    ctx.fillRect (0, 0, 300, 300);
    ctx.restore ();
}

export function drawShadows (ctx, st, list)
{
    const shadow = st.sprites.floorShadow ();
    ctx.save ();
    clipDish (ctx, SQUEEZE_RADIUS);
    ctx.fillStyle = shadow;
    const ox = 7 * st.light[0], oy = 7 * st.light[1];
    for (const c of list)
    {
        if (c.fade > 0 || c.alpha <= 0)
            continue;
        const R = c.baseR * 1.3 * (c.motif ? 1.6 : 1) * (1 - c.fade) * c.sq;
        if (R <= 0)
            continue;
        ctx.globalAlpha = c.fadeIn * (1 - c.fade);
        setBase (ctx, st, R, 0, 0, R, c.x + ox, c.y + oy);
        ctx.beginPath ();
        ctx.arc (0, 0, 1, 0, 2 * Math.PI);
        ctx.fill ();
    }
    ctx.restore ();
}

export function drawHalos (ctx, st, list)
{
    ctx.save ();
    clipDish (ctx, INNER_RADIUS);
    for (const c of list)
    {
        const g = (0.32 + 0.2 * Math.sin (1.1 * st.time + 2 * Math.PI * c.mem.halo)) * c.fadeIn * (1 - c.fade);
        if (g <= 0.01)
            continue;
        const R = c.r * (c.motif ? 0.96 : 1) * (1.6 + 1.6 * g) + 4;
        ctx.globalAlpha = Math.min (1, 0.8 * g);
        setBase (ctx, st, R, 0, 0, R, c.x, c.y);
        ctx.fillStyle = st.sprites.glow (c.key, c.rgb);
        ctx.beginPath ();
        ctx.arc (0, 0, 1, 0, 2 * Math.PI);
        ctx.fill ();
    }
    ctx.restore ();
}

export function drawRippleGlows (ctx, st)
{
    let clipped = false;
    for (const r of st.ripples)
    {
        if (! r.glow || r.life <= 0)
            continue;
        if (! clipped)
        {
            ctx.save ();
            clipDish (ctx, INNER_RADIUS);
            clipped = true;
        }
        const R = r.radius + 10;
        const g = ctx.createRadialGradient (r.x, r.y, 0, r.x, r.y, R);
        g.addColorStop (0, rgba (r.color, 0.55 * r.life));
        g.addColorStop (1, rgba (r.color, 0));
        ctx.fillStyle = g;
        ctx.beginPath ();
        ctx.arc (r.x, r.y, R, 0, 2 * Math.PI);
        ctx.fill ();
    }
    if (clipped)
        ctx.restore ();
}

export function drawBridges (ctx, st, list)
{
    ctx.fillStyle = "#fff";
    for (let i = 0; i < list.length; ++i)
    {
        const a = list[i];
        if (a.fade > 0 || a.r <= 0)
            continue;
        for (let j = i + 1; j < list.length; ++j)
        {
            const b = list[j];
            if (b.fade > 0 || b.r <= 0)
                continue;
            const dx = b.x - a.x, dy = b.y - a.y;
            const dist = Math.hypot (dx, dy);
            const k = bridgeStrength (dist, a.r, b.r);
            if (k <= 0)
                continue;
            const tx = dx / dist, ty = dy / dist;
            const nx = -ty, ny = tx;
            const wa = 0.3 * a.r * a.sq * stretchedWidth (a.stretch, a.ux, a.uy, nx, ny);
            const wb = 0.3 * b.r * b.sq * stretchedWidth (b.stretch, b.ux, b.uy, nx, ny);
            const pinch = Math.min (a.r, b.r) * (0.06 + 0.105 * k);
            const mx = (a.x + b.x) / 2, my = (a.y + b.y) / 2;
            const half = (wa + wb) / 2 - 2 * pinch;
            ctx.globalAlpha = k * Math.min (a.fadeIn, b.fadeIn);
            ctx.beginPath ();
            ctx.moveTo (a.x + nx * wa, a.y + ny * wa);
            ctx.quadraticCurveTo (mx + nx * half, my + ny * half, b.x + nx * wb, b.y + ny * wb);
            ctx.lineTo (b.x - nx * wb, b.y - ny * wb);
            ctx.quadraticCurveTo (mx - nx * half, my - ny * half, a.x - nx * wa, a.y - ny * wa);
            ctx.closePath ();
            ctx.fill ();
        }
    }
    ctx.globalAlpha = 1;
}

/** Sets the transform of a cell: its centre, squeeze and stretch along its velocity, then a
    uniform factor. */
function cellTransform (ctx, st, c, factor)
{
    const s = c.stretch, q = c.sq * factor;
    const ux = c.ux, uy = c.uy;
    // R(φ) · diag(s, 1/s) · R(−φ) · q
    const a = (s * ux * ux + uy * uy / s) * q;
    const b = (s - 1 / s) * ux * uy * q;
    const d = (s * uy * uy + ux * ux / s) * q;
    setBase (ctx, st, a, b, b, d, c.x, c.y);
}

const blobXs = new Float32Array (POINTS);
const blobYs = new Float32Array (POINTS);

function drawBlob (ctx, st, c)
{
    cellTransform (ctx, st, c, c.r);
    const glow = (c.r + 3) / c.r;
    ctx.fillStyle = st.sprites.glow (c.key, c.rgb);
    ctx.beginPath ();
    ctx.arc (0, 0, glow, 0, 2 * Math.PI);
    ctx.fill ();

    const s = st.shiver;
    for (let k = 0; k < POINTS; ++k)
    {
        const th = 2 * Math.PI * k / POINTS + c.angle;
        const rad = c.mem.wobble[k] + 0.05 * Math.sin (1.5 * st.time + 2 * th) + (k % 2 === 0 ? 0.25 * s : -0.1 * s);
        blobXs[k] = rad * Math.cos (th);
        blobYs[k] = rad * Math.sin (th);
    }
    ctx.beginPath ();
    ctx.moveTo ((blobXs[POINTS - 1] + blobXs[0]) / 2, (blobYs[POINTS - 1] + blobYs[0]) / 2);
    for (let k = 0; k < POINTS; ++k)
    {
        const n = (k + 1) % POINTS;
        ctx.quadraticCurveTo (blobXs[k], blobYs[k], (blobXs[k] + blobXs[n]) / 2, (blobYs[k] + blobYs[n]) / 2);
    }
    ctx.closePath ();
    ctx.fillStyle = `rgb(${c.key})`;
    ctx.fill ();

    ctx.strokeStyle = st.sprites.blobRimGradient ();
    ctx.lineWidth = 0.07 * Math.SQRT2;
    ctx.stroke ();

    ctx.globalAlpha = c.alpha * (0.5 + 0.4 * c.singing);
    ctx.fillStyle = "#fff";
    ctx.beginPath ();
    ctx.arc (0, 0, 0.3, 0, 2 * Math.PI);
    ctx.fill ();
}

function drawMotif (ctx, st, c)
{
    cellTransform (ctx, st, c, 1);
    ctx.fillStyle = st.sprites.glow (c.key, c.rgb);
    ctx.beginPath ();
    ctx.arc (0, 0, c.r + 3, 0, 2 * Math.PI);
    ctx.fill ();

    const k = artScale (c.r, c.shape);
    ctx.rotate (c.angle);
    ctx.scale (k, k);
    ctx.translate (-50, -50);
    const col = `rgb(${c.key})`;
    ctx.fillStyle = col;
    ctx.strokeStyle = col;
    traceShape (ctx, c.shape, st.paths[c.shapeIndex]);

    // The light seen from inside the turned shape, between two pre-drawn directions.
    const la = Math.atan2 (st.light[1], st.light[0]) - c.angle;
    let pos = la / (2 * Math.PI) * RIM_DIRECTIONS;
    pos = ((pos % RIM_DIRECTIONS) + RIM_DIRECTIONS) % RIM_DIRECTIONS;
    const d0 = Math.floor (pos) % RIM_DIRECTIONS, d1 = (d0 + 1) % RIM_DIRECTIONS;
    const frac = pos - Math.floor (pos);
    const near = frac < 0.5 ? d0 : d1, far = frac < 0.5 ? d1 : d0;
    const i0 = st.sprites.rimImage (c.shapeIndex, near);
    const i1 = st.sprites.rimImage (c.shapeIndex, far);
    const w0 = frac < 0.5 ? 1 - frac : frac;
    if (i0 && i1)
    {
        ctx.globalAlpha = c.alpha * w0;
        ctx.drawImage (i0, -12.5, -12.5, RIM_BOX, RIM_BOX);
        ctx.globalAlpha = c.alpha * (1 - w0);
        ctx.drawImage (i1, -12.5, -12.5, RIM_BOX, RIM_BOX);
    }
    else if (i0 || i1)
    {
        ctx.drawImage (i0 || i1, -12.5, -12.5, RIM_BOX, RIM_BOX);
    }

    ctx.globalAlpha = c.alpha * (0.5 + 0.4 * c.singing);
    ctx.fillStyle = "#fff";
    ctx.beginPath ();
    ctx.arc (c.shape.core[0], c.shape.core[1], CORE_RADIUS, 0, 2 * Math.PI);
    ctx.fill ();
}

export function drawCells (ctx, st, list)
{
    for (const c of list)
    {
        if (c.r <= 0 || c.alpha <= 0 || c.sq <= 0)
            continue;
        ctx.globalAlpha = c.alpha;
        if (c.motif)
            drawMotif (ctx, st, c);
        else
            drawBlob (ctx, st, c);
    }
    ctx.globalAlpha = 1;
    setBase (ctx, st, 1, 0, 0, 1, 0, 0);
}

export function drawRipples (ctx, st)
{
    let clipped = false;
    for (const r of st.ripples)
    {
        if (r.clip && ! clipped)
        {
            ctx.save ();
            clipDish (ctx, INNER_RADIUS);
            clipped = true;
        }
        const alpha = Math.min (1, 0.2 * r.life * r.gain);
        if (alpha <= 0)
            continue;
        if (! r.ringless && r.radius > 0)
        {
            const inner = Math.max (0, r.radius - 15), outer = r.radius + 15;
            const band = ctx.createRadialGradient (r.x, r.y, inner, r.x, r.y, outer);
            for (let d = -15; d <= 15; d += 5)
            {
                const at = (r.radius + d - inner) / (outer - inner);
                if (at >= 0 && at <= 1)
                    band.addColorStop (at, rgba (r.color, 0.5 * alpha * Math.exp (-(d * d) / 50)));
            }
            ctx.fillStyle = band;
            ctx.beginPath ();
            ctx.arc (r.x, r.y, outer, 0, 2 * Math.PI);
            ctx.fill ();
            ctx.globalAlpha = alpha;
            ctx.strokeStyle = rgba (r.color, 1);
            ctx.lineWidth = (0.5 + 1.5 * r.life) * r.gain;
            ctx.beginPath ();
            ctx.arc (r.x, r.y, r.radius, 0, 2 * Math.PI);
            ctx.stroke ();
            ctx.globalAlpha = 1;
        }
        if (r.glints > 0)
        {
            ctx.globalAlpha = Math.min (1, alpha * 2);
            ctx.strokeStyle = rgba (r.color, 1);
            ctx.lineWidth = 1.4;
            ctx.lineCap = "round";
            ctx.beginPath ();
            const from = 1.3 * r.radius + 2, to = from + 2 + 5 * r.life;
            const start = r.phase + 0.8 * (1 - r.life);
            for (let i = 0; i < r.glints; ++i)
            {
                const a = start + 2 * Math.PI * i / r.glints;
                const ca = Math.cos (a), sa = Math.sin (a);
                ctx.moveTo (r.x + ca * from, r.y + sa * from);
                ctx.lineTo (r.x + ca * to, r.y + sa * to);
            }
            ctx.stroke ();
            ctx.globalAlpha = 1;
        }
    }
    if (clipped)
        ctx.restore ();
}
