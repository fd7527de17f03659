#!/usr/bin/env python3
"""Makes the CHD test fixtures: small CD and GD-ROM images made with chdman.

    chd_fixtures.py OUT          the fixtures of disc_tests (disc/chd_test.cpp)
    chd_fixtures.py --seeds OUT  a few tiny CHDs to seed the chd_fuzz target

Source track files are written first (real Mode 1 and Mode 2 Form 1 sectors
with EDC and parity, sectors with broken parity, zeros, random and repeated
blocks, audio), then turned into CHDs by `chdman createcd` in each codec and
hunk size, and into zstd/cdzs CHDs by tools/make_zstd_chd.py. Every CHD that
chdman can read is checked with `chdman verify`. `chdman extractcd` of the
cdzl sources is kept as the oracle for the zstd files. A few variants have
rewritten metadata (CHTR, CHGT, both CHGD and CHT2) or a rewritten map
(copies in a loop, a parent reference, stored data outside the file).

OUT/fixtures.txt lists what the tests compare against:
  track <set> <number> <file> <first> <stored> <pregap> <lba> <length>
     the CHD's stored frames of that track (FRAMES - PAD) are sectors
     first .. first+stored-1 of file; the first <pregap> of them are its
     stored pregap; <lba> <length> is the track as the .gdi or .cue places it
  oracle <chd> <bin>   chdman extractcd's single .bin of that CHD

Everything is made again when this script, the tool or chdman changes (a
stamp in OUT says which made it); the Linux and the Windows test runs both
read OUT.
"""

import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import make_zstd_chd as mz  # noqa: E402

SECTOR = 2352
SYNC = b"\x00" + b"\xff" * 10 + b"\x00"

# ---- CD sectors -----------------------------------------------------------------

_MUL2 = [((x << 1) ^ (0x11D if x & 0x80 else 0)) & 0xFF for x in range(256)]
_DIV3 = [0] * 256
for _x in range(256):
    _DIV3[_MUL2[_x] ^ _x] = _x
_EDC = []
for _i in range(256):
    _e = _i
    for _ in range(8):
        _e = (_e >> 1) ^ (0xD8018001 if _e & 1 else 0)
    _EDC.append(_e)
_Q_INDEX = [[(86 * (i >> 1) + (i & 1) + 88 * j) % 2236 for j in range(43)] for i in range(52)]


def edc(data):
    e = 0
    for b in data:
        e = _EDC[(e ^ b) & 0xFF] ^ (e >> 8)
    return struct.pack("<I", e)


def _vector(v, idx):
    a = b = 0
    for k in idx:
        x = v[k]
        a = _MUL2[a ^ x]
        b ^= x
    a = _DIV3[_MUL2[a] ^ b]
    return a, b ^ a


def fill_parity(s):
    """ECMA-130 P and Q parity of a 2,352-byte sector, in place."""
    v = bytearray(s[12:12 + 2236])
    if s[15] == 2:
        v[0:4] = bytes(4)
    for i in range(86):
        a, b = _vector(v, range(i, 2064, 86))
        s[0x81C + i] = v[2064 + i] = a
        s[0x81C + 86 + i] = v[2150 + i] = b
    for i in range(52):
        a, b = _vector(v, _Q_INDEX[i])
        s[0x8C8 + i], s[0x8C8 + 52 + i] = a, b


def msf(lba):
    f = lba + 150
    return bytes(((x // 10) << 4) | (x % 10) for x in (f // 4500, f // 75 % 60, f % 75))


def mode1(lba, user):
    s = bytearray(SYNC + msf(lba) + b"\x01" + user)
    s += edc(s) + bytes(8)
    s += bytes(SECTOR - len(s))
    fill_parity(s)
    return bytes(s)


def mode2_form1(lba, user):
    sub = b"\x00\x00\x08\x00" * 2
    s = bytearray(SYNC + msf(lba) + b"\x02" + sub + user)
    s += edc(s[16:])
    s += bytes(SECTOR - len(s))
    fill_parity(s)
    return bytes(s)


def text_user(lba, what):
    line = f"sector {lba:06d} of the {what} track. ".encode()
    return (line * (2048 // len(line) + 1))[:2048]


def audio(n, seed, quiet=False):
    """n sectors of 16-bit little-endian stereo: a tone with noise."""
    rnd = random.Random(seed)
    out = bytearray()
    phase = 0
    for _ in range(n * 588):
        phase = (phase + 37) % 1000
        tone = 0 if quiet else (phase - 500) * 20
        out += struct.pack("<hh", tone + rnd.randint(-40, 40), -tone + rnd.randint(-40, 40))
    return bytes(out)


def random_bytes(n, seed):
    return random.Random(seed).randbytes(n)


# ---- images ---------------------------------------------------------------------


def cd_track1(start_lba):
    """600 raw sectors covering what the CD codecs treat differently."""
    out = []
    lba = start_lba
    for i in range(160):                      # Mode 1: sync and parity removed
        out.append(mode1(lba + i, text_user(lba + i, "first")))
    for i in range(160, 192):                 # Mode 2 Form 1: likewise
        out.append(mode2_form1(lba + i, text_user(lba + i, "mode 2")))
    out += [bytes(SECTOR)] * 64               # zeros: copies of one hunk
    block = [bytes(text_user(1000 + i, "repeated")[:SECTOR // 2]) * 2 for i in range(64)]
    out += block + block                      # a repeated run of hunks
    noise = random_bytes(32 * SECTOR, 1)      # incompressible: stored as it is
    out += [noise[i * SECTOR:(i + 1) * SECTOR] for i in range(32)]
    for i in range(416, 448):                 # parity broken: kept whole
        s = bytearray(mode1(lba + i, text_user(lba + i, "broken"))) if i < 424 else None
        if s is not None:
            s[0x900] ^= 0x55
            out.append(bytes(s))
        else:
            out.append(out[-1])
    for i in range(448, 600):
        out.append(mode1(lba + i, bytes(2048)))
    return b"".join(out)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def sectors(path, size=SECTOR):
    return os.path.getsize(path) // size


class Manifest:
    def __init__(self):
        self.lines = []

    def track(self, set_, number, file, first, stored, pregap, lba, length):
        self.lines.append(f"track {set_} {number} {file} {first} {stored} {pregap} {lba} {length}")


def make_cd(out, m):
    """CD: MODE1/2352 track, then an AUDIO track whose file holds its
    150-sector pregap (INDEX 00)."""
    d = os.path.join(out, "cd")
    os.makedirs(d, exist_ok=True)
    write(os.path.join(d, "track01.bin"), cd_track1(0))
    write(os.path.join(d, "track02.bin"), audio(150, 2, quiet=True) + audio(450, 3))
    with open(os.path.join(d, "cd.cue"), "w") as f:
        f.write('FILE "track01.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n'
                'FILE "track02.bin" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n')
    m.track("cd", 1, "cd/track01.bin", 0, 600, 0, 0, 600)
    m.track("cd", 2, "cd/track02.bin", 0, 600, 150, 750, 450)
    return os.path.join(d, "cd.cue")


def make_c2(out, m):
    """CD with 2,048- and 2,336-byte sectors in their files."""
    d = os.path.join(out, "c2")
    os.makedirs(d, exist_ok=True)
    write(os.path.join(d, "track01.iso"), b"".join(text_user(i, "iso")[:2048] for i in range(40)))
    write(os.path.join(d, "track02.bin"), random_bytes(40 * 2336, 4)[:20 * 2336] + bytes(20 * 2336))
    with open(os.path.join(d, "c2.cue"), "w") as f:
        f.write('FILE "track01.iso" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n'
                'FILE "track02.bin" BINARY\n  TRACK 02 MODE2/2336\n    INDEX 01 00:00:00\n')
    m.track("c2", 1, "c2/track01.iso", 0, 40, 0, 0, 40)
    m.track("c2", 2, "c2/track02.bin", 0, 40, 0, 40, 40)
    return os.path.join(d, "c2.cue")


def make_gd(out, m):
    """GD-ROM as a .gdi (track 1 data at LBA 0, track 2 audio at LBA 450,
    track 3 data at LBA 45000) and as a Redump-style .cue of the same disc,
    whose track 2 file holds a 150-sector pregap."""
    d = os.path.join(out, "gd")
    os.makedirs(d, exist_ok=True)
    t1 = b"".join(mode1(i, text_user(i, "single density")) for i in range(300))
    t2 = audio(301, 5)
    t3 = [mode1(45000 + i, text_user(45000 + i, "high density")) for i in range(200)]
    t3 += [bytes(SECTOR)] * 200
    t3 += [mode1(45400 + i, bytes(2048)) for i in range(40)]
    t3.append(random_bytes(163 * SECTOR, 6))
    t3 = b"".join(t3)
    write(os.path.join(d, "track01.bin"), t1)
    write(os.path.join(d, "track02.raw"), t2)
    write(os.path.join(d, "track03.bin"), t3)
    n3 = len(t3) // SECTOR
    with open(os.path.join(d, "gd.gdi"), "w") as f:
        f.write("3\n1 0 4 2352 track01.bin 0\n2 450 0 2352 track02.raw 0\n3 45000 4 2352 track03.bin 0\n")
    m.track("gd", 1, "gd/track01.bin", 0, 300, 0, 0, 300)
    m.track("gd", 2, "gd/track02.raw", 0, 301, 0, 450, 301)
    m.track("gd", 3, "gd/track03.bin", 0, n3, 0, 45000, n3)

    write(os.path.join(d, "r2.bin"), audio(150, 7, quiet=True) + t2)
    with open(os.path.join(d, "redump.cue"), "w") as f:
        f.write('REM SINGLE-DENSITY AREA\nFILE "track01.bin" BINARY\n  TRACK 01 MODE1/2352\n'
                '    INDEX 01 00:00:00\nFILE "r2.bin" BINARY\n  TRACK 02 AUDIO\n'
                '    INDEX 00 00:00:00\n    INDEX 01 00:02:00\nREM HIGH-DENSITY AREA\n'
                'FILE "track03.bin" BINARY\n  TRACK 03 MODE1/2352\n    INDEX 01 00:00:00\n')
    # chdman keeps track 2 from its INDEX 01: the pregap is not in the CHD.
    m.track("gdcue", 1, "gd/track01.bin", 0, 300, 0, 0, 300)
    m.track("gdcue", 2, "gd/r2.bin", 150, 301, 0, 450, 301)
    m.track("gdcue", 3, "gd/track03.bin", 0, n3, 0, 45000, n3)
    return os.path.join(d, "gd.gdi"), os.path.join(d, "redump.cue")


# ---- CHDs -----------------------------------------------------------------------


def run(cmd):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        sys.exit(f"chd_fixtures: {' '.join(cmd)} failed:\n{r.stdout[-2000:]}")
    return r.stdout


def createcd(src, dst, codecs=None, hunk=None, parent=None):
    cmd = ["chdman", "createcd", "-i", src, "-o", dst, "-f"]
    if codecs:
        cmd += ["-c", codecs]
    if hunk:
        cmd += ["-hs", str(hunk)]
    if parent:
        cmd += ["-op", parent]
    run(cmd)


def verify(path, parent=None):
    cmd = ["chdman", "verify", "-i", path] + (["-ip", parent] if parent else [])
    out = run(cmd)
    if "Raw SHA1 verification successful" not in out:
        sys.exit(f"chd_fixtures: chdman verify of {path} did not confirm it:\n{out}")


def retag(src, dst, fn):
    c = mz.read_chd(src)
    mz.rewrite_metadata(src, dst, fn([(t, fl, d) for t, fl, d, _ in c.meta]))


def relink(src, dst, fn, first_offset=None):
    """src with its map entries changed by fn(entries) (payloads kept)."""
    c = mz.read_chd(src)
    entries = list(c.entries)
    payloads = [mz.payload(c, h) if e[0] <= 4 else None for h, e in enumerate(entries)]
    entries = fn(entries)
    mz.write_chd(dst, c.data[:c.first_offset], c.compressors, entries, payloads, c.hunk_bytes, first_offset)


def first_self_pair(entries):
    s = [h for h, e in enumerate(entries) if e[0] == mz.TYPE_SELF]
    return s[0], s[1]


def make_all(out):
    m = Manifest()
    cd = make_cd(out, m)
    c2 = make_c2(out, m)
    gdi, redump = make_gd(out, m)
    p = lambda name: os.path.join(out, name)  # noqa: E731

    made = []

    def chd(name, src, codecs=None, hunk=None):
        createcd(src, p(name), codecs, hunk)
        made.append(name)

    chd("cd_default.chd", cd)
    chd("cd_cdlz.chd", cd, "cdlz")
    chd("cd_cdzl.chd", cd, "cdzl")
    chd("cd_cdfl.chd", cd, "cdfl")
    chd("cd_plain.chd", cd, "lzma,zlib,huff,flac")
    chd("cd_huff.chd", cd, "huff")   # never the smallest beside the others
    chd("cd_none.chd", cd, "none")
    chd("cd_hs1.chd", cd, "cdlz,cdzl", 2448)
    chd("cd_hs32.chd", cd, "cdzl", 78336)
    chd("c2_default.chd", c2)
    chd("gd_default.chd", gdi)
    chd("gd_cdlz_cdzl.chd", gdi, "cdlz,cdzl")
    chd("gd_cdzl.chd", gdi, "cdzl")
    chd("gd_none.chd", gdi, "none")
    chd("gd_hs1.chd", gdi, "cdlz,cdzl", 2448)
    chd("gd_cue.chd", redump)
    for name in made:
        if not name.endswith("_none.chd"):  # chdman verify has nothing to check in those
            verify(p(name))

    # chdman 0.251 cannot write these; the oracle is extractcd of the source.
    for name, src, codecs in (("cd_zstd.chd", "cd_cdzl.chd", ["zstd"]),
                              ("cd_cdzs.chd", "cd_cdzl.chd", ["cdzs"]),
                              ("cd_cdzs_zstd.chd", "cd_cdzl.chd", ["cdzs", "zstd"]),
                              ("cd_hs32_cdzs.chd", "cd_hs32.chd", ["cdzs"]),
                              ("gd_cdzs.chd", "gd_cdzl.chd", ["cdzs"])):
        mz.convert(p(src), p(name), codecs)
    oracles = []
    for src in ("cd_cdzl.chd", "cd_hs32.chd", "gd_cdzl.chd"):
        stem = src[:-4]
        run(["chdman", "extractcd", "-i", p(src), "-o", p(stem + ".x.cue"), "-ob", p(stem + ".x.bin"), "-f"])
        oracles.append((src, stem + ".x.bin"))
    for name, src in (("cd_zstd.chd", "cd_cdzl.chd"), ("cd_cdzs.chd", "cd_cdzl.chd"),
                      ("cd_cdzs_zstd.chd", "cd_cdzl.chd"), ("cd_hs32_cdzs.chd", "cd_hs32.chd"),
                      ("gd_cdzs.chd", "gd_cdzl.chd")):
        m.lines.append(f"oracle {name} {src[:-4]}.x.bin")

    # Metadata variants, each with its SHA-1 made to fit (chdman verify agrees).
    chtr = mz.tag("CHTR")

    def to_chtr(meta):
        res = []
        for t, fl, d in meta:
            f = d.rstrip(b"\0").split(b" ")
            res.append((chtr, fl, b" ".join(f[:4]) + b"\0"))
        return res

    retag(p("c2_default.chd"), p("c2_chtr.chd"), to_chtr)
    retag(p("gd_default.chd"), p("gd_chgt.chd"),
          lambda meta: [(mz.tag("CHGT"), fl, d) for t, fl, d in meta])

    def add_cht2(meta):
        extra = []
        for t, fl, d in meta:
            f = d.rstrip(b"\0").split(b" ")
            extra.append((mz.tag("CHT2"), fl, b" ".join(f[:4] + f[5:]) + b"\0"))
        return extra + meta

    retag(p("gd_default.chd"), p("gd_both.chd"), add_cht2)
    for name in ("c2_chtr.chd", "gd_chgt.chd", "gd_both.chd"):
        verify(p(name))

    # Maps no chdman writes: a loop of copies, a parent reference in a file
    # that names no parent, stored hunks that start past the end.
    def loop(entries):
        a, b = first_self_pair(entries)
        entries[a] = (mz.TYPE_SELF, 0, b, 0)
        entries[b] = (mz.TYPE_SELF, 0, a, 0)
        return entries

    def parent(entries):
        a, _ = first_self_pair(entries)
        entries[a] = (mz.TYPE_PARENT, 0, a * 8, 0)
        return entries

    relink(p("cd_cdzl.chd"), p("h_self_loop.chd"), loop)
    relink(p("cd_cdzl.chd"), p("h_parent_unnamed.chd"), parent)
    relink(p("cd_cdzl.chd"), p("h_relinked.chd"), lambda e: e)
    size = os.path.getsize(p("h_relinked.chd"))
    relink(p("cd_cdzl.chd"), p("h_outside.chd"), lambda e: e, first_offset=size)
    verify(p("h_relinked.chd"))  # the writer itself is sound

    # A child CHD: the CD with a few sectors changed, made against cd_cdlz.chd.
    d = p("child")
    os.makedirs(d, exist_ok=True)
    t1 = bytearray(open(p("cd/track01.bin"), "rb").read())
    t1[100 * SECTOR:100 * SECTOR + 16] = b"changed sectors!"
    write(os.path.join(d, "track01.bin"), t1)
    shutil.copy(p("cd/track02.bin"), os.path.join(d, "track02.bin"))
    shutil.copy(p("cd/cd.cue"), os.path.join(d, "cd.cue"))
    createcd(os.path.join(d, "cd.cue"), p("child.chd"), "cdlz,cdzl", parent=p("cd_cdlz.chd"))
    verify(p("child.chd"), parent=p("cd_cdlz.chd"))

    with open(p("fixtures.txt"), "w") as f:
        f.write("\n".join(m.lines) + "\n")


def make_seeds(out):
    """Small CHDs (192 frames) in several codecs, and stored hunks of each
    codec on their own (byte 0: codec, byte 1: frames per hunk - 1, then
    the hunk's bytes, as chd_fuzz.cpp reads them). chdman 0.251 leaves
    stale bytes in the maps of some CHDs of a few hunks (it then cannot read
    them itself), so the seeds are larger than that, and verified."""
    d = os.path.join(out, "src")
    os.makedirs(d, exist_ok=True)
    t1 = [mode1(i, text_user(i, "seed")) for i in range(96)] + [bytes(SECTOR)] * 16
    t1 += [random_bytes(16 * SECTOR, 8)]
    write(os.path.join(d, "t1.bin"), b"".join(t1))
    write(os.path.join(d, "t2.bin"), audio(64, 9))
    with open(os.path.join(d, "s.cue"), "w") as f:
        f.write('FILE "t1.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n'
                'FILE "t2.bin" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n')
    cue = os.path.join(d, "s.cue")
    for name, codecs, hunk in (("default", None, None), ("cdzl", "cdzl", None),
                               ("plain", "lzma,zlib,huff,flac", None), ("huff", "huff", None),
                               ("none", "none", None), ("hs1", "cdlz,cdzl", 2448)):
        createcd(cue, os.path.join(out, name + ".chd"), codecs, hunk)
        if name != "none":
            verify(os.path.join(out, name + ".chd"))
    mz.convert(os.path.join(out, "cdzl.chd"), os.path.join(out, "cdzs.chd"), ["cdzs", "zstd"])
    codecs = [mz.tag(x) for x in ("zlib", "lzma", "huff", "flac", "zstd", "cdzl", "cdlz", "cdfl", "cdzs")]
    for name in ("default", "cdzl", "plain", "huff", "cdzs"):
        c = mz.read_chd(os.path.join(out, name + ".chd"))
        seen = set()
        for h, e in enumerate(c.entries):
            if e[0] < 4 and e[0] not in seen:
                seen.add(e[0])
                head = bytes([codecs.index(c.compressors[e[0]]), c.hunk_bytes // 2448 - 1])
                write(os.path.join(out, f"hunk_{name}_{h}"), head + mz.payload(c, h))
    shutil.rmtree(d)


def stamp_text():
    h = hashlib.sha256()
    for f in (__file__, mz.__file__):
        with open(f, "rb") as fh:
            h.update(fh.read())
    r = subprocess.run(["chdman"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    h.update(r.stdout.splitlines()[0].encode() if r.stdout else b"")
    return h.hexdigest()


def main():
    args = sys.argv[1:]
    seeds = args[:1] == ["--seeds"]
    if seeds:
        args = args[1:]
    if len(args) != 1:
        sys.exit(__doc__)
    out = os.path.abspath(args[0])
    try:
        import zstandard  # noqa: F401
    except ImportError:
        sys.exit("chd_fixtures: the python3 module zstandard is missing; install the package python3-zstandard")
    if shutil.which("chdman") is None:
        sys.exit("chd_fixtures: chdman is missing; install the package mame-tools")
    stamp = os.path.join(out, ".stamp")
    want = stamp_text()
    if os.path.exists(stamp) and open(stamp).read() == want:
        return 0
    if os.path.exists(out):
        shutil.rmtree(out)
    os.makedirs(out)
    (make_seeds if seeds else make_all)(out)
    with open(stamp, "w") as f:
        f.write(want)
    return 0


if __name__ == "__main__":
    sys.exit(main())
