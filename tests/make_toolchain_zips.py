#!/usr/bin/env python3
"""Writes the compiler archives of the toolchain tests into a folder.

  make_toolchain_zips.py OUTDIR

good.zip is a small stand-in of the compiler archive: the top folder
llvm-mingw-x64/ with bin/ holding the four programs (with and without
.exe, so that both builds find theirs). Each other archive is good.zip with
one case added, named after the case; truncated.zip and badcrc.zip are
good.zip damaged after writing.
"""
import os
import stat
import sys
import warnings
import zipfile

TOP = "llvm-mingw-x64/"
PROGRAMS = ["x86_64-w64-mingw32-clang", "clang", "ld.lld", "lld"]


def entry(name, is_dir=False, link=False):
    zi = zipfile.ZipInfo(name, date_time=(2026, 12, 2, 0, 0, 0))
    zi.create_system = 3
    mode = stat.S_IFLNK | 0o777 if link else (stat.S_IFDIR | 0o755 if is_dir else stat.S_IFREG | 0o755)
    zi.external_attr = mode << 16
    if is_dir:
        zi.external_attr |= 0x10
    zi.compress_type = zipfile.ZIP_DEFLATED
    return zi


def good_entries():
    out = [(entry(TOP, True), b""), (entry(TOP + "bin/", True), b"")]
    for p in PROGRAMS:
        body = ("program %s\n" % p).encode() * 50
        out.append((entry(TOP + "bin/" + p), body))
        out.append((entry(TOP + "bin/" + p + ".exe"), body))
    out.append((entry(TOP + "lib/readme.txt"), b"stand-in toolchain\n"))
    return out


def write(path, extra):
    with zipfile.ZipFile(path, "w") as z:
        for zi, data in good_entries() + extra:
            z.writestr(zi, data)


def main():
    warnings.simplefilter("ignore")   # the duplicate names are meant
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    f = lambda name, data=b"escaped\n": (entry(name), data)
    deep = TOP + "d/" * 60 + "deep.txt"
    cases = {
        "good": [],
        "dotdot": [f(TOP + "../../escape-dotdot.txt"), f("../escape-dotdot2.txt"),
                   f(TOP + "bin/..\\..\\escape-dotdot3.txt")],
        "absolute": [f("/tundrel-zip-escape-abs.txt"), f("\\tundrel-zip-escape-abs2.txt"),
                     f(TOP + "/escape-abs3.txt")],
        "drive": [f("C:/tundrel-zip-escape-drive.txt"), f("C:tundrel-zip-escape-drive2.txt"),
                  f("Z:\\tundrel-zip-escape-drive3.txt")],
        "colon": [f(TOP + "bin/clang.exe:stream"), f(TOP + "bin/ads:x")],
        "device": [f(TOP + "bin/NUL"), f(TOP + "con.txt"), f(TOP + "lib/COM1")],
        "deep": [f(deep, b"deep\n")],
        "emptyname": [f("", b"no name\n")],
        "duplicate": [f(TOP + "lib/dup.txt", b"first\n"), f(TOP + "lib/dup.txt", b"second\n")],
        "symlink": [(entry(TOP + "bin/link", link=True), b"../../../../escape-link.txt")],
        "many": [f(TOP + "lib/f%03d.txt" % i, b"%d\n" % i) for i in range(440)],
    }
    for name, extra in cases.items():
        write(os.path.join(out, name + ".zip"), extra)

    good = open(os.path.join(out, "good.zip"), "rb").read()
    # Cut inside the central directory: no end record, so not a zip.
    with open(os.path.join(out, "truncated.zip"), "wb") as t:
        t.write(good[: len(good) * 3 // 4])
    # One byte of a stored program's compressed data flipped: the entry's
    # checksum fails while the archive still opens.
    with zipfile.ZipFile(os.path.join(out, "good.zip")) as z:
        zi = z.getinfo(TOP + "bin/lld")
        # Local header: 30 bytes plus the name and extra field.
        hdr = good[zi.header_offset: zi.header_offset + 30]
        n, e = int.from_bytes(hdr[26:28], "little"), int.from_bytes(hdr[28:30], "little")
        at = zi.header_offset + 30 + n + e + zi.compress_size // 2
    bad = bytearray(good)
    bad[at] ^= 0xFF
    with open(os.path.join(out, "badcrc.zip"), "wb") as b:
        b.write(bad)


if __name__ == "__main__":
    main()
