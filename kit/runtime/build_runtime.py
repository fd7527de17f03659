#!/usr/bin/env python3
"""Builds the stand-in guest runtime with the stand-in toolchain.

  build_runtime.py --toolchain DIR --ar LLVM_AR --windeps DIR --source ROOT --out OUT [--jobs N]

Writes the layout setup reads from its runtime folder:
  OUT/include/kelvo.h
  OUT/kelvo_prebuilt.cmake
  OUT/lib/game_manifest.o, libkelvo_main.a, libkelvo.a, libgame_overlay.a
libkelvo.a also holds the project's disc readers (disc/ and the common/
files they use, compiled as C++20) and the codec libraries they need: zlib
from the MinGW-w64 sysroot and liblzma, libzstd and libFLAC from the
Windows dependency cache (--windeps), merged with an llvm-ar MRI script.

Sources are compiled from ROOT by relative names with
-ffile-compilation-dir=., and archives are written in llvm-ar's
deterministic mode with members in a fixed order: the same sources give the
same bytes whatever folders they and OUT are in.
"""
import argparse
import os
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

TRIPLE = "x86_64-w64-mingw32"
RT = "kit/runtime/"

MANIFEST = RT + "manifest.c"
LIBS = {
    "libkelvo_main.a": [RT + n for n in ("main.c", "settings.c", "route.c", "output.c")],
    "libkelvo.a": [RT + n for n in ("guest.c", "files.c", "hash.c", "disc_bridge.cpp")]
    + ["disc/" + n for n in ("chd.cpp", "chd_ahead.cpp", "chd_codecs.cpp", "chdimg.cpp", "cue.cpp", "discdata.cpp",
                             "discimg.cpp", "gdi.cpp", "ipbin.cpp", "iso9660.cpp")]
    + ["common/util.cpp", "common/sha256.cpp", "common/win/util_win.cpp", "common/win/dir_win.cpp",
       "common/win/sys_win.cpp", "common/win/sha256_win.cpp"],
    "libgame_overlay.a": [RT + n for n in ("draw.c", "pipelines.c")],
}
# Merged into libkelvo.a, in this order. zlib comes from the sysroot.
CODECS = ("liblzma.a", "libzstd.a", "libFLAC.a")

# What the link line adds after the libraries (setup reads the three
# variables): CNG for SHA-256, winpthread for the C++ threads, the shell's
# command-line splitter; the overlay draws with GDI.
PREBUILT = """# The prebuilt guest runtime (the kit's stand-in; see kit/README.md): the
# system libraries the link adds after the runtime and after the overlay.
set(KELVO_PREBUILT_SYSLIBS "bcrypt pthread shell32")
set(KELVO_PREBUILT_OVERLAY_SYSLIBS "gdi32 user32")
set(KELVO_PREBUILT_LTO OFF)
"""

# -Werror=date-time: a __DATE__ or __TIME__ anywhere would make the bytes
# depend on when they were built.
FLAGS = ["-O2", "-DNDEBUG", "-ffile-compilation-dir=.", "-Wall", "-Wextra", "-Werror=date-time",
         "-DUNICODE", "-D_UNICODE", "-DWIN32_LEAN_AND_MEAN", "-DNOMINMAX", "-D_WIN32_WINNT=0x0A00",
         "-D__USE_MINGW_ANSI_STDIO=1"]
C_FLAGS = ["-std=c11", "-Werror", "-I" + RT + "include"]
CXX_FLAGS = ["-std=c++20", "-I.", "-I" + RT + "include", "-DFLAC__NO_DLL", "-DLZMA_API_STATIC"]


def fail(text):
    sys.exit("build_runtime.py: " + text)


def obj_name(source):
    # Unique and stable: the source's path with '/' as '_'.
    return source.replace("/", "_").rsplit(".", 1)[0] + ".o"


def compile_one(tc, windeps, root, work, source):
    cxx = source.endswith(".cpp")
    cc = os.path.join(tc, "bin", TRIPLE + ("-clang++" if cxx else "-clang"))
    cmd = [cc] + FLAGS + (CXX_FLAGS + ["-isystem", os.path.join(windeps, "include")] if cxx else C_FLAGS)
    out = os.path.join(work, obj_name(source))
    cmd += ["-c", source, "-o", out]
    p = subprocess.run(cmd, cwd=root, capture_output=True, text=True)
    if p.returncode != 0 or p.stderr.strip():
        return "%s:\n%s%s" % (source, p.stdout, p.stderr)
    return None


def sysroot_zlib(tc):
    cc = os.path.join(tc, "bin", TRIPLE + "-clang")
    p = subprocess.run([cc, "-print-file-name=libz.a"], capture_output=True, text=True)
    path = p.stdout.strip()
    if p.returncode != 0 or not os.path.isabs(path) or not os.path.isfile(path):
        fail("the MinGW-w64 zlib (libz.a) is missing; install libz-mingw-w64-dev.")
    return path


def archive(ar, work, name, members, libs):
    """Writes work/name with llvm-ar's MRI script: members (object names in
    work) in order, then every member of each library in libs."""
    script = ["create " + name + ".tmp"]
    script += ["addmod " + m for m in members]
    script += ['addlib "%s"' % lib for lib in libs]
    script += ["save", "end", ""]
    target = os.path.join(work, name + ".tmp")
    if os.path.exists(target):
        os.remove(target)
    p = subprocess.run([ar, "-M"], input="\n".join(script), cwd=work, capture_output=True, text=True)
    if p.returncode != 0 or not os.path.isfile(target):
        fail("llvm-ar could not write %s: %s" % (name, (p.stdout + p.stderr).strip()))
    return target


def place(src, dst):
    tmp = dst + ".tmp"
    shutil.copyfile(src, tmp)
    os.replace(tmp, dst)


def write_text(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", newline="\n") as fh:
        fh.write(text)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--toolchain", required=True)
    ap.add_argument("--ar", required=True)
    ap.add_argument("--windeps", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--jobs", type=int, default=0)
    a = ap.parse_args()
    root, out = os.path.abspath(a.source), os.path.abspath(a.out)
    codecs = [os.path.join(a.windeps, "lib", n) for n in CODECS]
    for lib in codecs:
        if not os.path.isfile(lib):
            fail("%s is missing: the Windows dependency cache is incomplete (run scripts/build-windows-deps.sh)."
                 % lib)
    libs = [sysroot_zlib(a.toolchain)] + codecs

    work = os.path.join(out, ".build")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    sources = [MANIFEST] + [s for group in LIBS.values() for s in group]
    jobs = a.jobs if a.jobs > 0 else min(len(os.sched_getaffinity(0)), 8)
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        errors = [e for e in pool.map(lambda s: compile_one(a.toolchain, a.windeps, root, work, s), sources) if e]
    if errors:
        fail("compiling the runtime failed (or warned):\n" + "\n".join(errors))

    for sub in ("include", "lib"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)
    for name, group in LIBS.items():
        made = archive(a.ar, work, name, [obj_name(s) for s in group], libs if name == "libkelvo.a" else [])
        place(made, os.path.join(out, "lib", name))
    place(os.path.join(work, obj_name(MANIFEST)), os.path.join(out, "lib", "game_manifest.o"))
    place(os.path.join(root, RT, "include", "kelvo.h"), os.path.join(out, "include", "kelvo.h"))
    write_text(os.path.join(out, "kelvo_prebuilt.cmake"), PREBUILT)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
