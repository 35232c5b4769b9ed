#!/usr/bin/env python3
"""The shipped Windows folder (scripts/package-windows) laid out from the shipped flavour's Release build: what it
holds, and the program in it started under Wine, as far as the message about the missing WebView2 runtime."""

import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ARGS = None
SIDECAR_NAME = "xray-x86_64-pc-windows-gnu.exe"


def layout(out_dir, *extra):
    return subprocess.run([str(ARGS.source_dir / "scripts" / "package-windows"), str(ARGS.build_dir), str(out_dir),
                           *map(str, extra)], check=True, capture_output=True, text=True).stdout


def listing(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*") if p.is_file())


def pe_header(data):
    """(PointerToSymbolTable, NumberOfSymbols, section names) of a PE image."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0", "not a PE image"
    sections, symbols_at, symbols, optional_size = (struct.unpack_from("<H", data, pe + 6)[0],
                                                    *struct.unpack_from("<II", data, pe + 12),
                                                    struct.unpack_from("<H", data, pe + 20)[0])
    table = pe + 24 + optional_size
    names = [data[table + 40 * i:table + 40 * i + 8].rstrip(b"\0").decode("latin-1") for i in range(sections)]
    return symbols_at, symbols, names


def version_value(data, key):
    """The text after `key` in the version resource's string table (UTF-16LE, padded to 32 bits)."""
    resource = data.find("VS_VERSION_INFO\0".encode("utf-16-le"))
    if resource < 0:
        return None
    marker = (key + "\0").encode("utf-16-le")
    at = data.find(marker, resource)
    if at < 0:
        return None
    at += len(marker)
    at += (-at) % 4
    end = data.find(b"\0\0", at)
    while end >= 0 and (end - at) % 2:
        end = data.find(b"\0\0", end + 1)
    return data[at:end].decode("utf-16-le")


class PackageWindows(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="velmora-package-")
        self.addCleanup(scratch.cleanup)
        self.scratch = Path(scratch.name)
        self.folder = self.scratch / "Velmora"

    def test_the_folder_holds_the_stripped_program_with_its_version_and_the_loader(self):
        said = layout(self.folder)
        self.assertEqual(listing(self.folder), ["VelmoraWin.exe", "WebView2Loader.dll"])
        self.assertIn(f"{SIDECAR_NAME} geo/geoip.dat geo/geosite.dat", said)

        program = (self.folder / "VelmoraWin.exe").read_bytes()
        symbols_at, symbols, sections = pe_header(program)
        self.assertEqual((symbols_at, symbols), (0, 0))
        self.assertFalse([s for s in sections if s.startswith(("/", ".debug"))], sections)
        self.assertIn(".rsrc", sections)
        version = json.loads((ARGS.source_dir / "product.json").read_text())["version"]
        for key, value in [("ProductVersion", version), ("FileVersion", version),
                           ("OriginalFilename", "VelmoraWin.exe"), ("ProductName", "Velmora")]:
            self.assertEqual(version_value(program, key), value, key)
        # The sidecar's shipped name is one that the program itself looks for beside it.
        self.assertIn(SIDECAR_NAME.encode() + b"\0", program)

        built_loader = ARGS.build_dir / "native" / "WebView2Loader.dll"
        self.assertEqual((self.folder / "WebView2Loader.dll").read_bytes(), built_loader.read_bytes())

    def test_a_sidecar_and_geo_data_given_go_where_the_program_looks_for_them(self):
        geo = self.scratch / "geo-source"
        geo.mkdir()
        (geo / "geoip.dat").write_bytes(b"ip")
        (geo / "geosite.dat").write_bytes(b"site")
        said = layout(self.folder, "--sidecar", ARGS.fake_xray, "--geo", geo)
        self.assertEqual(listing(self.folder), ["VelmoraWin.exe", "WebView2Loader.dll", "geo/geoip.dat",
                                                "geo/geosite.dat", SIDECAR_NAME])
        self.assertEqual((self.folder / SIDECAR_NAME).read_bytes(), ARGS.fake_xray.read_bytes())
        self.assertEqual((self.folder / "geo" / "geosite.dat").read_bytes(), b"site")
        self.assertNotIn("left out", said)

    def test_missing_inputs_are_refused_and_leave_no_folder(self):
        cases = [("--sidecar", self.scratch / "no-such-xray.exe"), ("--geo", self.scratch)]
        for option, value in cases:
            with self.subTest(option=option):
                run = subprocess.run([str(ARGS.source_dir / "scripts" / "package-windows"), str(ARGS.build_dir),
                                      str(self.folder), option, str(value)], capture_output=True, text=True)
                self.assertEqual(run.returncode, 1)
                self.assertIn("is not a file", run.stderr)
                self.assertFalse(self.folder.exists())

    def test_the_program_in_the_folder_starts_as_the_shipped_flavour_until_the_missing_runtime_message(self):
        layout(self.folder)
        product = json.loads((ARGS.source_dir / "product.json").read_text())
        env = dict(os.environ, VELMORA_TEST_CONTROL="1")
        run = subprocess.run([str(ARGS.wine_run), str(ARGS.wine_prefix), str(self.folder / "VelmoraWin.exe")],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env, timeout=300)
        lines = run.stdout.splitlines()
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertEqual([line for line in lines if line.startswith("step ")],
                         ["step single-instance", "step engine"], lines)

        reports = [line for line in lines if line.startswith("app-info ")]
        self.assertEqual(len(reports), 1, lines)
        info = json.loads(reports[0][len("app-info "):])
        self.assertEqual(info["environment"], "prod")
        self.assertEqual(info["apiBaseUrl"], product["productionApiOrigin"])
        self.assertEqual(info["version"], product["version"])
        self.assertTrue(info["dataDir"].endswith("\\VelmoraWin\\prod"), info["dataDir"])

        messages = [line for line in lines if line.startswith("message ")]
        self.assertEqual(len(messages), 1, lines)
        self.assertIn("WebView2", messages[0])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--source-dir", "--build-dir", "--fake-xray", "--wine-run", "--wine-prefix"):
        parser.add_argument(option, type=Path, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
