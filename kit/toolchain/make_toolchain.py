#!/usr/bin/env python3
"""Assembles the stand-in compiler toolchain: a folder and a reproducible zip.

  make_toolchain.py --out DIR [--forwarder FORWARD.EXE --helper wine-forward.sh]

Writes DIR/NAME/ (marked as unpacked by setup) and DIR/NAME.zip, and prints
the zip's SHA-256 for the release manifest. NAME is the pinned toolchain's
name with "-standin" added, so that no release ever takes this folder or
archive, found in a shared build cache, for its pinned compiler.

The programs in bin/ are shell wrappers around Debian's clang-19, lld-19
and llvm-windres-19 for x86_64-w64-mingw32 with the MinGW-w64 headers and
libraries. With --forwarder, bin/ also gets PROGRAM.exe beside each
wrapper: the Windows build, which runs under Wine, starts those.
"""
import argparse
import hashlib
import os
import shutil
import stat
import subprocess
import sys
import zipfile

PINNED = "llvm-mingw-20261202-ucrt-x86_64-trim1"
NAME = PINNED + "-standin"
MARKER = ".grimwell-toolchain"
TOP = "llvm-mingw-x64/"
TRIPLE = "x86_64-w64-mingw32"
ZIP_TIME = (2026, 12, 2, 0, 0, 0)

CLANG = "/usr/bin/clang-19"
CLANGXX = "/usr/bin/clang++-19"
LLD = "/usr/bin/ld.lld-19"
WINDRES = "/usr/bin/llvm-windres-19"
SYSROOT = "/usr/" + TRIPLE
GCC = TRIPLE + "-gcc-posix"   # only asked where its libgcc lives

HEAD = """#!/bin/sh
# Stand-in toolchain program (see README.md beside bin/): not the pinned
# llvm-mingw release. Debian's %(what)s for %(triple)s.
"""

# Link-only flags are left out of a compile, where clang would warn that
# they are unused.
COMPILER = """link="-fuse-ld=lld --ld-path=%(lld)s -L%(libgcc)s%(extra_link)s"
for a in "$@"; do
  case $a in -c|-S|-E|-fsyntax-only|-M|-MM) link= ;; esac
done
exec %(driver)s --target=%(triple)s --sysroot=%(sysroot)s%(extra)s $link "$@"
"""

README = """# %(name)s (stand-in)

A stand-in for the pinned compiler toolchain %(pinned)s, made by the
project's kit/toolchain/make_toolchain.py for Linux hosts. It is not that
release and is not part of the product: `bin/` holds small shell wrappers
around Debian's clang-19, lld-19 and llvm-windres-19 that compile for
%(triple)s with Debian's MinGW-w64 headers and libraries. The `.exe`
programs, where present, forward to those wrappers under Wine.
"""


def libgcc_dir():
    try:
        out = subprocess.run([GCC, "-print-libgcc-file-name"], capture_output=True, text=True,
                             check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        sys.exit("make_toolchain.py: %s is missing; install gcc-mingw-w64-x86-64-posix." % GCC)
    d = os.path.dirname(out)
    if not os.path.isfile(os.path.join(d, "libgcc.a")):
        sys.exit("make_toolchain.py: no libgcc.a in %s; install gcc-mingw-w64-x86-64-posix." % d)
    return d


def programs():
    """bin/ name -> wrapper text."""
    for p in (CLANG, CLANGXX, LLD, WINDRES):
        if not os.access(p, os.X_OK):
            sys.exit("make_toolchain.py: %s is missing; install clang-19, lld-19 and llvm-19." % p)
    if not os.path.isdir(os.path.join(SYSROOT, "include")):
        sys.exit("make_toolchain.py: no MinGW-w64 headers in %s; install mingw-w64-x86-64-dev." % SYSROOT)
    g = libgcc_dir()
    cxx_inc = "".join(" -isystem %s/include/c++%s" % (g, sub) for sub in ("", "/" + TRIPLE, "/backward"))
    v = dict(lld=LLD, libgcc=g, triple=TRIPLE, sysroot=SYSROOT)
    head = lambda what: HEAD % dict(v, what=what)
    return {
        TRIPLE + "-clang": head("clang-19") + COMPILER % dict(v, driver=CLANG, extra="", extra_link=""),
        # libstdc++ of the -posix compilers needs winpthread.
        TRIPLE + "-clang++": head("clang++-19 with libstdc++")
        + COMPILER % dict(v, driver=CLANGXX, extra=cxx_inc, extra_link=" -lpthread"),
        "ld.lld": head("lld-19") + 'exec %s "$@"\n' % LLD,
        TRIPLE + "-windres": head("llvm-windres-19") + 'exec %s --target=pe-x86-64 "$@"\n' % WINDRES,
    }


def files(forwarder, helper):
    """Relative path -> (bytes, mode) of everything in the folder but the marker."""
    out = {"README.md": ((README % dict(name=NAME, pinned=PINNED, triple=TRIPLE)).encode(), 0o644)}
    for name, text in programs().items():
        out["bin/" + name] = (text.encode(), 0o755)
        if forwarder:
            out["bin/" + name + ".exe"] = (forwarder, 0o755)
    if forwarder:
        out["bin/wine-forward.sh"] = (helper, 0o644)
    return out


def write_folder(folder, content):
    tmp = folder + ".tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    for rel, (data, mode) in sorted(content.items()):
        path = os.path.join(tmp, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as fh:
            fh.write(data)
        os.chmod(path, mode)
    with open(os.path.join(tmp, MARKER), "wb") as fh:
        fh.write((NAME + "\n").encode())
    shutil.rmtree(folder, ignore_errors=True)
    os.replace(tmp, folder)


def zip_info(name, mode, is_dir):
    zi = zipfile.ZipInfo(name, date_time=ZIP_TIME)
    zi.create_system = 3   # Unix, so the modes below are read
    zi.external_attr = ((stat.S_IFDIR if is_dir else stat.S_IFREG) | mode) << 16
    if is_dir:
        zi.external_attr |= 0x10
    zi.compress_type = zipfile.ZIP_STORED if is_dir else zipfile.ZIP_DEFLATED
    return zi


def write_zip(path, content):
    """Sorted entries below TOP with fixed times and modes: the same content
    gives the same bytes wherever and whenever it is made. The marker is not
    in it: setup writes that itself, last, when it unpacks."""
    dirs = {TOP}
    for rel in content:
        parts = rel.split("/")[:-1]
        for i in range(len(parts)):
            dirs.add(TOP + "/".join(parts[:i + 1]) + "/")
    entries = [(d, None, 0o755) for d in dirs]
    entries += [(TOP + rel, data, mode) for rel, (data, mode) in content.items()]
    tmp = path + ".tmp"
    with zipfile.ZipFile(tmp, "w", compresslevel=9) as z:
        for name, data, mode in sorted(entries, key=lambda e: e[0].encode()):
            z.writestr(zip_info(name, mode, data is None), data or b"")
    os.replace(tmp, path)
    h = hashlib.sha256()
    with open(path, "rb") as fh:
        h.update(fh.read())
    return h.hexdigest()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--out", required=True, help="folder that receives NAME/ and NAME.zip")
    ap.add_argument("--forwarder", help="the Windows forwarder, copied as bin/PROGRAM.exe")
    ap.add_argument("--helper", help="the forwarder's Unix helper script")
    a = ap.parse_args()
    if bool(a.forwarder) != bool(a.helper):
        ap.error("--forwarder and --helper go together")
    fwd = helper = None
    if a.forwarder:
        with open(a.forwarder, "rb") as fh:
            fwd = fh.read()
        with open(a.helper, "rb") as fh:
            helper = fh.read()
    content = files(fwd, helper)
    os.makedirs(a.out, exist_ok=True)
    write_folder(os.path.join(a.out, NAME), content)
    digest = write_zip(os.path.join(a.out, NAME + ".zip"), content)
    print("%s.zip sha256 %s" % (NAME, digest))


if __name__ == "__main__":
    main()
