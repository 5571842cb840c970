// Preset files on the page: what a dropped file becomes before it is sent, and the notice line
// that tells how an export or an import went. The file itself is judged by the native side; the
// page only refuses what it must not send (no file, over 1 MiB) before reading a byte.

import { PAGE_EVENT } from "../pageEvents.js";

/** Largest preset file the page reads (bytes), as the native reader. */
export const MAX_PRESET_FILE_BYTES = 1048576;
/** The file name extension of preset files. */
export const PRESET_FILE_EXTENSION = ".brivola";
/** How long a notice stays (ms). */
export const FILE_NOTICE_MS = 4500;

export const TOO_LARGE_TEXT = "This file is too large to be a Brivola preset (over 1 MiB)";
export const NOT_A_FILE_TEXT = "Only a Brivola preset file can be dropped here";

/** True while a drag carries files (the only drags this page takes from outside). */
export function dragHasFiles (dataTransfer)
{
    const types = dataTransfer?.types;
    return types !== undefined && types !== null && Array.prototype.includes.call (types, "Files");
}

/**
    The first file of a drop, checked before it is read: { file } to read, or { error } to show.
    A folder or an entry that is not a file reads as no file.
*/
export function pickDroppedFile (files)
{
    const file = files && files.length > 0 ? files[0] : null;
    if (! file || typeof file.size !== "number" || typeof file.text !== "function")
        return { error: NOT_A_FILE_TEXT };
    if (file.size > MAX_PRESET_FILE_BYTES)
        return { error: TOO_LARGE_TEXT };
    return { file };
}

/**
    Reads a dropped file and sends it: "presetFileDrop" with the target (−1 the dish, 0 … 11 a
    slot) and its text. A text longer than the limit in UTF-8 (the file grew) is refused too.
    Resolves to the error text shown, or null when sent.
*/
export async function sendDroppedFile (files, slot, send)
{
    const picked = pickDroppedFile (files);
    if (picked.error)
        return picked.error;
    let text;
    try
    {
        text = await picked.file.text ();
    }
    catch (error)
    {
        return "The preset file could not be read";
    }
    if (new TextEncoder ().encode (text).length > MAX_PRESET_FILE_BYTES)
        return TOO_LARGE_TEXT;
    send (PAGE_EVENT.presetFileDrop, { slot, text });
    return null;
}

/** The line that shows how a file export or import went, for a few seconds. */
export function createFileNotice (doc, setTimer = setTimeout, clearTimer = clearTimeout)
{
    let line = null;
    let timer = null;
    return {
        show (ok, text)
        {
            if (! line)
            {
                line = doc.createElement ("div");
                line.id = "file-notice";
                line.setAttribute ("role", "status");
                doc.body.appendChild (line);
            }
            clearTimer (timer);
            line.textContent = text;
            line.classList.toggle ("is-error", ! ok);
            line.classList.add ("is-shown");
            timer = setTimer (() => line.classList.remove ("is-shown"), FILE_NOTICE_MS);
        },
        text: () => (line && line.classList.contains ("is-shown") ? line.textContent : ""),
    };
}
