// The page from the keyboard and for assistive technology, in headless Chromium with a fake
// bridge: Tab order and focus ring, fader and switch keys, buttons, playing notes from the
// computer keyboard, zoom keys, and axe-core's rules on every bank and page in both themes.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { launch, openPage } from "./harness.js";

const axeSource = readFileSync (createRequire (import.meta.url).resolve ("axe-core/axe.min.js"), "utf8");

let browser;
before (async () => { browser = await launch (); });
after (async () => { await browser?.close (); });

const pairs = (events) => events.map ((e) => [e.name, e.payload]);
const without = (events, ...skip) => events.filter ((e) => ! skip.includes (e.name));

async function ready (options)
{
    const p = await openPage (browser.context, options);
    await p.waitRevealed ();
    await p.page.waitForTimeout (200);   // the bank's delayed reveal
    return p;
}

async function finish (p)
{
    await p.assertClean (assert);
    await p.page.close ();
}

const activeId = (p) => p.page.evaluate (() => document.activeElement?.id || document.activeElement?.tagName);

async function openBank (p, button)
{
    await p.page.click (button);
    await p.page.waitForTimeout (200);
    await p.clearSent ();
}

test ("Tab reaches every control in order, each with a visible focus ring; hidden banks are skipped", async () =>
{
    const p = await ready ();
    const order = async (count) =>
    {
        // A click on the frame's corner puts the Tab's starting point before every control.
        await p.page.mouse.click (3, 3);
        const ids = [];
        for (let i = 0; i < count; ++i)
        {
            await p.page.keyboard.press ("Tab");
            ids.push (await activeId (p));
            if (ids.at (-1) === "BODY")
                assert.fail (`Tab left the page after ${ids.join (" ")}`);
            const ring = await p.page.evaluate (() => getComputedStyle (document.activeElement).outlineStyle);
            assert.equal (ring, "solid", `${ids.at (-1)} shows no focus ring`);
        }
        return ids;
    };
    const shell = ["btn-theme", "btn-pipette", "btn-beaker", "home-flip", "btn-chart", "btn-culture", "arc-slot"];
    assert.deepEqual ((await order (7)), shell);
    await openBank (p, "#btn-beaker");
    assert.deepEqual ((await order (11)), [...shell, "slider-filter", "slider-attack", "slider-chorus", "slider-reverb"]);
    await openBank (p, "#home-flip");
    assert.deepEqual ((await order (15)).slice (7), ["slider-sub", "slider-sat", "slider-delay", "slider-width", "slider-detune",
                                                     "slider-shimmer", "slider-formant", "slider-phaser"]);
    await openBank (p, "#btn-pipette");
    const pipette = (await order (11)).slice (7);
    assert.equal (pipette.length, 4);
    assert.ok (pipette.every ((id) => id === "BUTTON"), pipette.join (" "));   // the four page buttons
    await finish (p);
});

test ("a focused fader moves by 1 %, 10 % and to its ends, as one gesture per key", async () =>
{
    const p = await ready ();
    await openBank (p, "#btn-beaker");
    await p.page.focus ("#slider-attack");
    const k = p.page.keyboard;
    await k.press ("ArrowUp");
    await k.press ("PageUp");
    await k.press ("ArrowRight");
    await k.press ("ArrowDown");
    await k.press ("End");
    await k.press ("End");      // already there: nothing to send but the gesture
    await k.press ("PageDown");
    await k.press ("Home");
    await k.press ("ArrowLeft"); // at 0
    const fx = (v) => ["fx", { index: 1, value: v }];
    const on = ["fxGesture", { index: 1, on: true }], off = ["fxGesture", { index: 1, on: false }];
    assert.deepEqual (pairs (await p.sent ()), [on, fx (0.01), off, on, fx (0.11), off, on, fx (0.12), off, on, fx (0.11), off,
                                                on, fx (1), off, on, off, on, fx (0.9), off, on, fx (0), off, on, off]);
    // Auto-repeat keeps moving inside one gesture.
    await p.clearSent ();
    await k.down ("ArrowUp");
    await k.down ("ArrowUp");
    await k.down ("ArrowUp");
    await k.up ("ArrowUp");
    assert.deepEqual (pairs (await p.sent ()), [on, fx (0.01), fx (0.02), fx (0.03), off]);
    const slider = p.page.locator ("#slider-attack");
    assert.equal (await slider.getAttribute ("aria-valuetext"), "3 %");
    assert.equal (await slider.getAttribute ("aria-valuenow"), "3");
    await p.deliver ("fx", { attack: 0.5 });
    assert.equal (await slider.getAttribute ("aria-valuetext"), "50 %");
    // A key the fader does not use is not taken: Tab moves on.
    await k.press ("Tab");
    assert.equal (await activeId (p), "slider-chorus");
    await finish (p);
});

test ("switches toggle with Space and Enter; buttons, theme and die act from the keyboard", async () =>
{
    const p = await ready ();
    await openBank (p, "#home-flip");
    await p.page.focus ("#slider-shimmer");
    await p.page.keyboard.press ("Space");
    await p.page.keyboard.press ("Enter");
    const g = (on) => ["fxGesture", { index: 9, on }];
    assert.deepEqual (pairs (await p.sent ()), [g (true), ["fx", { index: 9, value: 1 }], g (false),
                                                g (true), ["fx", { index: 9, value: 0 }], g (false)]);
    assert.equal (await p.page.locator ("#slider-shimmer").getAttribute ("aria-checked"), "false");
    await p.deliver ("fx", { shimmer: 1 });
    assert.equal (await p.page.locator ("#slider-shimmer").getAttribute ("aria-checked"), "true");

    await p.clearSent ();
    await p.page.focus ("#btn-beaker");
    await p.page.keyboard.press ("Enter");
    await p.page.waitForTimeout (200);
    assert.equal (await p.page.locator ("#announcer").textContent (), "Faders");   // said by the live region
    await p.page.focus ("#btn-theme");
    await p.page.keyboard.press ("Space");
    assert.equal (await p.page.locator ("#btn-theme").getAttribute ("aria-checked"), "true");
    await p.page.focus ("#arc-slot");
    await p.page.keyboard.press ("Enter");
    await p.page.keyboard.press ("Enter");   // the die is still springing back: no second reroll
    await p.page.waitForTimeout (700);
    await p.page.keyboard.press ("Space");   // back at rest: rerolls again
    assert.deepEqual (pairs (without (await p.sent (), "scopeOn")),
                      [["uiPage", { page: 1 }], ["theme", { value: 0 }], ["reroll", {}], ["reroll", {}]]);
    await finish (p);
});

test ("the computer keyboard plays the page's keys with the pointer's rules", async () =>
{
    const p = await ready ();
    const k = p.page.keyboard;
    await p.clearSent ();
    // A held key: auto-repeat does not retrigger; a quick release still lasts 140 ms.
    await k.down ("a");
    await k.down ("a");
    await k.down ("a");
    assert.equal (await p.page.locator ('.key[data-note="60"]').evaluate ((el) => el.classList.contains ("is-down")), true);
    await k.up ("a");
    await p.page.waitForTimeout (250);
    let sent = await p.sent ();
    assert.deepEqual (pairs (sent), [["noteOn", { note: 60 }], ["noteOff", {}]]);
    assert.ok (sent[1].t - sent[0].t >= 139, `note lasted ${sent[1].t - sent[0].t} ms`);

    // Legato: a second key sounds at once; releasing it returns to the key still held; one noteOff.
    await p.clearSent ();
    await k.down ("d");
    await k.down ("j");
    await p.page.waitForTimeout (150);
    await k.up ("j");
    await k.up ("d");
    await p.page.waitForTimeout (200);
    assert.deepEqual (pairs (await p.sent ()), [["noteOn", { note: 64 }], ["noteOn", { note: 71 }], ["noteOn", { note: 64 }],
                                                ["noteOff", {}]]);

    // Octaves within MIDI's range; Ctrl, Cmd and Alt chords are the host's.
    await p.clearSent ();
    await k.press ("x");
    await k.down ("w");
    await k.up ("w");
    for (let i = 0; i < 9; ++i)
        await k.press ("z");
    await k.down ("a");
    await k.up ("a");
    for (let i = 0; i < 12; ++i)
        await k.press ("x");
    await k.down ("j");
    await k.up ("j");
    await p.page.waitForTimeout (200);
    const notes = (await p.sent ()).filter ((e) => e.name === "noteOn").map ((e) => e.payload.note);
    assert.deepEqual (notes, [73, 0, 119]);
    const taken = await p.page.evaluate (() =>
        ["a", "s", "q", "1", "Escape", "F5"].map ((key) => [key, ! document.body.dispatchEvent (new KeyboardEvent ("keydown", {
            key, code: key.length === 1 && /[a-z]/.test (key) ? "Key" + key.toUpperCase () : key,
            ctrlKey: key === "a", altKey: key === "s", bubbles: true, cancelable: true }))]));
    assert.deepEqual (taken, [["a", false], ["s", false], ["q", false], ["1", false], ["Escape", false], ["F5", false]]);

    // Losing the window ends a held note at once with one noteOff.
    for (let i = 0; i < 4; ++i)
        await k.press ("z");   // back to the page's own octave
    await p.page.waitForTimeout (200);
    await p.clearSent ();
    await k.down ("g");
    await p.page.evaluate (() => window.dispatchEvent (new Event ("blur")));
    await k.up ("g");
    await p.page.waitForTimeout (200);
    assert.deepEqual (pairs (await p.sent ()), [["noteOn", { note: 67 }], ["noteOff", {}]]);
    await finish (p);
});

test ("Ctrl with +, − and 0 asks the editor for 150 %, 200 % and the base size", async () =>
{
    const cases = [[415, 646, "Control+Equal", { width: 623, height: 969 }], [623, 969, "Control+Equal", { width: 830, height: 1292 }],
                   [830, 1292, "Control+Equal", { width: 830, height: 1292 }], [830, 1292, "Control+Minus", { width: 623, height: 969 }],
                   [415, 646, "Control+Minus", { width: 415, height: 646 }], [830, 1292, "Control+Digit0", { width: 415, height: 646 }],
                   [700, 900, "Meta+Equal", { width: 623, height: 969 }]];
    for (const [width, height, chord, size] of cases)
    {
        const p = await ready ({ width, height });
        await p.clearSent ();
        await p.page.keyboard.press (chord);
        assert.deepEqual (pairs (without (await p.sent (), "scopeOn")), [["editorSize", size]], `${width}×${height} ${chord}`);
        await finish (p);
    }
});

test ("axe-core finds no serious or critical violation on any bank or page in either theme", async () =>
{
    const views = [["scope", null], ["faders", "#btn-beaker"], ["effects", "#home-flip"], ["pipette", "#btn-pipette"],
                   ["chart", "#btn-chart"], ["culture", "#btn-culture"]];
    const found = [];
    for (const theme of [1, 0])
        for (const [name, button] of views)
        {
            const p = await ready ();
            await p.deliver ("ui", { page: 0, theme });
            await p.deliver ("pipette", { discovered: ["normal|#A9D1FD", "star|#FCDA6F", "moon|#AFB5BE"], seen: ["star|#FCDA6F"] });
            await p.deliver ("presets", { slots: [{ cells: [{ x: 0.1, y: -0.2, mass: 3, color: "#FCDA6F" }] }, null] });
            await p.deliver ("stats", { incubation: 3725.9, spawn: 12 });
            await p.deliver ("hostPaused", { paused: true });
            await p.page.waitForFunction (() => document.getElementById ("announcer").textContent.startsWith ("Sound paused"));
            await p.deliver ("storageError", "Shared storage busy; retrying");
            if (button)
                await p.page.click (button);
            await p.page.waitForTimeout (400);
            await p.page.evaluate (axeSource);
            const violations = await p.page.evaluate (async () =>
            {
                const result = await window.axe.run (document, { resultTypes: ["violations"] });
                return result.violations.filter ((v) => v.impact === "serious" || v.impact === "critical")
                    .map ((v) => `${v.id} (${v.impact}): ${v.nodes.map ((n) => n.target.join (" ")).slice (0, 4).join (", ")}`);
            });
            for (const v of violations)
                found.push (`${theme ? "light" : "dark"} ${name}: ${v}`);
            await finish (p);
        }
    assert.deepEqual (found, []);
});

test ("at twice the base size the box fills the window and the dish draws with twice the pixels", async () =>
{
    const onMain = (page) => page.addInitScript (() => { window.__BRIVOLA_DISH_ON_MAIN = true; });
    for (const [width, height] of [[415, 646], [830, 1292]])
    {
        const p = await ready ({ width, height, beforeLoad: onMain });
        const scale = Math.max (1, Math.min (width / 415, height / 646));
        const box = await p.page.locator ("#design-box").boundingBox ();
        assert.ok (Math.abs (box.width - 413 * scale) < 0.5, `${width}: box ${box.width}`);
        const dish = await p.page.locator ("#petri-dish").boundingBox ();
        assert.ok (Math.abs (dish.width - 240 * scale) < 0.5, `${width}: dish ${dish.width}`);
        await p.page.waitForTimeout (100);
        const pixels = await p.page.locator ("#visualizer-canvas").evaluate ((c) => c.width);
        assert.equal (pixels, Math.round (240 * Math.max (1, scale)), `${width}: canvas`);
        await finish (p);
    }
});

test ("dragging the page's resize corner asks the editor for the size under the pointer", async () =>
{
    const p = await ready ();
    await p.clearSent ();
    const corner = await p.centre ("#resize-corner");
    const grabX = 415 - corner.x, grabY = 646 - corner.y;
    await p.page.mouse.move (corner.x, corner.y);
    await p.page.mouse.down ();
    await p.page.mouse.move (corner.x + 100, corner.y + 150, { steps: 4 });
    await p.page.waitForTimeout (100);
    await p.page.mouse.move (corner.x + 200, corner.y + 300, { steps: 4 });
    await p.page.mouse.up ();
    const sizes = (await p.sent ()).filter ((e) => e.name === "editorSize").map ((e) => e.payload);
    assert.ok (sizes.length >= 2 && sizes.length <= 8, JSON.stringify (sizes));
    assert.deepEqual (sizes.at (-1), { width: Math.round (corner.x + 200 + grabX), height: Math.round (corner.y + 300 + grabY) });
    assert.deepEqual (without (await p.sent (), "editorSize", "scopeOn"), []);   // nothing stirred or pressed under it
    await finish (p);
});
