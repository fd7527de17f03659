"""Raw CD sectors: Mode 1 data sectors with EDC and P/Q parity, and helpers.

A Mode 1 sector is 2,352 bytes: 12 sync bytes, a BCD address (minute, second,
frame of LBA + 150) and the mode byte, 2,048 user bytes, the EDC (CRC-32,
reflected polynomial 0xD8018001, over bytes 0-2063), 8 zero bytes, then 172
bytes of P parity and 104 of Q parity (ECMA-130's RSPC over GF(2^8) with the
polynomial 0x11D).

Computing parity byte by byte in Python costs milliseconds a sector, far too
slow for a 1.2 GB image. Both codes are linear, so a batch of sectors is
worked on column-wise instead: byte k of every sector in the batch is one
strided slice, a multiplication by a constant is one bytes.translate, and a
sum is an XOR of the slices read as big integers. Every step is then one C
loop over the batch, and the Python overhead is paid once per column, not
once per byte.
"""

SECTOR_BYTES = 2352
USER_BYTES = 2048
SYNC = b"\x00" + b"\xff" * 10 + b"\x00"
FAD_OFFSET = 150

# GF(2^8), x^8 + x^4 + x^3 + x^2 + 1.
_EXP = [0] * 512
_LOG = [0] * 256
_v = 1
for _i in range(255):
    _EXP[_i] = _v
    _LOG[_v] = _i
    _v <<= 1
    if _v & 0x100:
        _v ^= 0x11D
for _i in range(255, 512):
    _EXP[_i] = _EXP[_i - 255]


def gf_mul(a, b):
    if a == 0 or b == 0:
        return 0
    return _EXP[_LOG[a] + _LOG[b]]


def gf_div(a, b):
    if a == 0:
        return 0
    return _EXP[_LOG[a] - _LOG[b] + 255]


_MUL_TABLES = {}


def _mul_table(c):
    """bytes.translate table that multiplies every byte by c."""
    t = _MUL_TABLES.get(c)
    if t is None:
        t = bytes(gf_mul(c, x) for x in range(256))
        _MUL_TABLES[c] = t
    return t


def _parity_coefficients(m):
    """Per-input coefficients of the two parity bytes of an RSPC vector.

    The parity pair (a, b) of m symbols v_j makes the vector satisfy
    sum(c) = 0 and sum(c_j * alpha^(n-1-j)) = 0 with n = m + 2; solving gives
    a = sum(v_j * (alpha^(m+1-j) + 1) / (alpha + 1)) and b = a + sum(v_j).
    """
    three = 3  # alpha + 1
    return [gf_div(_EXP[m + 1 - j] ^ 1, three) for j in range(m)]


_P_COEF = [_mul_table(c) for c in _parity_coefficients(24)]
_Q_COEF = [_mul_table(c) for c in _parity_coefficients(43)]

# Where the inputs of each vector sit, as offsets k into the 2,340 bytes from
# the header on (k >= 2236 is Q parity itself, never an input).
_P_INDEX = [[i + 86 * j for j in range(24)] for i in range(86)]
_Q_INDEX = [[(86 * (i >> 1) + (i & 1) + 88 * j) % 2236 for j in range(43)] for i in range(52)]

# EDC: reflected CRC-32, table form, split into one translate table per byte lane.
_CRC = []
for _b in range(256):
    _c = _b
    for _k in range(8):
        _c = (_c >> 1) ^ (0xD8018001 if _c & 1 else 0)
    _CRC.append(_c)
_CRC_LANE = [bytes((_CRC[b] >> (8 * lane)) & 0xFF for b in range(256)) for lane in range(4)]


def edc(data):
    """EDC of a byte string (slow path, one sector at a time)."""
    crc = 0
    for b in data:
        crc = _CRC[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc


def bcd(n):
    return ((n // 10) << 4) | (n % 10)


def msf_bytes(lba):
    """BCD minute, second, frame of a sector's address (LBA + 150)."""
    fad = lba + FAD_OFFSET
    return bytes((bcd(fad // 4500), bcd(fad // 75 % 60), bcd(fad % 75)))


def _xor_columns(n, cols):
    acc = 0
    for c in cols:
        acc ^= int.from_bytes(c, "little")
    return acc.to_bytes(n, "little")


def _fill_parity(buf, n):
    """Writes EDC, the zero gap and P/Q parity into n sectors laid out in buf.

    buf holds n whole sectors whose sync, header and user data are set.
    """
    S = SECTOR_BYTES
    frombytes = int.from_bytes

    # EDC over bytes 0..2063, one CRC step per byte position for all sectors.
    l0 = l1 = l2 = l3 = 0
    t0, t1, t2, t3 = _CRC_LANE
    for p in range(2064):
        idx = (l0 ^ frombytes(buf[p::S], "little")).to_bytes(n, "little")
        l0 = frombytes(idx.translate(t0), "little") ^ l1
        l1 = frombytes(idx.translate(t1), "little") ^ l2
        l2 = frombytes(idx.translate(t2), "little") ^ l3
        l3 = frombytes(idx.translate(t3), "little")
    for lane, val in enumerate((l0, l1, l2, l3)):
        buf[2064 + lane::S] = val.to_bytes(n, "little")
    zero = bytes(n)
    for p in range(2068, 2076):
        buf[p::S] = zero

    # Columns k of the parity input, header onwards; P parity columns are
    # filled in as they are computed, since Q covers them.
    col = {}

    def column(k):
        c = col.get(k)
        if c is None:
            c = buf[12 + k::S]
            col[k] = c
        return c

    for i in range(86):
        a = 0
        s = 0
        for j, k in enumerate(_P_INDEX[i]):
            c = column(k)
            s ^= frombytes(c, "little")
            a ^= frombytes(c.translate(_P_COEF[j]), "little")
        pa = a.to_bytes(n, "little")
        pb = (a ^ s).to_bytes(n, "little")
        col[2064 + i] = pa
        col[2150 + i] = pb
        buf[2076 + i::S] = pa
        buf[2162 + i::S] = pb
    for i in range(52):
        a = 0
        s = 0
        for j, k in enumerate(_Q_INDEX[i]):
            c = column(k)
            s ^= frombytes(c, "little")
            a ^= frombytes(c.translate(_Q_COEF[j]), "little")
        buf[2248 + i::S] = a.to_bytes(n, "little")
        buf[2300 + i::S] = (a ^ s).to_bytes(n, "little")


# Sectors per batch: large enough to amortise the per-column Python overhead,
# small enough that a batch stays in the processor's cache while it is
# sliced 6,000 times.
BATCH = 512


def mode1_sectors(user, lba):
    """Raw Mode 1 sectors for user data (a multiple of 2,048 bytes) from LBA lba."""
    mv = memoryview(user)
    count = len(mv) // USER_BYTES
    if count * USER_BYTES != len(mv):
        raise ValueError("user data is not a whole number of sectors")
    out = bytearray(count * SECTOR_BYTES)
    for first in range(0, count, BATCH):
        n = min(BATCH, count - first)
        buf = bytearray(n * SECTOR_BYTES)
        for s in range(n):
            o = s * SECTOR_BYTES
            u = (first + s) * USER_BYTES
            buf[o:o + 12] = SYNC
            buf[o + 12:o + 15] = msf_bytes(lba + first + s)
            buf[o + 15] = 1
            buf[o + 16:o + 2064] = mv[u:u + USER_BYTES]
        _fill_parity(buf, n)
        out[first * SECTOR_BYTES:(first + n) * SECTOR_BYTES] = buf
    return bytes(out)
