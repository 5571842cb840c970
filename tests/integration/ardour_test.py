#!/usr/bin/env python3
"""The plug-in in a real DAW: Ardour 7's headless session tool (ardour7-lua, the "None (Dummy)"
backend, no sound card, no display needed) creates a session with one MIDI track and Brivola as
its instrument, saves it; a two-note MIDI region is added to the saved session; a second run
reloads the session and exports it to WAV. The export must sound, and Ardour must end cleanly:
a plug-in that writes out of bounds shows here as glibc's heap-corruption abort at the end of the
export.

Ardour 7.3 (Debian 12) damages its own heap at the end of such an export now and then, whatever
the instrument: its own LV2 synth (Reasonable Synth) does it too. --control-runs N runs the same
sequence with that synth, so a tally of ours can be read against Ardour's own.

Usage: ardour_test.py --lv2 BUNDLE --vst3 BUNDLE [--lv2-runs N] [--vst3-runs N] [--control-runs N]
       [unittest options]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time
import unittest
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bundle_test import midi_file, peak, read_wav  # noqa: E402
from harness import reap_marked, run_in_private_home  # noqa: E402

LV2_BUNDLE = None
VST3_BUNDLE = None
LV2_RUNS = 2
VST3_RUNS = 1
CONTROL_RUNS = 0
# Ardour's own LV2 instrument, from Debian's ardour package.
CONTROL_BUNDLE = "/usr/lib/lv2/reasonablesynth.lv2"
WORK = None
LUA = "ardour7-lua"
VST3_SCANNER = "/usr/lib/ardour7/ardour-vst3-scanner"
RATE = 48000
SECONDS = 4
# Ardour's own "WAV @ session-rate" export preset (/usr/share/ardour7/export/wav.preset).
WAV_PRESET = "75969a1c-3133-4694-864b-a1fa50e43348"

# arg: session folder, session name, plug-in (LV2 URI or VST3 name), "lv2" or "vst3".
CREATE = """
AudioEngine:set_backend("None (Dummy)", "", "")
local dir, name, id, kind = arg[1], arg[2], arg[3], arg[4]
assert(create_session(dir, name, %(rate)d), "could not create the session")
local ptype = (kind == "vst3") and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
local info = ARDOUR.LuaAPI.new_plugin_info(id, ptype)
assert(not info:isnil(), "plug-in not found: " .. id)
local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
  ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info, nil, nil, 1, "Synth",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
assert(tracks:size() == 1, "no track")
-- Headless, nothing connects new tracks: the instrument's outputs go to the master bus.
local master = Session:master_out():input()
for track in tracks:iter() do
  local plugins = 0
  local i = 0
  while not track:nth_plugin(i):isnil() do plugins = plugins + 1; i = i + 1 end
  assert(plugins == 1, "the instrument is not on the track")
  for c = 0, 1 do
    local port = track:output():audio(c)
    port:disconnect_all()
    assert(port:connect(master:audio(c):name()) == 0, "could not connect the track to the master bus")
  end
end
Session:save_state("", false, false, false, false, false)
close_session()
print("created")
""" % {"rate": RATE}

# arg: session folder, session name, export name.
EXPORT = """
AudioEngine:set_backend("None (Dummy)", "", "")
local dir, name, out = arg[1], arg[2], arg[3]
assert(load_session(dir, name), "could not load the session")
local notes = 0
for route in Session:get_routes():iter() do
  local track = route:to_track()
  if not track:isnil() then
    for region in track:playlist():region_list():iter() do
      for note in ARDOUR.LuaAPI.note_list(region:to_midiregion():midi_source(0):model()):iter() do
        notes = notes + 1
      end
    end
  end
end
print("notes " .. notes)
local export = Session:simple_export()
export:set_name(out)
export:set_folder(dir)
export:set_range(0, %(samples)d)
assert(export:set_preset("%(preset)s"), "no WAV export preset")
assert(export:check_outputs(), "nothing to export")
assert(export:run_export(), "the export failed")
close_session()
print("exported")
""" % {"samples": RATE * SECONDS, "preset": WAV_PRESET}

# What glibc and the kernel say when a process's heap is damaged or it crashes.
FAULTS = re.compile(r"free\(\)|munmap_chunk\(\)|corrupted|double free|malloc\(\)|Segmentation fault|"
                    r"AddressSanitizer|terminate called")


def add_midi_region(folder, name):
    """Adds a region with two notes (C4 for two beats, then E4 for two beats, at 120 bpm) to the
    saved session's MIDI track: the SMF file in the session's MIDI folder, its source, its
    whole-file region and the region on the track's playlist. (Ardour's Lua offers no way to make a
    MIDI source.)"""
    midi_file(os.path.join(folder, "interchange", os.path.basename(folder), "midifiles", "Notes.mid"),
              [(0, 960, 60, 100), (960, 960, 64, 100)])
    path = os.path.join(folder, name + ".ardour")
    with open(path) as f:
        xml = f.read()
    # Ids above any the session gave out so far.
    source, whole, used = (int(re.search(r'id-counter="(\d+)"', xml).group(1)) + 1000 + k for k in range(3))
    region = (f'muted="0" opaque="1" locked="0" automatic="0" import="0" external="0" hidden="0" '
              f'position-locked="0" start="b0" length="b{4 * 1920}@a0" position="a0" stretch="1" shift="1" '
              f'layering-index="0" type="midi" source-0="{source}" master-source-0="{source}"')
    assert "<Sources/>" in xml and "<Regions/>" in xml, "unexpected session file"
    xml = xml.replace("<Sources/>", f'<Sources>\n    <Source name="Notes.mid" type="midi" flags="" id="{source}" '
                                    f'origin=""/>\n  </Sources>')
    xml = xml.replace("<Regions/>", f'<Regions>\n    <Region name="Notes" whole-file="1" id="{whole}" {region}/>\n'
                                    f'  </Regions>')
    xml, count = re.subn(r'(<Playlist id="\d+" name="Synth" type="midi"[^>]*)/>',
                         lambda m: f'{m.group(1)}>\n      <Region name="Notes.1" whole-file="0" id="{used}" '
                                   f'{region}/>\n    </Playlist>', xml)
    assert count == 1, "the track's playlist is not in the session file"
    xml = re.sub(r'id-counter="\d+"', f'id-counter="{used + 1}"', xml, count=1)
    with open(path, "w") as f:
        f.write(xml)


def run_lua(script, args, env, log):
    """Runs a Lua script in ardour7-lua; returns (exit code, output)."""
    path = os.path.join(WORK, f"script-{uuid.uuid4().hex}.lua")
    with open(path, "w") as f:
        f.write(script)
    try:
        proc = subprocess.run([LUA, path, *args], env=env, capture_output=True, text=True, errors="replace",
                              timeout=600)
        code, output = proc.returncode, proc.stdout + proc.stderr
    except subprocess.TimeoutExpired as timed_out:
        code, output = "timeout", f"{timed_out.stdout or ''}{timed_out.stderr or ''}"
    with open(log, "a") as f:
        f.write(f"$ {LUA} {path} {' '.join(args)}\n{output}\nexit {code}\n")
    return code, output


def export_session(kind, plugin, env, index):
    """One run: create, add the region, reload and export. Returns (failure text or None, seconds,
    WAV path)."""
    started = time.time()
    folder = os.path.join(WORK, f"{kind}-{index}")
    shutil.rmtree(folder, ignore_errors=True)
    log = folder + ".log"
    code, output = run_lua(CREATE, [folder, "brivola", plugin, kind], env, log)
    if code != 0 or "created" not in output or FAULTS.search(output):
        return f"creating the session: exit {code}\n{output[-3000:]}", time.time() - started, None
    add_midi_region(folder, "brivola")
    code, output = run_lua(EXPORT, [folder, "brivola", "export"], env, log)
    wav = os.path.join(folder, "export.wav")
    if code != 0 or "exported" not in output or FAULTS.search(output):
        return f"reloading and exporting: exit {code}\n{output[-3000:]}", time.time() - started, wav
    if "notes 2" not in output:
        return f"the reloaded session lacks its two notes\n{output[-3000:]}", time.time() - started, wav
    return None, time.time() - started, wav


class Ardour(unittest.TestCase):

    def sessions(self, kind, plugin, runs, env):
        mark = f"BRIVOLA_ARDOUR_TEST_RUN={uuid.uuid4().hex}"
        key, value = mark.split("=", 1)
        env = dict(env, **{key: value})
        failures, times = [], []
        try:
            for index in range(runs):
                failure, seconds, wav = export_session(kind, plugin, env, index)
                times.append(seconds)
                if failure is None:
                    rate, channels, frames = read_wav(wav)
                    if (rate, channels, len(frames)) != (RATE, 2, RATE * SECONDS):
                        failure = f"unexpected export {rate} Hz, {channels} channels, {len(frames)} frames"
                    elif peak(frames) < 0.01:
                        failure = f"the export is silent (peak {peak(frames)})"
                print(f"{kind} run {index + 1}/{runs}: {'ok' if failure is None else 'FAILED'} in {seconds:.1f} s",
                      file=sys.stderr)
                if failure is not None:
                    failures.append(f"run {index + 1}: {failure}")
                    last_lines = " | ".join(failure.strip().splitlines()[-3:])
                    print(f"  {kind} run {index + 1}: {last_lines[-300:]}", file=sys.stderr)
        finally:
            left = reap_marked(mark.encode(), grace=2.0)
        print(f"{kind}: {runs - len(failures)} of {runs} runs passed, {sum(times) / len(times):.1f} s a run",
              file=sys.stderr)
        self.assertEqual(left, [], "processes left running")
        self.assertEqual(failures, [], f"{len(failures)} of {runs} {kind} runs failed")

    def test_lv2_session_saves_reloads_and_exports(self):
        if LV2_RUNS == 0:
            self.skipTest("no LV2 runs asked for")
        # Only our bundle's folder: another copy of the same URI (in ~/.lv2) must not take part.
        self.sessions("lv2", "urn:brivola:brivola", LV2_RUNS,
                      dict(os.environ, LV2_PATH=os.path.dirname(LV2_BUNDLE)))

    def test_control_lv2_session_saves_reloads_and_exports(self):
        if CONTROL_RUNS == 0:
            self.skipTest("no control runs asked for")
        with open(os.path.join(CONTROL_BUNDLE, "manifest.ttl")) as f:
            uri = re.search(r"<([^>]+)>\s*a lv2:Plugin", f.read()).group(1)
        self.sessions("control", uri, CONTROL_RUNS, dict(os.environ, LV2_PATH=os.path.dirname(CONTROL_BUNDLE)))

    def test_vst3_session_saves_reloads_and_exports(self):
        if VST3_RUNS == 0:
            self.skipTest("no VST3 runs asked for")
        # Ardour finds VST3 bundles in ~/.vst3 (the private home) once its scanner described them.
        folder = os.path.join(WORK, ".vst3")
        os.makedirs(folder, exist_ok=True)
        installed = os.path.join(folder, "Brivola.vst3")
        if not os.path.exists(installed):
            os.symlink(VST3_BUNDLE, installed)
        env = dict(os.environ, LV2_PATH=os.path.join(WORK, "no-lv2"))
        # The scanner needs Ardour's libraries, as ardour7-lua sets them up for its own program.
        scanner_env = dict(env, LD_LIBRARY_PATH="/usr/lib/ardour7")
        scan = subprocess.run([VST3_SCANNER, installed], env=scanner_env, capture_output=True, text=True, timeout=300)
        self.assertEqual(scan.returncode, 0, scan.stdout + scan.stderr)
        self.sessions("vst3", "Brivola", VST3_RUNS, env)


def main():
    global LV2_BUNDLE, VST3_BUNDLE, LV2_RUNS, VST3_RUNS, CONTROL_RUNS
    parser = argparse.ArgumentParser()
    parser.add_argument("--lv2", required=True)
    parser.add_argument("--vst3", required=True)
    parser.add_argument("--lv2-runs", type=int, default=2)
    parser.add_argument("--control-runs", type=int, default=0)
    parser.add_argument("--vst3-runs", type=int, default=1)
    args, rest = parser.parse_known_args()
    LV2_BUNDLE, VST3_BUNDLE = os.path.abspath(args.lv2), os.path.abspath(args.vst3)
    LV2_RUNS, VST3_RUNS, CONTROL_RUNS = args.lv2_runs, args.vst3_runs, args.control_runs
    if shutil.which(LUA) is None:
        print(f"ardour_test.py: {LUA} is missing (Debian's ardour package; run scripts/setup.sh)", file=sys.stderr)
        sys.exit(1)
    # Neither Ardour's settings nor the plug-in's store may touch the user's real folders.
    # Without DISPLAY the framework's LV2 message thread opens display :0 if there is one, and
    # Ardour dies with it when that server ends: run under scripts/with-display.sh.
    run_in_private_home("brivola-ardour-", rest, globals())


if __name__ == "__main__":
    main()
