#!/usr/bin/env bash
# Repeats the Ardour session run of the integration tests (tests/integration/ardour_test.py):
# Ardour 7's headless session tool creates a session with Brivola on a MIDI track, reloads it and
# exports it to WAV, RUNS times with the LV2 bundle, VST3_RUNS times with the VST3 and
# CONTROL_RUNS times with Ardour's own LV2 synth. A fault that shows in a fraction of the runs
# needs many of them. Not part of the test command: Ardour 7.3 itself fails a fair share of these
# runs, with its own synth as with ours (it damages its heap at the end of an export, and now and
# then it cannot register a new track's ports); read a tally against the control's.
#
#   scripts/ardour-loop.sh [RUNS [VST3_RUNS [CONTROL_RUNS]]]   (default 20, 0, 0; build folder: build/)
#
# Prints one line per run and the tally; exits non-zero when any run failed.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BRIVOLA_BUILD_DIR:-"$repo/build"}
runs=${1:-20}
vst3_runs=${2:-0}
control_runs=${3:-0}
artefacts="$build/plugin/Brivola_artefacts/Release"
# Debian's Ardour 7 (with its headless session tool ardour7-lua) is needed only here.
if ! command -v ardour7-lua >/dev/null; then
  [ "$(id -u)" -eq 0 ] || { echo "$0: Ardour 7 is missing: apt-get install ardour" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends ardour
fi
[ -d "$artefacts/LV2/Brivola.lv2" ] && [ -d "$artefacts/VST3/Brivola.vst3" ] \
  || { echo "$0: build Brivola_LV2 and Brivola_VST3 first ($artefacts)" >&2; exit 1; }
# On a private display: without one, the framework's LV2 message thread would open display :0 when
# there is one, and Ardour ends with that server.
exec "$repo/scripts/with-display.sh" python3 "$repo/tests/integration/ardour_test.py" --lv2 "$artefacts/LV2/Brivola.lv2" \
  --vst3 "$artefacts/VST3/Brivola.vst3" --lv2-runs "$runs" --vst3-runs "$vst3_runs" --control-runs "$control_runs"
