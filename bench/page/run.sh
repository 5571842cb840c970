#!/usr/bin/env bash
# Page figures: builds the page, then runs every bench/page/*.bench.js with the built page folder
# and OUTDIR. Each writes one JSON file into OUTDIR shaped like Google Benchmark's output
# ({"benchmarks": [{"name": ..., <figure>: <number>, ...}]}), so scripts/bench.sh merges the
# figures into build/bench-results.json with the others.
#
#   bench/page/run.sh OUTDIR [NAME]   (NAME: only the scripts whose name contains it)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out=${1:?usage: bench/page/run.sh OUTDIR [NAME]}
only=${2:-}
mkdir -p "$out"
page=$(mktemp -d)
trap 'rm -rf "$page"' EXIT

"$repo/ui/build-page.sh" "$page"
for script in "$here"/*.bench.js; do
  [[ -z "$only" || "$(basename "$script")" == *"$only"* ]] || continue
  echo "== $(basename "$script")"
  node "$script" "$page" "$out"
done
