#!/bin/bash
# Writes the Debian package's copyright file: our head (cmake/packaging/copyright.head, already
# configured) followed by the full text of every licence it names, taken from the stand-alone
# licence paragraphs of JUCE's Debian source package (debian/copyright), which holds each of them.
# Usage: make-copyright.sh HEAD JUCE_DIR OUT
set -euo pipefail
head=$1 juce=$2 out=$3
{
  cat "$head"
  for licence in AGPL-3 GPL-3 BSD-3-clause ISC MIT~old Apache-2.0 public-domain OFL-1.1; do
    printf '\n'
    # The stand-alone paragraph: "License: NAME" at the start of a paragraph (after a blank line).
    awk -v want="License: $licence" '
      printing && /^[^ ]/ { exit }
      printing { print; next }
      previousBlank && $0 == want { print; printing = 1 }
      { previousBlank = ($0 == "") }' "$juce/debian/copyright" | grep . || { echo "no $licence text in $juce/debian/copyright" >&2; exit 1; }
  done
} > "$out.tmp"
mv "$out.tmp" "$out"
