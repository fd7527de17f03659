"""The whole run on the demo set, natively: a release made by make_release.py
(its reference recorded by its own --record-reference build), a first build
in a fresh game folder and cache that matches the official build, a rerun
that is already built, a second run on a cache in use refused at once, and
the game started once as the front end starts it. Also the release's own
files (README, licence, notices, an extra entry) and its options, these
without a second game build. For the Windows build, the release's
Tundrel.exe too: --check before and after a build, and a headless build in
place in a copy of the release that reuses the first build's object cache.

Run by ctest with TUNDREL_BUILD (the build folder) and TUNDREL_WINE; with
TUNDREL_SETUP_RUNNER (the Windows build's Wine launcher) the release is the
Windows build's and every run is tundrel-setup.exe under Wine. With
TUNDREL_DEMO_DIR the release (release/), the discs (discs/) and the first
build's game folder and cache (game/, cache/) are left there for later tests,
with the first build's output (first-build.out); the Windows build's run
compares its steps with the one in TUNDREL_NATIVE_DEMO_DIR.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "tools"))
import make_disc  # noqa: E402
sys.path.insert(0, HERE)
import make_release  # noqa: E402

PROGRESS = re.compile(r"^progress (\d\.\d{3}) ")
RUNNER = [os.environ["TUNDREL_SETUP_RUNNER"]] if os.environ.get("TUNDREL_SETUP_RUNNER") else []
EXTRA = "UPDATE-NOTES.txt"

# The libraries each program links, and a phrase of the real notice text.
NOTICES = [
    ("zlib", "Jean-loup Gailly"), ("xz (liblzma)", "Lasse Collin"), ("zstd", "Yann Collet"),
    ("FLAC", "Josh Coalson"), ("libzip", "Dieter Baron"),
]
LINUX_NOTICES = NOTICES + [("OpenSSL", "The OpenSSL Project"), ("curl", "Daniel Stenberg")]
WINDOWS_NOTICES = NOTICES + [("MinGW-w64 runtime (CRT and winpthreads)", "winpthreads")]
# Debian packages of those libraries on this Debian release, and Wine.
LINUX_PACKAGES = ["libcurl4", "libssl3", "libzip4", "liblzma5", "libzstd1", "libflac12", "zlib1g", "wine"]


def steps(out):
    """The progress lines of a run but those that count a percentage."""
    return [l for l in out.splitlines() if PROGRESS.match(l) and not re.search(r"\(\d+%\)$", l)]


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(tundrel VERSION (\S+)", f.read()).group(1)


def notice_sections(text):
    """[(library, programs linking it, notice text)] of a NOTICES.txt."""
    parts = text.split("=" * 78 + "\n")
    out = []
    for head, body in zip(parts[1::2], parts[2::2]):
        name, linked = head.splitlines()[:2]
        out.append((name, linked.removeprefix("Linked into: ").split(", "), body))
    return out


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # With TUNDREL_DEMO_DIR the release, the discs and the first build's
        # cache stay there for the tests that need a built demo release.
        keep = os.environ.get("TUNDREL_DEMO_DIR")
        if keep:
            shutil.rmtree(keep, ignore_errors=True)
            os.makedirs(keep)
        cls.tmp = keep or tempfile.mkdtemp(prefix="tundrel-release-")
        discs = os.path.join(cls.tmp, "discs")
        for n in range(1, 5):
            make_disc.make_disc(discs, disc=n)
        cls.disc1 = os.path.join(discs, "gdi", "d2 (Disc 1)", "d2 (Disc 1).gdi")
        cls.release = os.path.join(cls.tmp, "release")
        cmd = [sys.executable, os.path.join(HERE, "make_release.py"), "--disc1", cls.disc1, "--out", cls.release,
               "--build", os.environ["TUNDREL_BUILD"], "--extra-entry", EXTRA]
        if RUNNER:
            cmd += ["--windows-only", RUNNER[0]]
        subprocess.run(cmd, check=True)
        cls.setup = os.path.join(cls.release, "setup")

    @classmethod
    def tearDownClass(cls):
        if not os.environ.get("TUNDREL_DEMO_DIR"):
            shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def run_setup(cls, game, cache, *extra):
        cmd = [os.path.join(cls.setup, "tundrel-setup.exe" if RUNNER else "tundrel-setup"), "--disc", cls.disc1, "--out", game, "--cache", cache,
               "--toolchain", os.path.join(cls.setup, "toolchain.zip"), "--install-data", "--keep-cache",
               "--update-check", "off", *extra]
        return make_release.run_printing(cmd, RUNNER, stdin=subprocess.DEVNULL)

    @classmethod
    def first_build(cls):
        """The first build of the release (game folder and cache), made once
        for the tests that need it."""
        if not hasattr(cls, "first"):
            game, cache = os.path.join(cls.tmp, "game"), os.path.join(cls.tmp, "cache")
            cls.first = (game, cache, cls.run_setup(game, cache))
            with open(os.path.join(cls.tmp, "first-build.out"), "w", encoding="utf-8") as f:
                f.write(cls.first[2].stdout)
        return cls.first

    def check_protocol(self, out):
        """Known line forms, fractions never going back, one final line, and
        after it only the lines the end of a run may print."""
        last, final = -1.0, None
        for i, line in enumerate(out.splitlines()):
            m = PROGRESS.match(line)
            if m:
                self.assertGreaterEqual(float(m.group(1)), last, line)
                last = float(m.group(1))
                if last == 1.0:
                    self.assertIsNone(final, line)
                    final = i
            elif line.startswith(("error: ", "wrong-input disc ")):
                self.fail(line)
            elif final is not None:
                self.assertTrue(line.startswith(("Game data: ", "Setup files")), line)
        self.assertIsNotNone(final, out)

    def test_build_rerun_and_game(self):
        game, cache, p = self.first_build()
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.check_protocol(p.stdout)
        self.assertIn("Your build matches the official build exactly", p.stdout)
        self.assertTrue(p.stdout.startswith(f"progress 0.000 Tundrel {project_version()} setup\n"), p.stdout)
        self.assertIn("progress 1.000 Done: Tundrel is ready\n", p.stdout)
        with open(os.path.join(game, "build.json"), encoding="utf-8") as f:
            rec = json.load(f)
        self.assertTrue(rec["exe_matches_official"])
        self.assertEqual(rec["game_data"], "d2-disc1.gwd")
        self.assertEqual(len(rec["set"]), 3)
        self.assertTrue(os.path.exists(os.path.join(game, "tundrel.ini")))
        self.assertTrue(os.path.exists(os.path.join(game, "tundrel_pipelines.bin")))

        # The same steps natively and under Wine: the Windows build's run
        # against the Linux build's, when that one ran first (scripts/test.sh).
        native = os.environ.get("TUNDREL_NATIVE_DEMO_DIR")
        if RUNNER and native and os.path.exists(os.path.join(native, "first-build.out")):
            with open(os.path.join(native, "first-build.out"), encoding="utf-8") as f:
                self.assertEqual(steps(p.stdout), steps(f.read()))

        again = self.run_setup(game, cache)
        self.assertEqual(again.returncode, 0, again.stdout)
        self.assertIn("progress 1.000 Already built\n", again.stdout)
        self.assertNotIn("Compiling", again.stdout)

        # The game as the front end starts it: no arguments, in its folder.
        env = dict(os.environ, DUSKMOOR_WINDOW="0", DUSKMOOR_FAST="1", DUSKMOOR_EXIT_AFTER_VBLANKS="370",
                   DUSKMOOR_HASH_AT="360", DUSKMOOR_HASH_OUT=os.path.join(self.tmp, "hash.txt"))
        g = subprocess.run([os.environ["TUNDREL_WINE"], os.path.join(game, "Tundrel.exe")], cwd=game, env=env,
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(g.returncode, 0, g.stderr)
        with open(os.path.join(self.tmp, "hash.txt"), encoding="utf-8") as f:
            self.assertIn("[hash] title cyc=", f.read())

    def test_release_files(self):
        with open(os.path.join(self.release, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        self.assertTrue(readme.startswith(f"# Tundrel {project_version()}\n"), readme[:80])
        for text in ("setup\\tundrel-setup.exe --disc <disc 1 image> --out <game folder> --toolchain setup\\toolchain.zip",
                     "setup/tundrel-setup --disc <disc 1 image> --out <game folder> --toolchain setup/toolchain.zip",
                     "wine Tundrel.exe", "only from the discs its `setup/expected.json` describes"):
            self.assertIn(text, readme)
        self.assertNotIn("@", readme)
        needs = re.search(r"The Linux `tundrel-setup` needs these Debian packages.*?: (.*)\.\n", readme)
        if RUNNER:
            self.assertIsNone(needs)
        else:
            listed = re.findall(r"`([^`]+)`", needs.group(1))
            for pkg in LINUX_PACKAGES:
                self.assertIn(pkg, listed)

        for name in ("LICENSE", EXTRA):
            self.assertTrue(os.path.isfile(os.path.join(self.release, name)), name)
        with open(os.path.join(ROOT, "LICENSE"), "rb") as a, open(os.path.join(self.release, "LICENSE"), "rb") as b:
            self.assertEqual(a.read(), b.read())

        # An install copies the built-in names and those of package-files.txt.
        with open(os.path.join(self.setup, "package-files.txt"), encoding="utf-8") as f:
            listed = [l for l in f.read().splitlines() if l and not l.startswith("#")]
        self.assertEqual(listed, ["NOTICES.txt", EXTRA])
        with open(os.path.join(self.release, "NOTICES.txt"), encoding="utf-8") as f:
            sections = notice_sections(f.read())
        program = "setup/tundrel-setup.exe" if RUNNER else "setup/tundrel-setup"
        for library, phrase in WINDOWS_NOTICES if RUNNER else LINUX_NOTICES:
            with self.subTest(library=library):
                found = [body for name, programs, body in sections if name == library and program in programs]
                self.assertEqual(len(found), 1, [s[:2] for s in sections])
                self.assertIn(phrase, found[0])
        with open(os.path.join(self.setup, "expected.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["version"], project_version())

    def test_options(self):
        """--toolchain-name and --version, and the names --extra-entry refuses,
        without a game build: the release's files, not its reference."""
        with open(os.path.join(self.setup, "toolchain.zip"), "rb") as f:
            pinned = f.read()
        same = os.path.join(self.tmp, "same.zip")
        make_release.repin_zip(os.path.join(self.setup, "toolchain.zip"), same, make_release.mt.NAME)
        with open(same, "rb") as f:
            self.assertEqual(f.read(), pinned, "the zip written again under its own name differs")

        out = os.path.join(self.tmp, "other-release")
        args = ["--disc1", self.disc1, "--out", out, "--build", os.environ["TUNDREL_BUILD"],
                "--toolchain-name", "llvm-mingw-other-pin", "--version", "9.8.7-test"]
        if RUNNER:
            args += ["--windows-only", RUNNER[0]]
        doc = make_release.assemble(make_release.parse_args(args))["doc"]
        zip_path = os.path.join(out, "setup", "toolchain.zip")
        self.assertEqual(doc["version"], "9.8.7-test")
        self.assertEqual(doc["toolchain"], {"name": "llvm-mingw-other-pin", "sha256": make_release.sha256(zip_path)})
        with zipfile.ZipFile(os.path.join(self.setup, "toolchain.zip")) as a, zipfile.ZipFile(zip_path) as b:
            self.assertEqual([(i.filename, i.external_attr) for i in a.infolist()],
                             [(i.filename, i.external_attr) for i in b.infolist()])
            for i in a.infolist():
                if i.filename.endswith("/README.md"):
                    self.assertTrue(b.read(i.filename).startswith(b"# llvm-mingw-other-pin (stand-in)\n"))
                else:
                    self.assertEqual(a.read(i.filename), b.read(i.filename), i.filename)
        with open(os.path.join(out, "README.md"), encoding="utf-8") as f:
            self.assertTrue(f.read().startswith("# Tundrel 9.8.7-test\n"))

        # The reference is reused while the manifest and the setup folder are
        # the same, and made again when any file it builds from changed.
        with open(os.path.join(self.setup, "expected.json"), encoding="utf-8") as f:
            recorded = json.load(f)
        manifest = {k: v for k, v in recorded.items() if k not in ("boot_check", "exe_sha256", "reference_key")}
        self.assertEqual(make_release.reference_key(manifest, self.setup), recorded["reference_key"])
        copy = os.path.join(self.tmp, "setup-copy")
        shutil.copytree(self.setup, copy)
        self.assertEqual(make_release.reference_key(manifest, copy), recorded["reference_key"])
        with open(os.path.join(copy, "runtime", "include", "kelvo.h"), "a") as f:
            f.write("\n")
        self.assertNotEqual(make_release.reference_key(manifest, copy), recorded["reference_key"])

        for bad in (["--extra-entry", "../up.txt"], ["--extra-entry", "setup"], ["--extra-entry", "LICENSE"],
                    ["--version", "1.0 beta"], ["--toolchain-name", "../x"]):
            with self.subTest(bad=bad), self.assertRaises(SystemExit):
                make_release.parse_args(args + bad)

    @unittest.skipUnless(RUNNER, "Tundrel.exe is a Windows program of the Windows build")
    def test_front_end_checks_and_builds_in_place(self):
        _, cache, first = self.first_build()
        self.assertEqual(first.returncode, 0, first.stdout)
        # A copy of the release as a user unpacks it, Tundrel.exe at its root
        # (the built one where the release has none).
        rel = os.path.join(self.tmp, "front-release")
        shutil.copytree(self.release, rel)
        exe = os.path.join(rel, "Tundrel.exe")
        if not os.path.exists(exe):
            shutil.copy2(os.path.join(os.environ["TUNDREL_BUILD"], "frontend", "Tundrel.exe"), exe)

        def front(*args):
            return make_release.run_printing([exe, *args], RUNNER, stdin=subprocess.DEVNULL, cwd=rel, timeout=600)

        def win(path):
            return "Z:" + path.replace("/", "\\")

        check = front("--check")
        self.assertEqual((check.returncode, check.stdout), (10, "needs-setup\n"), check.stderr)

        # The first build's cache: its objects make this no cold build.
        p = front("--headless", "--disc", win(self.disc1), "--cache", win(cache), "--update-check", "off",
                  "--no-launch")
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        lines = p.stdout.splitlines()
        end = lines.index("setup exit code 0")
        # Setup's progress lines come as percentages; no error on the way.
        for line in lines[:end]:
            self.assertFalse(line.startswith(("progress ", "error: ", "wrong-input disc ")), line)
        self.assertIn("[100%] Done: Tundrel is ready", lines[:end])
        self.assertEqual(len(lines), end + 4, p.stdout)
        self.assertEqual(lines[end + 1], "ready")
        self.assertRegex(lines[end + 2], r"^finish: The game data is installed \([0-9.]+ [KMG]?B in game\\data\): "
                                         r"your disc image is no longer needed\.$")
        self.assertRegex(lines[end + 3], r"^finish: setup files [0-9.]+ [KMG]?B \([1-9][0-9]* bytes\) in " +
                         re.escape(win(cache)) + "; kept$")
        with open(os.path.join(rel, "game", "logs", "setup.log"), encoding="utf-8", errors="replace") as f:
            log = f.read()
        compiled = re.search(r"compile: (\d+) files \((\d+) from the cache\)", log)
        self.assertIsNotNone(compiled, log[-2000:])
        self.assertEqual(compiled.group(1), compiled.group(2), compiled.group(0))

        check = front("--check")
        self.assertEqual((check.returncode, check.stdout), (0, "ready\n"), check.stderr)

    @unittest.skipIf(RUNNER, "the lock is held here with flock, the Linux form of it")
    def test_a_cache_in_use_refuses_a_second_run(self):
        cache = os.path.join(self.tmp, "busy-cache")
        os.makedirs(cache, exist_ok=True)
        holder = subprocess.Popen([sys.executable, "-c", "import fcntl,os,sys,time\n"
                                   "fd=os.open(sys.argv[1],os.O_RDONLY)\nfcntl.flock(fd,fcntl.LOCK_EX)\n"
                                   "print('held',flush=True)\ntime.sleep(30)", cache], stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(holder.stdout.readline().strip(), "held")
            game = os.path.join(self.tmp, "busy-game")
            p = self.run_setup(game, cache)
            self.assertEqual(p.returncode, 1)
            self.assertEqual(p.stdout, f"error: another tundrel-setup is using the build cache {cache}; wait for it "
                                       "to finish, then try again (or pass another --cache folder)\n")
            self.assertFalse(os.path.exists(os.path.join(game, "logs")))
        finally:
            holder.kill()
            holder.wait()


if __name__ == "__main__":
    unittest.main(verbosity=2)
