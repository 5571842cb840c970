// The paused notice over the dish and the storage line at the bottom of the window.

import { createRevealer } from "./reveal.js";

// The plate's two lines: a host that stopped calling, or (the stand-alone application) no sound
// device running, which its Options button chooses; that window has no Play button.
const pausedTexts = {
    host: ["Sound paused by the host", "Play a note or press Play to resume."],
    noDevice: ["No sound device running", "Choose one with the Options button."],
};

/** Shows or hides the "Sound paused by the host" plate, or its no-device variant. */
export function createPausedNotice (element)
{
    const revealer = createRevealer ();
    const title = element.querySelector (".notice-title");
    const detail = element.querySelector (".notice-detail");
    let paused = false;
    let reason = "host";
    return {
        set (value, noDevice = false)
        {
            const nextReason = noDevice ? "noDevice" : "host";
            if (value && nextReason !== reason)
            {
                reason = nextReason;
                if (title)
                    title.textContent = pausedTexts[reason][0];
                if (detail)
                    detail.textContent = pausedTexts[reason][1];
            }
            if (value === paused)
                return;
            paused = value;
            if (paused)
                revealer.reveal ({ show: [element], stillValid: () => paused });
            else
                revealer.reveal ({ hide: [element] });
        },
        shown: () => paused,
    };
}

/** The storage line, created on the first message; an empty text fades it out and clears it. */
export function createStorageLine (doc)
{
    let line = null;
    let clearTimer = null;
    return {
        set (text)
        {
            if (! line)
            {
                line = doc.createElement ("div");
                line.id = "storage-line";
                line.setAttribute ("role", "status");
                doc.body.appendChild (line);
            }
            clearTimeout (clearTimer);
            if (text.length > 0)
            {
                line.textContent = text;
                line.classList.add ("is-shown");
            }
            else
            {
                line.classList.remove ("is-shown");
                clearTimer = setTimeout (() => { line.textContent = ""; }, 150);
            }
        },
    };
}
