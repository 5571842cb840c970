#!/usr/bin/env python3
"""The stand-alone application in a real window: starts without a sound card, shows the web page,
quits on the window manager's close request, and quits cleanly on SIGTERM (a session logout) and
SIGINT (Ctrl+C), leaving no process (the web view's helper, WebKit's processes) behind.

Needs a display with a window manager (scripts/test.sh runs CTest under scripts/with-display.sh).

Usage: standalone_test.py --app PATH --artifacts DIR --version V --summary S --company C --website W
                          --email E --licence SPDX --licence-name NAME [unittest options]
"""
import argparse
import os
import signal
import subprocess
import sys
import time
import unittest
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from editor_test import read_png  # noqa: E402
from harness import reap_marked, run_in_private_home, wait_for_marked, wait_until_gone  # noqa: E402

APP = None
ARTIFACTS = None
WORK = None
ABOUT = None  # the metadata set in CMake, as the About box must show it (from the command line)

# Reads the X clipboard's text: Debian's own Python has GTK (python3-gi, installed by setup.sh).
READ_CLIPBOARD = ("import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk, Gdk; "
                  "print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or '', end='')")


def xdotool(*args, timeout=30):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=timeout)


def wait_for_window(pid, seconds):
    """The id of the application's visible top-level window, or None."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        found = xdotool("search", "--onlyvisible", "--pid", str(pid)).stdout.split()
        if found:
            return found[-1]
        time.sleep(0.3)
    return None


def window_geometry(window):
    """(x, y, width, height) of a window on the screen, as xdotool reports it."""
    fields = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", window).stdout.split())
    return int(fields["X"]), int(fields["Y"]), int(fields["WIDTH"]), int(fields["HEIGHT"])


def wait_for_named_window(name, seconds):
    """The id of a visible window with this name, or None."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        found = xdotool("search", "--onlyvisible", "--name", name).stdout.split()
        if found:
            return found[-1]
        time.sleep(0.3)
    return None


def dish_region(rows):
    """The pixels around the dish: the middle half of the window's width, from a tenth of its height
    down to a half (the page's dish, with the window's title bar above it)."""
    height, width = len(rows), len(rows[0])
    return [pixel for row in rows[height // 10: height // 2] for pixel in row[width // 4: width * 3 // 4]]


def start_app(name):
    """Starts the application without a sound card, its processes marked; returns (mark, process, log)."""
    mark = f"BRIVOLA_STANDALONE_TEST_RUN={uuid.uuid4().hex}"
    key, value = mark.split("=", 1)
    env = dict(os.environ, **{key: value})
    # No sound card: ALSA finds no device at all, whatever the machine has.
    env["ALSA_CONFIG_PATH"] = os.path.join(WORK, "no-devices.conf")
    with open(env["ALSA_CONFIG_PATH"], "w") as f:
        f.write("# no cards, no devices\n")
    log = open(os.path.join(WORK, f"{name}.log"), "w+")
    return mark, subprocess.Popen([APP], env=env, stdout=log, stderr=subprocess.STDOUT), log


class Standalone(unittest.TestCase):

    def test_starts_without_sound_card_shows_the_page_and_quits_on_close(self):
        mark, app, log = start_app("standalone")
        try:
            window = wait_for_window(app.pid, 60)
            self.assertIsNotNone(window, "no window appeared")
            self.assertIsNone(app.poll(), "the application ended by itself")
            self.assertIn("Brivola", xdotool("getwindowname", window).stdout)

            # The page needs a moment to load and draw its first frames.
            time.sleep(6)
            shot = os.path.join(ARTIFACTS, "standalone.png")
            if os.path.exists(shot):
                os.remove(shot)
            subprocess.run(["import", "-window", window, f"PNG24:{shot}"], check=True, timeout=60)
            width, height, rows = read_png(shot)
            self.assertGreater(width, 300)
            self.assertGreater(height, 400)
            colours = {pixel for row in rows[::4] for pixel in row[::4]}
            self.assertGreater(len(colours), 20, "the window is nearly uniform: the page did not draw")
            self.assertIsNone(app.poll(), "the application ended while showing its page")

            # The page sits below the window's title bar, whose Options button chooses the sound
            # device: the (dark) title bar is not covered by the (light) page.
            title_bar = [pixel for row in rows[2:20] for pixel in row[width // 4: width * 3 // 4]]
            brightness = sum(sum(pixel[:3]) for pixel in title_bar) / (3 * len(title_bar))
            self.assertLess(brightness, 120, "the web view covers the title bar and its Options button")

            # No sound device, yet the dish lives on the wall clock: its coloured cells are there and
            # move between two screenshots.
            time.sleep(1.5)
            later = os.path.join(ARTIFACTS, "standalone-later.png")
            subprocess.run(["import", "-window", window, f"PNG24:{later}"], check=True, timeout=60)
            _, _, later_rows = read_png(later)
            before, after = dish_region(rows), dish_region(later_rows)
            coloured = sum(1 for pixel in after if max(pixel[:3]) - min(pixel[:3]) > 70)
            self.assertGreater(coloured, 400, "no coloured cells in the dish")
            moved = sum(1 for a, b in zip(before, after) if max(abs(x - y) for x, y in zip(a[:3], b[:3])) > 40)
            self.assertGreater(moved, 200, "the dish did not change in 1.5 s: its cells do not live")

            # A close request through the window manager (openbox closes the active window on Alt+F4
            # by sending WM_DELETE_WINDOW).
            xdotool("windowactivate", "--sync", window)
            xdotool("key", "--clearmodifiers", "alt+F4")
            try:
                status = app.wait(timeout=30)
            except subprocess.TimeoutExpired:
                status = None
            self.assertEqual(status, 0, "the application did not quit cleanly on a close request")
        finally:
            if app.poll() is None:
                app.kill()
                app.wait()
            log.seek(0)
            output = log.read()
            log.close()

        left = reap_marked(mark.encode())
        self.assertEqual(left, [], f"processes left running after the application quit\n{output[-2000:]}")

    def test_the_options_menu_opens_an_about_box_with_the_metadata(self):
        mark, app, log = start_app("about")
        try:
            window = wait_for_window(app.pid, 60)
            self.assertIsNotNone(window, "no window appeared")
            # The window first shows small and is then laid out at its size.
            deadline = time.time() + 30
            while window_geometry(window)[2] < 300 and time.time() < deadline:
                time.sleep(0.2)
            x, y, _, _ = window_geometry(window)
            # The Options button sits at the left of the window's own title bar; the last item of
            # its menu (Up from none chosen) opens the About box. Right after the window appeared
            # it may not take the click yet: press again until the box shows.
            about = None
            for _ in range(10):
                xdotool("mousemove", "--sync", str(x + 30), str(y + 14), "click", "1")
                time.sleep(1.5)
                xdotool("key", "Up", "Return")
                about = wait_for_named_window("About Brivola", 5)
                if about is not None:
                    break
            self.assertIsNotNone(about, "no About box appeared")
            self.assertNotEqual(about, window)

            shot = os.path.join(ARTIFACTS, "standalone-about.png")
            subprocess.run(["import", "-window", about, f"PNG24:{shot}"], check=True, timeout=60)
            width, height, rows = read_png(shot)
            self.assertGreater(width, 300)
            colours = {pixel for row in rows[::2] for pixel in row[::2]}
            self.assertGreater(len(colours), 3, "the About box is blank")

            # Its text, as a player copies it: a click into it, select all, copy.
            ax, ay, _, _ = window_geometry(about)
            xdotool("mousemove", "--sync", str(ax + 40), str(ay + 30), "click", "1")
            xdotool("key", "ctrl+a", "ctrl+c")
            time.sleep(0.5)
            text = subprocess.run(["/usr/bin/python3", "-c", READ_CLIPBOARD], capture_output=True, text=True,
                                  timeout=30).stdout
            print(f"About box:\n{text}", file=sys.stderr)
            self.assertEqual(text.splitlines(), [
                f"Brivola {ABOUT.version}",
                ABOUT.summary,
                "",
                f"Company: {ABOUT.company}",
                f"Website: {ABOUT.website}",
                f"E-mail: {ABOUT.email}",
                f"Licence: {ABOUT.licence_name} ({ABOUT.licence})",
            ])

            # Escape closes the box; the application goes on.
            xdotool("key", "Escape")
            deadline = time.time() + 30
            while time.time() < deadline and xdotool("search", "--onlyvisible", "--name", "About Brivola").stdout.split():
                time.sleep(0.3)
            self.assertEqual(xdotool("search", "--onlyvisible", "--name", "About Brivola").stdout.split(), [],
                             "Escape did not close the About box")
            self.assertIsNone(app.poll(), "the application ended with its About box")
            app.send_signal(signal.SIGTERM)
            self.assertEqual(app.wait(timeout=30), 0, "the application did not quit cleanly")
        finally:
            if app.poll() is None:
                app.kill()
                app.wait()
            log.close()
        self.assertEqual(reap_marked(mark.encode()), [], "processes left running after the application quit")

    def test_quits_cleanly_on_sigterm_and_sigint_and_its_helpers_end_with_it(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                mark, app, log = start_app(f"standalone-{sig.name}")
                try:
                    self.assertIsNotNone(wait_for_window(app.pid, 60), "no window appeared")
                    # The page is loading: the web view's helper and WebKit's processes run.
                    self.assertTrue(wait_for_marked(mark.encode(), "WebKitWebProcess", 60), "the web view did not start")
                    self.assertIsNone(app.poll(), "the application ended by itself")
                    app.send_signal(sig)
                    try:
                        status = app.wait(timeout=30)
                    except subprocess.TimeoutExpired:
                        status = None
                    left = wait_until_gone(mark.encode(), 2.0)
                finally:
                    if app.poll() is None:
                        app.kill()
                        app.wait()
                    log.seek(0)
                    output = log.read()
                    log.close()
                reap_marked(mark.encode(), grace=0)
                # A clean quit ends with status 0 (not killed by the signal).
                self.assertEqual(status, 0, f"the application did not quit cleanly\n{output[-2000:]}")
                self.assertEqual(left, [], f"processes outlived the application by 2 s\n{output[-2000:]}")


def main():
    global APP, ARTIFACTS, ABOUT
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--artifacts", required=True)
    for field in ("version", "summary", "company", "website", "email", "licence", "licence-name"):
        parser.add_argument(f"--{field}", required=True)
    args, rest = parser.parse_known_args()
    ABOUT = args
    APP = os.path.abspath(args.app)
    ARTIFACTS = os.path.abspath(args.artifacts)
    os.makedirs(ARTIFACTS, exist_ok=True)
    if not os.environ.get("DISPLAY"):
        print("standalone_test.py: no DISPLAY; run it under scripts/with-display.sh", file=sys.stderr)
        sys.exit(1)
    # Neither the device settings nor the shared store may touch the user's real folders.
    run_in_private_home("brivola-standalone-", rest, globals())


if __name__ == "__main__":
    main()
