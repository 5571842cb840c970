// The page events: every event the page sends to the native side, with the fields of its payload.
// This table is the only place their names are written; the modules send `PAGE_EVENT.name`, and
// a test holds the table against the native side's table of listeners (names and the fields each
// listener reads), so neither side can drift.
//
// Field kinds: "integer", "number" (finite), "boolean", "string", "strings" (an array of strings).

//==============================================================================
export const PAGE_EVENTS = Object.freeze ({
    noteOn: { note: "integer" },
    noteOff: {},
    ready: {},
    fx: { index: "integer", value: "number" },
    fxGesture: { index: "integer", on: "boolean" },
    uiPage: { page: "integer" },
    presetSave: { slot: "integer" },
    presetPreview: { slot: "integer", note: "integer", token: "integer" },
    presetPreviewStop: { token: "integer" },
    presetRecall: { slot: "integer" },
    presetClear: { slot: "integer" },
    scopeOn: { on: "boolean" },
    stir: { x: "number", y: "number", dx: "number", dy: "number" },
    stirring: { on: "boolean" },
    pipetteMode: { on: "boolean" },
    reroll: {},
    theme: { value: "number" },
    pipettePreview: { shape: "string", color: "string", pan: "number" },
    pipetteDrop: { shape: "string", color: "string", x: "number", y: "number", vx: "number", vy: "number" },
    pipetteSeen: { keys: "strings" },
    presetExport: { slot: "integer" },
    presetImport: { slot: "integer" },
    presetFileDrop: { slot: "integer", text: "string" },
    editorSize: { width: "number", height: "number" },
});

/** Each page event's name by its own name, for the senders: `send (PAGE_EVENT.noteOn, …)`. */
export const PAGE_EVENT = Object.freeze (Object.fromEntries (Object.keys (PAGE_EVENTS).map ((name) => [name, name])));
