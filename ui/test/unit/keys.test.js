import { test } from "node:test";
import assert from "node:assert/strict";
import { faderKeyValue, zoomCommand, nextZoom, controlValueText, shiftOctave, playKeyIndex, MIN_OCTAVE, MAX_OCTAVE }
    from "../../src/keys.js";

test ("fader keys: 1 % and 10 % steps, the ends, nothing for other keys", () =>
{
    for (const [key, from, to] of [["ArrowUp", 0.5, 0.51], ["ArrowRight", 0.999, 1], ["ArrowDown", 0.005, 0], ["ArrowLeft", 0, 0],
                                   ["PageUp", 0.95, 1], ["PageDown", 0.25, 0.15], ["Home", 0.7, 0], ["End", 0.2, 1],
                                   ["ArrowUp", 0.123, 0.133], ["Tab", 0.5, null], ["a", 0.5, null], [" ", 0.5, null]])
        assert.equal (faderKeyValue (key, from), to, `${key} from ${from}`);
});

test ("value texts match the host's", () =>
{
    for (const [index, v, text] of [[0, 0, "0 %"], [0, 0.5, "50 %"], [3, 1, "100 %"], [2, 0.126, "13 %"], [1, NaN, "0 %"],
                                    [4, 0, "Off"], [5, 1, "On"], [6, 0.5, "50 %"], [7, 0.001, "1 %"], [8, 0.999, "99 %"],
                                    [11, 1.5, "On"], [10, -1, "Off"]])
        assert.equal (controlValueText (index, v), text, `${index} at ${v}`);
});

test ("zoom keys: Ctrl or Cmd with +, − and 0 step through 100, 150 and 200 %", () =>
{
    const k = (key, code, mods = {}) => ({ key, code, ctrlKey: false, metaKey: false, altKey: false, ...mods });
    for (const [event, command] of [[k ("=", "Equal", { ctrlKey: true }), "in"], [k ("+", "Equal", { metaKey: true }), "in"],
                                    [k ("-", "Minus", { ctrlKey: true }), "out"], [k ("0", "Digit0", { ctrlKey: true }), "reset"],
                                    [k ("+", "NumpadAdd", { ctrlKey: true }), "in"], [k ("=", "Equal"), null],
                                    [k ("=", "Equal", { ctrlKey: true, altKey: true }), null], [k ("a", "KeyA", { ctrlKey: true }), null]])
        assert.equal (zoomCommand (event), command, JSON.stringify (event));
    for (const [scale, command, next] of [[1, "in", 1.5], [1.5, "in", 2], [2, "in", 2], [1.2, "in", 1.5], [2, "out", 1.5],
                                          [1.5, "out", 1], [1, "out", 1], [0.87, "out", 1], [1.7, "reset", 1], [0.87, "in", 1]])
        assert.equal (nextZoom (scale, command), next, `${scale} ${command}`);
});

test ("play keys and octaves", () =>
{
    assert.deepEqual (["KeyA", "KeyW", "KeyJ", "KeyK", "KeyZ"].map (playKeyIndex), [0, 1, 11, -1, -1]);
    let octave = 0;
    for (let i = 0; i < 10; ++i)
        octave = shiftOctave (octave, "KeyZ");
    assert.equal (octave, MIN_OCTAVE);
    assert.equal (60 + 12 * MIN_OCTAVE, 0);
    for (let i = 0; i < 20; ++i)
        octave = shiftOctave (octave, "KeyX");
    assert.equal (octave, MAX_OCTAVE);
    assert.ok (71 + 12 * MAX_OCTAVE <= 127 && 71 + 12 * (MAX_OCTAVE + 1) > 127);
    assert.equal (shiftOctave (2, "KeyQ"), 2);
});
