// The page's look stays as it was: the whole window in a fixed state (a still culture of motif
// cells, the light from the left, a live scope frame, the light and the dark theme) against the
// reference screenshots in this folder, taken of the page before its frames were paced and its
// static layers flattened. A pixel counts as different when a channel differs by more than
// CHANNEL_TOLERANCE; at most MAX_DIFFERENT of the pixels may (the scope's bars wobble on their own).
//
// BRIVOLA_LOOK_WRITE=1 writes the references instead (only when the look is meant to change).

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { openPage, chromiumPath } from "../browser/harness.js";

const here = dirname (fileURLToPath (import.meta.url));
const CHANNEL_TOLERANCE = 24;
const MAX_DIFFERENT = 0.004;
const writing = process.env.BRIVOLA_LOOK_WRITE === "1";
const shots = process.env.BRIVOLA_SCREENSHOT_DIR;

let browser, context;
before (async () =>
{
    browser = await chromium.launch ({
        executablePath: chromiumPath (),
        headless: true,
        args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--no-first-run", "--disable-dev-shm-usage"],
    });
    context = await browser.newContext ({ viewport: { width: 415, height: 646 }, deviceScaleFactor: 1 });
});
after (async () => { await browser?.close (); });

/** Eight motif cells at rest (motifs have no outline wobble), records of 13 numbers. */
function stillCulture ()
{
    const cells = [];
    for (let i = 0; i < 8; ++i)
    {
        const a = 2 * Math.PI * i / 8;
        cells.push (100 + i, 0.55 * Math.cos (a), 0.55 * Math.sin (a), 2 + (i % 3), i % 4, i % 2, i % 15, 0.3 * i,
                    0, 0, 0, 0, 0);
    }
    return cells;
}

const liveWave = () => ({
    wave: Array.from ({ length: 512 }, (_, i) => +(0.4 * Math.sin (2 * Math.PI * 3 * i / 511)).toFixed (4)),
    bars: Array.from ({ length: 32 }, (_, k) => +(0.8 * Math.exp (-k / 8)).toFixed (4)),
});

/** The page in the fixed state, screenshot as PNG bytes. */
async function fixedState (theme)
{
    const p = await openPage (context, { beforeLoad: (page) => page.addInitScript (() => { window.__BRIVOLA_DISH_ON_MAIN = true; }) });
    await p.waitRevealed ();
    await p.deliver ("ui", { page: 0, theme });
    await p.deliver ("light", { x: -0.4, y: 0.6 });
    await p.deliver ("cells", { cells: stillCulture () });
    await p.deliver ("scope", liveWave ());
    // The light glides, the cells fade in, the theme's colours settle.
    await p.page.waitForTimeout (2500);
    await p.deliver ("scope", liveWave ());
    await p.page.waitForTimeout (300);
    const png = await p.page.screenshot ();
    await p.assertClean (assert);
    return { p, png };
}

/** Compares two PNGs in a blank page: { different (share of pixels), mean (mean channel
    difference) } and a difference image (PNG data URL). */
async function compare (a, b, tolerance)
{
    const page = await context.newPage ();
    const result = await page.evaluate (async ([a, b, tolerance]) =>
    {
        const load = (src) => new Promise ((resolve, reject) =>
        {
            const img = new Image ();
            img.onload = () => resolve (img);
            img.onerror = reject;
            img.src = src;
        });
        const [ia, ib] = await Promise.all ([load (a), load (b)]);
        if (ia.width !== ib.width || ia.height !== ib.height)
            return { size: [ia.width, ia.height, ib.width, ib.height] };
        const pixels = (img) =>
        {
            const c = document.createElement ("canvas");
            c.width = img.width;
            c.height = img.height;
            const g = c.getContext ("2d");
            g.drawImage (img, 0, 0);
            return g.getImageData (0, 0, c.width, c.height);
        };
        const pa = pixels (ia), pb = pixels (ib);
        const diff = new ImageData (pa.width, pa.height);
        let different = 0, sum = 0;
        for (let i = 0; i < pa.data.length; i += 4)
        {
            let worst = 0;
            for (let k = 0; k < 3; ++k)
            {
                const d = Math.abs (pa.data[i + k] - pb.data[i + k]);
                worst = Math.max (worst, d);
                sum += d;
            }
            if (worst > tolerance)
                ++different;
            diff.data[i] = Math.min (255, worst * 4);
            diff.data[i + 3] = 255;
        }
        const c = document.createElement ("canvas");
        c.width = pa.width;
        c.height = pa.height;
        c.getContext ("2d").putImageData (diff, 0, 0);
        const n = pa.width * pa.height;
        return { different: different / n, mean: sum / (3 * n), diff: c.toDataURL ("image/png") };
    }, [a, b, tolerance]);
    await page.close ();
    return result;
}

const dataUrl = (bytes) => "data:image/png;base64," + Buffer.from (bytes).toString ("base64");

for (const [name, theme] of [["light", 1], ["dark", 0]])
    test (`the ${name} theme looks as it did`, async () =>
    {
        const reference = join (here, `reference-${name}.png`);
        const { p, png } = await fixedState (theme);
        if (shots)
        {
            mkdirSync (shots, { recursive: true });
            writeFileSync (join (shots, `look-${name}.png`), png);
        }
        if (writing)
        {
            writeFileSync (reference, png);
            await p.page.close ();
            return;
        }
        assert.ok (existsSync (reference), `reference screenshot ${reference}`);
        const result = await compare (dataUrl (readFileSync (reference)), dataUrl (png), CHANNEL_TOLERANCE);
        if (shots && result.diff)
            writeFileSync (join (shots, `look-${name}-difference.png`), Buffer.from (result.diff.split (",")[1], "base64"));
        await p.page.close ();
        assert.equal (result.size, undefined, "screenshot sizes");
        assert.ok (result.different <= MAX_DIFFERENT,
                   `${(100 * result.different).toFixed (3)} % of the pixels differ (mean difference ${result.mean.toFixed (2)})`);
    });
