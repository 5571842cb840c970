// What the editor costs the player: the real bundle's editor opened by brivola-host on a private
// display (run this under scripts/with-display.sh), the CPU share of its web process
// (WebKitWebProcess, user + system time from /proc) and of the host, over a window of WINDOW_S
// seconds for each case, one case after the other in one editor:
//
//   home_silent    the home bank, no note
//   home_note      the home bank, a held note (the page's own "noteOn")
//   faders_note    the fader bank, the note still held
//   culture        the culture page, no note
//   stirring       the home bank, a stir gesture held for the whole window (pointer events on the dish)
//   rest           the home bank with nothing moving: the page no longer receives the moving
//                  members of the native "frame" (the culture never rests by itself), the liquid
//                  settles and the scope idles
//   minimal        the floor: the page's own work stopped and, in the same web view, one 240 × 240
//                  canvas with 24 gradient circles redrawn every animation frame
//
// and the frames the page presented per second in each (counted by the page). CPU shares are CPU
// time over wall time: on a loaded machine the web process gets less time, so the figures come with
// the load average they were measured under.
//
//   scripts/with-display.sh node bench/page/editor-cpu.mjs HOST BUNDLE [WINDOW_S]
//
// Prints one JSON object: { editor_web_cpu_pct_<case>, editor_host_cpu_pct_<case>,
// editor_fps_<case>, webview_cpu_pct_minimal_canvas_60fps, load_average, … }.

import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir, loadavg } from "node:os";
import { join } from "node:path";

const profile = process.argv.includes ("--profile");
const [host, bundle, windowArg] = process.argv.slice (2).filter ((a) => a !== "--profile");
if (! host || ! bundle)
{
    console.error ("usage: node editor-cpu.mjs [--profile] HOST BUNDLE [WINDOW_S]");
    process.exit (2);
}
const WINDOW_S = Number (windowArg) > 0 ? Number (windowArg) : 30;
const SETTLE_S = 3;
const TICKS = 100; // clock ticks per second of /proc's times (Linux's USER_HZ)

//==============================================================================
// Page side: marks the start and end of each case and counts presented frames.

/** The page's presented frames so far: the dish renderer's and the scope's (the page counts them
    in window.__brivolaFrames; the minimal canvas counts its own). */
const mark = (name) => `JSON.stringify ({ mark: ${JSON.stringify (name)}, t: Date.now (),
                                          ...(window.__brivolaFrames || {}) })`;

const install = `(window.__brivolaFrames !== undefined)`;

const holdNote = `(window.__JUCE__.backend.emitEvent ("noteOn", { note: 60 }), true)`;
const releaseNote = `(window.__JUCE__.backend.emitEvent ("noteOff", {}), true)`;
const click = (id) => `(document.getElementById (${JSON.stringify (id)}).click (), true)`;

const startStir = `(() =>
{
    const el = document.getElementById ("petri-dish");
    const box = el.getBoundingClientRect ();
    const cx = box.left + box.width / 2, cy = box.top + box.height / 2, r = box.width * 0.25;
    const at = (a) => ({ pointerId: 7, pointerType: "mouse", isPrimary: true, buttons: 1, bubbles: true,
                         clientX: cx + r * Math.cos (a), clientY: cy + r * Math.sin (a) });
    el.dispatchEvent (new PointerEvent ("pointerdown", { ...at (0), button: 0 }));
    let a = 0;
    window.__benchStir = setInterval (() =>
    {
        a += 0.12;
        el.dispatchEvent (new PointerEvent ("pointermove", at (a)));
    }, 16);
    return true;
}) ()`;
const endStir = `(() =>
{
    clearInterval (window.__benchStir);
    const el = document.getElementById ("petri-dish");
    el.dispatchEvent (new PointerEvent ("pointerup", { pointerId: 7, bubbles: true }));
    return true;
}) ()`;

/** Stops the page's own work (native messages dropped, animation loops and timers ended, the dish
    renderer told the page is hidden) and runs the minimal canvas page in its place. */
const minimal = `(() =>
{
    const raf = window.requestAnimationFrame.bind (window);
    window.__JUCE__.backend.emitByBackend = () => {};
    window.requestAnimationFrame = () => 0;
    for (let id = 1; id < 100000; ++id) { clearTimeout (id); clearInterval (id); }
    Object.defineProperty (document, "visibilityState", { get: () => "hidden" });
    document.dispatchEvent (new Event ("visibilitychange"));
    document.body.innerHTML = "";
    document.body.className = "";
    document.body.style.cssText = "margin:0;background:#dde3ea";
    for (const c of [...document.body.children])
        c.remove ();
    const canvas = document.createElement ("canvas");
    canvas.width = 240;
    canvas.height = 240;
    document.body.appendChild (canvas);
    const ctx = canvas.getContext ("2d");
    const circles = Array.from ({ length: 24 }, (_, i) => ({ a: i * 0.7, r: 20 + (i * 37) % 80, s: 0.5 + (i % 5) * 0.3,
                                                           hue: (i * 15) % 360 }));
    window.__brivolaFrames = { minimal: 0 };
    const frame = (ts) =>
    {
        ctx.clearRect (0, 0, 240, 240);
        for (const c of circles)
        {
            const x = 120 + c.r * Math.cos (c.a + ts / 1000 * c.s), y = 120 + c.r * Math.sin (c.a + ts / 1000 * c.s);
            const g = ctx.createRadialGradient (x, y, 0, x, y, 14);
            g.addColorStop (0, "hsla(" + c.hue + ",80%,60%,1)");
            g.addColorStop (1, "hsla(" + c.hue + ",80%,60%,0)");
            ctx.fillStyle = g;
            ctx.beginPath ();
            ctx.arc (x, y, 14, 0, 2 * Math.PI);
            ctx.fill ();
        }
        ++window.__brivolaFrames.minimal;
        raf (frame);
    };
    raf (frame);
    return true;
}) ()`;

/** Nothing moves: the dish culture never stops drifting on its own, so the page is shown a dish at
    rest by dropping the moving members of the native "frame" from here on (cells, voices, the
    scope's wave and the window's motion); the note is off, the liquid settles, the scope idles. */
const rest = `(() =>
{
    const backend = window.__JUCE__.backend;
    const emit = backend.emitByBackend.bind (backend);
    backend.emitByBackend = (id, payload) =>
    {
        // Everything but the moving parts: cells, voices and the scope's wave stay as they were.
        if (id === "frame")
        {
            const p = typeof payload === "string" ? JSON.parse (payload) : payload;
            delete p.cells; delete p.voices; delete p.scope; delete p.window;
            if (Object.keys (p).length === 0)
                return;
            return emit (id, p);
        }
        return emit (id, payload);
    };
    return true;
}) ()`;

//==============================================================================
const cases = [
    ["home_silent", [], []],
    ["home_note", [holdNote], []],
    ["faders_note", [click ("btn-beaker")], [click ("btn-beaker"), releaseNote]],
    ["culture", [click ("btn-culture")], [click ("btn-culture")]],
    ["stirring", [startStir], [endStir]],
    ["rest", [rest], []],
    ["minimal", [minimal], []],
];

/** With --profile: the home bank's cost taken apart, each case stopping one more part of the
    page: the native messages, then the dish renderer, then every animation frame of the main
    thread, then the page's painting (body hidden). */
const stopNative = `(window.__JUCE__.backend.emitByBackend = () => {}, true)`;
const stopDish = `(() =>
{
    Object.defineProperty (document, "visibilityState", { get: () => "hidden", configurable: true });
    document.dispatchEvent (new Event ("visibilitychange"));
    return true;
}) ()`;
const stopFrames = `(window.requestAnimationFrame = () => 0, true)`;
const hideBody = `(document.body.style.display = "none", true)`;
const profileCases = [
    ["home_silent", [], []],
    ["no_native_messages", [stopNative], []],
    ["no_dish_renderer", [stopDish], []],
    ["no_animation_frames", [stopFrames], []],
    ["body_hidden", [hideBody], []],
];
if (profile)
    cases.splice (0, cases.length, ...profileCases);

const args = ["--editor", "--json", "--ready-timeout", "60",
              "--wait-until", `document.querySelectorAll (".init-hidden").length === 0`,
              "--wait", String (SETTLE_S), "--eval", install];
for (const [name, before, after] of cases)
{
    for (const s of before)
        args.push ("--eval", s);
    args.push ("--wait", "2", "--eval", mark (name + ":start"), "--wait", String (WINDOW_S), "--eval", mark (name + ":end"));
    for (const s of after)
        args.push ("--eval", s);
}
args.push (bundle);

//==============================================================================
// Outside: the CPU times of the host and of its web processes, sampled with the wall clock.

function stat (pid)
{
    try
    {
        const text = readFileSync (`/proc/${pid}/stat`, "utf8");
        const close = text.lastIndexOf (")");
        const comm = text.slice (text.indexOf ("(") + 1, close);
        const f = text.slice (close + 2).split (" ");
        return { pid, comm, ppid: Number (f[1]), cpu: (Number (f[11]) + Number (f[12])) / TICKS };
    }
    catch
    {
        return null;
    }
}

function sample (root)
{
    const all = new Map ();
    for (const name of readdirSync ("/proc"))
        if (/^\d+$/.test (name))
        {
            const s = stat (Number (name));
            if (s)
                all.set (s.pid, s);
        }
    const underRoot = (s) =>
    {
        for (let p = s; p; p = all.get (p.ppid))
            if (p.pid === root)
                return true;
        return false;
    };
    const web = new Map ();
    let hostCpu = 0;
    for (const s of all.values ())
    {
        if (s.pid === root)
            hostCpu = s.cpu;
        else if (s.comm.startsWith ("WebKitWebProces") && underRoot (s))
            web.set (s.pid, s.cpu);
    }
    return { t: Date.now (), web, host: hostCpu };
}

const home = mkdtempSync (join (tmpdir (), "brivola-editor-cpu-"));
const samples = [];
const loads = [];
const output = await new Promise ((resolve) =>
{
    const child = spawn (host, args, { env: { ...process.env, HOME: home }, stdio: ["ignore", "pipe", "inherit"] });
    let text = "";
    child.stdout.on ("data", (d) => { text += d; });
    const timer = setInterval (() =>
    {
        samples.push (sample (child.pid));
        if (samples.length % 25 === 0)
            loads.push (loadavg ()[0]);
    }, 200);
    child.on ("close", () => { clearInterval (timer); resolve (text); });
});
rmSync (home, { recursive: true, force: true });

const result = JSON.parse (output.slice (output.lastIndexOf ("\n{") + 1));
if (! result.ok)
{
    console.error (result.error);
    process.exit (1);
}

/** The sample nearest wall time t. */
const nearest = (t) => samples.reduce ((best, s) => (Math.abs (s.t - t) < Math.abs (best.t - t) ? s : best));

/** CPU seconds of the web processes between two samples: those alive in both (a web process that
    ends or starts within the window is reported, since the share would be wrong). */
function webSeconds (a, b)
{
    let sum = 0;
    for (const [pid, cpu] of b.web)
        if (a.web.has (pid))
            sum += cpu - a.web.get (pid);
        else
            console.error (`a web process started during the window (pid ${pid})`);
    for (const pid of a.web.keys ())
        if (! b.web.has (pid))
            console.error (`a web process ended during the window (pid ${pid})`);
    return sum;
}

const marks = new Map ();
for (const e of result.evaluations)
{
    try
    {
        const m = JSON.parse (JSON.parse (e));
        if (m && m.mark)
            marks.set (m.mark, m);
    }
    catch
    {
        // Not a mark.
    }
}

const figures = {};
for (const [name] of cases)
{
    const a = marks.get (name + ":start"), b = marks.get (name + ":end");
    if (! a || ! b)
        continue;
    const sa = nearest (a.t), sb = nearest (b.t);
    const sampled = (sb.t - sa.t) / 1000;
    const web = 100 * webSeconds (sa, sb) / sampled;
    const hostPct = 100 * (sb.host - sa.host) / sampled;
    const wall = (b.t - a.t) / 1000;
    const fps = name === "minimal" ? (b.minimal - a.minimal) / wall : (b.dish - a.dish) / wall;
    if (name === "minimal")
    {
        figures.webview_cpu_pct_minimal_canvas_60fps = +web.toFixed (1);
        figures.webview_fps_minimal_canvas = +fps.toFixed (1);
    }
    else
    {
        figures[`editor_web_cpu_pct_${name}`] = +web.toFixed (1);
        figures[`editor_host_cpu_pct_${name}`] = +hostPct.toFixed (1);
        figures[`editor_fps_${name}`] = +fps.toFixed (1);
        figures[`editor_scope_fps_${name}`] = +((b.scope - a.scope) / wall).toFixed (1);
    }
}
if (figures.webview_cpu_pct_minimal_canvas_60fps > 0 && figures.editor_web_cpu_pct_stirring !== undefined)
    figures.editor_stirring_over_minimal_canvas = +(figures.editor_web_cpu_pct_stirring / figures.webview_cpu_pct_minimal_canvas_60fps).toFixed (2);
figures.editor_bench_load_average = +(loads.reduce ((s, v) => s + v, 0) / Math.max (1, loads.length)).toFixed (2);
console.log (JSON.stringify (figures, null, 2));
