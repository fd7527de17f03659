#!/usr/bin/env python3
"""Test images of the IP.BIN and ISO 9660 reader, with xorriso's view of them.

  iso_fixtures.py OUT
  iso_fixtures.py OUT --sets   the disc sets of the identification tests

OUT/maker   the disc maker's tiny disc 1 as .gdi, .cue and CHD (default, cdzl)
OUT/multi   the same in the multi-track layout (.gdi)
OUT/direct  a file system written by genisoimage at LBA 45000 behind the
            maker's boot header, as a .gdi whose track 3 has 2,048-byte
            sectors (tests alter it in place of a copy) and as raw Mode 1
Each folder gets oracle.txt: one "path|size|sha256" line per file, sorted by
the bytes of the path, from what xorriso extracts and sha256sum hashes (for
multi, whose file system spans two tracks, from the maker's own records).
"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import cdsector  # noqa: E402
import make_disc  # noqa: E402

STEM = "d2 (Disc 1)"
RAW = 2352
USER = 2048


def run(*args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def user_data(raw_path):
    data = open(raw_path, "rb").read()
    return b"".join(data[o + 16:o + 16 + USER] for o in range(0, len(data), RAW))


def oracle_from_xorriso(iso, out_dir):
    ex = os.path.join(out_dir, "extracted")
    shutil.rmtree(ex, ignore_errors=True)
    run("xorriso", "-displacement", "-45000", "-indev", iso, "-osirrox", "on", "-extract", "/", ex)
    lines = []
    for root, _dirs, names in os.walk(os.fsencode(ex)):
        for n in names:
            full = os.path.join(root, n)
            rel = os.path.relpath(full, os.fsencode(ex)).replace(os.sep.encode(), b"/")
            # sha256sum marks a name holding a backslash with a leading one.
            digest = run("sha256sum", full).stdout.split()[0].lstrip(b"\\")
            lines.append(b"%s|%d|%s" % (rel, os.path.getsize(full), digest))
    shutil.rmtree(ex)
    lines.sort(key=lambda line: line.rsplit(b"|", 2)[0])
    with open(os.path.join(out_dir, "oracle.txt"), "wb") as f:
        f.write(b"".join(line + b"\n" for line in lines))


def oracle_from_records(rec, out_dir):
    lines = [b"%s|%d|%s" % (f.path.encode(), f.size, rec.sha256(f.path).encode())
             for f in sorted(rec.files, key=lambda f: f.path.encode())]
    with open(os.path.join(out_dir, "oracle.txt"), "wb") as f:
        f.write(b"".join(line + b"\n" for line in lines))


def make_direct(out, maker_gdi_dir):
    d = os.path.join(out, "direct")
    shutil.rmtree(d, ignore_errors=True)
    src = os.path.join(d, "src")
    for sub in ("A", "B", "C/D/E"):
        os.makedirs(os.path.join(src, sub))
    files = {
        'q"uote.txt': b"quote\n",
        "back\\slash.txt": b"backslash\n",
        "ctl\x01x.txt": b"control\n",
        "README": b"no extension\n",
        "A/lower.txt": b"a" * 5000,
        "B/EMPTY.BIN": b"",
        "B/TWO.BIN": bytes(range(256)) * 16,
        "C/D/E/DEEP.BIN": b"deep" * 1000,
    }
    for name, data in files.items():
        with open(os.path.join(src, name), "wb") as f:
            f.write(data)
    iso = os.path.join(d, "fs.iso")
    run("genisoimage", "-quiet", "-C", "0,45000", "-iso-level", "2", "-relaxed-filenames",
        "-allow-lowercase", "-o", iso, src)
    oracle_from_xorriso(iso, d)
    shutil.rmtree(src)

    body = open(iso, "rb").read()
    header = user_data(os.path.join(maker_gdi_dir, "track03.bin"))[:16 * USER]
    user = header + body[16 * USER:]
    os.remove(iso)
    for form in ("plain", "raw"):
        g = os.path.join(d, form)
        os.makedirs(g)
        shutil.copy(os.path.join(maker_gdi_dir, "track01.bin"), g)
        shutil.copy(os.path.join(maker_gdi_dir, "track02.raw"), g)
        if form == "plain":
            open(os.path.join(g, "track03.iso"), "wb").write(user)
            t3 = "3 45000 4 2048 track03.iso 0\n"
        else:
            open(os.path.join(g, "track03.bin"), "wb").write(cdsector.mode1_sectors(user, 45000))
            t3 = "3 45000 4 2352 track03.bin 0\n"
        with open(os.path.join(g, "disc.gdi"), "w") as f:
            f.write("3\n1 0 4 2352 track01.bin 0\n2 450 0 2352 track02.raw 0\n" + t3)


def make_sets(out):
    """The four-disc set (.gdi, each disc in its own folder, and CHDs side by
    side), and disc 1 of another release and of another game."""
    make_disc.make_set(os.path.join(out, "set"), size="tiny", forms=("gdi", "chd"), reuse=True)
    for variant in ("other-release", "other-game"):
        make_disc.make_disc(os.path.join(out, variant), size="tiny", variant=variant, forms=("gdi",), reuse=True)


def main():
    out = os.path.abspath(sys.argv[1])
    os.makedirs(out, exist_ok=True)
    if sys.argv[2:] == ["--sets"]:
        make_sets(out)
        return
    rec = make_disc.make_disc(os.path.join(out, "maker"), size="tiny", forms=("gdi", "cue", "chd"),
                              chd_codecs=("default", "cdzl"), reuse=True)
    gdi_dir = os.path.dirname(rec.gdi)
    iso = os.path.join(out, "maker", "track03.iso")
    open(iso, "wb").write(user_data(os.path.join(gdi_dir, "track03.bin")))
    oracle_from_xorriso(iso, os.path.join(out, "maker"))
    os.remove(iso)
    run("chdman", "verify", "-i", rec.chd["default"])

    multi = make_disc.make_disc(os.path.join(out, "multi"), size="tiny", forms=("gdi",), layout="multi",
                                reuse=True)
    oracle_from_records(multi, os.path.join(out, "multi"))

    make_direct(out, gdi_dir)


if __name__ == "__main__":
    main()
