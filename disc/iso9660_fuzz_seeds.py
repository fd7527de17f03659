#!/usr/bin/env python3
"""Seeds of the iso9660_fuzz target: small high-density tracks as it reads
them (2,048-byte sectors from LBA 45000), each the disc maker's boot header
and a file system xorriso writes at LBA 45000.

  iso9660_fuzz_seeds.py OUT

The trees are those the file system tests walk (odd names, an empty file,
nested folders) and one folder of many entries, whose records run over
several sectors. Each seed stays within the cap scripts/fuzz.sh gives the
target, so that mutations start from whole file systems.
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import make_disc  # noqa: E402

CAP = 256 * 1024   # scripts/fuzz.sh passes the same -max_len

TREES = {
    "names": {
        'q"uote.txt': b"quote\n",
        "back\\slash.txt": b"backslash\n",
        "ctl\x01x.txt": b"control\n",
        "README": b"no extension\n",
        "A/lower.txt": b"a" * 5000,
        "B/EMPTY.BIN": b"",
        "B/TWO.BIN": bytes(range(256)) * 16,
        "C/D/E/DEEP.BIN": b"deep" * 1000,
        "1ST_READ.BIN": b"boot" * 600,
    },
    # Empty files take no sectors, so 120 records cost only their directory.
    "wide": {"MANY/F%03d.BIN" % i: b"" for i in range(120)} | {"MANY/LAST.TXT": b"last\n"},
    "deep": {"/".join("L%d" % d for d in range(1, 18)) + "/END.BIN": b"end\n", "TOP.BIN": b"top\n"},
}


def make_seed(name, files, ipbin, out, work):
    src = os.path.join(work, name)
    for path, data in files.items():
        full = os.path.join(src, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
    dst = os.path.join(out, name + ".iso")
    env = dict(os.environ, SOURCE_DATE_EPOCH="974246400", LC_ALL="C")
    # Relaxed names keep the odd characters the reader must pass through.
    subprocess.run(["xorriso", "-as", "mkisofs", "--norock", "-iso-level", "2", "-relaxed-filenames",
                    "-allow-lowercase", "-V", name.upper(), "-no-pad", "-G", ipbin,
                    "-C", "0,%d" % make_disc.HD_LBA, "-o", dst, src],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    size = os.path.getsize(dst)
    if size > CAP or size % make_disc.USER:
        raise RuntimeError("%s: %d bytes, not whole sectors within %d" % (dst, size, CAP))


def main():
    out = os.path.abspath(sys.argv[1])
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        ipbin = os.path.join(work, "ip.bin")
        with open(ipbin, "wb") as f:
            f.write(make_disc.ip_bin(make_disc.identity()))
        for name, files in TREES.items():
            make_seed(name, files, ipbin, out, os.path.join(work, "trees"))


if __name__ == "__main__":
    main()
