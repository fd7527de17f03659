"""Assembles a release folder from the built programs, the kit's stand-ins and
a four-disc set (a stand-in for the release the project ships).

  python3 kit/release/make_release.py --disc1 IMAGE --out RELEASE --build BUILD
        [--windows-build WBUILD] [--version TEXT] [--toolchain-name NAME] [--extra-entry NAME]

The version defaults to the build's project version (CMake's project()).
--toolchain-name pins another toolchain: the kit's zip with its README naming
that pin (so another digest). --extra-entry adds a further top-level file.
Beside setup/ the release gets the players' README.md (from
README.release.md, with the Debian packages the Linux program links), the
project's LICENSE and NOTICES.txt: the copyright files of the Debian packages
(or the Debian sources) of every library linked into its programs, read when
the release is made. The discs stay where they are, as a user's. expected.json gets the set's
manifest from tundrel-setup --make-manifest, the toolchain's name and the
digest of its zip, and the reference boot hashes and official executable
digest of a --record-reference build of the set made by this release's own
tundrel-setup: never computed here. Nothing is made again while its inputs
are unchanged.
"""
import argparse
import functools
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "kit", "toolchain"))
import make_toolchain as mt  # noqa: E402  (the zip's layout and the stand-in's name)
sys.path.pop(0)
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


def run_printing(cmd, runner=None, **kw):
    """subprocess.run of a program that always prints something, behind the
    runner (RUNNER unless given). Under a loaded Wine a start has been seen
    to end with exit code 0 and nothing on either output, the program never
    having run: such a run is tried again, twice at most. Output is
    captured as text unless kw says otherwise."""
    runner = RUNNER if runner is None else runner
    if "stdout" not in kw:
        kw["capture_output"] = True
    kw.setdefault("text", True)
    for _ in range(3):
        p = subprocess.run(runner + cmd, **kw)
        if not runner or p.returncode != 0 or p.stdout or p.stderr:
            break
    return p


def manifest_of(setup, image):
    p = run_printing([setup, "--make-manifest", image])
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
    p = run_printing(cmd)
    if p.returncode != 0:
        log = os.path.join(game, "logs", "setup.log")
        tail = open(log, encoding="utf-8", errors="replace").read()[-4000:] if os.path.exists(log) else ""
        die(f"the reference build failed ({p.returncode}):\n{p.stdout}{tail}")
    with open(os.path.join(game, "build.json"), encoding="utf-8") as f:
        return json.load(f)


def write_json(path, doc):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        json.dump(doc, f, indent=2, ensure_ascii=False)
        f.write("\n")
    os.replace(tmp, path)


def project_version(build):
    """The version CMake's project() gave the build, as its cache holds it."""
    cache = os.path.join(build, "CMakeCache.txt")
    try:
        with open(cache, encoding="utf-8", errors="replace") as f:
            m = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(\S+)$", f.read(), re.M)
    except OSError:
        m = None
    if not m:
        die(f"{cache} names no project version: configure the build first (cmake --preset linux)")
    return m.group(1)


# --- The toolchain zip -------------------------------------------------------

def repin_zip(src, dst, name):
    """The build's toolchain zip as the pin `name`: the same programs, its
    README naming that pin, written the way make_toolchain.py writes a zip
    (sorted, fixed times and modes), so one name always gives one digest."""
    content = {}
    with zipfile.ZipFile(src) as z:
        for info in z.infolist():
            if info.is_dir():
                continue
            if not info.filename.startswith(mt.TOP):
                die(f"{src}: entry {info.filename} lies outside {mt.TOP}")
            content[info.filename[len(mt.TOP):]] = (z.read(info), (info.external_attr >> 16) & 0o777)
    if "README.md" not in content:
        die(f"{src} has no README.md")
    readme = content["README.md"][0].decode("utf-8")
    content["README.md"] = (readme.replace(mt.NAME, name, 1).encode("utf-8"), content["README.md"][1])
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    mt.write_zip(dst, content)


# --- Notices of the linked libraries ----------------------------------------

# Display names by Debian source package; a GCC source package is "gcc-<n>".
LIBRARY_NAMES = {
    "zlib": "zlib", "libz-mingw-w64": "zlib", "xz-utils": "xz (liblzma)", "libzstd": "zstd",
    "flac": "FLAC", "libzip": "libzip", "openssl": "OpenSSL", "curl": "curl",
    "mingw-w64": "MinGW-w64 runtime (CRT and winpthreads)", "glibc": "GNU C Library",
    "gcc-mingw-w64": "GCC runtime (libstdc++, libgcc)",
}
# The Windows libraries built from Debian source packages outside the
# system (scripts/build-windows-deps.sh), by file name.
WINDEPS_SOURCES = {"liblzma.a": "xz-utils", "libzstd.a": "libzstd", "libFLAC.a": "flac", "libzip.a": "libzip"}
# The MinGW-w64 compiler's own runtime, linked into every Windows program.
MINGW_RUNTIME = ("libmingw32.a", "libmingwex.a", "libmsvcrt.a", "libwinpthread.a", "libstdc++.a", "libgcc.a")


def library_name(source):
    if source in LIBRARY_NAMES:
        return LIBRARY_NAMES[source]
    return "GCC runtime (libstdc++, libgcc)" if re.fullmatch(r"gcc-\d+", source) else source


def run_out(cmd):
    try:
        p = subprocess.run(cmd, capture_output=True, text=True)
    except OSError as e:
        die(f"cannot run {cmd[0]}: {e}")
    if p.returncode != 0:
        die(f"{' '.join(cmd)} failed: {p.stderr.strip()}")
    return p.stdout


@functools.lru_cache(maxsize=None)
def deb_package_of(path):
    """The installed Debian package that holds `path` (merged /usr or not)."""
    real = os.path.realpath(path)
    tries = []
    for p in (path, real):
        tries += [p, p[4:] if p.startswith("/usr/") else "/usr" + p]
    for p in dict.fromkeys(tries):
        q = subprocess.run(["dpkg", "-S", p], capture_output=True, text=True)
        if q.returncode == 0 and ":" in q.stdout:
            return q.stdout.split(":", 1)[0].split(",")[0].strip()
    die(f"no installed Debian package holds {path}")


@functools.lru_cache(maxsize=None)
def deb_notice(pkg):
    """(source package, version, copyright text) of an installed package."""
    source, version = run_out(["dpkg-query", "-W", "-f", "${source:Package}\t${Version}", pkg]).split("\t")
    path = f"/usr/share/doc/{pkg}/copyright"
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return source, version, f.read()
    except OSError as e:
        die(f"cannot read the notice of {pkg}: {e}")


@functools.lru_cache(maxsize=None)
def elf_needed(program):
    """sonames the program links, with the file each resolves to here."""
    needed = re.findall(r"^\s*NEEDED\s+(\S+)$", run_out(["objdump", "-p", program]), re.M)
    where = dict(re.findall(r"^\s*(\S+) => (/\S+)", run_out(["ldd", program]), re.M))
    missing = [n for n in needed if n not in where]
    if missing:
        die(f"{program}: {', '.join(missing)} not found (ldd)")
    return [(n, where[n]) for n in needed]


def linux_libraries(program):
    """[(where from, (source, version, text))] of what the program links."""
    pkgs = dict.fromkeys(deb_package_of(path) for _, path in elf_needed(program))
    return [("package " + pkg, deb_notice(pkg)) for pkg in pkgs]


def link_command(build, target):
    lines = run_out(["ninja", "-C", build, "-t", "commands", target]).strip().splitlines()
    if not lines:
        die(f"ninja knows no command for {target} in {build}")
    return shlex.split(lines[-1])


def windeps_notice(lib):
    """The notice of a library cross-built from a Debian source package: the
    debian/copyright of the very source it was built from."""
    prefix = os.path.dirname(os.path.dirname(lib))
    source = WINDEPS_SOURCES.get(os.path.basename(lib))
    stamp = os.path.join(prefix, ".complete")
    if not source or not os.path.exists(stamp):
        die(f"{lib}: no notice known for this library")
    with open(stamp, encoding="utf-8") as f:
        versions = dict(line.strip().split("=", 1) for line in f if "=" in line)
    version = versions.get(source)
    if not version:
        die(f"{stamp} does not say which {source} was built")
    folder = os.path.join(os.path.dirname(prefix), "sources", f"{source}_{version}")
    tarball = os.path.join(folder, f"{source}_{version}.debian.tar.xz")
    try:
        with tarfile.open(tarball) as t:
            text = t.extractfile("debian/copyright").read().decode("utf-8", "replace")
    except (OSError, KeyError, tarfile.TarError) as e:
        die(f"cannot read debian/copyright of {tarball}: {e}")
    return f"source package {source}", (source, version, text)


def windows_libraries(build, target):
    """[(where from, (source, version, text))] of what a static Windows program
    links: the third-party archives on its link line and the compiler's own
    runtime."""
    cmd = link_command(build, target)
    compiler = next((t for t in cmd if os.path.isabs(t) and "mingw32-g" in os.path.basename(t)), None)
    if not compiler:
        die(f"the link command of {target} names no MinGW-w64 compiler")
    out = []
    for t in cmd:
        if not (os.path.isabs(t) and t.endswith(".a")) or t.startswith(os.path.abspath(build) + os.sep):
            continue
        if os.path.basename(t) in WINDEPS_SOURCES:
            out.append(windeps_notice(t))
        else:
            pkg = deb_package_of(t)
            out.append(("package " + pkg, deb_notice(pkg)))
    for name in MINGW_RUNTIME:
        path = run_out([compiler, "-print-file-name=" + name]).strip()
        if os.path.isabs(path):   # else the compiler has no such library
            pkg = deb_package_of(path)
            out.append(("package " + pkg, deb_notice(pkg)))
    return out


def notices_text(programs):
    """NOTICES.txt: one section per library (by its notice), naming the
    release's programs that link it. `programs`: [(release path, libraries)]."""
    sections = {}
    for program, libs in programs:
        for origin, (source, version, text) in libs:
            s = sections.setdefault((library_name(source), text), {"from": {}, "programs": []})
            s["from"][f"{origin} {version}"] = None
            if program not in s["programs"]:
                s["programs"].append(program)
    out = ["Notices of the libraries linked into the programs of this release.",
           "Each section is the copyright file of the Debian package (or the Debian source package)",
           "the library was built from.", ""]
    for (name, text), s in sorted(sections.items(), key=lambda kv: kv[0][0].lower()):
        out += ["=" * 78, name, "Linked into: " + ", ".join(s["programs"]),
                "From Debian: " + ", ".join(s["from"]), "=" * 78, "", text.rstrip("\n"), ""]
    return "\n".join(out)


# --- The players' README -----------------------------------------------------

def linux_packages(program):
    """The Debian packages the Linux program needs: those holding the
    libraries it links, and Wine, which starts the game."""
    return sorted(dict.fromkeys(deb_package_of(path) for _, path in elf_needed(program))) + ["wine"]


def readme_text(version, entries, packages):
    with open(os.path.join(HERE, "README.release.md"), encoding="utf-8") as f:
        text = f.read()
    if packages:
        needs = ("The Linux `tundrel-setup` needs these Debian packages (on Debian and its derivatives, "
                 "`apt install " + " ".join(packages) + "`): " + ", ".join(f"`{p}`" for p in packages) + ".")
    else:
        needs = "This release has no Linux `tundrel-setup`: use the Windows one."
    return (text.replace("@VERSION@", version).replace("@LINUX_NEEDS@", needs)
            .replace("@CONTENTS@", "\n".join(f"- `{path}`: {what}" for path, what in entries)))


# --- The release --------------------------------------------------------------

OWN_ENTRIES = ("setup", "Tundrel.exe", "README.md", "LICENSE", "NOTICES.txt")


def parse_args(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--disc1", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--build", required=True, help="the native build folder")
    ap.add_argument("--windows-build", help="the Windows build folder (adds tundrel-setup.exe and Tundrel.exe)")
    ap.add_argument("--version", help="the release version (default: the build's project version)")
    ap.add_argument("--toolchain-name", default=mt.NAME, help="the toolchain the release pins")
    ap.add_argument("--extra-entry", action="append", default=[], metavar="NAME",
                    help="a further top-level file in the release")
    ap.add_argument("--windows-only", metavar="RUNNER",
                    help="a release of the Windows build alone, its tundrel-setup.exe run by RUNNER (Wine)")
    a = ap.parse_args(argv)
    if a.windows_only:
        RUNNER[:] = [a.windows_only]
        a.windows_build = a.build
    a.build, a.out = os.path.abspath(a.build), os.path.abspath(a.out)
    if a.version is None:
        a.version = project_version(a.build)
    if not re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9._+-]*", a.version):
        die(f"--version {a.version!r}: use letters, digits and . _ + -")
    if not re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9._+-]*", a.toolchain_name):
        die(f"--toolchain-name {a.toolchain_name!r}: use letters, digits and . _ + -")
    for name in a.extra_entry:
        if name in (".", "..") or os.path.basename(name) != name or "\\" in name or name in OWN_ENTRIES:
            die(f"--extra-entry {name!r}: a plain file name other than the release's own entries")
    return a


def assemble(a):
    """Every file of the release but the reference: expected.json without its
    boot hashes and official digest. Returns what the reference needs."""
    native = os.path.join(a.build, "setup", "tundrel-setup.exe" if RUNNER else "tundrel-setup")
    kit = os.path.join(a.build, "kit")
    build_zip = os.path.join(kit, "toolchain", mt.NAME + ".zip")
    for need in (native, build_zip, os.path.join(kit, "runtime", "kelvo_prebuilt.cmake")):
        if not os.path.exists(need):
            die(f"{need} is missing: build the project first (cmake --build --preset linux)")
    wbuild = os.path.abspath(a.windows_build) if a.windows_build else None

    out = a.out
    setup = os.path.join(out, "setup")
    os.makedirs(setup, exist_ok=True)
    entries, programs = [], []
    front = os.path.join(wbuild, "frontend", "Tundrel.exe") if wbuild else None
    if front and os.path.exists(front):
        copy_file(front, os.path.join(out, "Tundrel.exe"))
        entries.append(("Tundrel.exe", "Tundrel for Windows: once setup has built the game, it starts it"))
        programs.append(("Tundrel.exe", windows_libraries(wbuild, "frontend/Tundrel.exe")))
    if wbuild:
        copy_file(os.path.join(wbuild, "setup", "tundrel-setup.exe"), os.path.join(setup, "tundrel-setup.exe"))
        entries.append(("setup/tundrel-setup.exe", "setup for Windows"))
        programs.append(("setup/tundrel-setup.exe", windows_libraries(wbuild, "setup/tundrel-setup.exe")))
    packages = []
    if not RUNNER:
        copy_file(native, os.path.join(setup, "tundrel-setup"))
        entries.append(("setup/tundrel-setup", "setup for Linux"))
        programs.append(("setup/tundrel-setup", linux_libraries(native)))
        packages = linux_packages(native)
    copy_tree(os.path.join(kit, "python"), os.path.join(setup, "python"))
    copy_tree(os.path.join(ROOT, "kit", "translator"), os.path.join(setup, "translator"))
    copy_tree(os.path.join(kit, "runtime"), os.path.join(setup, "runtime"))
    zip_path = os.path.join(setup, "toolchain.zip")
    if a.toolchain_name == mt.NAME:
        copy_file(build_zip, zip_path)
    else:
        repin_zip(build_zip, zip_path, a.toolchain_name)
    os.makedirs(os.path.join(setup, "defaults"), exist_ok=True)
    with open(os.path.join(setup, "defaults", "tundrel.ini"), "w", newline="") as f:
        f.write(DEFAULT_INI)
    entries += [
        ("setup/expected.json", "what your discs must hold, and the digests of the official build"),
        ("setup/toolchain.zip", f"the compiler toolchain the build uses ({a.toolchain_name})"),
        ("setup/translator/, setup/python/, setup/runtime/", "the translator, its Python and the game's prebuilt runtime"),
        ("setup/defaults/tundrel.ini", "the game's settings file as a new install gets it"),
        ("setup/package-files.txt", "the further top-level files an install copies"),
        ("LICENSE", "Tundrel's licence"),
        ("NOTICES.txt", "the licences of the libraries linked into these programs"),
    ]
    with open(os.path.join(out, "README.md"), "w", encoding="utf-8", newline="\n") as f:
        f.write(readme_text(a.version, entries, packages))
    copy_file(os.path.join(ROOT, "LICENSE"), os.path.join(out, "LICENSE"))
    with open(os.path.join(out, "NOTICES.txt"), "w", encoding="utf-8", newline="\n") as f:
        f.write(notices_text(programs))
    for name in a.extra_entry:
        with open(os.path.join(out, name), "w") as f:
            f.write("an extra top-level entry\n")
    # The installer copies its built-in names and those listed here.
    with open(os.path.join(setup, "package-files.txt"), "w", encoding="utf-8", newline="\n") as f:
        f.write("# Top-level entries of this release that an install copies besides the usual ones\n")
        for name in ["NOTICES.txt", *a.extra_entry]:
            f.write(name + "\n")

    discs = find_set(native, a.disc1)
    doc = {
        "version": a.version,
        "game": "D2",
        "disc": discs[1]["disc"],
        "files": discs[1]["files"],
        "set": [{"number": n, "disc": discs[n]["disc"], "files": discs[n]["files"]} for n in sorted(discs) if n > 1],
        "toolchain": {"name": a.toolchain_name, "sha256": sha256(zip_path)},
    }
    return {"doc": doc, "setup": setup}


def reference_key(doc, setup):
    """What the reference build depends on: the manifest and every file of
    the setup folder it runs from (programs, toolchain, translator, runtime)."""
    h = hashlib.sha256(json.dumps(doc, sort_keys=True).encode())
    for folder, dirs, names in os.walk(setup):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, setup).replace(os.sep, "/")
            if rel != "expected.json" and "__pycache__" not in rel.split("/"):
                h.update(f"{rel}\0{sha256(path)}\n".encode())
    return h.hexdigest()


def record(a, r):
    """expected.json with the reference of a --record-reference build, made
    again only when what it depends on changed."""
    doc, expected = r["doc"], os.path.join(r["setup"], "expected.json")
    key = reference_key(doc, r["setup"])
    old = {}
    if os.path.exists(expected):
        with open(expected, encoding="utf-8") as f:
            old = json.load(f)
    if old.get("reference_key") == key and "boot_check" in old:
        print(f"make-release: {a.out} is up to date")
        return
    write_json(expected, doc)
    with tempfile.TemporaryDirectory(prefix="tundrel-reference-") as work:
        rec = record_reference(r["setup"], os.path.abspath(a.disc1), work)
    doc["boot_check"] = {"hash": rec["boot_check"]}
    doc["exe_sha256"] = {f"{rec['toolchain']}/{rec['mode']}": rec["exe_sha256"]}
    doc["reference_key"] = key
    write_json(expected, doc)
    print(f"make-release: {a.out} (reference {rec['exe_sha256'][:16]}...)")


def main(argv=None):
    a = parse_args(argv)
    record(a, assemble(a))


if __name__ == "__main__":
    main()
