"""Assembles a release folder from the built programs, the kit's stand-ins and
a four-disc set (a stand-in for the release the project ships).

  python3 kit/release/make_release.py --disc1 IMAGE --out RELEASE --build BUILD
        [--windows-build WBUILD] [--version TEXT] [--toolchain-name NAME] [--extra-entry NAME]

The discs stay where they are, as a user's. expected.json gets the set's
manifest from tundrel-setup --make-manifest, the toolchain's name and the
digest of its zip, and the reference boot hashes and official executable
digest of a --record-reference build of the set made by this release's own
tundrel-setup: never computed here. Nothing is made again while its inputs
are unchanged.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TC_NAME = "llvm-mingw-20261202-ucrt-x86_64-trim1-standin"
IMAGE_ENDS = (".gdi", ".cue", ".chd")

DEFAULT_INI = "; Tundrel settings (the game reads this file; setup writes update_check)\r\n"


def die(msg):
    print("make-release: " + msg, file=sys.stderr)
    sys.exit(1)


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def copy_tree(src, dst):
    if os.path.isdir(dst):
        shutil.rmtree(dst)
    shutil.copytree(src, dst, ignore=shutil.ignore_patterns("__pycache__"))


def copy_file(src, dst):
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    shutil.copy2(src, dst)


# The command that runs a tundrel-setup: the program itself, or a Windows
# one behind its runner (Wine).
RUNNER = []


def manifest_of(setup, image):
    p = subprocess.run(RUNNER + [setup, "--make-manifest", image], capture_output=True, text=True)
    if p.returncode != 0:
        die(f"{image}: {p.stderr.strip()}")
    return json.loads(p.stdout)


def disc_number(manifest):
    device = manifest["disc"].get("device", "")
    at = device.find("GD-ROM")
    if at < 0 or len(device) < at + 9 or device[at + 7] != "/":
        return 0, 0
    return int(device[at + 6]), int(device[at + 8])


def find_set(setup, disc1):
    """The manifests of the set's discs, by number: disc 1's folder and the
    folders beside it are searched, as setup searches them."""
    first = manifest_of(setup, disc1)
    number, count = disc_number(first)
    if number != 1:
        die(f"{disc1} is not disc 1 of a set (its IP.BIN says {first['disc'].get('device', '')!r})")
    found = {1: first}
    folder = os.path.dirname(os.path.abspath(disc1))
    places = [folder] + sorted(os.path.join(os.path.dirname(folder), d) for d in os.listdir(os.path.dirname(folder)))
    for place in places:
        if not os.path.isdir(place):
            continue
        for name in sorted(os.listdir(place)):
            path = os.path.join(place, name)
            if not name.lower().endswith(IMAGE_ENDS) or len(found) == count:
                continue
            try:
                m = manifest_of(setup, path)
            except SystemExit:
                continue
            n, c = disc_number(m)
            if c == count and n not in found:
                found[n] = m
    missing = [n for n in range(1, count + 1) if n not in found]
    if missing:
        die(f"disc(s) {missing} of the set were not found beside {disc1}")
    return found


def record_reference(setup_dir, disc1, work):
    """A --record-reference build with this release; its build record."""
    exe = os.path.join(setup_dir, "tundrel-setup.exe" if RUNNER else "tundrel-setup")
    game, cache = os.path.join(work, "game"), os.path.join(work, "cache")
    for d in (game, cache):
        shutil.rmtree(d, ignore_errors=True)
    cmd = [exe, "--disc", disc1, "--out", game, "--cache", cache, "--toolchain",
           os.path.join(setup_dir, "toolchain.zip"), "--record-reference", "--install-data", "--keep-cache"]
    p = subprocess.run(RUNNER + cmd, capture_output=True, text=True)
    if p.returncode != 0:
        log = os.path.join(game, "logs", "setup.log")
        tail = open(log, encoding="utf-8", errors="replace").read()[-4000:] if os.path.exists(log) else ""
        die(f"the reference build failed ({p.returncode}):\n{p.stdout}{tail}")
    with open(os.path.join(game, "build.json"), encoding="utf-8") as f:
        return json.load(f)


def project_version():
    """The version CMake's project() gives the build."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"project\(tundrel VERSION ([0-9][0-9.]*)", f.read())
    return m.group(1) if m else "0.0.0"


def write_json(path, doc):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        json.dump(doc, f, indent=2, ensure_ascii=False)
        f.write("\n")
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--disc1", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--build", required=True, help="the native build folder")
    ap.add_argument("--windows-build", help="the Windows build folder (adds tundrel-setup.exe)")
    ap.add_argument("--version", default=project_version())
    ap.add_argument("--toolchain-name", default=TC_NAME)
    ap.add_argument("--extra-entry", action="append", default=[])
    ap.add_argument("--windows-only", metavar="RUNNER",
                    help="a release of the Windows build alone, its tundrel-setup.exe run by RUNNER (Wine)")
    a = ap.parse_args()
    if a.windows_only:
        RUNNER.append(a.windows_only)
        a.windows_build = a.build

    build, out = os.path.abspath(a.build), os.path.abspath(a.out)
    native = os.path.join(build, "setup", "tundrel-setup.exe" if RUNNER else "tundrel-setup")
    kit = os.path.join(build, "kit")
    zip_path = os.path.join(kit, "toolchain", TC_NAME + ".zip")
    for need in (native, zip_path, os.path.join(kit, "runtime", "kelvo_prebuilt.cmake")):
        if not os.path.exists(need):
            die(f"{need} is missing: build the project first (cmake --build --preset linux)")

    setup = os.path.join(out, "setup")
    os.makedirs(setup, exist_ok=True)
    if not RUNNER:
        copy_file(native, os.path.join(setup, "tundrel-setup"))
    if a.windows_build:
        copy_file(os.path.join(os.path.abspath(a.windows_build), "setup", "tundrel-setup.exe"),
                  os.path.join(setup, "tundrel-setup.exe"))
    copy_tree(os.path.join(kit, "python"), os.path.join(setup, "python"))
    copy_tree(os.path.join(ROOT, "kit", "translator"), os.path.join(setup, "translator"))
    copy_tree(os.path.join(kit, "runtime"), os.path.join(setup, "runtime"))
    copy_file(zip_path, os.path.join(setup, "toolchain.zip"))
    os.makedirs(os.path.join(setup, "defaults"), exist_ok=True)
    with open(os.path.join(setup, "defaults", "tundrel.ini"), "w", newline="") as f:
        f.write(DEFAULT_INI)
    for name in a.extra_entry:
        with open(os.path.join(out, name), "w") as f:
            f.write("an extra top-level entry\n")

    discs = find_set(native, a.disc1)
    doc = {
        "version": a.version,
        "game": "D2",
        "disc": discs[1]["disc"],
        "files": discs[1]["files"],
        "set": [{"number": n, "disc": discs[n]["disc"], "files": discs[n]["files"]} for n in sorted(discs) if n > 1],
        "toolchain": {"name": a.toolchain_name, "sha256": sha256(zip_path)},
    }
    expected = os.path.join(setup, "expected.json")
    # The reference is made again only when what it depends on changed.
    key = hashlib.sha256(json.dumps(doc, sort_keys=True).encode() +
                         b"".join(sha256(p).encode() for p in (native, zip_path))).hexdigest()
    old = {}
    if os.path.exists(expected):
        with open(expected, encoding="utf-8") as f:
            old = json.load(f)
    if old.get("reference_key") == key and "boot_check" in old:
        print(f"make-release: {out} is up to date")
        return
    write_json(expected, doc)
    with tempfile.TemporaryDirectory(prefix="tundrel-reference-") as work:
        rec = record_reference(setup, os.path.abspath(a.disc1), work)
    doc["boot_check"] = {"hash": rec["boot_check"]}
    doc["exe_sha256"] = {f"{rec['toolchain']}/{rec['mode']}": rec["exe_sha256"]}
    doc["reference_key"] = key
    write_json(expected, doc)
    print(f"make-release: {out} (reference {rec['exe_sha256'][:16]}...)")


if __name__ == "__main__":
    main()
