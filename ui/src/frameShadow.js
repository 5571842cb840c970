// The window frame's inner relief (its two inset shadows along the rounded edge), drawn once into
// a canvas and again only when the light, the theme or the window size changes. As a CSS inset
// box-shadow on the full-window frame, WebKit recomputed the blurred shadow of the whole frame for
// every repainted rectangle: each frame of the dish or the scope paid for it.

//==============================================================================
/** The frame's corner radius in CSS pixels (style.css #app-frame). */
export const FRAME_RADIUS = 24;

/** The two inset shadows as [offset along the light in px (times sx, sy), blur in px, colour token]:
    the lit edge, then the shaded one. */
export const FRAME_SHADOWS = [[1.5, 1, "--light-shadow"], [-2, 3, "--shade-ink"]];

/** Adds a rounded rectangle to the current path. */
function roundedRect (g, x, y, w, h, r)
{
    g.moveTo (x + r, y);
    g.arcTo (x + w, y, x + w, y + h, r);
    g.arcTo (x + w, y + h, x, y + h, r);
    g.arcTo (x, y + h, x, y, r);
    g.arcTo (x, y, x + w, y, r);
    g.closePath ();
}

/**
    Draws the inset shadows on a 2D context of a canvas of width × height CSS pixels at dpr device
    pixels per CSS pixel. look: { sx, sy, colours: { token: css colour } }. CSS blurs a shadow with a
    Gaussian of half the blur radius, as the canvas does with half its shadowBlur; the shape that
    casts each shadow is drawn far outside the canvas and only its shadow is brought back in.
*/
export function drawFrameShadow (g, width, height, dpr, look)
{
    g.setTransform (1, 0, 0, 1, 0, 0);
    g.clearRect (0, 0, g.canvas.width, g.canvas.height);
    g.setTransform (dpr, 0, 0, dpr, 0, 0);
    g.beginPath ();
    roundedRect (g, 0, 0, width, height, FRAME_RADIUS);
    g.clip ();
    const away = 4 * (width + height);
    for (const [along, blur, token] of FRAME_SHADOWS)
    {
        const colour = look.colours[token];
        if (! colour)
            continue;
        g.save ();
        g.shadowColor = colour;
        g.shadowBlur = blur * dpr;
        g.shadowOffsetX = (along * look.sx + away) * dpr;
        g.shadowOffsetY = along * look.sy * dpr;
        g.fillStyle = "#000";
        // A wide frame around the rounded window, with the window as its hole.
        g.beginPath ();
        g.rect (-away - 2 * width, -2 * height, 5 * width, 5 * height);
        roundedRect (g, -away, 0, width, height, FRAME_RADIUS);
        g.fill ("evenodd");
        g.restore ();
    }
}

//==============================================================================
/**
    Keeps the frame's shadow canvas up to date: redrawn when the root's style (the light and theme
    variables) or the window's size changes, and only when what it shows changed.
*/
export function mountFrameShadow (doc, canvas)
{
    const win = doc.defaultView;
    const root = doc.documentElement;
    let drawn = "";

    function refresh ()
    {
        const style = win.getComputedStyle (root);
        const read = (name) => style.getPropertyValue (name).trim ();
        const sx = parseFloat (read ("--sx")) || 0, sy = parseFloat (read ("--sy")) || 0;
        const colours = {};
        for (const [, , token] of FRAME_SHADOWS)
            colours[token] = read (token);
        const width = win.innerWidth, height = win.innerHeight;
        const dpr = Math.min (3, win.devicePixelRatio || 1);
        const key = [width, height, dpr, sx, sy, ...Object.values (colours)].join ("|");
        if (key === drawn || ! (width > 0 && height > 0))
            return;
        drawn = key;
        const w = Math.round (width * dpr), h = Math.round (height * dpr);
        if (canvas.width !== w || canvas.height !== h)
        {
            canvas.width = w;
            canvas.height = h;
        }
        drawFrameShadow (canvas.getContext ("2d"), width, height, dpr, { sx, sy, colours });
    }

    if (typeof win.MutationObserver === "function")
        new win.MutationObserver (refresh).observe (root, { attributes: true, attributeFilter: ["style"] });
    win.addEventListener ("resize", refresh);
    refresh ();
    return { refresh };
}
