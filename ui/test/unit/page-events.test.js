// The page's table of page events against the native side's table of listeners: the same names,
// and for each event the same payload fields (the fields the native listener and its validator
// read). Also: the page's modules send page events only by the table's names, never by a written-out name.

import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, dirname, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { PAGE_EVENTS, PAGE_EVENT } from "../../src/pageEvents.js";

const ui = join (dirname (fileURLToPath (import.meta.url)), "..", "..");
const repo = join (ui, "..");

function filesUnder (dir, suffix)
{
    const out = [];
    for (const name of readdirSync (dir).sort ())
    {
        const full = join (dir, name);
        if (statSync (full).isDirectory ())
            out.push (...filesUnder (full, suffix));
        else if (name.endsWith (suffix))
            out.push (full);
    }
    return out;
}

//==============================================================================
// The native table: `std::array<PageEvent, N> pageEvents { { { "name", validator, handler }, … } }`
// in one of the C++ sources of the native side.

const TABLE = /std::array<\s*PageEvent\s*,\s*\d+\s*>\s*pageEvents\s*\{\s*\{([\s\S]*?)\}\s*\}\s*;/;

function findNativeTable ()
{
    const found = [];
    for (const top of readdirSync (repo).sort ())
    {
        const dir = join (repo, top);
        if (top.startsWith (".") || top.startsWith ("build") || ["ui", "tests", "bench", "node_modules"].includes (top)
            || ! statSync (dir).isDirectory ())
            continue;
        for (const file of filesUnder (dir, ".cpp"))
        {
            const text = readFileSync (file, "utf8");
            if (TABLE.test (text))
                found.push ({ file, text });
        }
    }
    assert.equal (found.length, 1, "exactly one C++ source holds the native table of page events: "
                                   + found.map ((f) => relative (repo, f.file)).join (", "));
    return found[0];
}

/** Bodies of the functions defined in a C++ source, by name (brace matched). */
function functionBodies (text)
{
    const bodies = new Map ();
    const head = /\b(?:bool|void|int)\s+(\w+)\s*\([^;{)]*\)[^;{]*\{/g;
    for (let m; (m = head.exec (text)) !== null;)
    {
        let depth = 1, i = head.lastIndex;
        for (; i < text.length && depth > 0; ++i)
            depth += text[i] === "{" ? 1 : text[i] === "}" ? -1 : 0;
        bodies.set (m[1], text.slice (head.lastIndex, i));
    }
    return bodies;
}

/** The payload fields one native function reads, through the helpers of the same source it calls. */
function fieldsRead (name, bodies, keyNames, seen = new Set ())
{
    const fields = new Set ();
    if (! name || name === "nullptr" || seen.has (name) || ! bodies.has (name))
        return fields;
    seen.add (name);
    const body = bodies.get (name);
    for (const [, id] of body.matchAll (/\b(\w+Key)\b/g))
        if (keyNames.has (id))
            fields.add (keyNames.get (id));
    for (const [, callee] of body.matchAll (/\b(\w+)\s*\(/g))
        for (const f of fieldsRead (callee, bodies, keyNames, seen))
            fields.add (f);
    return fields;
}

function nativeEvents ()
{
    const { text } = findNativeTable ();
    const keyNames = new Map ([...text.matchAll (/\b(\w+Key)\s*\(\s*"(\w+)"\s*\)/g)].map ((m) => [m[1], m[2]]));
    const bodies = functionBodies (text);
    const entries = [...TABLE.exec (text)[1].matchAll (/\{\s*"(\w+)"\s*,\s*(\w+)\s*,\s*(\w+)\s*\}/g)];
    assert.ok (entries.length > 0, "the native table has entries");
    const events = new Map ();
    for (const [, name, validator, handler] of entries)
    {
        assert.ok (! events.has (name), `"${name}" is listened to once`);
        assert.ok (bodies.has (handler), `the listener of "${name}" (${handler}) is defined beside the table`);
        const fields = fieldsRead (handler, bodies, keyNames);
        for (const f of fieldsRead (validator, bodies, keyNames))
            fields.add (f);
        events.set (name, [...fields].sort ());
    }
    return events;
}

//==============================================================================
test ("the page's events are the native side's listeners, with the same payload fields", () =>
{
    const native = nativeEvents ();
    assert.deepEqual (Object.keys (PAGE_EVENTS).sort (), [...native.keys ()].sort (), "event names");
    for (const [name, fields] of native)
        assert.deepEqual (Object.keys (PAGE_EVENTS[name]).sort (), fields, `fields of "${name}"`);
    const kinds = new Set (["integer", "number", "boolean", "string", "strings"]);
    for (const [name, shape] of Object.entries (PAGE_EVENTS))
        for (const [field, kind] of Object.entries (shape))
            assert.ok (kinds.has (kind), `"${name}".${field} has a known kind (${kind})`);
});

test ("the page's modules send every event of the table, by the table's names only", () =>
{
    const used = new Set ();
    const written = [];
    for (const file of filesUnder (join (ui, "src"), ".js"))
    {
        const where = relative (ui, file);
        if (where === join ("src", "pageEvents.js"))
            continue;
        const text = readFileSync (file, "utf8");
        for (const [, name] of text.matchAll (/\bPAGE_EVENT\.(\w+)/g))
        {
            assert.ok (Object.hasOwn (PAGE_EVENTS, name), `${where}: PAGE_EVENT.${name} is in the table`);
            used.add (name);
        }
        for (const m of text.matchAll (/\b(?:emit|send|push)\s*\(\s*\[?\s*["'`](\w+)["'`]/g))
            if (Object.hasOwn (PAGE_EVENTS, m[1]))
                written.push (`${where}: ${text.slice (m.index, m.index + 40).split ("\n")[0]}`);
    }
    assert.deepEqual (written, [], "events sent by a written-out name");
    assert.deepEqual ([...used].sort (), Object.keys (PAGE_EVENTS).sort (), "every event in the table is sent");
    assert.deepEqual (Object.keys (PAGE_EVENT), Object.keys (PAGE_EVENTS));
    for (const [key, name] of Object.entries (PAGE_EVENT))
        assert.equal (name, key);
});
