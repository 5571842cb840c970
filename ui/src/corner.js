// The resize corner drawn by the page: in a plug-in window the framework's own corner lies under
// the web view, so the page draws one and asks the editor for the size the pointer points at.

import { capturePointer, releasePointer } from "./pointer.js";

/** The window size a corner drag asks for: the window's top-left stays put, so the pointer's
    position inside the window (plus where it grabbed the corner) is the new size. */
export function cornerDragSize (grab, clientX, clientY)
{
    return { width: Math.round (clientX + grab.dx), height: Math.round (clientY + grab.dy) };
}

/**
    Wires the corner element. ctx: { element, win, send(size), requestFrame, gestures }. One request
    per animation frame while dragging; the editor keeps the proportions and limits.
*/
export function createResizeCorner ({ element, win, send, requestFrame, gestures })
{
    let grab = null;
    let pending = null;

    const flush = () =>
    {
        if (pending)
            send (pending);
        pending = null;
    };

    const end = () =>
    {
        if (! grab)
            return false;
        releasePointer (element, grab.id);
        grab = null;
        element.classList.remove ("is-dragging");
        flush ();
        return false;
    };

    element.addEventListener ("pointerdown", (e) =>
    {
        if (grab || e.button !== 0)
            return;
        e.preventDefault ();
        e.stopPropagation ();
        grab = { id: e.pointerId, dx: win.innerWidth - e.clientX, dy: win.innerHeight - e.clientY };
        capturePointer (element, e.pointerId);
        element.classList.add ("is-dragging");
    });
    element.addEventListener ("pointermove", (e) =>
    {
        if (! grab || e.pointerId !== grab.id)
            return;
        const scheduled = pending !== null;
        pending = cornerDragSize (grab, e.clientX, e.clientY);
        if (! scheduled)
            requestFrame (flush);
    });
    element.addEventListener ("pointerup", (e) =>
    {
        if (grab && e.pointerId === grab.id)
            end ();
    });
    gestures.add ({ active: () => grab !== null, end });
}
