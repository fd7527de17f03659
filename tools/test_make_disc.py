"""Tests of the synthetic disc image maker.

The images are read back with readers written here from the formats (track
lists, cue sheets, the Mode 1 sector layout, the CHD map) and with the real
tools: xorriso lists and extracts the file system, chdman compresses and
extracts the images and judges every sector's parity.

Run: python3 tools/test_make_disc.py
"""

import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no bytecode folder in the clone
sys.path.insert(0, HERE)
import make_disc  # noqa: E402

SECTOR = 2352
USER = 2048
SYNC = bytes([0]) + bytes([0xFF]) * 10 + bytes([0])
LOAD = 0x8C010000


# ---------------------------------------------------------------- track lists

def slurp(path, n=-1):
    with open(path, "rb") as fh:
        return fh.read(n)


def read_gdi(path):
    """Track records of a .gdi: number, fad, length, is_data, path, offset."""
    base = os.path.dirname(path)
    lines = [ln.strip() for ln in slurp(path).decode("ascii").splitlines() if ln.strip()]
    tracks = []
    for ln in lines[1:int(lines[0]) + 1]:
        m = re.match(r'(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+("[^"]+"|\S+)\s*(\d*)$', ln)
        num, lba, typ, size, name, off = m.groups()
        name = name.strip('"')
        fpath = os.path.join(base, name)
        off = int(off or 0)
        tracks.append(dict(number=int(num), fad=int(lba) + 150,
                           length=(os.path.getsize(fpath) - off) // int(size),
                           is_data=typ == "4", path=fpath, offset=off))
    assert len(tracks) == int(lines[0])
    return tracks


def msf(text):
    m, s, f = (int(x) for x in text.split(":"))
    return m * 4500 + s * 75 + f


def read_cue(path):
    """Track records of a cue sheet with one file per track, placed as a
    GD-ROM reader places them: the high-density area begins at LBA 45000."""
    base = os.path.dirname(path)
    raw = []
    hd_mark = False
    cur_file = None
    for ln in slurp(path).decode("ascii").splitlines():
        words = ln.strip().split()
        if not words:
            continue
        cmd = words[0].upper()
        if cmd == "REM" and "HIGH-DENSITY AREA" in ln:
            hd_mark = True
        elif cmd == "FILE":
            cur_file = os.path.join(base, re.search(r'"(.*)"', ln).group(1))
        elif cmd == "TRACK":
            raw.append(dict(number=int(words[1]), is_data=words[2].upper() != "AUDIO",
                            path=cur_file, hd=hd_mark, index={}))
            hd_mark = False
        elif cmd == "INDEX":
            raw[-1]["index"][int(words[1])] = msf(words[2])
    tracks = []
    base_lba = 0
    for i, t in enumerate(raw):
        if i == 0:
            base_lba = 45000 if t["hd"] else 0
        else:
            base_lba += os.path.getsize(raw[i - 1]["path"]) // SECTOR
            if t["hd"]:
                assert base_lba <= 45000
                base_lba = 45000
        i01 = t["index"][1]
        tracks.append(dict(number=t["number"], fad=base_lba + i01 + 150,
                           length=os.path.getsize(t["path"]) // SECTOR - i01,
                           is_data=t["is_data"], path=t["path"], offset=i01 * SECTOR))
    return tracks


def track_bytes(t):
    with open(t["path"], "rb") as fh:
        fh.seek(t["offset"])
        return fh.read(t["length"] * SECTOR)


def user_data_from(tracks, first_fad=45150):
    """User data of every sector from first_fad to the disc's end; sectors of
    audio tracks and gaps read as zeros."""
    end = max(t["fad"] + t["length"] for t in tracks)
    out = bytearray((end - first_fad) * USER)
    for t in tracks:
        if not t["is_data"] or t["fad"] + t["length"] <= first_fad:
            continue
        raw = track_bytes(t)
        for s in range(t["length"]):
            at = (t["fad"] + s - first_fad) * USER
            out[at:at + USER] = raw[s * SECTOR + 16:s * SECTOR + 16 + USER]
    return bytes(out)


# ---------------------------------------------------------------- sector checks

def _edc_table():
    table = []
    for b in range(256):
        c = b
        for _ in range(8):
            c = (c >> 1) ^ 0xD8018001 if c & 1 else c >> 1
        table.append(c)
    return table


EDC_TABLE = _edc_table()


def edc(data):
    c = 0
    for b in data:
        c = EDC_TABLE[(c ^ b) & 0xFF] ^ (c >> 8)
    return c


# GF(2^8) with x^8+x^4+x^3+x^2+1; parity is checked by its syndromes.
GF_EXP = [1] * 510
for _i in range(1, 510):
    _x = GF_EXP[_i - 1] << 1
    GF_EXP[_i] = _x ^ 0x11D if _x & 0x100 else _x
GF_LOG = {GF_EXP[i]: i for i in range(255)}


def syndromes_zero(symbols):
    """An RSPC codeword (inputs then two parity bytes) has
    sum(c_j) = 0 and sum(c_j * alpha^(n-1-j)) = 0."""
    n = len(symbols)
    s0 = s1 = 0
    for j, c in enumerate(symbols):
        s0 ^= c
        if c:
            s1 ^= GF_EXP[(GF_LOG[c] + n - 1 - j) % 255]
    return s0 == 0 and s1 == 0


def parity_ok(sector):
    # Codewords from the header on: P columns of 24 bytes then their 2
    # parity bytes, Q diagonals of 43 then 2, with Q covering P.
    v = sector[12:]
    for i in range(86):
        if not syndromes_zero([v[i + 86 * j] for j in range(26)]):
            return False
    for i in range(52):
        word = [v[(86 * (i >> 1) + (i & 1) + 88 * j) % 2236] for j in range(43)]
        if not syndromes_zero(word + [v[2236 + i], v[2288 + i]]):
            return False
    return True


def bcd(n):
    return (n // 10) * 16 + n % 10


def check_mode1(test, raw, first_fad, full_every=1):
    """Sync, address, mode and zero bytes of every sector; EDC of every
    full_every-th sector and P/Q of a sample (chdman judges every sector's
    parity in another test)."""
    count = len(raw) // SECTOR
    sample = set(range(0, count, 97)) | {0, count - 1}
    for s in range(count):
        sec = raw[s * SECTOR:(s + 1) * SECTOR]
        fad = first_fad + s
        test.assertEqual(sec[:12], SYNC, "sync of FAD %d" % fad)
        test.assertEqual(sec[12:16], bytes((bcd(fad // 4500), bcd(fad // 75 % 60),
                                            bcd(fad % 75), 1)), "header of FAD %d" % fad)
        test.assertEqual(sec[2068:2076], bytes(8))
        if s % full_every == 0:
            test.assertEqual(edc(sec[:2064]), struct.unpack_from("<I", sec, 2064)[0],
                             "EDC of FAD %d" % fad)
        if s in sample:
            test.assertTrue(parity_ok(sec), "P/Q parity of FAD %d" % fad)


# ---------------------------------------------------------------- CHD

class Bits:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def read(self, n):
        v = 0
        for _ in range(n):
            byte = self.data[self.pos >> 3] if (self.pos >> 3) < len(self.data) else 0
            v = (v << 1) | ((byte >> (7 - (self.pos & 7))) & 1)
            self.pos += 1
        return v


def chd_layout(path):
    """The hunk types of a compressed CHD and, for every frame in a CD-codec
    hunk, the flag by which chdman says it found the sector's parity right;
    and the track metadata texts."""
    d = slurp(path)
    be = lambda b: int.from_bytes(b, "big")
    assert d[:8] == b"MComprHD" and be(d[12:16]) == 5
    codecs = [d[16 + 4 * i:20 + 4 * i] for i in range(4)]
    logical, mapoff, metaoff = be(d[32:40]), be(d[40:48]), be(d[48:56])
    hunk_bytes = be(d[56:60])
    hunks = -(-logical // hunk_bytes)
    frames = hunk_bytes // 2448
    meta = []
    while metaoff:
        tag, length, nxt = d[metaoff:metaoff + 4], be(d[metaoff + 5:metaoff + 8]), \
            be(d[metaoff + 8:metaoff + 16])
        meta.append((tag, d[metaoff + 16:metaoff + 16 + length].rstrip(b"\0").decode()))
        metaoff = nxt
    map_bytes, first = be(d[mapoff:mapoff + 4]), be(d[mapoff + 4:mapoff + 10])
    lbits, sbits, pbits = d[mapoff + 12], d[mapoff + 13], d[mapoff + 14]
    bits = Bits(d[mapoff + 16:mapoff + 16 + map_bytes])
    lens = []
    while len(lens) < 16:
        v = bits.read(4)
        if v != 1:
            lens.append(v)
            continue
        v = bits.read(4)
        if v == 1:
            lens.append(1)
        else:
            lens.extend([v] * (bits.read(4) + 3))
    count = [0] * 33
    for ln in lens:
        count[ln] += 1
    start, firstcode = 0, [0] * 33
    for ln in range(32, 0, -1):  # longest codes take the lowest values
        firstcode[ln] = start
        start = (start + count[ln]) >> 1
    codes = {}
    for sym, ln in enumerate(lens):
        if ln:
            codes[(ln, firstcode[ln])] = sym
            firstcode[ln] += 1

    def symbol():
        code = 0
        for ln in range(1, 9):
            code = (code << 1) | bits.read(1)
            if (ln, code) in codes:
                return codes[(ln, code)]
        raise ValueError("bad map code")

    types, last, rep = [], 0, 0
    while len(types) < hunks:
        if rep:
            types.append(last)
            rep -= 1
            continue
        s = symbol()
        if s == 7:
            types.append(last)
            rep = 2 + symbol()
        elif s == 8:
            types.append(last)
            rep = 2 + 16 + 16 * symbol()
            rep += symbol()
        else:
            types.append(s)
            last = s
    flags = {}
    cur = first
    for h, t in enumerate(types):
        if t <= 3:
            length = bits.read(lbits)
            bits.read(16)
            if codecs[t] in (b"cdzl", b"cdlz"):
                bitmap = d[cur:cur + (frames + 7) // 8]
                for f in range(frames):
                    flags[h * frames + f] = bool(bitmap[f // 8] >> (f % 8) & 1)
            cur += length
        elif t == 4:
            bits.read(16)
            cur += hunk_bytes
        elif t == 5:
            bits.read(sbits)
        elif t == 6:
            bits.read(pbits)
    return types, flags, meta


def run(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if r.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s" % (cmd[0], r.returncode, r.stderr.decode()))
    return r.stdout.decode(errors="replace")


def xorriso_files(tracks, tmp):
    """{path: (lba, blocks, bytes)} of the high-density file system, as xorriso
    reads it from the user data of the tracks."""
    img = os.path.join(tmp, "hd-user-data.iso")
    with open(img, "wb") as fh:
        fh.write(user_data_from(tracks))
    args = ["xorriso", "-abort_on", "FAILURE", "-displacement", "-45000", "-indev", img]
    report = run(args + ["-find", "/", "-type", "f", "-exec", "report_lba", "--"])
    dest = os.path.join(tmp, "extracted")
    run(args + ["-osirrox", "on", "-extract", "/", dest])
    out = {}
    for m in re.finditer(r"File data lba:\s*0 ,\s*(\d+) ,\s*(\d+) ,\s*(\d+) , '/(.*)'", report):
        lba, blocks, size, path = int(m[1]), int(m[2]), int(m[3]), m[4]
        data = slurp(os.path.join(dest, *path.split("/")))
        assert len(data) == size
        out[path] = (lba, blocks, data)
    subprocess.run(["chmod", "-R", "u+w", dest])
    shutil.rmtree(dest)
    os.remove(img)
    return out


def locate_save_icon(data, load=LOAD):
    """(palette offset, picture offset) of the icon description used most
    often, by the rules a reader of the boot program applies."""
    pairs = {}
    for off in range(0, len(data) - 15, 4):
        pal, pic, frames, speed, third = struct.unpack_from("<IIHHH", data, off)
        if not (1 <= frames <= 3 and 1 <= speed <= 60 and third <= 3) or pal == pic:
            continue
        po, qo = pal - load, pic - load
        if po < 0 or po + 32 > len(data) or qo < 0 or qo + 512 * frames > len(data):
            continue
        if not any(data[po:po + 32]):
            continue
        if len({b >> 4 for b in data[qo:qo + 512]} | {b & 15 for b in data[qo:qo + 512]}) < 4:
            continue
        if (po, qo) in pairs:
            pairs[(po, qo)] += 1
        elif len(pairs) < 16:
            pairs[(po, qo)] = 1
    ranked = sorted(pairs.items(), key=lambda kv: -kv[1])
    if not ranked or ranked[0][1] < 2 or (len(ranked) > 1 and ranked[1][1] == ranked[0][1]):
        return None
    return ranked[0][0]


def crc16(data):
    c = 0xFFFF
    for b in data:
        c ^= b << 8
        for _ in range(8):
            c = ((c << 1) ^ 0x1021) & 0xFFFF if c & 0x8000 else (c << 1) & 0xFFFF
    return c


def all_files(root):
    """Digests of the image files under root (not the maker's .stamps)."""
    out = {}
    for d, dirs, names in os.walk(root):
        dirs[:] = [x for x in dirs if not x.startswith(".")]
        for n in names:
            p = os.path.join(d, n)
            out[os.path.relpath(p, root)] = hashlib.sha256(slurp(p)).hexdigest()
    return out


# ---------------------------------------------------------------- tests

class Images(unittest.TestCase):
    """One tiny disc in each layout, as .gdi, .cue and CHD."""

    OPTIONS = dict(forms=("gdi", "cue", "chd"), chd_codecs=("cdzl",))

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="make-disc-test-")
        cls.three = make_disc.make_disc(os.path.join(cls.tmp, "three"), **cls.OPTIONS)
        cls.multi_made = time.time()
        cls.multi = make_disc.make_disc(os.path.join(cls.tmp, "multi"), layout="multi",
                                        **cls.OPTIONS)
        cls.images = (("3track", cls.three), ("multi", cls.multi))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_tiny_image_is_small(self):
        # Every test suite makes its fixtures with the maker: keep them small.
        size = sum(os.path.getsize(t["path"]) for t in read_gdi(self.three.gdi))
        self.assertLess(size, 10 << 20)

    def test_gdi_and_cue_describe_the_same_tracks_and_sectors(self):
        for name, im in self.images:
            with self.subTest(name):
                gdi, cue = read_gdi(im.gdi), read_cue(im.cue)
                key = lambda t: (t["number"], t["fad"], t["length"], t["is_data"])
                self.assertEqual([key(t) for t in gdi], [key(t) for t in cue])
                self.assertEqual(gdi[0]["fad"], 150)
                self.assertEqual(gdi[1]["fad"], 150 + gdi[0]["length"] + 150)
                self.assertEqual((gdi[2]["fad"], gdi[2]["is_data"]), (45150, True))
                self.assertEqual([t["is_data"] for t in gdi],
                                 [True, False, True] if name == "3track"
                                 else [True, False, True, False, False, True])
                for g, c in zip(gdi, cue):
                    self.assertEqual(track_bytes(g), track_bytes(c), "track %d" % g["number"])
                # What a Redump file holds before INDEX 01: silence before
                # audio, data sectors before data.
                for c in cue:
                    pre = slurp(c["path"], c["offset"])
                    if c["is_data"] and pre:
                        check_mode1(self, pre, c["fad"] - c["offset"] // SECTOR)
                    else:
                        self.assertEqual(pre, bytes(len(pre)))

    def test_file_system_reads_back_with_xorriso(self):
        for name, im in self.images:
            with self.subTest(name):
                tracks = read_gdi(im.gdi)
                found = xorriso_files(tracks, self.tmp)
                self.assertEqual(sorted(found), sorted(f.path for f in im.files))
                for f in im.files:
                    self.assertEqual(found[f.path][2], im.content(f.path), f.path)
                names = set(found)
                self.assertIn("1ST_READ.BIN", names)
                self.assertIn("AMAZON/MANATEE.DRV", names)
                self.assertIn("DATA/EMPTY.DAT", names)
                self.assertEqual(found["DATA/EMPTY.DAT"][2], b"")
                self.assertGreater(max(len(d) for _, _, d in found.values()), 200 * USER)
                self.assertGreater(len({p.rsplit("/", 1)[0] for p in names if "/" in p}), 4)
                # Every file's blocks lie inside one data track, whatever the
                # layout; in the multi-track one most files sit in the last.
                data = [t for t in tracks if t["is_data"] and t["fad"] >= 45150]
                for path, (lba, blocks, _) in found.items():
                    if blocks:
                        self.assertTrue(any(t["fad"] <= lba + 150 and
                                            lba + 150 + blocks <= t["fad"] + t["length"]
                                            for t in data), path)
                if name == "multi":
                    last = data[-1]["fad"] - 150
                    self.assertGreater(sum(1 for lba, b, _ in found.values() if lba >= last), 50)
                    self.assertLess(found["1ST_READ.BIN"][0], last)

    def test_boot_header_fields_at_their_offsets(self):
        ip = track_bytes(read_gdi(self.three.gdi)[2])[16:16 + 256]
        fields = [(0x00, 16, b"SEGA SEGAKATANA "), (0x20, 16, b"8075 GD-ROM1/4  "),
                  (0x30, 8, b" U      "), (0x40, 10, b"MK-51036  "), (0x4A, 6, b"V1.000"),
                  (0x50, 8, b"20001115"), (0x60, 16, b"1ST_READ.BIN    "),
                  (0x80, 128, b"D2".ljust(128))]
        for off, width, want in fields:
            self.assertEqual(ip[off:off + width], want, hex(off))
        for off, width in ((0x10, 16), (0x38, 8), (0x70, 16)):
            self.assertTrue(all(0x20 <= b < 0x7F for b in ip[off:off + width]), hex(off))

    def test_every_data_sector_is_a_valid_mode1_sector(self):
        for name, im in self.images:
            for t in read_gdi(im.gdi):
                if t["is_data"]:
                    with self.subTest(name, track=t["number"]):
                        check_mode1(self, track_bytes(t), t["fad"],
                                    full_every=1 if name == "3track" else 5)

    def test_chdman_finds_every_parity_right_and_round_trips(self):
        # chdman strips P/Q only from sectors whose parity it recomputed and
        # found equal, and marks them in each hunk; a CHD that extracts to the
        # same bytes proves little, since bad sectors are stored as they are.
        for name, im in self.images:
            with self.subTest(name):
                chd = im.chd["cdzl"]
                types, flags, meta = chd_layout(chd)
                gdi = read_gdi(im.gdi)
                frame = 0
                for t, (tag, text) in zip(gdi, meta):
                    self.assertEqual(tag, b"CHGD")
                    fr = dict(re.findall(r"(\w+):(\w+)", text))
                    stored = int(fr["FRAMES"]) - int(fr["PAD"])
                    self.assertEqual(stored, t["length"])
                    if t["is_data"]:
                        bad = [f for f in range(frame, frame + stored) if not flags.get(f)]
                        self.assertEqual(bad, [], "track %d frames without good parity"
                                         % t["number"])
                    frame += int(fr["FRAMES"]) + (-int(fr["FRAMES"]) % 4)
                ex = os.path.join(self.tmp, "extract-" + name)
                os.makedirs(ex)
                run(["chdman", "extractcd", "-i", chd, "-o", os.path.join(ex, "x.gdi")])
                for a, b in zip(gdi, read_gdi(os.path.join(ex, "x.gdi"))):
                    self.assertEqual(slurp(a["path"]), slurp(b["path"]))
                shutil.rmtree(ex)

    def test_same_options_give_the_same_bytes(self):
        # A clock second apart from the first, so that no date leaks in.
        time.sleep(max(0.0, self.multi_made + 1.1 - time.time()))
        again = os.path.join(self.tmp, "multi again")
        make_disc.make_disc(again, layout="multi", **self.OPTIONS)
        first = all_files(os.path.join(self.tmp, "multi"))
        self.assertEqual(first, all_files(again))
        self.assertEqual(len(first), 7 + 7 + 1)

    def test_save_icon_is_found_in_the_boot_program(self):
        boot = self.three.content("1ST_READ.BIN")
        where = locate_save_icon(boot)
        self.assertIsNotNone(where)
        pal_at, pic_at = where
        palette = struct.unpack_from("<16H", boot, pal_at)
        opaque = {c for c in palette if c >> 12}
        self.assertGreaterEqual(len(opaque), 6)
        picture = boot[pic_at:pic_at + 512]
        used = {b >> 4 for b in picture} | {b & 15 for b in picture}
        self.assertGreaterEqual(len(used), 6)
        self.assertTrue(any(palette[i] >> 12 == 0 for i in used), "a transparent colour is used")


class Sets(unittest.TestCase):
    """A four-disc set and the other games and releases, as tests of disc
    identification need them."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="make-disc-sets-")
        cls.set = make_disc.make_set(cls.tmp)
        cls.others = {v: make_disc.make_disc(cls.tmp, name=v, variant=v)
                      for v in ("other-game", "other-release", "other-region")}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def header(self, im):
        return track_bytes(read_gdi(im.gdi)[2])[16:16 + 256]

    def listing(self, im):
        tmp = tempfile.mkdtemp(dir=self.tmp)
        files = xorriso_files(read_gdi(im.gdi), tmp)
        shutil.rmtree(tmp)
        return {p: hashlib.sha256(d).hexdigest() for p, (_, _, d) in files.items()}

    def test_each_disc_has_its_number_product_and_title(self):
        cases = [(im, "MK-51036", "V1.000", "D2", "GD-ROM%d/4" % n)
                 for n, im in enumerate(self.set, 1)]
        cases += [(self.others["other-game"], "MK-51999", "V1.000", "SNOWBOUND", "GD-ROM1/1"),
                  (self.others["other-release"], "MK-51036", "V1.001", "D2", "GD-ROM1/4"),
                  (self.others["other-region"], "MK-5103650", "V1.000", "D2", "GD-ROM1/4")]
        gdis = set()
        for im, product, version, title, device in cases:
            with self.subTest(im.gdi):
                ip = self.header(im)
                self.assertEqual(ip[0x40:0x4A], product.ljust(10).encode())
                self.assertEqual(ip[0x4A:0x50], version.encode())
                self.assertEqual(ip[0x80:0x100].rstrip(), title.encode())
                want = "%04X %s" % (crc16(ip[0x40:0x50]), device)
                self.assertEqual(ip[0x20:0x30], want.ljust(16).encode())
                gdis.add(im.gdi)
        self.assertEqual(len(gdis), len(cases), "every disc has its own image")

    def test_discs_share_the_boot_program_and_differ_in_their_data(self):
        lists = [self.listing(im) for im in self.set]
        for files in lists:
            self.assertIn("1ST_READ.BIN", files)
            self.assertIn("AMAZON/MANATEE.DRV", files)
            self.assertEqual(files["1ST_READ.BIN"], lists[0]["1ST_READ.BIN"])
        self.assertEqual(len({f["DATA/SYSTEM.DAT"] for f in lists}), 4)
        self.assertEqual(len({tuple(sorted(f)) for f in lists}), 4, "each disc has its own files")

        base, rel = lists[0], self.listing(self.others["other-release"])
        self.assertEqual(sorted(base), sorted(rel))
        changed = sorted(p for p in base if base[p] != rel[p])
        self.assertEqual(changed, ["1ST_READ.BIN", "DATA/SYSTEM.DAT"])
        game = self.listing(self.others["other-game"])
        self.assertNotIn("AMAZON/MANATEE.DRV", game)


class Output(unittest.TestCase):

    def test_command_line(self):
        with tempfile.TemporaryDirectory() as tmp:
            tool = os.path.join(HERE, "make_disc.py")
            r = subprocess.run([sys.executable, tool, "--out", tmp, "--name", "x", "--forms",
                                "chd", "--chd-codecs", "cdlz,none,lzma+zlib+huff+flac"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            want = {"chd-cdlz": [b"cdlz", b"\0" * 4], "chd-none": [b"\0" * 4] * 2,
                    "chd-lzma+zlib+huff+flac": [b"lzma", b"zlib"]}
            for folder, codecs in want.items():
                path = os.path.join(tmp, folder, "x (Disc 1).chd")
                self.assertIn(os.path.join(folder, "x (Disc 1).chd"), r.stdout)
                head = slurp(path, 24)
                self.assertEqual([head[16:20], head[20:24]], codecs, folder)
            self.assertEqual(sorted(os.listdir(tmp)), sorted(list(want) + [".stamps"]),
                             "no work files left")

            # The same options again, with --reuse: nothing is remade.
            chd = os.path.join(tmp, "chd-cdlz", "x (Disc 1).chd")
            before = os.stat(chd).st_mtime_ns
            r = subprocess.run([sys.executable, tool, "--out", tmp, "--name", "x", "--forms",
                                "chd", "--chd-codecs", "cdlz,none,lzma+zlib+huff+flac", "--reuse"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("kept from an earlier run", r.stdout)
            self.assertEqual(os.stat(chd).st_mtime_ns, before)

            for args, status in ((["--size", "1100"], 1), (["--variant", "nope"], 2),
                                 (["--forms", "iso"], 1), (["--disc", "5"], 1)):
                with self.subTest(args):
                    out = os.path.join(tmp, "bad")
                    r = subprocess.run([sys.executable, tool, "--out", out] + args,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                    self.assertEqual(r.returncode, status)
                    self.assertTrue(r.stderr.strip())
                    self.assertFalse(os.path.exists(out) and os.listdir(out))


if __name__ == "__main__":
    unittest.main()
