"""Tests of the stand-in guest runtime (kit/runtime).

One game is linked as setup links it (the translators' output of the tiny
demo disc's boot program and driver, compiled at setup's flags with --fast,
link.rsp in setup's order, the runtime's four files) and run under Wine with
the boot check's variables; variants with one changed byte reuse its
objects. The runtime itself is built once more from a copy of the sources
in other folders and compared byte for byte.

Run through ctest, which sets TUNDREL_KIT_* and TUNDREL_TEST_WINE.
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TRANSLATOR = os.path.join(ROOT, "kit", "translator")
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, os.path.join(ROOT, "kit", "runtime"))
import build_runtime  # noqa: E402
import make_disc  # noqa: E402

ENV = os.environ.get
TOOLCHAIN = ENV("TUNDREL_KIT_TOOLCHAIN", "")
RUNTIME = ENV("TUNDREL_KIT_RUNTIME", "")
WINE = ENV("TUNDREL_TEST_WINE", "")
TRIPLE = "x86_64-w64-mingw32"
# Setup's compile line after the include folders, without -flto (--fast).
CFLAGS = ["-D_CRT_SECURE_NO_WARNINGS", "-O2", "-DNDEBUG", "-std=c11", "-fno-strict-aliasing",
          "-ffp-contract=off", "-frounding-math", "-Wno-unused-label", "-Wno-unused-variable",
          "-Wno-unused-but-set-variable", "-Wno-unused-function", "-Wno-overriding-option",
          "-ffile-compilation-dir=."]
HASH_LINE = re.compile(r"^\[hash\] ([\w.-]+) cyc=\d+ st=[0-9a-f]{16} snd=[0-9a-f]{16} io=[0-9a-f]{16} fb=[0-9a-f]{16}$")
SUMMARY = re.compile(r"^\[vk\] --build-pipelines: (\d+) pipelines \((\d+) built, (\d+) reused\) in \d+\.\d s \((.*)\)$",
                     re.M)
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "ole32.dll", "advapi32.dll",
               "bcrypt.dll", "msvcrt.dll", "ucrtbase.dll"}


def slurp(path):
    with open(path, "rb") as fh:
        return fh.read()


def put(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as fh:
        fh.write(data if isinstance(data, bytes) else data.encode())
    return path


def cmake_set(text, name):
    """The value of set(NAME ...) as setup reads it."""
    at = text.find("set(%s " % name)
    if at < 0:
        return ""
    rest = text[at + len(name) + 5:]
    end = rest.find(")")
    return rest[:end].replace('"', "") if end >= 0 else ""


def translate(work, boot, drv):
    put(os.path.join(work, "1ST_READ.BIN"), boot)
    put(os.path.join(work, "MANATEE.DRV"), drv)
    os.makedirs(os.path.join(work, "arm7x"), exist_ok=True)
    py = [sys.executable, "-I", "-X", "utf8", "-B"]
    for cmd in (["recomp/recomp.py", os.path.join(work, "1ST_READ.BIN"), os.path.join(work, "gen")],
                ["recomp/arm7_recomp.py", "--drv", os.path.join(work, "MANATEE.DRV"), "--entries",
                 "config/arm7_entries.txt", "--out", os.path.join(work, "arm7x", "arm7x_driver.c")]):
        p = subprocess.run(py + cmd, cwd=TRANSLATOR, capture_output=True, text=True)
        if p.returncode != 0:
            raise AssertionError("%s failed: %s" % (cmd[0], p.stderr))


def link_game(cache, name, boot, drv):
    """Translates into the work folder cache/name, compiles into cache/obj
    (by content, as setup's object cache does, so variants share objects)
    and links Tundrel.exe there."""
    work = os.path.join(cache, name)
    obj = os.path.join(cache, "obj")
    os.makedirs(obj, exist_ok=True)
    translate(work, boot, drv)
    inc = os.path.join(RUNTIME, "include")
    cc = os.path.join(TOOLCHAIN, "bin", TRIPLE + "-clang")
    sources = sorted("gen/" + n for n in os.listdir(os.path.join(work, "gen")) if n.endswith(".c"))
    sources.append("arm7x/arm7x_driver.c")
    headers = b"".join(slurp(os.path.join(work, "gen", n)) for n in sorted(os.listdir(os.path.join(work, "gen")))
                       if n.endswith(".h"))

    def compile_one(src):
        key = hashlib.sha256(headers + src.encode() + slurp(os.path.join(work, src))).hexdigest()
        out = os.path.join(obj, key + ".o")
        if not os.path.exists(out):
            cmd = [cc, "-Igen", "-isystem", inc] + CFLAGS + ["-c", src, "-o", out + ".tmp"]
            p = subprocess.run(cmd, cwd=work, capture_output=True, text=True)
            if p.returncode != 0:
                raise AssertionError("compile %s failed: %s" % (src, p.stderr))
            os.replace(out + ".tmp", out)
        return key

    with ThreadPoolExecutor(max_workers=min(len(os.sched_getaffinity(0)), 6)) as pool:
        keys = list(pool.map(compile_one, sources))
    rt = os.path.join(work, "rt")
    os.makedirs(rt, exist_ok=True)
    for f in ("game_manifest.o", "libkelvo_main.a", "libkelvo.a", "libgame_overlay.a"):
        shutil.copyfile(os.path.join(RUNTIME, "lib", f), os.path.join(rt, f))
    prebuilt = slurp(os.path.join(RUNTIME, "kelvo_prebuilt.cmake")).decode()
    rsp = ['"../obj/%s.o"' % k for k in keys]
    rsp += ['"rt/game_manifest.o"', '"rt/libkelvo_main.a"', '"rt/libkelvo.a"']
    rsp += ["-l" + w for w in cmake_set(prebuilt, "KELVO_PREBUILT_SYSLIBS").split()]
    rsp += ['"rt/libgame_overlay.a"']
    rsp += ["-l" + w for w in cmake_set(prebuilt, "KELVO_PREBUILT_OVERLAY_SYSLIBS").split()]
    put(os.path.join(work, "link.rsp"), "".join(line + "\n" for line in rsp))
    lto = ["-flto=thin", "-Wl,--thinlto-jobs=2"] if cmake_set(prebuilt, "KELVO_PREBUILT_LTO") == "ON" else []
    cmd = [os.path.join(TOOLCHAIN, "bin", TRIPLE + "-clang++"), "-O2", "-static", "-Wl,--no-insert-timestamp"]
    p = subprocess.run(cmd + lto + ["@link.rsp", "-o", "Tundrel.exe"], cwd=work, capture_output=True, text=True)
    if p.returncode != 0:
        raise AssertionError("link failed: %s" % p.stderr)
    return os.path.join(work, "Tundrel.exe")


def boot_env(folder, image, **extra):
    """The boot check's variables, as setup gives them."""
    env = {"DUSKMOOR_WINDOW": "0", "DUSKMOOR_AUDIO": "null", "DUSKMOOR_FAST": "1", "DUSKMOOR_INI": "none",
           "DUSKMOOR_RTC": "1000000000", "DUSKMOOR_VMU": os.path.join(folder, "vmu.bin"),
           "DUSKMOOR_LOG": os.path.join(folder, "log.txt"), "DUSKMOOR_HASH_AT": "360",
           "DUSKMOOR_HASH_OUT": os.path.join(folder, "hash.txt"), "DUSKMOOR_EXIT_AFTER_VBLANKS": "365",
           "DUSKMOOR_GDI": image, "DUSKMOOR_SAVESTATE_DIR": folder, "DUSKMOOR_BUGREPORT_DIR": folder}
    env.update(extra)
    return {k: v for k, v in env.items() if v is not None}


def run_game(exe, args=(), env=None, cwd=None, wine=None):
    full = {k: v for k, v in os.environ.items() if not k.startswith("DUSKMOOR_")}
    full.update(env or {})
    os.makedirs(cwd or os.path.dirname(exe), exist_ok=True)
    p = subprocess.run([wine or WINE, exe] + list(args), cwd=cwd or os.path.dirname(exe), env=full,
                       capture_output=True, timeout=300)
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


def dos(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


@unittest.skipUnless(TOOLCHAIN and RUNTIME and WINE, "needs the built kit and a Wine prefix (run through ctest)")
class Game(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kit-runtime-")
        disc = make_disc.make_disc(os.path.join(cls.tmp, "disc"), forms=("gdi", "cue", "chd"))
        cls.disc = disc
        cls.boot = disc.content("1ST_READ.BIN")
        cls.drv = disc.content("AMAZON/MANATEE.DRV")
        cls.images = {"gdi": disc.gdi, "cue": disc.cue, "chd": disc.chd["default"],
                      "gwd": os.path.join(cls.tmp, "data", "d2-disc1.gwd")}
        os.makedirs(os.path.dirname(cls.images["gwd"]))
        p = subprocess.run([ENV("TUNDREL_KIT_MAKE_GWD"), disc.gdi, cls.images["gwd"]], capture_output=True, text=True)
        assert p.returncode == 0, p.stderr
        cls.cache = os.path.join(cls.tmp, "cache")
        cls.exe = link_game(cls.cache, "work", cls.boot, cls.drv)
        cls.boot_path = os.path.join(cls.cache, "work", "1ST_READ.BIN")
        cls.reference = cls.check(cls, "reference", "gdi")[1]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def folder(self, name):
        path = os.path.join(self.tmp, "runs", name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def check(self, name, form, exe=None, boot=None, args=None, cwd=None, **extra):
        """A boot-check run of one image form: (exit code, hash.txt, stderr, folder)."""
        folder = Game.folder(self, name)
        image = self.images.get(form, form)
        args = [boot or self.boot_path, image] if args is None else args
        rc, out, err = run_game(exe or self.exe, args, boot_env(folder, image, **extra), cwd=cwd or folder)
        hashes = os.path.join(folder, "hash.txt")
        return rc, slurp(hashes).decode() if os.path.exists(hashes) else "", err, folder

    def fails(self, what, rc, err, code, says):
        self.assertEqual(rc, code, (what, err))
        self.assertEqual(err.count("\n"), 1, (what, err))
        self.assertTrue(err.startswith("error: ") and says in err, (what, err))

    def test_checkpoint_text_is_the_same_for_every_form_folder_and_pace(self):
        lines = self.reference.splitlines()
        self.assertEqual(len(lines), 1, self.reference)
        self.assertRegex(lines[0], HASH_LINE)
        self.assertTrue(lines[0].startswith("[hash] title "))
        for form in ("cue", "chd", "gwd"):
            rc, text, err, _ = self.check(form, form)
            self.assertEqual((rc, text, err), (0, self.reference, ""), form)
        # Another folder and name for the image, the exe and the program;
        # Unix paths with a working folder on drive C:, and the long form.
        moved = os.path.join(self.tmp, "elsewhere", "a b")
        shutil.copytree(os.path.dirname(self.disc.gdi), os.path.join(moved, "img"))
        os.rename(os.path.join(moved, "img", os.path.basename(self.disc.gdi)), os.path.join(moved, "img", "x.gdi"))
        exe = shutil.copy(self.exe, os.path.join(moved, "Game.exe"))
        boot = shutil.copy(self.boot_path, os.path.join(moved, "boot.bin"))
        drive_c = os.path.join(ENV("TUNDREL_TEST_WINEPREFIX"), "drive_c", "kit-runtime-%d" % os.getpid())
        try:
            rc, text, err, _ = self.check("moved", os.path.join(moved, "img", "x.gdi"), exe=exe, boot=boot,
                                          cwd=drive_c)
            self.assertEqual((rc, text, err), (0, self.reference, ""))
        finally:
            shutil.rmtree(drive_c, ignore_errors=True)
        folder = self.folder("long")
        long_env = {k: "\\\\?\\" + dos(os.path.join(folder, f)) for k, f in
                    (("DUSKMOOR_HASH_OUT", "hash.txt"), ("DUSKMOOR_VMU", "card/vmu.bin"))}
        rc, text, err, _ = self.check("long", "\\\\?\\" + dos(self.images["chd"]),
                                      boot="\\\\?\\" + dos(self.boot_path), **long_env)
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(slurp(os.path.join(folder, "hash.txt")).decode(), self.reference)
        self.assertEqual(len(slurp(os.path.join(folder, "card", "vmu.bin"))), 131072)
        # Pacing changes the time a run takes, never its text.
        quick = self.check("quick", "gdi", DUSKMOOR_HASH_AT="30", DUSKMOOR_EXIT_AFTER_VBLANKS="31")
        t = time.monotonic()
        paced = self.check("paced", "gdi", DUSKMOOR_HASH_AT="30", DUSKMOOR_EXIT_AFTER_VBLANKS="31",
                           DUSKMOOR_FAST="0")
        self.assertGreater(time.monotonic() - t, 0.45)   # 31 frames at 60 per second
        self.assertEqual(quick[:3], paced[:3])
        self.assertNotEqual(quick[1], self.reference)

    def test_what_the_run_leaves(self):
        rc, text, err, folder = self.check("files", "gdi")
        self.assertEqual((rc, text), (0, self.reference))
        state = slurp(os.path.join(folder, "000360-title.state"))
        self.assertEqual(state[:8], b"KVSTATE1")
        self.assertGreater(len(state), 16 << 20)
        log = slurp(os.path.join(folder, "log.txt")).decode()
        self.assertIn("checkpoint title at frame 360", log)
        self.assertIn("exit after 365 frames", log)
        card = slurp(os.path.join(folder, "vmu.bin"))
        self.assertEqual(len(card), 131072)
        self.assertFalse([n for n in os.listdir(folder) if n.endswith(".tmp") or n == "bugreport.txt"])
        # The clock and the card are inputs of the guest state.
        self.assertNotEqual(self.check("rtc", "gdi", DUSKMOOR_RTC="1000000001")[1], self.reference)
        used = put(os.path.join(self.tmp, "cards", "used.bin"), card[:1000] + b"\x01" + card[1001:])
        rc, text, err, _ = self.check("card", "gdi", DUSKMOOR_VMU=used)
        self.assertEqual(rc, 0, err)
        self.assertNotEqual(text, self.reference)

    def test_one_changed_byte_changes_the_text(self):
        boot = bytearray(self.boot)
        boot[len(boot) - 1] ^= 0x10   # in the last block of the table
        other = link_game(self.cache, "boot-flip", bytes(boot), self.drv)
        flipped = os.path.join(self.cache, "boot-flip", "1ST_READ.BIN")
        rc, text, err, _ = self.check("boot-flip", "gdi", exe=other, boot=flipped)
        self.assertEqual(rc, 0, err)
        self.assertNotEqual(text.split(" st=")[1][:16], self.reference.split(" st=")[1][:16])
        # The game checks that its program is the one it was built from.
        rc, text, err, _ = self.check("wrong-boot", "gdi", boot=flipped)
        self.fails("a changed boot program", rc, err, 1, "is not the one this game was built from")
        drv = bytearray(self.drv)
        drv[len(drv) - 3] ^= 0x01
        other = link_game(self.cache, "drv-flip", self.boot, bytes(drv))
        rc, text, err, _ = self.check("drv-flip", "gdi", exe=other)
        self.assertEqual(rc, 0, err)
        self.assertNotEqual(text.split(" snd=")[1][:16], self.reference.split(" snd=")[1][:16])

    def test_start_checks(self):
        tmp = os.path.join(self.tmp, "discs")
        others = {
            "another game": make_disc.make_disc(os.path.join(tmp, "g"), variant="other-game").gdi,
            "another release": make_disc.make_disc(os.path.join(tmp, "r"), variant="other-release").gdi,
            "disc 2": make_disc.make_disc(os.path.join(tmp, "d2"), disc=2).gdi,
        }
        folder = self.folder("bad-card")
        bad_card = put(os.path.join(folder, "vmu.bin"), b"12345")
        cases = [
            ("another game", dict(form=others["another game"]), 1, "is MK-51999 V1.000, not D2 (MK-51036 V1.000)"),
            ("another release", dict(form=others["another release"]), 1, "is MK-51036 V1.001, not D2"),
            ("no image", dict(form=os.path.join(tmp, "none.gdi")), 1, "cannot open the disc"),
            ("no program", dict(form="gdi", boot=os.path.join(tmp, "none.bin")), 1, "cannot read"),
            ("a short card", dict(form="gdi", DUSKMOOR_VMU=bad_card), 1, "has 5 bytes, not 131072"),
            ("three arguments", dict(form="gdi", args=["a", "b", "c"]), 2, "usage: Tundrel.exe"),
            ("an unknown option", dict(form="gdi", args=["--fast"]), 2, "usage: Tundrel.exe"),
        ]
        for what, kw, code, says in cases:
            rc, text, err, folder = self.check("start-" + what.replace(" ", "-"), **kw)
            self.fails(what, rc, err, code, says)
            self.assertEqual(text, "", what)
            if code == 1:
                report = slurp(os.path.join(folder, "bugreport.txt")).decode()
                self.assertIn("failure: " + err[len("error: "):].strip(), report)
        # Any disc of the set will do.
        rc, text, err, _ = self.check("disc-2", others["disc 2"])
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(len(text.splitlines()), 1)

    def test_front_end_start_reads_the_game_folder(self):
        game = os.path.join(self.tmp, "installed")
        exe = shutil.copy(self.exe, put(os.path.join(game, "Tundrel.exe"), b""))
        put(os.path.join(game, "data", "files", "1ST_READ.BIN"), self.boot)
        shutil.copy(self.images["gwd"], os.path.join(game, "data", "d2-disc1.gwd"))
        ini = put(os.path.join(game, "tundrel.ini"), "update_check = 1\r\nwindow_scale = 3\r\n")
        env = {"DUSKMOOR_WINDOW": "0", "DUSKMOOR_FAST": "1", "DUSKMOOR_RTC": "1000000000",
               "DUSKMOOR_HASH_AT": "360", "DUSKMOOR_EXIT_AFTER_VBLANKS": "365",
               "DUSKMOOR_HASH_OUT": os.path.join(game, "hash.txt"), "DUSKMOOR_LOG": os.path.join(game, "log.txt")}
        # From a working folder on drive C:, where a Unix path means nothing
        # unless the game turns it into Wine's form.
        drive_c = os.path.join(ENV("TUNDREL_TEST_WINEPREFIX"), "drive_c", "kit-front-%d" % os.getpid())
        self.addCleanup(shutil.rmtree, drive_c, True)
        for listed in ("d2-disc1.gwd\n", "\ufeff%s\r\ndisc2=%s\r\n" % (self.disc.cue, self.disc.cue)):
            put(os.path.join(game, "data", "disc_image.txt"), listed)
            shutil.rmtree(os.path.join(game, "saves"), ignore_errors=True)
            rc, out, err = run_game(exe, env=env, cwd=drive_c)
            self.assertEqual((rc, err), (0, ""), listed)
            self.assertEqual(slurp(os.path.join(game, "hash.txt")).decode(), self.reference, listed)
            self.assertEqual(len(slurp(os.path.join(game, "saves", "vmu.bin"))), 131072)
        self.assertIn("tundrel.ini read", slurp(os.path.join(game, "log.txt")).decode())
        self.assertEqual(slurp(ini), b"update_check = 1\r\nwindow_scale = 3\r\n")
        rc, out, err = run_game(exe, env=dict(env, DUSKMOOR_INI="none"), cwd=self.tmp)
        self.assertEqual(rc, 0, err)
        self.assertNotIn("tundrel.ini read", slurp(os.path.join(game, "log.txt")).decode())
        os.remove(os.path.join(game, "data", "disc_image.txt"))
        rc, out, err = run_game(exe, env=env, cwd=self.tmp)
        self.fails("no disc list", rc, err, 1, "the game does not know its disc")

    def test_route(self):
        folder = self.folder("route-files")
        route = put(os.path.join(folder, "route.txt"),
                    "# the first rooms\n100 press START\n  102 release START  # menu\n\n"
                    "370 press a+RIGHT\n370 checkpoint room1\n400 release A RIGHT\n400 checkpoint room2\n")
        rc, text, err, run = self.check("route", "gdi", DUSKMOOR_INPUT_SCRIPT=route, DUSKMOOR_EXIT_AFTER_VBLANKS="400")
        self.assertEqual((rc, err), (0, ""))
        lines = text.splitlines()
        self.assertEqual([HASH_LINE.match(ln).group(1) for ln in lines], ["title", "room1", "room2"])
        self.assertNotEqual(lines[0] + "\n", self.reference)   # the presses at 100 and 102 count
        self.assertEqual(len(set(ln.split(" ", 2)[2] for ln in lines)), 3)
        self.assertTrue(os.path.exists(os.path.join(run, "000400-room2.state")))
        self.assertNotEqual(slurp(os.path.join(run, "vmu.bin")), slurp(os.path.join(self.tmp, "runs", "reference",
                                                                                 "vmu.bin")))
        # The same route gives the same text; one press more changes what follows.
        self.assertEqual(self.check("route-again", "gdi", DUSKMOOR_INPUT_SCRIPT=route,
                                    DUSKMOOR_EXIT_AFTER_VBLANKS="400")[1], text)
        # Within a frame the order of the lines does not matter.
        reordered = put(os.path.join(folder, "reordered.txt"), slurp(route).replace(
            b"400 release A RIGHT\n400 checkpoint room2\n", b"400 checkpoint room2\n400 release A RIGHT\n"))
        self.assertNotEqual(slurp(reordered), slurp(route))
        self.assertEqual(self.check("route-reordered", "gdi", DUSKMOOR_INPUT_SCRIPT=reordered,
                                    DUSKMOOR_EXIT_AFTER_VBLANKS="400")[1], text)
        pressed = put(os.path.join(folder, "pressed.txt"), slurp(route).replace(b"400 release", b"380 press B\n400 release"))
        other = self.check("route-b", "gdi", DUSKMOOR_INPUT_SCRIPT=pressed, DUSKMOOR_EXIT_AFTER_VBLANKS="400")[1]
        self.assertEqual(other.splitlines()[:2], lines[:2])
        self.assertNotEqual(other.splitlines()[2], lines[2])

        bad = [
            ("frame 0", "0 press A\n", 1, "is not a frame number"),
            ("not a number", "10 press A\nten press A\n", 2, "is not a frame number"),
            ("backwards", "10 press A\n# note\n9 release A\n", 3, "frame 9 comes before frame 10"),
            ("unknown verb", "10 hold A\n", 1, "is not press, release or checkpoint"),
            ("unknown button", "10 press A+Z\n", 1, "Z is not a button"),
            ("no button", "10 release\n", 1, "no button is named"),
            ("no label", "10 checkpoint\n", 1, "one label"),
            ("two labels", "10 checkpoint a b\n", 1, "one label"),
            ("a long line", "10 press A\n" + "1" * 2000 + "\n", 2, "at most 1024 bytes"),
        ]
        for what, body, line, says in bad:
            path = put(os.path.join(folder, "bad.txt"), body)
            rc, text, err, _ = self.check("route-bad", "gdi", DUSKMOOR_INPUT_SCRIPT=path)
            self.fails(what, rc, err, 2, says)
            self.assertIn("(DUSKMOOR_INPUT_SCRIPT), line %d: " % line, err, what)

    def test_unusable_variables_exit_2(self):
        folder = self.folder("vars")
        cases = [("DUSKMOOR_FAST", "yes"), ("DUSKMOOR_WINDOW", "2"), ("DUSKMOOR_RTC", "-5"),
                 ("DUSKMOOR_RTC", "99999999999999999999"), ("DUSKMOOR_HASH_AT", "0"),
                 ("DUSKMOOR_EXIT_AFTER_VBLANKS", "1e3"), ("DUSKMOOR_AUDIO", "loud"), ("DUSKMOOR_AA", "msaa3"),
                 ("DUSKMOOR_INPUT_SCRIPT", os.path.join(folder, "missing.txt"))]
        for name, value in cases:
            rc, text, err, _ = self.check("var", "gdi", **{name: value})
            self.fails(name, rc, err, 2, "%s=%s is not usable" % (name, value))
        rc, out, err = run_game(self.exe, ["--build-pipelines"], {"DUSKMOOR_AA": "msaa16"})
        self.fails("pipelines", rc, err, 2, "DUSKMOOR_AA=msaa16 is not usable")

    def test_build_pipelines(self):
        folder = self.folder("pipelines")
        cache = os.path.join(folder, "tundrel_pipelines.bin")
        env = {"DUSKMOOR_WINDOW": "0", "DUSKMOOR_AUDIO": "null", "DUSKMOOR_INI": "none", "DUSKMOOR_AA": "msaa4",
               "DUSKMOOR_PIPELINE_CACHE": cache}
        states = -(-len(self.boot) // (16 << 10))

        def build(exe=self.exe, **extra):
            rc, out, err = run_game(exe, ["--build-pipelines"], dict(env, **extra), cwd=folder)
            self.assertEqual((rc, err), (0, ""))
            m = SUMMARY.search(out)
            self.assertTrue(m, out)
            self.assertEqual(int(m.group(1)), states)
            return int(m.group(2)), int(m.group(3)), m.group(4)

        self.assertEqual(build(), (states, 0, cache))
        first = slurp(cache)
        self.assertEqual(first[:8], b"KVPIPES\0")
        self.assertEqual(build(), (0, states, cache))
        self.assertEqual(slurp(cache), first)
        # A damaged file, an older one and one for another mode are rebuilt whole.
        damaged = bytearray(first)
        damaged[100] ^= 1
        put(cache, bytes(damaged))
        self.assertEqual(build()[:2], (states, 0))
        self.assertEqual(slurp(cache), first)
        older = bytearray(first)
        older[8:12] = (0).to_bytes(4, "little")
        older[-32:] = hashlib.sha256(bytes(older[:-32])).digest()
        put(cache, bytes(older))
        self.assertEqual(build()[:2], (states, 0))
        self.assertEqual(build(DUSKMOOR_AA="off")[:2], (states, 0))
        self.assertNotEqual(slurp(cache), first)
        self.assertEqual(build()[:2], (states, 0))
        self.assertEqual(slurp(cache), first)
        self.assertEqual(os.listdir(folder), ["tundrel_pipelines.bin"])
        # The default cache is beside the exe; a folder that can't be written fails.
        game = os.path.join(self.tmp, "pipelines-game")
        exe = shutil.copy(self.exe, put(os.path.join(game, "Tundrel.exe"), b""))
        rc, out, err = run_game(exe, ["--build-pipelines"], {"DUSKMOOR_AA": "msaa4"}, cwd=folder)
        self.assertEqual(rc, 0, err)
        self.assertEqual(slurp(os.path.join(game, "tundrel_pipelines.bin")), first)
        rc, out, err = run_game(exe, ["--build-pipelines"],
                                dict(env, DUSKMOOR_PIPELINE_CACHE=os.path.join(folder, "no", "such", "p.bin")))
        self.fails("an unwritable cache", rc, err, 1, "cannot write")

    @unittest.skipUnless(shutil.which("xvfb-run"), "needs xvfb-run")
    def test_window_shows_the_same_game(self):
        # Wine fixes a session's display with its first window, and the test
        # prefix's session has none; so the window runs in a copy of the
        # prefix with a server of its own, on a virtual display.
        prefix = os.path.join(self.tmp, "xprefix")
        shutil.copytree(ENV("TUNDREL_TEST_WINEPREFIX"), prefix, symlinks=True)
        launcher = put(os.path.join(self.tmp, "xwine.sh"),
                       "#!/bin/sh\nexport WINEPREFIX='%s' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='\n"
                       "exec xvfb-run -a wine \"$@\"\n" % prefix)
        os.chmod(launcher, 0o755)
        folder = self.folder("window")
        try:
            rc, out, err = run_game(self.exe, [self.boot_path, self.images["gdi"]],
                                    boot_env(folder, self.images["gdi"], DUSKMOOR_WINDOW="1"), wine=launcher)
        finally:
            subprocess.run(["sh", "-c", "WINEPREFIX='%s' wineserver -k" % prefix], capture_output=True)
        self.assertEqual(rc, 0, err)
        self.assertEqual(slurp(os.path.join(folder, "hash.txt")).decode(), self.reference)

    def test_imports_only_system_dlls(self):
        p = subprocess.run(["llvm-objdump-19", "-p", self.exe], capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        dlls = [d.lower() for d in re.findall(r"DLL Name: (\S+)", p.stdout)]
        self.assertIn("kernel32.dll", dlls)
        self.assertEqual([d for d in dlls if d not in SYSTEM_DLLS and not d.startswith("api-ms-win-")], [])


@unittest.skipUnless(TOOLCHAIN and RUNTIME and ENV("TUNDREL_KIT_AR"), "needs the built kit (run through ctest)")
class RuntimeBuild(unittest.TestCase):
    def test_same_bytes_from_other_folders(self):
        tmp = tempfile.mkdtemp(prefix="kit-runtime-build-")
        try:
            src = os.path.join(tmp, "source tree")
            for part in ("kit/runtime", "disc", "common"):
                shutil.copytree(os.path.join(ROOT, part), os.path.join(src, part),
                                ignore=shutil.ignore_patterns("__pycache__"))
            out = os.path.join(tmp, "other", "runtime")
            p = subprocess.run([sys.executable, os.path.join(src, "kit", "runtime", "build_runtime.py"),
                                "--toolchain", TOOLCHAIN, "--ar", ENV("TUNDREL_KIT_AR"),
                                "--windeps", ENV("TUNDREL_KIT_WINDEPS"), "--source", src, "--out", out],
                               capture_output=True, text=True, cwd=tmp)
            self.assertEqual(p.returncode, 0, p.stderr)
            names = ["kelvo_prebuilt.cmake", "include/kelvo.h", "lib/game_manifest.o", "lib/libkelvo_main.a",
                     "lib/libkelvo.a", "lib/libgame_overlay.a"]
            for root in (out, RUNTIME):
                found = sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs)
                self.assertEqual(found, sorted(names), root)
            for name in names:
                self.assertEqual(slurp(os.path.join(out, name)), slurp(os.path.join(RUNTIME, name)), name)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)

    def test_no_source_names_a_build_time_or_its_own_file(self):
        # The runtime's sources and every header of the folders they include.
        files = [build_runtime.MANIFEST] + [s for group in build_runtime.LIBS.values() for s in group]
        for folder in ("kit/runtime", "kit/runtime/include", "disc", "common"):
            files += [folder + "/" + n for n in os.listdir(os.path.join(ROOT, folder)) if n.endswith(".h")]
        for name in files:
            text = slurp(os.path.join(ROOT, name)).decode()
            for word in ("__FILE__", "__DATE__", "__TIME__", "__TIMESTAMP__"):
                self.assertNotIn(word, text, name)


if __name__ == "__main__":
    unittest.main()
