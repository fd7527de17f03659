#!/usr/bin/env python3
"""Makes zstd and cdzs CHDs for tests, which chdman 0.251 cannot write.

    make_zstd_chd.py -i in.chd -o out.chd [-c cdzs|zstd|cdzs,zstd]

The input is a version 5 CD CHD that chdman made with `-c cdzl` (or any CHD
whose stored hunks are all cdzl or uncompressed). Every stored hunk is
encoded again with the codecs given, the smallest result kept as chdman
would (uncompressed when none is smaller than the hunk):

  zstd   the whole hunk as one Zstandard frame;
  cdzs   the CD container of cdzl (ECC bitmap, sector stream length, sector
         stream, subcode stream) with both streams as Zstandard frames.

For zstd the decoded hunks come from `chdman extractraw` of the input; for
cdzs the cdzl container is taken apart (so the same frames keep their
removed sync and parity). Copies of other hunks stay copies. The header,
metadata and digests are kept: the decoded data is the same, and the raw
and overall SHA-1 are recomputed and checked against the input's. The map
is written anew (see write_map) with its CRC-16.

The functions here also serve the test fixtures (disc/chd_fixtures.py):
read_chd, write_chd and rewrite_metadata.
"""

import argparse
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

FRAME = 2448
SECTOR = 2352
SUB = 96

TYPE_NONE, TYPE_SELF, TYPE_PARENT = 4, 5, 6


def tag(s):
    return struct.unpack(">I", s.encode("ascii"))[0]


def tag_text(v):
    return struct.pack(">I", v).decode("latin-1") if v else ""


def crc16(data, crc=0xFFFF):
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


_CRC_TABLE = [crc16(bytes([x]), 0) for x in range(256)]


def crc16_fast(data, crc=0xFFFF):
    t = _CRC_TABLE
    for b in data:
        crc = ((crc << 8) & 0xFFFF) ^ t[(crc >> 8) ^ b]
    return crc


# ---- bits ---------------------------------------------------------------------


class BitReader:
    def __init__(self, data):
        self.value = int.from_bytes(data, "big") if data else 0
        self.bits = len(data) * 8
        self.pos = 0

    def read(self, n):
        if n == 0:
            return 0
        end = self.pos + n
        if end <= self.bits:
            v = (self.value >> (self.bits - end)) & ((1 << n) - 1)
        else:  # past the end reads zeros
            have = max(0, self.bits - self.pos)
            v = (self.value & ((1 << have) - 1)) << (n - have) if have else 0
        self.pos = end
        return v


class BitWriter:
    def __init__(self):
        self.value = 0
        self.bits = 0

    def write(self, v, n):
        if n:
            assert 0 <= v < (1 << n), (v, n)
            self.value = (self.value << n) | v
            self.bits += n

    def data(self):
        pad = (-self.bits) % 8
        return (self.value << pad).to_bytes((self.bits + pad) // 8, "big")


# ---- MAME Huffman (map) -------------------------------------------------------


def huffman_codes(lengths):
    """Codes from lengths, longest codes first (the CHD rule, not Deflate's)."""
    count = [0] * 33
    for l in lengths:
        count[l] += 1
    count[0] = 0
    first = [0] * 33
    start = 0
    for l in range(32, 0, -1):
        total = start + count[l]
        if l > 1 and total & 1:
            raise ValueError("lengths are no valid code")
        first[l] = start
        start = total >> 1
    codes = {}
    for s, l in enumerate(lengths):
        if l:
            codes[(l, first[l])] = s
            first[l] += 1
    return codes


def read_map_lengths(br, nsym=16, w=4):
    lengths = []
    while len(lengths) < nsym:
        v = br.read(w)
        if v != 1:
            lengths.append(v)
            continue
        v = br.read(w)
        if v == 1:
            lengths.append(1)
        else:
            lengths.extend([v] * (br.read(w) + 3))
    if len(lengths) != nsym:
        raise ValueError("length table runs past its symbols")
    return lengths


def huffman_decoder(lengths):
    codes = huffman_codes(lengths)

    def decode(br):
        c = 0
        for l in range(1, 33):
            c = (c << 1) | br.read(1)
            s = codes.get((l, c))
            if s is not None:
                return s
        raise ValueError("bits are no code")

    return decode


# ---- reading ------------------------------------------------------------------


class Chd:
    pass


def read_chd(path):
    """Header, map entries and metadata of a version 5 CHD."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"MComprHD" or struct.unpack(">II", data[8:16]) != (124, 5):
        raise ValueError(f"{path}: not a version 5 CHD")
    c = Chd()
    c.data = data
    c.compressors = list(struct.unpack(">4I", data[16:32]))
    c.logical, c.map_offset, c.meta_offset = struct.unpack(">QQQ", data[32:56])
    c.hunk_bytes, c.unit_bytes = struct.unpack(">II", data[56:64])
    c.raw_sha1, c.sha1, c.parent_sha1 = data[64:84], data[84:104], data[104:124]
    c.hunks = -(-c.logical // c.hunk_bytes)
    c.meta = []
    off = c.meta_offset
    seen = set()
    while off:
        if off in seen:
            raise ValueError("metadata chain loops")
        seen.add(off)
        t, fl, l1, l2, nxt = struct.unpack(">IBBHQ", data[off:off + 16])
        length = (l1 << 16) | l2
        c.meta.append((t, fl, data[off + 16:off + 16 + length], off))
        off = nxt
    if not c.compressors[0]:
        raise ValueError(f"{path}: uncompressed CHDs are not handled here")
    # Map header, then the Huffman-coded types, then the fields per hunk.
    mo = c.map_offset
    map_bytes = struct.unpack(">I", data[mo:mo + 4])[0]
    c.first_offset = int.from_bytes(data[mo + 4:mo + 10], "big")
    map_crc = struct.unpack(">H", data[mo + 10:mo + 12])[0]
    length_bits, self_bits, parent_bits = data[mo + 12], data[mo + 13], data[mo + 14]
    br = BitReader(data[mo + 16:mo + 16 + map_bytes])
    decode = huffman_decoder(read_map_lengths(br))
    types = []
    last = 0
    while len(types) < c.hunks:
        s = decode(br)
        if s == 7:
            n = 1 + 2 + decode(br)
        elif s == 8:
            n = 1 + 2 + 16 + 16 * decode(br)
            n += decode(br)
        else:
            last = s
            n = 1
        types.extend([last] * n)
    types = types[:c.hunks]
    entries = []
    cur = c.first_offset
    last_self = last_parent = 0
    per_hunk = c.hunk_bytes // c.unit_bytes
    records = bytearray()
    for h, t in enumerate(types):
        length = crc = offset = 0
        if t < 4:
            length, crc = br.read(length_bits), br.read(16)
            offset = cur
            cur += length
        elif t == 4:
            length, crc = c.hunk_bytes, br.read(16)
            offset = cur
            cur += length
        elif t == 5:
            offset = last_self = br.read(self_bits)
        elif t == 6:
            offset = last_parent = br.read(parent_bits)
        elif t == 10:
            last_self += 1
            t, offset = 5, last_self
        elif t == 9:
            t, offset = 5, last_self
        elif t == 11:
            last_parent = h * per_hunk
            t, offset = 6, last_parent
        elif t == 13:
            last_parent += per_hunk
            t, offset = 6, last_parent
        elif t == 12:
            t, offset = 6, last_parent
        else:
            raise ValueError(f"map code {t}")
        entries.append((t, length, offset, crc))
        records += bytes([t]) + length.to_bytes(3, "big") + offset.to_bytes(6, "big") + struct.pack(">H", crc)
    if crc16_fast(records) != map_crc:
        raise ValueError(f"{path}: map CRC mismatch")
    c.entries = entries
    return c


def payload(c, h):
    t, length, offset, _ = c.entries[h]
    assert t <= 4
    return c.data[offset:offset + length]


# ---- writing ------------------------------------------------------------------


def write_map(entries, hunk_bytes, first_offset):
    """The compressed map of (type, length, offset, crc) entries, types 0-6.

    Every code gets 4 bits (a valid, complete code of 16 symbols) and each
    hunk its own code: no runs or pseudo-codes, which chdman's own maps
    cover. Offsets of stored hunks must follow each other from first_offset.
    """
    length_bits = max([e[1] for e in entries if e[0] < 4] + [0]).bit_length()
    self_bits = max([e[2] for e in entries if e[0] == TYPE_SELF] + [0]).bit_length()
    parent_bits = max([e[2] for e in entries if e[0] == TYPE_PARENT] + [0]).bit_length()
    bw = BitWriter()
    # Length table: "1, 4, 13" = the next 13 + 3 symbols have length 4.
    bw.write(1, 4)
    bw.write(4, 4)
    bw.write(13, 4)
    for e in entries:
        bw.write(e[0], 4)
    records = bytearray()
    cur = first_offset
    for t, length, offset, crc in entries:
        if t < 4:
            bw.write(length, length_bits)
            bw.write(crc, 16)
        elif t == TYPE_NONE:
            bw.write(crc, 16)
            length = hunk_bytes
        elif t == TYPE_SELF:
            bw.write(offset, self_bits)
        elif t == TYPE_PARENT:
            bw.write(offset, parent_bits)
        if t <= TYPE_NONE:
            offset = cur
            cur += length
        records += bytes([t]) + length.to_bytes(3, "big") + offset.to_bytes(6, "big") + struct.pack(">H", crc)
    bits = bw.data()
    head = struct.pack(">I", len(bits)) + first_offset.to_bytes(6, "big") + struct.pack(">H", crc16_fast(records))
    head += bytes([length_bits, self_bits, parent_bits, 0])
    return head + bits


def write_chd(path, prefix, compressors, entries, payloads, hunk_bytes, first_offset=None):
    """Writes prefix (header and metadata), the payloads, then the map.

    entries are (type, length, target, crc); payloads[h] is the stored bytes
    of each type 0-4 entry. The header's compressors and map offset are set.
    """
    body = bytearray(prefix)
    if first_offset is None:
        first_offset = len(body)
    for e, p in zip(entries, payloads):
        if e[0] <= TYPE_NONE:
            body += p
    map_offset = len(body)
    body += write_map(entries, hunk_bytes, first_offset)
    body[16:32] = struct.pack(">4I", *(list(compressors) + [0, 0, 0, 0])[:4])
    body[40:48] = struct.pack(">Q", map_offset)
    with open(path, "wb") as f:
        f.write(body)


def overall_sha1(raw_sha1, meta):
    recs = sorted(struct.pack(">I", t) + hashlib.sha1(d).digest() for t, fl, d, _ in meta if fl & 1)
    return hashlib.sha1(raw_sha1 + b"".join(recs)).digest()


def rewrite_metadata(src, dst, new_meta):
    """Copies src with a new metadata chain [(tag, flags, data)], appended at
    the end of the file, and the overall SHA-1 that goes with it."""
    with open(src, "rb") as f:
        data = bytearray(f.read())
    start = len(data)
    chain = bytearray()
    for i, (t, fl, d) in enumerate(new_meta):
        nxt = start + len(chain) + 16 + len(d) if i + 1 < len(new_meta) else 0
        chain += struct.pack(">IB", t, fl) + len(d).to_bytes(3, "big") + struct.pack(">Q", nxt) + d
    data += chain
    data[48:56] = struct.pack(">Q", start if new_meta else 0)
    if any(data[84:104]):
        data[84:104] = overall_sha1(bytes(data[64:84]), [(t, fl, d, 0) for t, fl, d in new_meta])
    with open(dst, "wb") as f:
        f.write(data)


# ---- re-encoding --------------------------------------------------------------


def zstd_frame(data):
    import zstandard
    return zstandard.ZstdCompressor(level=22).compress(data)


def cd_container(bitmap, base, sub, hunk_bytes, pack):
    base_c, sub_c = pack(base), pack(sub)
    width = 2 if hunk_bytes < 65536 else 3
    if len(base_c) >= 1 << (8 * width):
        return None
    return bitmap + len(base_c).to_bytes(width, "big") + base_c + sub_c


def split_frames(hunk, frames):
    base = b"".join(hunk[f * FRAME:f * FRAME + SECTOR] for f in range(frames))
    sub = b"".join(hunk[f * FRAME + SECTOR:(f + 1) * FRAME] for f in range(frames))
    return base, sub


def convert(src_path, dst_path, codecs, chdman="chdman"):
    c = read_chd(src_path)
    cdzl = tag("cdzl")
    if any(e[0] == TYPE_PARENT for e in c.entries):
        raise ValueError("the input needs a parent")
    for e in c.entries:
        if e[0] < 4 and c.compressors[e[0]] != cdzl:
            raise ValueError(f"hunks of the input use {tag_text(c.compressors[e[0]])}; make it with -c cdzl")
    if c.hunk_bytes % FRAME:
        raise ValueError("the input is not a CD CHD")
    if any(off + 16 + len(d) > c.first_offset for _, _, d, off in c.meta):
        raise ValueError("the input has metadata after its hunks")
    frames = c.hunk_bytes // FRAME

    tmp = tempfile.mkdtemp(prefix="zstdchd")
    try:
        raw_path = os.path.join(tmp, "raw.bin")
        subprocess.run([chdman, "extractraw", "-i", src_path, "-o", raw_path, "-f"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(raw_path, "rb") as f:
            raw = f.read()
    finally:
        shutil.rmtree(tmp)
    if len(raw) != c.logical or hashlib.sha1(raw).digest() != c.raw_sha1:
        raise ValueError("chdman extractraw does not give the input's data")
    raw += bytes(c.hunks * c.hunk_bytes - len(raw))

    tags = [tag(x) for x in codecs]
    entries, payloads = [], []
    for h, (t, length, offset, crc) in enumerate(c.entries):
        if t == TYPE_SELF:
            entries.append((TYPE_SELF, 0, offset, 0))
            payloads.append(None)
            continue
        hunk = raw[h * c.hunk_bytes:(h + 1) * c.hunk_bytes]
        if crc16_fast(hunk) != crc:
            raise ValueError(f"hunk {h}: extracted data does not match its CRC")
        best = None
        for slot, codec in enumerate(codecs):
            if codec == "zstd":
                out = zstd_frame(hunk)
            elif codec == "cdzs":
                if t == 0:
                    p = payload(c, h)
                    eb = (frames + 7) // 8
                    width = 2 if c.hunk_bytes < 65536 else 3
                    base_n = int.from_bytes(p[eb:eb + width], "big")
                    base = zlib.decompress(p[eb + width:eb + width + base_n], -15)
                    sub = zlib.decompress(p[eb + width + base_n:], -15)
                    out = cd_container(p[:eb], base, sub, c.hunk_bytes, zstd_frame)
                else:  # stored as it is: nothing stripped
                    base, sub = split_frames(hunk, frames)
                    out = cd_container(bytes((frames + 7) // 8), base, sub, c.hunk_bytes, zstd_frame)
            else:
                raise ValueError(f"codec {codec}: only zstd and cdzs")
            if out is not None and (best is None or len(out) < len(best[1])):
                best = (slot, out)
        if best is None or len(best[1]) >= c.hunk_bytes:
            entries.append((TYPE_NONE, c.hunk_bytes, 0, crc))
            payloads.append(hunk)
        else:
            entries.append((best[0], len(best[1]), 0, crc))
            payloads.append(best[1])

    if overall_sha1(c.raw_sha1, c.meta) != c.sha1:
        raise ValueError("the input's overall SHA-1 does not match its metadata")
    write_chd(dst_path, c.data[:c.first_offset], tags, entries, payloads, c.hunk_bytes)
    check = read_chd(dst_path)
    assert [e[0] for e in check.entries] == [e[0] for e in entries]
    return check


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("-i", "--input", required=True)
    ap.add_argument("-o", "--output", required=True)
    ap.add_argument("-c", "--codecs", default="cdzs", help="comma-separated: cdzs, zstd")
    ap.add_argument("--chdman", default="chdman")
    a = ap.parse_args()
    try:
        out = convert(a.input, a.output, a.codecs.split(","), a.chdman)
    except (ValueError, OSError, subprocess.CalledProcessError) as e:
        print(f"make_zstd_chd: {e}", file=sys.stderr)
        return 1
    used = sorted({tag_text(out.compressors[e[0]]) if e[0] < 4 else {4: "none", 5: "self"}[e[0]]
                   for e in out.entries})
    print(f"{a.output}: {out.hunks} hunks ({', '.join(used)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
