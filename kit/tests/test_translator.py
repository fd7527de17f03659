"""Tests of the stand-in translators (kit/translator/recomp).

They run the scripts the way setup does ("python3 -I -X utf8 -B"), on the
boot program and sound driver of the tiny demo disc from tools/make_disc.py.
With TUNDREL_KIT_TOOLCHAIN (a stand-in toolchain folder) the generated C is
also checked by the compiler.

Run: python3 kit/tests/test_translator.py
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TRANSLATOR = os.path.join(ROOT, "kit", "translator")
RECOMP = os.path.join(TRANSLATOR, "recomp", "recomp.py")
ARM7 = os.path.join(TRANSLATOR, "recomp", "arm7_recomp.py")
ENTRIES = os.path.join(TRANSLATOR, "config", "arm7_entries.txt")
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "tools"))
import make_disc  # noqa: E402

LOAD = 0x8C010000
# The flags of setup's compile line that are the same for every source.
CFLAGS = ["-D_CRT_SECURE_NO_WARNINGS", "-O2", "-DNDEBUG", "-std=c11", "-fno-strict-aliasing",
          "-ffp-contract=off", "-frounding-math", "-Wno-unused-label", "-Wno-unused-variable",
          "-Wno-unused-but-set-variable", "-Wno-unused-function", "-Wno-overriding-option",
          "-ffile-compilation-dir=."]


def run(script, *args, cwd=None):
    """Runs a translator as setup does; (exit code, stdout, stderr)."""
    p = subprocess.run([sys.executable, "-I", "-X", "utf8", "-B", script] + list(args),
                       cwd=cwd or tempfile.gettempdir(), capture_output=True)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def tree(folder):
    out = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as fh:
            out[name] = fh.read()
    return out


def decode(sources, width):
    """The input bytes as the statements' literals carry them, in source order:
    each statement is "/* address */ ... (rN ^ 0xLITERALu) ..."."""
    out = bytearray()
    for text in sources:
        for m in re.finditer(r"^    /\* ([0-9a-f]+)( last byte)? \*/ .*?\^ 0x([0-9a-f]+)u", text, re.M):
            out += int(m.group(3), 16).to_bytes(len(m.group(3)) // 2, "little")
    return bytes(out)


def render_states(table):
    """The render states of sh4x_table.c as the 32 bytes of each."""
    rows = re.findall(r"^    \{(0x[0-9a-f]{8}u(?:, 0x[0-9a-f]{8}u){7})\},$", table, re.M)
    return [b"".join(int(w[:-1], 16).to_bytes(4, "little") for w in row.split(", ")) for row in rows]


class Translators(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kit-translator-")
        disc = make_disc.make_disc(os.path.join(cls.tmp, "disc"))
        cls.boot = disc.content("1ST_READ.BIN")
        cls.drv = disc.content("AMAZON/MANATEE.DRV")
        cls.boot_path = cls.write("1ST_READ.BIN", cls.boot)
        cls.drv_path = cls.write("MANATEE.DRV", cls.drv)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def write(cls, name, data):
        path = os.path.join(cls.tmp, name)
        with open(path, "wb") as fh:
            fh.write(data)
        return path

    def out(self, name):
        path = os.path.join(self.tmp, name)
        shutil.rmtree(path, ignore_errors=True)
        return path

    def translate(self, boot_path, name, *extra, cwd=None, script=RECOMP):
        gen = self.out(name)
        rc, so, se = run(script, boot_path, gen, *extra, cwd=cwd)
        self.assertEqual((rc, se), (0, ""), name)
        return tree(gen)

    def translate_drv(self, drv_path, name, entries=ENTRIES, cwd=None, script=ARM7):
        out = os.path.join(self.tmp, name)
        rc, so, se = run(script, "--drv", drv_path, "--entries", entries, "--out", out, cwd=cwd)
        self.assertEqual((rc, se), (0, ""), name)
        with open(out, "rb") as fh:
            return fh.read()

    def test_boot_program_output(self):
        files = self.translate(self.boot_path, "gen", "--game", "d2")
        blocks = sorted(n for n in files if re.fullmatch(r"sh4x_[0-9a-f]{8}\.c", n))
        self.assertEqual(len(blocks), len(self.boot) // 1024)   # 64 on the tiny disc
        self.assertEqual(set(files), set(blocks) | {"sh4x.h", "sh4x_blocks.h", "sh4x_table.c"})
        table = files["sh4x_table.c"].decode()
        named = re.findall(r"^    (sh4x_block_[0-9a-f]{8}),$", table, re.M)
        defined = [re.search(r"^void (sh4x_block_[0-9a-f]{8})\(", files[b].decode(), re.M).group(1)
                   for b in blocks]
        self.assertEqual(named, defined)
        self.assertEqual(defined[0], "sh4x_block_%08x" % LOAD)
        self.assertIn("sh4x_block_count = %du;" % len(blocks), table)
        self.assertIn("sh4x_program_size = %du;" % len(self.boot), table)
        self.assertIn('sh4x_program_sha256[] = "%s";' % hashlib.sha256(self.boot).hexdigest(), table)
        self.assertIn('sh4x_game[] = "d2";', table)
        self.assertIn("sh4x_state_size = sizeof(sh4x_state);", table)
        # One render state per 16 KiB: the SHA-256 of those bytes as words.
        self.assertEqual(render_states(table), [hashlib.sha256(self.boot[at:at + 16384]).digest()
                                                for at in range(0, len(self.boot), 16384)])
        self.assertIn("sh4x_render_state_count = %du;" % (len(self.boot) // 16384), table)
        for name, data in files.items():
            for inc in re.findall(rb'^#include\s*[<"]([^>"]+)', data, re.M):
                self.assertTrue(inc.endswith(b".h"), "%s includes %s" % (name, inc))
        # One statement per 16-bit word, and together they are the program.
        self.assertEqual(decode([files[b].decode() for b in blocks], 2), self.boot)
        self.assertIn('sh4x_game[] = "";', self.translate(self.boot_path, "gen-plain")["sh4x_table.c"].decode())

    def test_driver_output(self):
        text = self.translate_drv(self.drv_path, "arm7x_driver.c").decode()
        with open(ENTRIES) as fh:
            listed = [int(ln.split("#")[0], 16) for ln in fh if ln.split("#")[0].strip()]
        fns = [int(x, 16) for x in re.findall(r"^void arm7x_fn_([0-9a-f]{8})\(arm7x_state \*s\)$", text, re.M)]
        self.assertEqual(fns, sorted(set(listed) | {0}))
        self.assertEqual(re.findall(r"^    0x([0-9a-f]+)u,$", text, re.M), ["%x" % f for f in fns])
        self.assertIn("arm7x_driver_size = %du;" % len(self.drv), text)
        self.assertIn('arm7x_driver_sha256[] = "%s";' % hashlib.sha256(self.drv).hexdigest(), text)
        self.assertIn("arm7x_state_size = sizeof(arm7x_state);", text)
        self.assertNotIn("#include \"", text)
        self.assertEqual(decode([text], 4), self.drv)
        # A configuration's own entries file.
        d2 = self.translate_drv(self.drv_path, "arm7x-d2.c",
                                os.path.join(TRANSLATOR, "config", "d2", "arm7_entries.txt")).decode()
        self.assertNotEqual(re.findall(r"^void arm7x_fn_\w+", d2, re.M), re.findall(r"^void arm7x_fn_\w+", text, re.M))
        self.assertEqual(decode([d2], 4), self.drv)

    def test_same_input_same_bytes(self):
        # Each "python -I" run has its own string hash seed: nothing may follow it.
        a = self.translate(self.boot_path, "gen-a", "--game", "d2")
        b = self.translate(os.path.join("..", "1ST_READ.BIN"), "gen-b", "--game", "d2",
                           cwd=os.path.join(self.tmp, "disc"))
        self.assertEqual(a, b)
        # As setup runs it: relative script path, the translator folder as working folder.
        c = self.translate(self.boot_path, "gen-c", "--game", "d2", cwd=TRANSLATOR,
                           script=os.path.join("recomp", "recomp.py"))
        self.assertEqual(a, c)
        self.assertEqual(self.translate_drv(self.drv_path, "d1.c"),
                         self.translate_drv(self.drv_path, "d2.c", entries=os.path.join("config", "arm7_entries.txt"),
                                            cwd=TRANSLATOR, script=os.path.join("recomp", "arm7_recomp.py")))

    def test_every_byte_changes_some_output(self):
        # Beyond the decoding above: a changed byte changes exactly the block
        # that holds it (and the table's digest); an odd-sized program's last
        # byte has a statement of its own.
        size = 20 * 1024 + 333
        odd = bytearray(self.boot[:size])
        base = self.translate(self.write("odd.bin", bytes(odd)), "gen-odd")
        blocks = sorted(n for n in base if re.fullmatch(r"sh4x_[0-9a-f]{8}\.c", n))
        self.assertEqual(len(blocks), 21)
        self.assertEqual(decode([base[b].decode() for b in blocks], 2), bytes(odd))
        self.assertIn("last byte */", base[blocks[-1]].decode())
        for at in (0, 1023, 1024, size - 2, size - 1):
            changed = bytearray(odd)
            changed[at] ^= 0x01
            files = self.translate(self.write("odd-%d.bin" % at, bytes(changed)), "gen-odd-%d" % at)
            differ = sorted(n for n in base if base[n] != files[n])
            self.assertEqual(differ, ["sh4x_%08x.c" % (LOAD + at // 1024 * 1024), "sh4x_table.c"], at)
            old, new = render_states(base["sh4x_table.c"].decode()), render_states(files["sh4x_table.c"].decode())
            self.assertEqual(len(old), 2)   # the second covers the bytes past 16 KiB
            self.assertEqual([k for k in range(2) if old[k] != new[k]], [at // 16384], at)
        drv = self.translate_drv(self.drv_path, "base.c")
        for at in (0, 0x41, len(self.drv) - 1):
            changed = bytearray(self.drv)
            changed[at] ^= 0x80
            self.assertNotEqual(self.translate_drv(self.write("drv-%d" % at, bytes(changed)), "d-%d.c" % at), drv, at)

    def test_bad_input_exits_1_with_one_line(self):
        short = self.write("short.bin", self.boot[:16 * 1024 - 1])
        entries = lambda name, text: self.write(name, text.encode())
        past = entries("past.txt", "0x40\n0x%x  # the end itself\n" % len(self.drv))
        boot_cases = [
            ("missing", [os.path.join(self.tmp, "nothing.bin")], "cannot read"),
            ("a folder", [self.tmp], "cannot read"),
            ("under 16 KiB", [short], "has 16383 bytes"),
            ("unknown configuration", [self.boot_path, "--game", "nosuchgame"], "no configuration nosuchgame"),
            ("configuration outside config", [self.boot_path, "--game", ".."], "not a configuration name"),
            ("no output folder", [self.boot_path], "usage"),
            ("unknown option", [self.boot_path, "--fast"], "unknown option --fast"),
        ]
        for what, args, says in boot_cases:
            gen = self.out("gen-bad")
            rc, so, se = run(RECOMP, *(args[:1] + [gen] + args[1:] if what != "no output folder" else args))
            self.assertEqual(rc, 1, what)
            self.assertEqual(se.count("\n"), 1, (what, se))
            self.assertTrue(se.startswith("recomp.py: ") and says in se, (what, se))
            self.assertFalse(os.path.exists(gen) and os.listdir(gen), what)
        blocked = self.write("a-file", b"x")
        rc, so, se = run(RECOMP, self.boot_path, os.path.join(blocked, "gen"))
        self.assertEqual((rc, se.count("\n")), (1, 1), se)

        drv_cases = [
            ("missing driver", ["--drv", os.path.join(self.tmp, "nothing.drv"), "--entries", ENTRIES], "cannot read"),
            ("short driver", ["--drv", short, "--entries", ENTRIES], "has 16383 bytes"),
            ("missing entries", ["--drv", self.drv_path, "--entries", os.path.join(self.tmp, "none.txt")],
             "cannot read entries"),
            ("entry past the end", ["--drv", self.drv_path, "--entries", past], "line 2: entry 0x6000 is past the end"),
            ("not a number", ["--drv", self.drv_path, "--entries", entries("junk.txt", "0x40\nstart\n")],
             "line 2: 'start' is not a hexadecimal offset"),
            ("no --out", ["--drv", self.drv_path, "--entries", ENTRIES], "usage"),
        ]
        for what, args, says in drv_cases:
            out = os.path.join(self.tmp, "bad-arm7x.c")
            if os.path.exists(out):
                os.remove(out)
            rc, so, se = run(ARM7, *(args + (["--out", out] if what != "no --out" else [])))
            self.assertEqual(rc, 1, what)
            self.assertEqual(se.count("\n"), 1, (what, se))
            self.assertTrue(se.startswith("arm7_recomp.py: ") and says in se, (what, se))
            self.assertFalse(os.path.exists(out), what)

    @unittest.skipUnless(os.environ.get("TUNDREL_KIT_TOOLCHAIN"), "needs the stand-in toolchain (run through ctest)")
    def test_output_compiles_cleanly(self):
        gen = self.out("gen-cc")
        self.assertEqual(run(RECOMP, self.boot_path, gen)[0], 0)
        drv = os.path.join(self.tmp, "cc-arm7x.c")
        self.assertEqual(run(ARM7, "--drv", self.drv_path, "--entries", ENTRIES, "--out", drv)[0], 0)
        cc = os.path.join(os.environ["TUNDREL_KIT_TOOLCHAIN"], "bin", "x86_64-w64-mingw32-clang")
        sources = sorted(os.path.join(gen, n) for n in os.listdir(gen) if n.endswith(".c")) + [drv]
        procs = [subprocess.Popen([cc, "-Igen-cc"] + CFLAGS + ["-Wall", "-Wextra", "-Werror", "-fsyntax-only"]
                                  + sources[k::6], cwd=self.tmp, stderr=subprocess.PIPE, text=True)
                 for k in range(6)]
        for p in procs:
            err = p.communicate()[1]
            self.assertEqual(p.returncode, 0, err[-3000:])


if __name__ == "__main__":
    unittest.main()
