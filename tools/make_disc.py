#!/usr/bin/env python3
"""Synthetic Dreamcast GD-ROM images for tests, benchmarks and the demo.

Every byte is generated from a seed: the boot header, a boot program with a
save icon description, a sound driver, data files, audio. Nothing comes from
a real disc. The file system is written by xorriso, CHD files by chdman.

Layout of one disc (LBA = sector address; the .gdi and .cue give the same
tracks and the same readable sectors):
  track 1   data, LBA 0, 300 sectors: a small ISO 9660 volume with a text file
  track 2   audio, LBA 450 (after a 150-sector gap), generated music
  track 3   data, LBA 45000: boot header in its first 16 sectors and an
            ISO 9660 file system whose block addresses count from LBA 0
  layout "multi" splits the high-density area like many real discs: a short
  track 3, two audio tracks, and a last data track that holds most files.

Run with --help for the options; see tools/README.md.
"""

import argparse
import array
import binascii
import hashlib
import json
import math
import mmap
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor
from dataclasses import dataclass, field

# Run from the clone by tests and the demo: leave no bytecode folder in it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdsector  # noqa: E402

SECTOR = cdsector.SECTOR_BYTES
USER = cdsector.USER_BYTES
HD_LBA = 45000
HD_END_LBA = 549150
LOAD_ADDRESS = 0x8C010000
IP_BYTES = 16 * USER
CHUNK = 1 << 20

# What the sizes mean: MiB of file data in the high-density file system.
SIZES = {"tiny": 3, "small": 40, "full": 975}

# Identities. "changed" lists the files whose bytes differ from the base
# game in a release that shares the rest of its data with it.
VARIANTS = {
    "d2": dict(product="MK-51036", version="V1.000", title="D2", date="20001115",
               area="U", discs=4, seed="d2", changed=(), driver="AMAZON/MANATEE.DRV"),
    "other-release": dict(product="MK-51036", version="V1.001", title="D2", date="20010315",
                          area="U", discs=4, seed="d2",
                          changed=("1ST_READ.BIN", "DATA/SYSTEM.DAT"),
                          driver="AMAZON/MANATEE.DRV"),
    "other-region": dict(product="MK-5103650", version="V1.000", title="D2", date="20001222",
                         area="E", discs=4, seed="d2",
                         changed=("1ST_READ.BIN", "TEXT/MESSAGE_STRINGS_ENGLISH.TXT"),
                         driver="AMAZON/MANATEE.DRV"),
    "other-game": dict(product="MK-51999", version="V1.000", title="SNOWBOUND", date="20000909",
                       area="JUE", discs=1, seed="snowbound", changed=(),
                       driver="SND/AICA.DRV"),
}

CHD_CODECS = ("default", "cdlz", "cdzl", "cdfl", "none", "lzma", "zlib", "huff", "flac")

MAKER_ID = "SEGA LC-T-999"
COMPANY = "TUNDREL TESTDISC"
PERIPHERALS = "E000F10"


# ---------------------------------------------------------------- identity

@dataclass
class Identity:
    product: str
    version: str
    title: str
    date: str
    area: str
    discs: int
    disc: int
    seed: str
    changed: tuple = ()
    driver: str = "AMAZON/MANATEE.DRV"

    @property
    def device(self):
        return "%04X GD-ROM%d/%d" % (self.crc(), self.disc, self.discs)

    def crc(self):
        # The device text opens with a CRC-16 (0x1021, from 0xFFFF) of the
        # space-padded product number and version.
        data = self.product.ljust(10)[:10] + self.version.ljust(6)[:6]
        return binascii.crc_hqx(data.encode("ascii"), 0xFFFF)

    @property
    def area_symbols(self):
        return "".join(c if c in self.area else " " for c in "JUE").ljust(8)

    def ip_fields(self):
        """The boot header's text fields as a reader reports them (trailing spaces cut)."""
        return {
            "hardware_id": "SEGA SEGAKATANA",
            "maker_id": MAKER_ID,
            "device_info": self.device,
            "area_symbols": self.area_symbols.rstrip(),
            "peripherals": PERIPHERALS,
            "product_number": self.product,
            "version": self.version,
            "release_date": self.date,
            "boot_file": "1ST_READ.BIN",
            "company": COMPANY,
            "title": self.title,
        }


def identity(variant="d2", disc=1, **overrides):
    if variant not in VARIANTS:
        raise ValueError("unknown variant %r (one of %s)" % (variant, ", ".join(VARIANTS)))
    v = dict(VARIANTS[variant])
    v.update({k: val for k, val in overrides.items() if val is not None})
    ident = Identity(disc=disc, **v)
    if not 1 <= ident.disc <= ident.discs or ident.discs > 9:
        raise ValueError("disc %d of %d is not a disc of a set" % (ident.disc, ident.discs))
    if len(ident.product) > 10 or len(ident.version) > 6 or len(ident.title) > 128:
        raise ValueError("product, version or title too long for the boot header")
    if len(ident.date) != 8 or not ident.date.isdigit():
        raise ValueError("release date must be YYYYMMDD")
    return ident


def _field(text, width):
    b = text.encode("ascii")
    if len(b) > width:
        raise ValueError("%r does not fit %d bytes" % (text, width))
    return b.ljust(width, b" ")


def ip_bin(ident):
    """The 16 sectors of the boot header area."""
    hdr = b"".join((
        _field("SEGA SEGAKATANA", 16),
        _field(MAKER_ID, 16),
        _field(ident.device, 16),
        _field(ident.area_symbols, 8),
        _field(PERIPHERALS, 8),
        _field(ident.product, 10),
        _field(ident.version, 6),
        _field(ident.date, 16),
        _field("1ST_READ.BIN", 16),
        _field(COMPANY, 16),
        _field(ident.title, 128),
    ))
    assert len(hdr) == 256
    # The rest stands where a real header keeps its boot code and logo:
    # seeded filler, marked as synthetic.
    note = b"SYNTHETIC BOOT AREA OF A TEST DISC - NO CONSOLE CODE\0"
    rest = note + mixed_bytes(_key(ident, "IP.BIN", shared=False), IP_BYTES - 256 - len(note))
    return hdr + rest


# ---------------------------------------------------------------- content

def _key(ident, path, shared):
    """Seed of a file's bytes. Shared files are the same on every disc of a set;
    files listed as changed differ between releases."""
    parts = [ident.seed]
    if path in ident.changed:
        parts.append(ident.product + ident.version)
    if not shared:
        parts.append("disc%d" % ident.disc)
    parts.append(path)
    return "|".join(parts).encode("utf-8")


def _rng(key, *salt):
    h = hashlib.sha256(key + b"#" + b"#".join(str(s).encode() for s in salt)).digest()
    return random.Random(int.from_bytes(h[:8], "little"))


def random_bytes(key, n):
    return hashlib.shake_128(key).digest(n) if n else b""


_WORDS = ("snow wind cabin signal ridge frozen lake radio north light storm trail "
          "echo shelter lantern station pine crystal silent valley cold morning "
          "engine track map supply survey camp aurora glacier").split()


def text_bytes(key, n):
    rng = _rng(key, "text")
    out = []
    size = 0
    line_no = 0
    while size < n:
        line_no += 1
        words = [rng.choice(_WORDS) for _ in range(rng.randint(4, 11))]
        line = "%04d %s.\r\n" % (line_no, " ".join(words).capitalize())
        out.append(line)
        size += len(line)
    return "".join(out).encode("ascii")[:n]


def mixed_bytes(key, n, salt=0):
    """Data that compresses like game data: runs of noise, zeros, repeats, tables."""
    rnd = hashlib.shake_128(key + b"#m%d" % salt).digest(n)
    rng = _rng(key, "mixed", salt)
    out = bytearray(n)
    for o in range(0, n, 4096):
        m = min(4096, n - o)
        r = rng.random()
        if r < 0.45:
            out[o:o + m] = rnd[o:o + m]
        elif r < 0.62:
            pass  # zeros
        elif r < 0.82:
            out[o:o + m] = (rnd[o:o + 16] * 256)[:m]
        else:
            start = rng.getrandbits(24)
            out[o:o + m] = array.array("I", range(start, start + 1024)).tobytes()[:m]
    return bytes(out)


def _vocab_words(key, n, width, vocab_size):
    """n little-endian words of `width` bytes drawn from a small vocabulary:
    instruction-like, so it compresses like a program does."""
    rng = _rng(key, "vocab", width)
    vocab = [rng.getrandbits(8 * width) for _ in range(vocab_size)]
    idx = random_bytes(key + b"#words", n)
    out = bytearray(n * width)
    for lane in range(width):
        table = bytes((vocab[b % vocab_size] >> (8 * lane)) & 0xFF for b in range(256))
        out[lane::width] = idx.translate(table)
    return out


# Save icon: a 32 x 32, 16-colour picture with a 16-entry ARGB4444 palette.
ICON_PALETTE = (0x0000, 0xF0AF, 0xFFFF, 0xF4CF, 0xF26A, 0xFFD4, 0xF8E8, 0xFE63,
                0xF333, 0xF777, 0xFAAA, 0xF0F0, 0xF00F, 0xFF00, 0xF840, 0xF048)
DECOY_PALETTE = (0x0000, 0xF111, 0xF222, 0xF333, 0xF444, 0xF555, 0xF666, 0xF777,
                 0xF888, 0xF999, 0xFAAA, 0xFBBB, 0xFCCC, 0xFDDD, 0xFEEE, 0xFFFF)


def icon_pixels(frame=0, rings=7):
    """Colour indexes of a 32 x 32 frame: diamond rings on a transparent field."""
    px = []
    for y in range(32):
        for x in range(32):
            d = abs(2 * x - 31) + abs(2 * y - 31)  # twice the distance
            px.append(0 if d > 31 else 1 + (d // 5 + frame) % rings)
    return px


def pack_pixels(px):
    return bytes((px[i] << 4) | px[i + 1] for i in range(0, len(px), 2))


def pack_palette(pal):
    return array.array("H", pal).tobytes() if sys.byteorder == "little" else \
        b"".join(c.to_bytes(2, "little") for c in pal)


@dataclass
class IconInfo:
    palette_offset: int
    picture_offset: int
    frames: int
    description_offsets: tuple
    palette: bytes
    picture: bytes


def boot_program(key, size):
    """A synthetic boot program holding a save icon the way a game does: the
    palette and picture, and the same icon description in three save-file
    tables, plus a decoy description used once."""
    if size < 16384:
        raise ValueError("boot program needs at least 16 KiB")
    prog = bytearray(size)
    prog[:] = _vocab_words(key, (size + 1) // 2, 2, 160)[:size]
    # Literal pools of addresses inside the program, as compiled code has.
    rng = _rng(key, "pools")
    for o in range(0x400, size - 64, 0x1000):
        for k in range(8):
            a = LOAD_ADDRESS + (rng.randrange(size) & ~3)
            prog[o + 4 * k:o + 4 * k + 4] = a.to_bytes(4, "little")
    strings = b"\0".join(s.encode() for s in (
        "SYNTHETIC BOOT PROGRAM OF A TEST DISC", "SAVE DATA", "LOAD DATA", "MEMORY CARD",
        "NOT ENOUGH FREE BLOCKS", "1ST_READ.BIN", "AMAZON/MANATEE.DRV"))
    prog[0x200:0x200 + len(strings)] = strings

    icon_at = (size * 5 // 8) & ~0xFF
    pal = pack_palette(ICON_PALETTE)
    pic = pack_pixels(icon_pixels(0)) + pack_pixels(icon_pixels(3))
    decoy_pal = pack_palette(DECOY_PALETTE)
    decoy_pic = pack_pixels(icon_pixels(0, rings=5))
    pic_at = icon_at + 0x20
    decoy_pal_at = pic_at + len(pic)
    decoy_pic_at = decoy_pal_at + 0x20
    end = decoy_pic_at + len(decoy_pic)
    prog[icon_at:icon_at + 0x20] = pal
    prog[pic_at:pic_at + len(pic)] = pic
    prog[decoy_pal_at:decoy_pal_at + 0x20] = decoy_pal
    prog[decoy_pic_at:end] = decoy_pic

    def description(pal_at, pic_at, frames, speed):
        return ((LOAD_ADDRESS + pal_at).to_bytes(4, "little")
                + (LOAD_ADDRESS + pic_at).to_bytes(4, "little")
                + frames.to_bytes(2, "little") + speed.to_bytes(2, "little")
                + (0).to_bytes(2, "little") + b"\0\0")

    tables = [((size * k) // 8) & ~0x3F for k in (2, 3, 7)]
    for i, t in enumerate(tables):
        # Each save-file table: a name, then the icon description.
        prog[t:t + 32] = (b"D2_SAVE%02d" % i).ljust(16, b"\0") + description(icon_at, pic_at, 2, 10)
    decoy = ((size * 13) // 16) & ~0x3F
    prog[decoy:decoy + 16] = description(decoy_pal_at, decoy_pic_at, 1, 1)
    for t in tables + [decoy]:
        if icon_at - 32 < t < end:
            raise AssertionError("icon tables overlap the icon data")
    if len(prog) != size:
        raise AssertionError("boot program has %d bytes, not %d" % (len(prog), size))
    info = IconInfo(icon_at, pic_at, 2, tuple(t + 16 for t in tables), pal, pic[:512])
    return bytes(prog), info


def driver_program(key, size):
    prog = bytearray(_vocab_words(key, size // 4 + 1, 4, 200)[:size])
    head = b"AICA SOUND DRIVER (SYNTHETIC TEST DATA)\0"[:max(0, size - 0x40)]
    prog[0x40:0x40 + len(head)] = head
    return bytes(prog)


# ---------------------------------------------------------------- file list

@dataclass
class DiscFile:
    path: str        # as on the disc, "/" separated
    size: int
    kind: str        # boot, driver, text, random, mixed
    shared: bool = False   # same bytes on every disc of the set
    early: bool = True     # in track 3 when the layout has a last data track

    def key(self, ident):
        return _key(ident, self.path, self.shared)


def file_list(ident, data_mib, boot_size=None):
    """Files of one disc. data_mib is the total size aimed at."""
    budget = int(data_mib * (1 << 20))
    if boot_size is None:
        boot_size = 64 << 10 if data_mib < 16 else (512 << 10 if data_mib < 200 else 2 << 20)
    n = ident.disc
    files = [
        DiscFile("1ST_READ.BIN", boot_size, "boot", shared=True),
        DiscFile(ident.driver, 24 << 10 if data_mib < 16 else 96 << 10, "driver", shared=True),
        DiscFile("AMAZON/SNDBANK.BIN", 40000 + 517 * n, "mixed"),
        DiscFile("README", 1500, "text"),
        DiscFile("A", 17, "text"),
        DiscFile("ABCDEFGH.IJK", USER, "random"),
        DiscFile("DISC%d.TXT" % n, 333 + n, "text"),
        DiscFile("DATA/EMPTY.DAT", 0, "random"),
        DiscFile("DATA/SYSTEM.DAT", 12345, "mixed"),
        DiscFile("TEXT/MESSAGE_STRINGS_ENGLISH.TXT", 6000 + 11 * n, "text"),
        DiscFile("DATA/STAGE/AREA1/ROOM/OBJECT/MODEL.BIN", 9000 + n, "mixed", early=False),
    ]
    # A folder whose records fill more than one directory sector; sizes hit
    # the sector boundaries too.
    for i in range(72):
        size = (100, 1, 2047, 2048, 2049, 4096)[i] if i < 6 else (i * 977 + 131 * n) % 6000 + 1
        files.append(DiscFile("DATA/ITEM/ITEM%03d.BIN" % i, size, "mixed", early=False))
    used = sum(f.size for f in files)
    bulk = budget - used
    if bulk < 64 << 10:
        raise ValueError("a disc needs at least %d KiB of data" % ((used >> 10) + 64))
    groups = (  # folder/prefix, extension, kind, share, largest file
        ("MOVIE/MOV", "SFD", "random", 0.40, 48 << 20),
        ("SOUND/BGM/BGM", "ADX", "mixed", 0.20, 4 << 20),
        ("DATA/STAGE/ST", "BIN", "mixed", 0.30, 6 << 20),
        ("TEXTURE/TEX", "PVR", "mixed", 0.10, 1 << 20),
    )
    rng = _rng(ident.seed.encode(), "sizes", ident.disc, data_mib)
    left = bulk
    for gi, (prefix, ext, kind, share, largest) in enumerate(groups):
        part = left if gi == len(groups) - 1 else int(bulk * share)
        left -= part
        count = max(1, -(-part // largest))
        weights = [0.7 + 0.6 * rng.random() for _ in range(count)]
        total_w = sum(weights)
        sizes = [int(part * w / total_w) for w in weights]
        sizes[-1] += part - sum(sizes)
        for i, size in enumerate(sizes):
            files.append(DiscFile("%s%02d%d.%s" % (prefix, i, n, ext), size, kind, early=False))
    return files


def file_bytes(ident, f, start=0, length=None):
    """Bytes [start, start + length) of a file; big files come in 1 MiB chunks
    that each have their own seed, so they can be written in parallel."""
    if length is None:
        length = f.size - start
    key = f.key(ident)
    if f.kind in ("boot", "driver", "text") or f.size <= CHUNK:
        if f.kind == "boot":
            whole = boot_program(key, f.size)[0]
        elif f.kind == "driver":
            whole = driver_program(key, f.size)
        elif f.kind == "text":
            whole = text_bytes(key, f.size)
        elif f.kind == "random":
            whole = random_bytes(key, f.size)
        else:
            whole = mixed_bytes(key, f.size)
        return whole[start:start + length]
    out = []
    pos = start
    end = start + length
    while pos < end:
        c = pos // CHUNK
        n = min(CHUNK, f.size - c * CHUNK)
        if f.kind == "random":
            data = random_bytes(key + b"#c%d" % c, n)
        else:
            data = mixed_bytes(key, n, salt=c + 1)
        lo = pos - c * CHUNK
        hi = min(n, end - c * CHUNK)
        out.append(data[lo:hi])
        pos = c * CHUNK + hi
    return b"".join(out)


# ---------------------------------------------------------------- audio

def audio_frames(key, count):
    """count frames (2,352 bytes each) of 16-bit little-endian stereo music:
    notes of a pentatonic scale, each with a four-step decay."""
    periods = (200, 168, 150, 126, 112, 100, 84, 75)  # samples: 220 Hz to 588 Hz
    note_len = 588 * 15  # samples, a fifth of a second
    cache = {}

    def note(p, voice):
        k = (p, voice)
        if k not in cache:
            segs = []
            for amp in (9000, 6000, 3500, 1500):
                one = array.array("h")
                for t in range(p):
                    ph = 2 * math.pi * t / p
                    left = amp * math.sin(ph) + amp * 0.3 * math.sin(2 * ph)
                    right = amp * math.sin(ph + voice) + amp * 0.2 * math.sin(3 * ph)
                    one.append(int(left))
                    one.append(int(right))
                rep = (note_len // 4) // p + 1
                segs.append((one * rep)[:2 * (note_len // 4)])
            seg = array.array("h")
            for s in segs:
                seg.extend(s)
            if sys.byteorder != "little":
                seg.byteswap()
            cache[k] = seg.tobytes()
        return cache[k]

    rng = _rng(key, "audio")
    need = count * SECTOR
    out = []
    size = 0
    while size < need:
        chunk = note(rng.choice(periods), rng.choice((0.0, 0.5, 1.0)))
        out.append(chunk)
        size += len(chunk)
    return b"".join(out)[:need]


# ---------------------------------------------------------------- tracks

@dataclass
class Track:
    number: int
    is_data: bool
    lba: int           # first sector after the pregap (INDEX 01)
    sectors: int       # sectors from lba on
    pregap: int        # sectors before lba that a Redump-style file carries
    gdi_file: str = ""
    cue_file: str = ""

    @property
    def fad(self):
        return self.lba + cdsector.FAD_OFFSET


@dataclass
class DiscImage:
    stem: str
    ident: Identity
    layout: str
    tracks: list
    files: list                 # DiscFile, sorted by path
    icon: IconInfo
    gdi: str = None
    cue: str = None
    chd: dict = field(default_factory=dict)   # codec -> path
    seconds: float = 0.0
    reused: bool = False

    def content(self, path):
        """The bytes of a file as they are on the disc."""
        for f in self.files:
            if f.path == path:
                return file_bytes(self.ident, f)
        raise KeyError(path)

    def sha256(self, path):
        f = next(f for f in self.files if f.path == path)
        h = hashlib.sha256()
        for start in range(0, f.size, 16 * CHUNK):
            h.update(file_bytes(self.ident, f, start, min(16 * CHUNK, f.size - start)))
        return h.hexdigest()

    def track(self, number):
        return next(t for t in self.tracks if t.number == number)


# Work items run in worker processes: each writes a range of sectors into one
# or more files at given byte offsets, so nothing big crosses process lines.

def _pwrite_all(dests, data):
    for path, offset in dests:
        fd = os.open(path, os.O_WRONLY)
        try:
            view = memoryview(data)
            while view:
                n = os.pwrite(fd, view, offset)
                view = view[n:]
                offset += n
        finally:
            os.close(fd)


def _task_file(ident, f, path, start, length):
    data = file_bytes(ident, f, start, length)
    if len(data) != length:
        raise AssertionError("%s: made %d bytes, not %d" % (f.path, len(data), length))
    _pwrite_all([(path, start)], data)


def _task_data(src, src_block, count, lba, dests):
    """Mode 1 sectors for `count` blocks of src (None or past its end: zeros)."""
    user = b""
    if src is not None:
        fd = os.open(src, os.O_RDONLY)
        try:
            user = os.pread(fd, count * USER, src_block * USER)
        finally:
            os.close(fd)
    if len(user) < count * USER:
        user += bytes(count * USER - len(user))
    _pwrite_all(dests, cdsector.mode1_sectors(user, lba))


def _task_audio(key, frame, count, dests):
    # Audio is generated whole per track (it is small) and cut here.
    _pwrite_all(dests, audio_frames(key, frame + count)[frame * SECTOR:])


def _run(pool, tasks):
    if pool is None:
        for fn, args in tasks:
            fn(*args)
        return
    futures = [pool.submit(fn, *args) for fn, args in tasks]
    for fu in futures:
        fu.result()


def _xorriso_start(args):
    env = dict(os.environ, SOURCE_DATE_EPOCH="974246400", LC_ALL="C")
    return subprocess.Popen(["xorriso"] + args, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, env=env)


def _xorriso_wait(proc, what):
    err = proc.communicate()[1]
    if proc.returncode != 0:
        raise RuntimeError("xorriso failed making %s:\n%s" % (what, err.decode(errors="replace")))


def _iso_args(ident, volid):
    stamp = ident.date + "00000000"
    return ["-as", "mkisofs", "--norock", "-iso-level", "2",
            "-V", volid, "-sysid", "SEGA SEGAKATANA", "-publisher", COMPANY,
            "-preparer", "TUNDREL DISC IMAGE MAKER", "-A", ident.title,
            "--modification-date=" + stamp, "--set_all_file_dates", stamp, "-no-pad"]


def _fmt_msf(sectors):
    return "%02d:%02d:%02d" % (sectors // 4500, sectors // 75 % 60, sectors % 75)


def gdi_text(tracks):
    lines = ["%d" % len(tracks)]
    for t in tracks:
        name = '"%s"' % t.gdi_file if " " in t.gdi_file else t.gdi_file
        lines.append("%d %d %d 2352 %s 0" % (t.number, t.lba, 4 if t.is_data else 0, name))
    return "\n".join(lines) + "\n"


def cue_text(tracks):
    lines = []
    for t in tracks:
        if t.number == 1:
            lines.append("REM SINGLE-DENSITY AREA")
        if t.lba == HD_LBA:
            lines.append("REM HIGH-DENSITY AREA")
        lines.append('FILE "%s" BINARY' % t.cue_file)
        lines.append("  TRACK %02d %s" % (t.number, "MODE1/2352" if t.is_data else "AUDIO"))
        if t.pregap:
            lines.append("    INDEX 00 00:00:00")
        lines.append("    INDEX 01 " + _fmt_msf(t.pregap))
    return "\r\n".join(lines) + "\r\n"


def _chd_dir(codec):
    return "chd" if codec == "default" else "chd-" + codec


def _chdman(src, jobs):
    """Runs chdman createcd for each (destination, codec), a few at a time:
    much of its time goes to single-threaded hashing of the long run of
    zero frames before the high-density area."""
    waiting = list(jobs)
    running = []
    try:
        while waiting or running:
            while waiting and len(running) < 4:
                dst, codec = waiting.pop(0)
                cmd = ["chdman", "createcd", "-i", src, "-o", dst, "-f"]
                if codec != "default":
                    cmd += ["-c", codec.replace("+", ",")]
                running.append((subprocess.Popen(cmd, stdout=subprocess.DEVNULL,
                                                 stderr=subprocess.PIPE), dst))
            proc, dst = running.pop(0)
            err = proc.communicate()[1]
            if proc.returncode != 0:
                raise RuntimeError("chdman failed making %s:\n%s"
                                   % (dst, err.decode(errors="replace")))
    finally:
        for proc, _ in running:
            proc.kill()
            proc.wait()


def _hd_audio(layout, files):
    """Lengths of the audio tracks between track 3 and the last data track."""
    if layout != "multi":
        return []
    return [2250, 1500] if sum(f.size for f in files) > 64 << 20 else [150, 150]


def _gap_blocks(hd_audio):
    # Each audio track with its 150-sector pregap, and the 225 sectors
    # before the last data track.
    return sum(a + 150 for a in hd_audio) + 225 if hd_audio else 0


def _jobs(jobs):
    if jobs:
        return jobs
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def _maker_digest():
    h = hashlib.sha256()
    for mod in (__file__, cdsector.__file__):
        with open(mod, "rb") as fh:
            h.update(fh.read())
    return h.hexdigest()


def make_disc(out, name="d2", size="tiny", variant="d2", disc=1, forms=("gdi",),
              chd_codecs=("default",), layout="3track", chd_from="gdi", jobs=None,
              boot_size=None, pool=None, reuse=False, **overrides):
    """Makes one disc under `out`; returns a DiscImage with its paths and layout.

    forms: any of "gdi", "cue", "chd". Output, relative to out:
      gdi/<stem>/<stem>.gdi with track01.bin, track02.raw, track03.bin ...
      cue/<stem>.cue with "<stem> (Track N).bin"
      chd/<stem>.chd (default codecs), chd-<codec>/<stem>.chd for the others
    stem is name, or "name (Disc N)" for a disc of a set.
    overrides: product, version, title, date, area, discs.
    reuse: keep what an earlier call with the same options and the same
    maker wrote into out (for big images cached between benchmark runs).
    """
    t0 = time.time()
    ident = identity(variant, disc, **overrides)
    forms = tuple(forms)
    for f in forms:
        if f not in ("gdi", "cue", "chd"):
            raise ValueError("unknown form %r" % f)
    if "chd" in forms:
        for c in chd_codecs:
            if not all(p in CHD_CODECS[1:] for p in c.split("+")) and c != "default":
                raise ValueError("unknown CHD codec %r" % c)
    if layout not in ("3track", "multi"):
        raise ValueError("unknown layout %r" % layout)
    if chd_from not in ("gdi", "cue"):
        raise ValueError("CHDs are made from a gdi or a cue")
    data_mib = SIZES[size] if size in SIZES else float(size)
    if size == "full" and layout == "multi":
        data_mib -= 10  # room for the high-density audio tracks
    stem = name if ident.discs == 1 else "%s (Disc %d)" % (name, disc)
    files = sorted(file_list(ident, data_mib, boot_size), key=lambda f: f.path)
    big = sum(f.size for f in files) > 64 << 20
    # Refuse before writing anything: file blocks, plus room for the boot
    # header, descriptors, directories and the layout's audio tracks.
    hd_audio = _hd_audio(layout, files)
    blocks = sum(-(-f.size // USER) for f in files) + 16 + 200 + _gap_blocks(hd_audio)
    if HD_LBA + blocks > HD_END_LBA:
        raise ValueError("%g MiB of files do not fit the high-density area" % data_mib)

    os.makedirs(out, exist_ok=True)
    options = dict(stem=stem, ident=ident.__dict__, data_mib=data_mib, forms=sorted(forms),
                   chd_codecs=sorted(chd_codecs) if "chd" in forms else [], layout=layout,
                   chd_from=chd_from, boot_size=boot_size, maker=_maker_digest())
    stamp = os.path.join(out, ".stamps", stem + ".json")
    if reuse:
        image = _reused(out, stamp, options, ident, files)
        if image:
            return image
    if os.path.exists(stamp):
        os.remove(stamp)  # the files it vouched for are about to change
    work = tempfile.mkdtemp(prefix=".make-disc-", dir=out)
    own_pool = None
    if pool is None and big and _jobs(jobs) > 1:
        pool = own_pool = ProcessPoolExecutor(_jobs(jobs))
    try:
        image = _make(out, work, stem, ident, files, forms, chd_codecs, layout, chd_from, pool)
    finally:
        if own_pool is not None:
            own_pool.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    image.seconds = time.time() - t0
    os.makedirs(os.path.dirname(stamp), exist_ok=True)
    with open(stamp + ".tmp", "w") as fh:
        json.dump(dict(options, tracks=[t.__dict__ for t in image.tracks],
                       paths=dict(gdi=image.gdi, cue=image.cue, chd=image.chd)), fh)
    os.replace(stamp + ".tmp", stamp)
    return image


def _reused(out, stamp, options, ident, files):
    try:
        with open(stamp) as fh:
            old = json.load(fh)
    except (OSError, ValueError):
        return None
    if {k: old.get(k) for k in options} != json.loads(json.dumps(options)):
        return None
    paths = old["paths"]
    tracks = [Track(**t) for t in old["tracks"]]
    wanted = [p for p in [paths["gdi"], paths["cue"]] + list(paths["chd"].values()) if p]
    if not all(os.path.exists(p) for p in wanted):
        return None
    boot = next(f for f in files if f.kind == "boot")
    image = DiscImage(options["stem"], ident, options["layout"], tracks, files,
                      boot_program(boot.key(ident), boot.size)[1],
                      paths["gdi"], paths["cue"], dict(paths["chd"]), reused=True)
    return image


def _make(out, work, stem, ident, files, forms, chd_codecs, layout, chd_from, pool):
    # Track 1's small volume is made while the main tree is written.
    sd_tree = os.path.join(work, "sd")
    os.makedirs(sd_tree)
    with open(os.path.join(sd_tree, "README.TXT"), "wb") as fh:
        fh.write(b"This is a synthetic test disc made by a disc image maker.\r\n"
                 b"It holds no game data. Its second track is generated music.\r\n")
    sd_iso = os.path.join(work, "sd.iso")
    sd_proc = _xorriso_start(_iso_args(ident, "TESTDISC") + ["-o", sd_iso, sd_tree])

    # 1. The file tree, every file written at once by the workers.
    tree = os.path.join(work, "tree")
    tasks = []
    for f in files:
        path = os.path.join(tree, *f.path.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as fh:
            fh.truncate(f.size)
        step = 32 * CHUNK
        for start in range(0, f.size, step):
            tasks.append((_task_file, (ident, f, path, start, min(step, f.size - start))))
    boot = next(f for f in files if f.kind == "boot")
    icon = boot_program(boot.key(ident), boot.size)[1]

    # Audio tracks of the high-density area and the gap they need in it.
    hd_audio = _hd_audio(layout, files)
    gap_blocks = _gap_blocks(hd_audio)
    weights = os.path.join(work, "weights.txt")
    gap_file = os.path.join(work, "GAP.BIN")
    marker = b""
    if layout == "multi":
        marker = hashlib.shake_128(b"gap|" + stem.encode()).digest(USER)
        with open(gap_file, "wb") as fh:
            for _ in range(gap_blocks):
                fh.write(marker)
        # Every file gets a weight of its own (higher is written first): the
        # early files, the gap, then the rest, each in path order. xorriso
        # orders files of equal weight differently from run to run.
        order = [f.path for f in files if f.early] + ["GAP.BIN"] + [f.path for f in files if not f.early]
        with open(weights, "w") as fh:
            for i, path in enumerate(order):
                fh.write("%d /%s\n" % (len(order) - i, path))
    _run(pool, tasks)

    # 2. The file systems. Track 3's starts with the boot header and counts
    # its blocks from LBA 0 although it is stored from LBA 45000.
    ipbin = os.path.join(work, "ip.bin")
    with open(ipbin, "wb") as fh:
        fh.write(ip_bin(ident))
    iso = os.path.join(work, "hd.iso")
    args = _iso_args(ident, ("%s_DISC%d" % (ident.title, ident.disc))[:32].upper())
    args += ["-o", iso, "-C", "0,%d" % HD_LBA, "-G", ipbin]
    if layout == "multi":
        args += ["--sort-weight-list", weights, "-hide", gap_file,
                 "-graft-points", "/=" + tree, "/GAP.BIN=" + gap_file]
    else:
        args += [tree]
    _xorriso_wait(_xorriso_start(args), "the high-density file system")
    iso_blocks = os.path.getsize(iso) // USER

    _xorriso_wait(sd_proc, "track 1")

    # 3. The track table.
    tracks = []
    t1 = 300
    t2 = 300 if sum(f.size for f in files) <= 64 << 20 else 1500
    tracks.append(Track(1, True, 0, t1, 0))
    tracks.append(Track(2, False, t1 + 150, t2, 150))
    if layout == "multi":
        with open(iso, "rb") as fh, mmap.mmap(fh.fileno(), 0, access=mmap.ACCESS_READ) as m:
            at = m.find(marker)
            if at < 0 or at % USER or m[at:at + gap_blocks * USER] != marker * gap_blocks:
                raise RuntimeError("xorriso did not place the gap file in one piece")
        gap_at = at // USER
        tracks.append(Track(3, True, HD_LBA, gap_at, 0))
        lba = HD_LBA + gap_at
        for a in hd_audio:
            tracks.append(Track(len(tracks) + 1, False, lba + 150, a, 150))
            lba += 150 + a
        tracks.append(Track(len(tracks) + 1, True, lba + 225, iso_blocks - gap_at - gap_blocks, 225))
    else:
        tracks.append(Track(3, True, HD_LBA, iso_blocks, 0))
    end = tracks[-1].lba + tracks[-1].sectors
    if end > HD_END_LBA:
        raise ValueError("the disc would end at LBA %d, past the GD-ROM's %d" % (end, HD_END_LBA))
    wide = len(tracks) >= 10
    for t in tracks:
        t.gdi_file = "track%02d.%s" % (t.number, "bin" if t.is_data else "raw")
        t.cue_file = "%s (Track %s).bin" % (stem, ("%02d" if wide else "%d") % t.number)

    # 4. Track files. The .gdi's hold each track from its INDEX 01; the
    # .cue's carry the pregap too, as Redump's do.
    image = DiscImage(stem, ident, layout, tracks, files, icon)
    gdi_dir = os.path.join(out, "gdi", stem) if "gdi" in forms else None
    need_gdi = gdi_dir or ("chd" in forms and chd_from == "gdi")
    need_cue = "cue" in forms or ("chd" in forms and chd_from == "cue")
    if need_gdi and not gdi_dir:
        gdi_dir = os.path.join(work, "gdi")
    cue_dir = os.path.join(out, "cue") if "cue" in forms else os.path.join(work, "cue")
    for d in (gdi_dir if need_gdi else None, cue_dir if need_cue else None):
        if d:
            os.makedirs(d, exist_ok=True)
    tasks = []
    per_task = 8192
    for t in tracks:
        gdi_path = os.path.join(gdi_dir, t.gdi_file) if need_gdi else None
        cue_path = os.path.join(cue_dir, t.cue_file) if need_cue else None
        for p, sectors in ((gdi_path, t.sectors), (cue_path, t.pregap + t.sectors)):
            if p:
                with open(p, "wb") as fh:
                    fh.truncate(sectors * SECTOR)
        if t.is_data:
            if t.number == 1:
                src, first = sd_iso, 0
            elif t.number == 3:
                src, first = iso, 0
            else:
                src, first = iso, gap_at + gap_blocks
            if cue_path and t.pregap:
                tasks.append((_task_data, (None, 0, t.pregap, t.lba - t.pregap, [(cue_path, 0)])))
            for s in range(0, t.sectors, per_task):
                n = min(per_task, t.sectors - s)
                dests = [(p, o) for p, o in ((gdi_path, s * SECTOR),
                                             (cue_path, (t.pregap + s) * SECTOR)) if p]
                tasks.append((_task_data, (src, first + s, n, t.lba + s, dests)))
        else:
            # Pregap silence is already there: the file was made full of zeros.
            key = _key(ident, "audio track %d" % t.number, shared=False)
            dests = [(p, o) for p, o in ((gdi_path, 0), (cue_path, t.pregap * SECTOR)) if p]
            tasks.append((_task_audio, (key, 0, t.sectors, dests)))
    _run(pool, tasks)

    if need_gdi:
        gdi = os.path.join(gdi_dir, stem + ".gdi")
        with open(gdi, "w", newline="") as fh:
            fh.write(gdi_text(tracks))
        if "gdi" in forms:
            image.gdi = gdi
    if need_cue:
        cue = os.path.join(cue_dir, stem + ".cue")
        with open(cue, "w", newline="") as fh:
            fh.write(cue_text(tracks))
        if "cue" in forms:
            image.cue = cue
    if "chd" in forms:
        jobs = []
        for codec in chd_codecs:
            d = os.path.join(out, _chd_dir(codec))
            os.makedirs(d, exist_ok=True)
            jobs.append((os.path.join(d, stem + ".chd"), codec))
        _chdman(gdi if chd_from == "gdi" else cue, jobs)
        image.chd = {codec: dst for dst, codec in jobs}
    return image


def make_set(out, name="d2", variant="d2", discs=None, jobs=None, **kw):
    """Every disc of a set (as many as the variant has, or `discs`)."""
    count = discs or VARIANTS[variant]["discs"]
    pool = None
    size = kw.get("size", "tiny")
    if (SIZES.get(size) or float(size)) > 64 and _jobs(jobs) > 1:
        pool = ProcessPoolExecutor(_jobs(jobs))
    try:
        return [make_disc(out, name, variant=variant, disc=n, discs=count, pool=pool, **kw)
                for n in range(1, count + 1)]
    finally:
        if pool is not None:
            pool.shutdown()


# ---------------------------------------------------------------- command line

def _describe(image, out):
    i = image.ident
    rel = lambda p: os.path.relpath(p, out)
    lines = ['%s: %s %s "%s" %s, area %s, %d files, %.1f MB of files, %s' % (
        image.stem, i.product, i.version, i.title, i.device, i.area_symbols.strip(),
        len(image.files), sum(f.size for f in image.files) / 1e6,
        "kept from an earlier run" if image.reused else "%.1f s" % image.seconds)]
    for t in image.tracks:
        lines.append("  track %-2d %-5s LBA %6d  %6d sectors  (pregap %d)" % (
            t.number, "data" if t.is_data else "audio", t.lba, t.sectors, t.pregap))
    for p in [image.gdi, image.cue] + list(image.chd.values()):
        if p:
            lines.append(("  kept " if image.reused else "  wrote ") + rel(p))
    return "\n".join(lines)


def main(argv=None):
    ap = argparse.ArgumentParser(
        description="Make synthetic Dreamcast GD-ROM images (no game data) for tests, "
                    "benchmarks and the demo.")
    ap.add_argument("--out", required=True, help="output folder")
    ap.add_argument("--name", default="d2", help="file name stem (default d2)")
    ap.add_argument("--size", default="tiny",
                    help="tiny (3 MiB of files), small (40 MiB), full (975 MiB), or MiB")
    ap.add_argument("--variant", default="d2", choices=sorted(VARIANTS))
    ap.add_argument("--set", dest="set_count", type=int, nargs="?", const=0, default=None,
                    metavar="N", help="make every disc of the set (N discs; default the "
                    "variant's count)")
    ap.add_argument("--disc", type=int, default=1, help="which disc of the set (default 1)")
    ap.add_argument("--discs", type=int, help="number of discs in the set")
    ap.add_argument("--forms", default="gdi", help="comma list of gdi, cue, chd")
    ap.add_argument("--chd-codecs", default="default",
                    help="comma list of %s; join codecs with + for one file "
                         "(e.g. lzma+zlib+huff+flac)" % ", ".join(CHD_CODECS))
    ap.add_argument("--chd-from", default="gdi", choices=("gdi", "cue"))
    ap.add_argument("--layout", default="3track", choices=("3track", "multi"))
    ap.add_argument("--boot-size", type=int, help="bytes of 1ST_READ.BIN")
    ap.add_argument("--product")
    ap.add_argument("--version", dest="prod_version")
    ap.add_argument("--title")
    ap.add_argument("--date")
    ap.add_argument("--area")
    ap.add_argument("--jobs", type=int, help="worker processes (default: all processors)")
    ap.add_argument("--reuse", action="store_true",
                    help="keep images that an earlier run with the same options wrote")
    a = ap.parse_args(argv)
    if a.size not in SIZES:
        try:
            float(a.size)
        except ValueError:
            ap.error("--size: tiny, small, full or a number of MiB")
    kw = dict(name=a.name, size=a.size, variant=a.variant,
              forms=[f for f in a.forms.split(",") if f],
              chd_codecs=[c for c in a.chd_codecs.split(",") if c],
              layout=a.layout, chd_from=a.chd_from, jobs=a.jobs, boot_size=a.boot_size,
              product=a.product, version=a.prod_version, title=a.title, date=a.date,
              area=a.area, reuse=a.reuse)
    try:
        if a.set_count is not None:
            images = make_set(a.out, discs=a.set_count or a.discs, **kw)
        else:
            images = [make_disc(a.out, disc=a.disc, discs=a.discs, **kw)]
    except (ValueError, RuntimeError, OSError) as e:
        print("make_disc: %s" % e, file=sys.stderr)
        return 1
    for im in images:
        print(_describe(im, a.out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
