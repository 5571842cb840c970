#!/usr/bin/env bash
# Runs the tests that open and close editors in real windows many times in a row on one private
# display while two busy loops load the machine, and counts the passes. Not part of the test command:
# it checks that those tests (and the X error traps under them) hold up on a busy machine.
#
#   scripts/editors-stress.sh [RUNS] [BUILD_DIR]     (default: 50 runs, <repo>/build)
#
# Each run is the host tests' editors case (fake plug-in, strict X errors) followed by the real
# bundle's robustness run, whose editors phase opens the web editor the way strict hosts do.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-50}
build=${2:-"$repo/build"}
host_tests="$build/tests/brivola_host_tests"
host="$build/tools/brivola-host"
bundle="$build/plugin/Brivola_artefacts/Release/VST3/Brivola.vst3"
for f in "$host_tests" "$host" "$bundle"; do
  [ -e "$f" ] || { echo "$0: $f is missing: build first" >&2; exit 1; }
done

if [ -z "${BRIVOLA_STRESS_ON_DISPLAY:-}" ]; then
  export BRIVOLA_STRESS_ON_DISPLAY=1
  exec "$repo/scripts/with-display.sh" "$0" "$runs" "$build"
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
log="$build/editors-stress.log"
: >"$log"
passed=0
failed=0
for run in $(seq "$runs"); do
  ok=1
  HOME="$home" "$host_tests" --gtest_filter='Robustness.OpensEditorsInWindowsAndCatchesAMissingOne' >>"$log" 2>&1 || ok=0
  HOME="$home" "$host" --robustness --quiet --seed "$run" --time-limit 60 --cycles 4 "$bundle" >>"$log" 2>&1 || ok=0
  if [ "$ok" -eq 1 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "run $run failed (see $log)"
  fi
  echo "run $run of $runs: $passed passed, $failed failed"
done
echo "editors stress: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
