#!/usr/bin/env bash
# Builds and runs every benchmark in bench/ and writes all their figures (the user counters the
# benchmarks report, named after the figure) into one flat JSON object: build/bench-results.json.
#
#   scripts/bench.sh [NAME]
#
# With NAME, only the benchmarks whose program or script name contains it run (for example
# "editor-cpu" or "brivola_engine"), and their figures replace those in the existing results,
# which keep the others. BRIVOLA_BUILD_LOCK=FILE builds under flock on FILE (a machine shared by
# several builds).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
export CCACHE_BASEDIR="$repo"
only=${1:-}

"$repo/scripts/setup.sh"
build=$("$repo/scripts/configure.sh" -DBRIVOLA_BUILD_BENCH=ON)
export BRIVOLA_BUILD_DIR="$build"
if [ -n "${BRIVOLA_BUILD_LOCK:-}" ]; then
  flock "$BRIVOLA_BUILD_LOCK" cmake --build "$build" -j"$(nproc)"
else
  cmake --build "$build" -j"$(nproc)"
fi

out="$build/bench"
mkdir -p "$out"
if [ -z "$only" ]; then
  rm -f "$out"/*.json
fi
for exe in "$build"/bench/brivola_*_bench; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  [[ -z "$only" || "$name" == *"$only"* ]] || continue
  echo "== $name"
  "$exe" --benchmark_format=console --benchmark_out="$out/$name.json" --benchmark_out_format=json
done

# The page's figures: headless Chromium, WebKitGTK on a private virtual display, and the real
# editor's CPU share.
"$repo/bench/page/run.sh" "$out" "$only"

python3 - "$out" "$build/bench-results.json" "$only" <<'PY'
import json, pathlib, sys
skip = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads", "iterations",
        "real_time", "cpu_time", "time_unit", "family_index", "per_family_instance_index",
        "aggregate_name", "aggregate_unit", "label", "error_occurred", "error_message",
        "items_per_second", "bytes_per_second"}
figures = {}
results = pathlib.Path(sys.argv[2])
if sys.argv[3] and results.exists():
    figures = json.loads(results.read_text())  # a partial run keeps the other figures
for f in sorted(pathlib.Path(sys.argv[1]).glob("*.json")):
    for b in json.loads(f.read_text()).get("benchmarks", []):
        for key, value in b.items():
            if key not in skip and isinstance(value, (int, float)):
                figures[key] = value
pathlib.Path(sys.argv[2]).write_text(json.dumps(figures, indent=2, sort_keys=True) + "\n")
print(f"{len(figures)} figures written to {sys.argv[2]}")
for k in sorted(figures):
    print(f"  {k}: {figures[k]:.6g}")
PY
