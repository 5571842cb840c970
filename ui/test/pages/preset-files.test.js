// Preset files on the page: which drags are files, what a dropped file becomes before it is sent
// (size checked before a byte is read), and the notice line.

import { test } from "node:test";
import assert from "node:assert/strict";
import { dragHasFiles, pickDroppedFile, sendDroppedFile, createFileNotice, MAX_PRESET_FILE_BYTES,
         TOO_LARGE_TEXT, NOT_A_FILE_TEXT } from "../../src/pages/presetFiles.js";

/** A File stand-in that counts its reads. */
function fakeFile (text, size = new TextEncoder ().encode (text).length)
{
    return { size, reads: 0, async text () { ++this.reads; return text; } };
}

test ("only drags that carry files are taken", () =>
{
    const cases = [
        [{ types: ["Files"] }, true],
        [{ types: ["text/plain", "Files"] }, true],
        [{ types: ["text/plain"] }, false],
        [{ types: [] }, false],
        [null, false],
        [undefined, false],
        [{}, false],
    ];
    for (const [data, expected] of cases)
        assert.equal (dragHasFiles (data), expected, JSON.stringify (data));
});

test ("a dropped file is checked before it is read, then sent with its target", async () =>
{
    const cases = [
        { what: "no file", files: [], error: NOT_A_FILE_TEXT },
        { what: "no list", files: null, error: NOT_A_FILE_TEXT },
        { what: "not a file", files: [{ name: "x" }], error: NOT_A_FILE_TEXT },
        { what: "one byte over 1 MiB", files: [fakeFile ("", MAX_PRESET_FILE_BYTES + 1)], error: TOO_LARGE_TEXT },
        { what: "2 MiB", files: [fakeFile ("", 2 * MAX_PRESET_FILE_BYTES)], error: TOO_LARGE_TEXT },
        { what: "grew past the limit while dropped", files: [fakeFile ("€".repeat (349526), 10)], error: TOO_LARGE_TEXT, read: true },
        { what: "exactly 1 MiB", files: [fakeFile ("a".repeat (MAX_PRESET_FILE_BYTES))], sent: true },
        { what: "a small file, the first of two", files: [fakeFile ("{}"), fakeFile ("[]")], sent: true, text: "{}" },
    ];
    for (const c of cases)
    {
        const sent = [];
        const error = await sendDroppedFile (c.files, 4, (name, payload) => sent.push ([name, payload]));
        if (c.sent)
        {
            assert.equal (error, null, c.what);
            assert.equal (sent.length, 1, c.what);
            assert.equal (sent[0][0], "presetFileDrop", c.what);
            assert.equal (sent[0][1].slot, 4, c.what);
            if (c.text)
                assert.equal (sent[0][1].text, c.text, c.what);
        }
        else
        {
            assert.equal (error, c.error, c.what);
            assert.deepEqual (sent, [], c.what);
            if (c.files?.[0]?.reads !== undefined)
                assert.equal (c.files[0].reads, c.read ? 1 : 0, c.what + ": read only when small enough");
        }
    }
    assert.equal (pickDroppedFile ([fakeFile ("x")]).error, undefined);
});

test ("a file that cannot be read gives its notice and sends nothing", async () =>
{
    const sent = [];
    const broken = { size: 10, async text () { throw new Error ("gone"); } };
    assert.equal (await sendDroppedFile ([broken], -1, (...a) => sent.push (a)), "The preset file could not be read");
    assert.deepEqual (sent, []);
});

test ("the notice line shows the latest words, marks refusals, and hides after its time", () =>
{
    const appended = [];
    const element = () => ({
        id: "", text: "", classes: new Set (), attributes: {},
        setAttribute (k, v) { this.attributes[k] = v; },
        set textContent (v) { this.text = v; }, get textContent () { return this.text; },
        classList: null,
    });
    const doc = {
        createElement ()
        {
            const el = element ();
            el.classList = { toggle: (c, on) => (on ? el.classes.add (c) : el.classes.delete (c)), add: (c) => el.classes.add (c),
                             remove: (c) => el.classes.delete (c), contains: (c) => el.classes.has (c) };
            return el;
        },
        body: { appendChild: (el) => appended.push (el) },
    };
    const timers = [];
    const notice = createFileNotice (doc, (fn, ms) => { timers.push ({ fn, ms }); return timers.length; }, () => {});
    assert.equal (notice.text (), "");
    notice.show (false, "This file is not a Brivola preset");
    assert.equal (appended.length, 1);
    assert.equal (appended[0].attributes.role, "status");
    assert.equal (notice.text (), "This file is not a Brivola preset");
    assert.ok (appended[0].classes.has ("is-error"));
    notice.show (true, "Saved \"Reef.brivola\"");
    assert.equal (appended.length, 1, "one line, reused");
    assert.equal (notice.text (), "Saved \"Reef.brivola\"");
    assert.ok (! appended[0].classes.has ("is-error"));
    timers.at (-1).fn ();
    assert.equal (notice.text (), "", "hidden after its time");
});
