// The computer keyboard: what each key does while the page has focus. Pure logic; main.js wires it.

/** The twelve play keys by their place on the keyboard (event codes), C to B. */
export const PLAY_CODES = ["KeyA", "KeyW", "KeyS", "KeyE", "KeyD", "KeyF", "KeyT", "KeyG", "KeyY", "KeyH", "KeyU", "KeyJ"];
export const OCTAVE_DOWN_CODE = "KeyZ";
export const OCTAVE_UP_CODE = "KeyX";

/** Octave shifts that keep the page's twelve notes (60 … 71 at 0) inside MIDI's 0 … 127. */
export const MIN_OCTAVE = -5;
export const MAX_OCTAVE = 4;

/** The play key index (0 … 11) of an event code, or -1. */
export const playKeyIndex = (code) => PLAY_CODES.indexOf (code);

/** The octave after Z (down) or X (up), kept within the MIDI range. */
export function shiftOctave (octave, code)
{
    if (code === OCTAVE_DOWN_CODE)
        return Math.max (MIN_OCTAVE, octave - 1);
    if (code === OCTAVE_UP_CODE)
        return Math.min (MAX_OCTAVE, octave + 1);
    return octave;
}

/** A focused fader's new value for a key, or null for a key the fader does not use. */
export function faderKeyValue (key, value)
{
    const steps = { ArrowUp: 0.01, ArrowRight: 0.01, ArrowDown: -0.01, ArrowLeft: -0.01, PageUp: 0.1, PageDown: -0.1 };
    if (key === "Home")
        return 0;
    if (key === "End")
        return 1;
    if (! (key in steps))
        return null;
    // Whole steps from where the fader stands, so a run of presses lands on round values.
    const next = Math.round ((value + steps[key]) * 1000) / 1000;
    return Math.min (1, Math.max (0, next));
}

/** True for the keys that activate a focused switch. */
export const isActivationKey = (key) => key === " " || key === "Enter";

/** The editor sizes offered from the keyboard, as shares of the base size. */
export const ZOOM_STEPS = [1, 1.5, 2];

/** "in", "out", "reset" for Ctrl/Cmd with +, − or 0; null for anything else. */
export function zoomCommand ({ key, code, ctrlKey, metaKey, altKey })
{
    if (! (ctrlKey || metaKey) || altKey)
        return null;
    if (key === "+" || key === "=" || code === "NumpadAdd")
        return "in";
    if (key === "-" || key === "_" || key === "\u2212" || code === "NumpadSubtract")
        return "out";
    if (key === "0" || code === "Digit0" || code === "Numpad0")
        return "reset";
    return null;
}

/** The zoom step after a command, from the current scale (the nearest step counts as current). */
export function nextZoom (scale, command)
{
    if (command === "reset")
        return 1;
    const s = Number.isFinite (scale) ? scale : 1;
    if (command === "in")
        return ZOOM_STEPS.find ((z) => z > s + 0.01) ?? ZOOM_STEPS[ZOOM_STEPS.length - 1];
    if (command === "out")
        return [...ZOOM_STEPS].reverse ().find ((z) => z < s - 0.01) ?? ZOOM_STEPS[0];
    return s;
}

/** The value text of a control, as the host shows it: faders "50 %", effects "Off", "On" or "37 %". */
export function controlValueText (index, value, faderCount = 4)
{
    const v = Number.isFinite (value) ? Math.min (1, Math.max (0, value)) : 0;
    const percent = Math.round (v * 100);
    if (index < faderCount)
        return percent + " %";
    if (v <= 0)
        return "Off";
    if (v >= 1)
        return "On";
    return Math.min (99, Math.max (1, percent)) + " %";
}
