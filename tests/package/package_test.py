#!/usr/bin/env python3
"""The Debian package as scripts/package.sh builds it from the configured build folder: its
contents list, its control data (no maintainer script may touch a user's store), the copyright
file naming every shipped licence, the desktop entry and AppStream file as their validators see
them, lintian with no errors, and the VST3 and LV2 unpacked with dpkg-deb -x into a scratch folder
and loaded from there by brivola-host.

Usage: package_test.py --repo DIR --build DIR --host PATH [unittest options]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
from harness import run_in_private_home  # noqa: E402

REPO = BUILD = HOST = WORK = None
# The environment before HOME moved to the private folder: the build keeps its own compiler cache.
OUTER_ENV = dict(os.environ)
DEB = None
LICENCES = ["AGPL-3", "GPL-3", "BSD-3-clause", "ISC", "MIT~old", "Apache-2.0", "public-domain", "OFL-1.1"]


def run(*cmd, check=True, **kwargs):
    proc = subprocess.run(list(cmd), capture_output=True, text=True, timeout=1800, **kwargs)
    if check and proc.returncode != 0:
        raise AssertionError(f"{' '.join(cmd)} exited {proc.returncode}\n{proc.stdout[-3000:]}\n{proc.stderr[-3000:]}")
    return proc


def package():
    """Builds the package once for all cases."""
    global DEB
    if DEB is None:
        out = run(os.path.join(REPO, "scripts", "package.sh"), env=dict(OUTER_ENV, BRIVOLA_BUILD_DIR=BUILD))
        DEB = out.stdout.strip().splitlines()[-1]
        assert os.path.isfile(DEB), out.stdout
    return DEB


class Contents(unittest.TestCase):
    def test_the_files_and_only_those_under_usr(self):
        listing = run("dpkg-deb", "-c", package()).stdout
        paths = [line.split()[-1] if " -> " not in line else line.split()[-3] for line in listing.splitlines()]
        expected = [
            "./usr/bin/brivola",
            "./usr/lib/vst3/Brivola.vst3/Contents/x86_64-linux/Brivola.so",
            "./usr/lib/vst3/Brivola.vst3/Contents/Resources/moduleinfo.json",
            "./usr/lib/lv2/Brivola.lv2/manifest.ttl",
            "./usr/lib/lv2/Brivola.lv2/dsp.ttl",
            "./usr/lib/lv2/Brivola.lv2/ui.ttl",
            "./usr/lib/lv2/Brivola.lv2/libBrivola.so",
            "./usr/share/applications/brivola.desktop",
            "./usr/share/icons/hicolor/scalable/apps/brivola.svg",
            "./usr/share/metainfo/com.brivola.brivola.metainfo.xml",
            "./usr/share/doc/brivola/copyright",
            "./usr/share/doc/brivola/changelog.gz",
        ] + [f"./usr/share/icons/hicolor/{s}x{s}/apps/brivola.png" for s in (16, 32, 48, 64, 128, 256)]
        for path in expected:
            self.assertIn(path, paths)
        for path in paths:
            self.assertTrue(path == "./" or path.startswith("./usr/"), path)
        self.assertFalse([p for p in paths if ".config" in p or "/home/" in p])
        # Executables are executable, data is not.
        modes = {line.split()[-1]: line.split()[0] for line in listing.splitlines() if " -> " not in line}
        self.assertTrue(modes["./usr/bin/brivola"].startswith("-rwxr-xr-x"))
        self.assertTrue(modes["./usr/share/doc/brivola/copyright"].startswith("-rw-r--r--"))

    def test_control_data_and_no_script_touches_a_users_store(self):
        info = run("dpkg-deb", "-I", package()).stdout
        self.assertRegex(info, r"(?m)^ Package: brivola$")
        self.assertRegex(info, r"(?m)^ Section: sound$")
        self.assertRegex(info, r"(?m)^ Homepage: https?://\S+$")
        depends = re.search(r"(?m)^ Depends: (.*)$", info).group(1)
        for library in ("libfftw3-double3", "libwebkit2gtk-4.1-0", "libc6"):
            self.assertIn(library, depends)
        control = os.path.join(WORK, "control")
        shutil.rmtree(control, ignore_errors=True)
        run("dpkg-deb", "-e", package(), control)
        for name in os.listdir(control):
            if name in ("preinst", "postinst", "prerm", "postrm"):
                with open(os.path.join(control, name)) as f:
                    text = f.read()
                self.assertNotIn(".config", text, name)
                self.assertNotIn("HOME", text, name)

    def test_copyright_names_every_shipped_licence_with_its_text(self):
        text = self.unpacked("usr/share/doc/brivola/copyright")
        self.assertTrue(text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"))
        for licence in LICENCES:
            paragraph = re.search(rf"(?m)^\nLicense: {re.escape(licence)}\n((?: .*\n)+)", "\n" + text)
            self.assertIsNotNone(paragraph, licence)
            self.assertGreater(len(paragraph.group(1)), 20, licence)
        self.assertIn("GNU AFFERO GENERAL PUBLIC LICENSE", text)
        self.assertIn("SIL OPEN FONT LICENSE\n .\n Version 1.1", text)

    def test_desktop_entry_and_appstream_file_validate(self):
        run("desktop-file-validate", self.unpacked_path("usr/share/applications/brivola.desktop"))
        result = run("appstreamcli", "validate", "--no-net", "--pedantic",
                     self.unpacked_path("usr/share/metainfo/com.brivola.brivola.metainfo.xml"), check=False)
        self.assertNotIn("E:", result.stdout, result.stdout)
        self.assertNotIn("W:", result.stdout, result.stdout)

    def test_lintian_reports_no_errors(self):
        result = run("lintian", "--no-tag-display-limit", "--display-level", ">=warning", package(), check=False)
        print(result.stdout, file=sys.stderr)
        errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], result.stdout)

    def test_the_unpacked_plug_ins_load_and_sound(self):
        root = self.unpack()
        for bundle in ("usr/lib/vst3/Brivola.vst3", "usr/lib/lv2/Brivola.lv2"):
            with self.subTest(bundle):
                out = os.path.join(WORK, os.path.basename(bundle) + ".wav")
                run(HOST, "--render", out, "--length", "1", "--rate", "48000", "--pattern", "hold", "--require-sound",
                    os.path.join(root, bundle))
                self.assertGreater(os.path.getsize(out), 48000)

    # ----------------------------------------------------------------------------------------------
    def unpack(self):
        root = os.path.join(WORK, "unpacked")
        if not os.path.isdir(root):
            run("dpkg-deb", "-x", package(), root)
        return root

    def unpacked_path(self, relative):
        return os.path.join(self.unpack(), relative)

    def unpacked(self, relative):
        with open(self.unpacked_path(relative)) as f:
            return f.read()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--repo", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--host", required=True)
    args, rest = parser.parse_known_args()
    REPO, BUILD, HOST = args.repo, args.build, args.host
    run_in_private_home("brivola-package-", rest, globals())
