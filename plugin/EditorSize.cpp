/*
 * Turns a display's usable area, or a width and height the player asked for, into an editor size
 * with the base size's proportions. Both functions compute one scale factor against the base size,
 * bound it, and multiply both base dimensions by it. Rounding is half to even, so equal scales
 * give equal sizes.
 */
#include "plugin/EditorSize.h"

#include <algorithm>
#include <cmath>

namespace brivola
{

namespace
{
/** Nearest integer, halves to even; limited to the int range. */
int roundHalfEven (double v) noexcept
{
    if (! std::isfinite (v))
        return 0;
    // Clamping before rounding keeps the later cast inside int. Non-finite input has already
    // returned 0 above.
    v = std::clamp (v, -2147483648.0, 2147483647.0);
    const double down = std::floor (v);
    const double fraction = v - down;
    double r = down;
    // Halves go to the even neighbour. 2.5 has down 2 and fmod 0, so it stays 2, while 3.5 becomes
    // 4. For negatives floor keeps the fraction in [0, 1): -2.5 gives down -3, which is odd, so
    // the result is -2.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod (down, 2.0) != 0.0))
        r = down + 1.0;
    return static_cast<int> (std::min (r, 2147483647.0));
}
} // namespace

EditorSize fitEditorSize (std::optional<EditorSize> usableArea) noexcept
{
    if (! usableArea)
        return editorBaseSize;

    // Example: an area of 1280 × 560 gives min(1, 3.08, 520 / 646 ≈ 0.805) = 0.805, so 334 × 520.
    // The width is then raised to the minimum 360, which no longer keeps the base ratio.
    const double scale = std::min ({ 1.0,
                                     usableArea->width / static_cast<double> (editorBaseSize.width),
                                     (usableArea->height - editorDecorationAllowance) / static_cast<double> (editorBaseSize.height) });
    // A scale of 1 or more means the base already fits, so the base is returned and is never
    // scaled up.
    if (! (scale < 1.0))
        return editorBaseSize;

    return { std::max (editorMinimumSize.width, roundHalfEven (editorBaseSize.width * scale)),
             std::max (editorMinimumSize.height, roundHalfEven (editorBaseSize.height * scale)) };
}

EditorSize chosenEditorSize (double width, double height, EditorSize smallest) noexcept
{
    if (! std::isfinite (width) || ! std::isfinite (height))
        return smallest;
    const double baseW = editorBaseSize.width, baseH = editorBaseSize.height;
    const double largest = std::min (editorMaximumSize.width / baseW, editorMaximumSize.height / baseH);
    const double least = std::max (smallest.width / baseW, smallest.height / baseH);
    // The lower bound is min(least, largest), so clamp never gets a lower bound above its upper
    // bound when `smallest` is larger than the maximum size.
    const double scale = std::clamp (std::min (width / baseW, height / baseH), std::min (least, largest), largest);
    // At or within 1e-9 of the floor, the caller's `smallest` comes back unchanged instead of
    // being re-rounded. A fitted size that is not an exact multiple of the base therefore survives
    // as it is.
    if (scale <= least + 1e-9)
        return smallest;
    return { roundHalfEven (baseW * scale), roundHalfEven (baseH * scale) };
}

} // namespace brivola
