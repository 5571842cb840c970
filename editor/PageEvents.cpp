/*
 * Turns the page's named events into calls on a PageEventTarget. Each handler reads its fields
 * from the payload with defaults or optional checks, clamps or drops bad values, and calls at most
 * one target operation. The four validators enforce type and size limits, and they guard the
 * handlers that dereference fields directly. The pageEvents table pairs each event name with its
 * validator and handler, and makePageListener runs the validator first so that a rejection skips
 * the handler.
 */
#include "editor/PageEvents.h"

#include "collection/PresetFile.h"
#include "editor/PageFields.h"

#include <algorithm>

namespace brivola
{

namespace
{
// The handlers and the validators share these keys, so both always read the same fields of a
// payload.
const juce::Identifier noteKey ("note"), indexKey ("index"), valueKey ("value"), onKey ("on"),
    pageKey ("page"), slotKey ("slot"), tokenKey ("token"), xKey ("x"), yKey ("y"), dxKey ("dx"),
    dyKey ("dy"), vxKey ("vx"), vyKey ("vy"), shapeKey ("shape"), colorKey ("color"), panKey ("pan"),
    keysKey ("keys"), textKey ("text"), widthKey ("width"), heightKey ("height");

// A "pipetteSeen" array longer than this is rejected whole, not truncated.
constexpr int maxSeenKeys = 128;

bool isParameterIndex (int index) noexcept
{
    // The unsigned cast folds the negative check into one comparison: −1 becomes 4294967295 and
    // fails, so only 0 … pageParameterCount − 1 pass.
    return static_cast<unsigned> (index) < static_cast<unsigned> (pageParameterCount);
}

//==============================================================================
void onNoteOn (PageEventTarget& t, const juce::var& p) { t.keyboardNoteOn (readIntField (p, noteKey, 60)); }
void onNoteOff (PageEventTarget& t, const juce::var&) { t.keyboardNoteOff(); }
void onReady (PageEventTarget& t, const juce::var&) { t.pageReady(); }

void onFx (PageEventTarget& t, const juce::var& p)
{
    // The −1 default makes a missing index fail isParameterIndex, so the event is dropped instead
    // of moving parameter 0.
    const int index = readIntField (p, indexKey, -1);
    const auto value = readNumberField (p, valueKey);
    if (! isParameterIndex (index) || ! value)
        return;
    // Out-of-range values are clamped, not dropped: 1.4 becomes 1.0 and −0.2 becomes 0.0.
    t.setParameterFromPage (index, static_cast<float> (std::clamp (*value, 0.0, 1.0)));
}

void onFxGesture (PageEventTarget& t, const juce::var& p)
{
    const int index = readIntField (p, indexKey, -1);
    if (isParameterIndex (index))
        t.parameterGesture (index, readBoolField (p, onKey));
}

// A missing page reads 0, and any other number is clamped into 0 … 2, so 5 becomes 2.
void onUiPage (PageEventTarget& t, const juce::var& p) { t.setPageNumber (std::clamp (readIntField (p, pageKey, 0), 0, 2)); }
// The slot is not range-checked here, so −1 or any other number reaches the target unchanged.
void onPresetSave (PageEventTarget& t, const juce::var& p) { t.savePresetSlot (readIntField (p, slotKey, -1)); }

void onPresetPreview (PageEventTarget& t, const juce::var& p)
{
    // The note falls back to 60 and the token to 0. onPresetPreviewStop reads the same token
    // field.
    t.startPresetPreview (readIntField (p, slotKey, -1), readIntField (p, noteKey, 60), readIntField (p, tokenKey, 0));
}

void onPresetPreviewStop (PageEventTarget& t, const juce::var& p) { t.stopPresetPreview (readIntField (p, tokenKey, 0)); }
void onPresetRecall (PageEventTarget& t, const juce::var& p) { t.recallPresetSlot (readIntField (p, slotKey, -1)); }
void onPresetClear (PageEventTarget& t, const juce::var& p) { t.clearPresetSlot (readIntField (p, slotKey, -1)); }
void onScopeOn (PageEventTarget& t, const juce::var& p) { t.setScopeCapture (readBoolField (p, onKey)); }

void onStir (PageEventTarget& t, const juce::var& p)
{
    const auto x = readNumberField (p, xKey), y = readNumberField (p, yKey);
    const auto dx = readNumberField (p, dxKey), dy = readNumberField (p, dyKey);
    // If any of the four fields is missing or not a number, the whole stir is dropped.
    if (x && y && dx && dy)
        t.stirAt (*x, *y, *dx, *dy);
}

void onStirring (PageEventTarget& t, const juce::var& p) { t.setStirring (readBoolField (p, onKey)); }
void onPipetteMode (PageEventTarget& t, const juce::var& p) { t.setPipetteMode (readBoolField (p, onKey)); }
void onReroll (PageEventTarget& t, const juce::var&) { t.rerollDish(); }

void onTheme (PageEventTarget& t, const juce::var& p)
{
    // The value is passed on without clamping.
    if (const auto value = readNumberField (p, valueKey))
        t.setTheme (*value);
}

void onPipettePreview (PageEventTarget& t, const juce::var& p)
{
    const auto shape = readStringField (p, shapeKey), colour = readStringField (p, colorKey);
    const auto pan = readNumberField (p, panKey);
    // The validator has checked the strings already, but the pan is still checked here.
    if (shape && colour && pan)
        t.previewPipette (*shape, *colour, *pan);
}

void onPipetteDrop (PageEventTarget& t, const juce::var& p)
{
    const auto shape = readStringField (p, shapeKey), colour = readStringField (p, colorKey);
    const auto x = readNumberField (p, xKey), y = readNumberField (p, yKey);
    const auto vx = readNumberField (p, vxKey), vy = readNumberField (p, vyKey);
    if (shape && colour && x && y && vx && vy)
        t.dropPipette (*shape, *colour, *x, *y, *vx, *vy);
}

void onPipetteSeen (PageEventTarget& t, const juce::var& p)
{
    // Validated: "keys" is an array of short strings.
    const auto* items = p.getDynamicObject()->getProperty (keysKey).getArray();
    juce::StringArray keys;
    keys.ensureStorageAllocated (items->size());
    for (const auto& item : *items)
        keys.add (item.toString());
    t.markPipetteSeen (keys);
}

/** The target of a preset file: −1 the dish, 0 … 11 a slot; anything else (−2 when missing). */
int readPresetTarget (const juce::var& p) noexcept
{
    // −2 is the default, so a missing slot counts as invalid.
    const int target = readIntField (p, slotKey, -2);
    // For example, 11 stays 11, −1 stays −1, and both 12 and −5 become −2.
    return target >= -1 && target < 12 ? target : -2;
}

void onPresetExport (PageEventTarget& t, const juce::var& p)
{
    if (const int target = readPresetTarget (p); target != -2)
        t.exportPresetFile (target);
}

void onPresetImport (PageEventTarget& t, const juce::var& p)
{
    if (const int target = readPresetTarget (p); target != -2)
        t.importPresetFile (target);
}

void onPresetFileDrop (PageEventTarget& t, const juce::var& p)
{
    // Validated: "text" is a string of at most 1 MiB.
    if (const int target = readPresetTarget (p); target != -2)
        t.importPresetText (target, p.getDynamicObject()->getProperty (textKey).toString());
}

void onEditorSize (PageEventTarget& t, const juce::var& p)
{
    // Validated: both finite numbers.
    t.requestEditorSize (*readNumberField (p, widthKey), *readNumberField (p, heightKey));
}
} // namespace

//==============================================================================
bool validatePresetFileDrop (const juce::var& payload)
{
    const auto* object = payload.getDynamicObject();
    if (object == nullptr)
        return false;
    const auto& text = object->getProperty (textKey);
    if (! text.isString())
        return false;
    // The size is counted in UTF-8 bytes, not characters, so 600,000 "é" characters make 1.2 MB
    // and fail.
    return text.toString().getNumBytesAsUTF8() <= maxPresetFileBytes;
}

bool validateEditorSize (const juce::var& payload)
{
    return payload.getDynamicObject() != nullptr
        && readNumberField (payload, widthKey).has_value()
        && readNumberField (payload, heightKey).has_value();
}

bool validatePipetteSpecies (const juce::var& payload)
{
    const auto* object = payload.getDynamicObject();
    return object != nullptr
        && isPageString (object->getProperty (shapeKey))
        && isPageString (object->getProperty (colorKey));
}

bool validatePipetteSeen (const juce::var& payload)
{
    const auto* object = payload.getDynamicObject();
    if (object == nullptr)
        return false;
    const auto* keys = object->getProperty (keysKey).getArray();
    // getArray gives null when "keys" is missing or not an array, and either case is rejected.
    if (keys == nullptr || keys->size() > maxSeenKeys)
        return false;
    // std::all_of is true on an empty range, so an empty keys array passes.
    return std::all_of (keys->begin(), keys->end(), [] (const juce::var& key) { return isPageString (key); });
}

// A nullptr validator lets every payload reach its handler. Those handlers rely on field defaults,
// optional checks and clamping instead.
const std::array<PageEvent, 24> pageEvents { {
    { "noteOn", nullptr, onNoteOn },
    { "noteOff", nullptr, onNoteOff },
    { "ready", nullptr, onReady },
    { "fx", nullptr, onFx },
    { "fxGesture", nullptr, onFxGesture },
    { "uiPage", nullptr, onUiPage },
    { "presetSave", nullptr, onPresetSave },
    { "presetPreview", nullptr, onPresetPreview },
    { "presetPreviewStop", nullptr, onPresetPreviewStop },
    { "presetRecall", nullptr, onPresetRecall },
    { "presetClear", nullptr, onPresetClear },
    { "scopeOn", nullptr, onScopeOn },
    { "stir", nullptr, onStir },
    { "stirring", nullptr, onStirring },
    { "pipetteMode", nullptr, onPipetteMode },
    { "reroll", nullptr, onReroll },
    { "theme", nullptr, onTheme },
    { "pipettePreview", validatePipetteSpecies, onPipettePreview },
    { "pipetteDrop", validatePipetteSpecies, onPipetteDrop },
    { "pipetteSeen", validatePipetteSeen, onPipetteSeen },
    { "presetExport", nullptr, onPresetExport },
    { "presetImport", nullptr, onPresetImport },
    { "presetFileDrop", validatePresetFileDrop, onPresetFileDrop },
    { "editorSize", validateEditorSize, onEditorSize },
} };

} // namespace brivola
