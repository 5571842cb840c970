#!/usr/bin/env bash
# Runs the tests that open and close editors in real windows many times in a row on one private
# display while two busy loops load the machine, and counts the passes. Not part of the test command:
# it checks that those tests (and the X error traps under them) hold up on a busy machine.
#
#   scripts/editors-stress.sh [RUNS] [BUNDLE_RUNS] [BUILD_DIR]   (default: 50, 10, <repo>/build)
#
# RUNS times the host tests' editors case (a fake plug-in's editors opened and closed the way strict
# hosts do, X errors fatal), then BUNDLE_RUNS times the real bundle's robustness run, whose editors
# phase does the same with the web editor (about two minutes each on a loaded machine).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-50}
bundle_runs=${2:-10}
build=${3:-"$repo/build"}
host_tests="$build/tests/brivola_host_tests"
host="$build/tools/brivola-host"
bundle="$build/plugin/Brivola_artefacts/Release/VST3/Brivola.vst3"
for f in "$host_tests" "$host" "$bundle"; do
  [ -e "$f" ] || { echo "$0: $f is missing: build first" >&2; exit 1; }
done

if [ -z "${BRIVOLA_STRESS_ON_DISPLAY:-}" ]; then
  export BRIVOLA_STRESS_ON_DISPLAY=1
  exec "$repo/scripts/with-display.sh" "$0" "$runs" "$bundle_runs" "$build"
fi

busy=()
stop_busy() { for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done; }
for _ in 1 2; do
  ( while :; do :; done ) &
  busy+=($!)
done

# The shared store of these runs lives in a private home.
home=$(mktemp -d "${TMPDIR:-/tmp}/brivola-stress-home.XXXXXX")
trap 'stop_busy; rm -rf "$home"' EXIT
log="$build/editors-stress.$$.log"
: >"$log"
passed=0
failed=0
count() {
  local what=$1 run=$2 total=$3
  shift 3
  if HOME="$home" "$@" >>"$log" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "$what run $run failed (see $log)"
  fi
  echo "$what run $run of $total: $passed passed, $failed failed so far"
}
for run in $(seq "$runs"); do
  count editors "$run" "$runs" "$host_tests" --gtest_filter='Robustness.OpensEditorsInWindowsAndCatchesAMissingOne'
done
for run in $(seq "$bundle_runs"); do
  count bundle "$run" "$bundle_runs" "$host" --robustness --quiet --seed "$run" --time-limit 300 --cycles 4 "$bundle"
done
echo "editors stress: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
