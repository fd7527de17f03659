"""What both stand-in translators share: reading inputs with bounds, the
one-line error exit, atomic writes and the guest-state statements.

Both scripts run as "python -I -X utf8 -B script ...": -I keeps this folder
off sys.path, so each script adds it itself before importing this module.
"""
import hashlib
import os
import sys

MIN_INPUT = 16 << 10   # a real boot program or driver is never smaller


class Fail(Exception):
    """A bad input or a failed write: one line for standard error."""


def main_guard(tool, run, argv):
    """Runs run(argv); a failure becomes one line on standard error and exit
    code 1, never a traceback."""
    try:
        run(argv)
    except Fail as e:
        sys.stderr.write("%s: %s\n" % (tool, e))
        return 1
    except OSError as e:
        sys.stderr.write("%s: %s\n" % (tool, e.strerror or e))
        return 1
    return 0


def read_input(path, what):
    try:
        with open(path, "rb") as fh:
            data = fh.read()
    except OSError as e:
        raise Fail("cannot read %s %s: %s" % (what, path, e.strerror or e))
    if len(data) < MIN_INPUT:
        raise Fail("%s %s has %d bytes; it needs at least %d" % (what, path, len(data), MIN_INPUT))
    return data


def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


def write_atomic(path, text):
    """Writes the file under a temporary name, flushed to disk, and renames it,
    so no half-written source ever stands under its name."""
    tmp = path + ".tmp"
    data = text.encode("utf-8")
    try:
        with open(tmp, "wb") as fh:
            fh.write(data)
            fh.flush()
            os.fsync(fh.fileno())
        os.replace(tmp, path)
    except OSError as e:
        raise Fail("cannot write %s: %s" % (path, e.strerror or e))


def sync_dir(path):
    # The renames are durable only once the folder itself is flushed.
    if os.name != "posix":
        return
    try:
        fd = os.open(path, os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def pick(pos, salt):
    """A fixed pseudo-random number for a position: statement forms, target
    registers and rotations follow the position only, never the input, so
    every input word stays visible in the state (see statement)."""
    x = (pos * 0x9E3779B1 + salt * 0x85EBCA77) & 0xFFFFFFFF
    x ^= x >> 15
    x = (x * 0x2C1B3C6D) & 0xFFFFFFFF
    x ^= x >> 12
    return x


# Each form computes X from (X ^ literal) through a step that is one-to-one
# in X for fixed other registers, so changing one literal always changes the
# state that follows, and every later step keeps that difference.
FORMS = (
    "{x} = {rol}({x} ^ {w}, {k}) + {y};",
    "{x} = ({x} ^ {w}) * {m} + {y};",
    "{x} = {rol}({x} ^ {w}, {k}) ^ ({y} & {z});",
    "{x} = ({x} ^ {w}) + (({y} >> {k}) ^ {z});",
    "{x} = {rol}(({x} ^ {w}) * {m}, {k}) - {y};",
    "{x} = ({x} ^ {w}) ^ {rol}({y} + {z}, {k});",
    "if ({y} & {bit}) {x} = ({x} ^ {w}) + {z}; else {x} = {rol}({x} ^ {w}, {k}) - {z};",
    "{x} = ~{rol}({x} ^ {w}, {k}) + ({y} ^ {z});",
)


_templates = {}


def statement(pos, literal, nregs, rol):
    """One statement of the guest-state machine for the input word at pos.
    The shape repeats every 4,096 positions, so it is made once and kept."""
    key = (pos % 4096, nregs, rol)
    t = _templates.get(key)
    if t is None:
        h = pick(key[0], 1)
        x = h % nregs
        y = (x + 1 + (h >> 8) % (nregs - 1)) % nregs
        z = (y + 1 + (h >> 16) % (nregs - 1)) % nregs
        if z == x:
            z = (z + 1) % nregs
        form = FORMS[(h >> 24) % len(FORMS)]
        t = form.format(x="r%d" % x, y="r%d" % y, z="r%d" % z, w="%(w)s", rol=rol,
                        k=1 + pick(key[0], 2) % 31, m="0x%08xu" % (pick(key[0], 3) | 1),
                        bit="0x%xu" % (1 << pick(key[0], 4) % 32))
        _templates[key] = t
    return t % {"w": literal}


def body(words, nregs, rol, state):
    """The lines of a function body: load the registers, one statement per
    (position, literal), store them back. Statements in source order."""
    lines = ["    uint32_t %s;" % ", ".join("r%d = %s->r[%d]" % (i, state, i) for i in range(nregs))]
    for pos, literal, note in words:
        lines.append("    /* %s */ %s" % (note, statement(pos, literal, nregs, rol)))
    lines += ["    %s->r[%d] = r%d;" % (state, i, i) for i in range(nregs)]
    lines.append("    %s->steps += %du;" % (state, len(words)))
    return lines
