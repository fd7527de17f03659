"""The front end's whole program, as a player runs it.

The demo release (the fixture demo_release) installed by
`Tundrel.exe --headless --install-dir <new folder "Tündrel">` with a copy of
the first build's cache (so nothing is compiled): the copy, the build, the
Installed-apps entry and the two shortcuts, the install's own --check and a
rerun; then a registered build in place in a copy of the release. Under Wine
the entry is read back from Wine's registry (reg export, UTF-16) and found in
Wine's own list of installed apps, the shortcuts are read from the .lnk files
themselves, and the Unix home is left as it was. Natively the front end is
front_driver (frontend_core with the Linux stand-ins: the entry in the
process's memory, written out at its end, and the shortcuts as symbolic
links under a test home).

On releases whose setup is the fake one: two jobs on one folder at once, the
front end killed outright while setup and its grandchild run, and an update
handed over to a staged front end that outlives its killed parent.

Run by ctest with TUNDREL_DEMO_DIR, TUNDREL_FRONT_DRIVER, TUNDREL_FAKE_SETUP;
for the Windows build also TUNDREL_RUNNER (wine-run.sh), TUNDREL_WINEPREFIX
and TUNDREL_FRONTEND (the built Tundrel.exe); natively TUNDREL_WINE (setup's
boot check).
"""
import datetime
import glob
import hashlib
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest

RUNNER = [os.environ["TUNDREL_RUNNER"]] if os.environ.get("TUNDREL_RUNNER") else []
WINDOWS = bool(RUNNER)
DEMO = os.environ["TUNDREL_DEMO_DIR"]
DRIVER = os.environ["TUNDREL_FRONT_DRIVER"]
FAKE_SETUP = os.environ["TUNDREL_FAKE_SETUP"]
KEY = r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tundrel"
LOCK_BUSY = "another Tundrel is installing, updating or removing this copy; wait until it has finished"
EXE = ".exe" if WINDOWS else ""


def win(path):
    """A Unix path as the Windows programs see it (drive Z:), natively itself."""
    return "Z:" + path.replace("/", "\\") if WINDOWS else path


def wjoin(*parts):
    return ("\\" if WINDOWS else "/").join(parts)


def run(cmd, env=None, timeout=600, prints=False, **kw):
    """Runs a program to its end and returns what it printed. The output goes
    to files, not pipes: under Wine a read of the pipes to their end has
    waited a second and more after the program had ended (another process
    still held them), so the test waits for the program, not for its pipes."""
    for _ in range(3):
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            p = subprocess.run(RUNNER + cmd, stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=env,
                               timeout=timeout, **kw)
            out.seek(0)
            err.seek(0)
            p = subprocess.CompletedProcess(p.args, p.returncode, out.read().decode("utf-8", "replace"),
                                            err.read().decode("utf-8", "replace"))
        # Under a loaded Wine a start has been seen to end with exit code 0
        # and no output, the program never having run: a program that always
        # prints (prints) is then started again.
        if not (prints and RUNNER) or p.returncode != 0 or p.stdout or p.stderr:
            break
    return p


class Started:
    """A program left running, its output going to a file (see run) that the
    test reads as it grows."""

    def __init__(self, cmd, env=None):
        self.out = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(RUNNER + cmd, stdout=self.out, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, env=env)
        self.pid = self.proc.pid

    def text(self):
        self.out.seek(0)
        return self.out.read().decode("utf-8", "replace")

    def lines(self):
        return self.text().splitlines()

    def wait_line(self, pred, seconds=60):
        """The lines so far once one of them satisfies pred (None when the
        program ends or the time runs out first)."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            done = self.proc.poll() is not None
            lines = self.lines()
            if any(pred(l) for l in lines):
                return lines
            if done:
                return None
            time.sleep(0.02)
        return None

    def end(self):
        self.proc.kill()
        self.proc.wait()
        self.out.close()


def tree_size(folder):
    n = 0
    for top, dirs, files in os.walk(folder):
        for f in files:
            p = os.path.join(top, f)
            if not os.path.islink(p):
                n += os.path.getsize(p)
    return n


def read_reg_export(path):
    """{name: value} of a reg export file: strings as str, dwords as int, in
    the file's order."""
    with open(path, "rb") as f:
        raw = f.read()
    text = raw.decode("utf-16") if raw[:2] in (b"\xff\xfe", b"\xfe\xff") else raw.decode("utf-8")
    out = {}
    for line in text.splitlines():
        m = re.match(r'^"((?:[^"\\]|\\.)*)"=(.*)$', line)
        if not m:
            continue
        name, value = re.sub(r"\\(.)", r"\1", m.group(1)), m.group(2)
        if value.startswith("dword:"):
            out[name] = int(value[6:], 16)
        elif value.startswith('"') and value.endswith('"'):
            out[name] = re.sub(r"\\(.)", r"\1", value[1:-1])
        else:
            out[name] = value
    return out


def read_lnk(path):
    """What a shell link file holds: target (from its link info), working
    folder, icon and its index, description."""
    with open(path, "rb") as f:
        b = f.read()
    assert b[:4] == b"\x4c\0\0\0", path
    flags = struct.unpack_from("<I", b, 0x14)[0]
    icon_index = struct.unpack_from("<i", b, 0x38)[0]
    pos = 0x4C
    if flags & 0x1:   # a target id list
        pos += 2 + struct.unpack_from("<H", b, pos)[0]
    target = None
    if flags & 0x2:   # link info
        size, header, lflags, _vol, base, _net, suffix = struct.unpack_from("<7I", b, pos)

        def zstr(off, wide):
            if wide:
                end = off
                while b[end:end + 2] != b"\0\0":
                    end += 2
                return b[off:end].decode("utf-16-le")
            # The writer's ANSI code page: UTF-8 for Tundrel.exe (its
            # manifest asks for it), and Wine writes no Unicode copy.
            raw = b[off:b.index(b"\0", off)]
            try:
                return raw.decode("utf-8")
            except UnicodeDecodeError:
                return raw.decode("cp1252")
        if lflags & 1:
            if header >= 0x24:
                base_u, suffix_u = struct.unpack_from("<2I", b, pos + 28)
                target = zstr(pos + base_u, True) + zstr(pos + suffix_u, True)
            else:
                target = zstr(pos + base, False) + zstr(pos + suffix, False)
        pos += size
    # Wine counts each string's terminating zero in and writes it.
    strings = {}
    for bit, name in ((0x4, "description"), (0x8, "relative"), (0x10, "folder"), (0x20, "args"), (0x40, "icon")):
        if flags & bit:
            n = struct.unpack_from("<H", b, pos)[0]
            pos += 2
            if flags & 0x80:
                strings[name] = b[pos:pos + 2 * n].decode("utf-16-le").rstrip("\0")
                pos += 2 * n
            else:
                strings[name] = b[pos:pos + n].decode("cp1252").rstrip("\0")
                pos += n
    return dict(target=target, icon_index=icon_index, **strings)


def home_snapshot():
    """The Unix home's desktop and menu files: what Wine's menu builder would
    write there."""
    home = os.path.expanduser("~")
    seen = {}
    for sub in (".local/share/applications", ".local/share/desktop-directories", ".config/menus", "Desktop",
                ".local/share/icons/hicolor"):
        for top, dirs, files in os.walk(os.path.join(home, sub)):
            for f in files:
                p = os.path.join(top, f)
                try:
                    seen[p] = os.lstat(p).st_mtime_ns
                except OSError:
                    pass
    return seen


def fake_release(folder, script, front=None):
    """A release whose setup is the fake one, with a build it "makes" (copy
    lines of the script) that the front end accepts as ready."""
    setup = os.path.join(folder, "setup")
    os.makedirs(os.path.join(setup, "ready"))
    with open(os.path.join(setup, "expected.json"), "w") as f:
        json.dump({"version": "1.2.0"}, f)
    exe = os.urandom(5000)
    with open(os.path.join(setup, "ready", "Tundrel.exe"), "wb") as f:
        f.write(exe)
    with open(os.path.join(setup, "ready", "build.json"), "w") as f:
        json.dump({"version": "1.2.0", "exe_sha256": hashlib.sha256(exe).hexdigest(), "game_data": "",
                   "disc": "d.gdi"}, f)
    shutil.copy2(FAKE_SETUP, os.path.join(setup, "tundrel-setup" + EXE))
    with open(os.path.join(setup, "fake-setup.txt"), "w") as f:
        f.write(script)
    # The stand-in front end's own script goes along with the release.
    with open(os.path.join(setup, "package-files.txt"), "w") as f:
        f.write("fake-setup.txt\n")
    shutil.copy2(front or FAKE_SETUP, os.path.join(folder, "Tundrel.exe"))


def processes_under(marker):
    """Processes whose command line names the folder marker."""
    out = subprocess.run(["ps", "-eo", "pid=,args="], capture_output=True, text=True).stdout
    return [l.strip() for l in out.splitlines() if marker.lower() in l.lower() and "ps -eo" not in l]


def wait_for(pred, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.05)
    return pred()


class InstallRelease(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tundrel-inst-")
        cls.disc1 = os.path.join(DEMO, "discs", "gdi", "d2 (Disc 1)", "d2 (Disc 1).gdi")
        cls.env = dict(os.environ)
        if not WINDOWS:
            # The Linux stand-ins put the shortcuts under the home.
            cls.home = os.path.join(cls.tmp, "home")
            os.makedirs(cls.home)
            cls.env.update(HOME=cls.home, TUNDREL_TEST_ENTRY=os.path.join(cls.tmp, "entry.txt"))
            cls.env.pop("XDG_DATA_HOME", None)
        with open(os.path.join(DEMO, "release", "setup", "expected.json"), encoding="utf-8") as f:
            cls.expected = json.load(f)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.entry(), None, "an entry left by an earlier test")
        self.addCleanup(self.clean)

    # ---- the entry and the shortcuts, wherever they live ------------------

    def link_dirs(self):
        if WINDOWS:
            users = [u for u in glob.glob(os.path.join(os.environ["TUNDREL_WINEPREFIX"], "drive_c", "users", "*"))
                     if os.path.basename(u).lower() != "public"]
            self.assertEqual(len(users), 1, users)
            return (os.path.join(users[0], "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs"),
                    os.path.join(users[0], "Desktop"))
        return os.path.join(self.home, ".local", "share", "applications"), os.path.join(self.home, "Desktop")

    def entry(self):
        """The Installed-apps entry's values, or None when there is none."""
        if not WINDOWS:
            path = self.env["TUNDREL_TEST_ENTRY"]
            if not os.path.exists(path):
                return None
            with open(path, encoding="utf-8") as f:
                lines = f.read().splitlines()
            if lines == ["none"]:
                return None
            out = {}
            for line in lines:
                name, value = line.split("=", 1)
                out[name] = int(value[1:]) if value.startswith("#") else value
            return out
        out = os.path.join(self.tmp, "entry.reg")
        if os.path.exists(out):
            os.remove(out)
        p = run(["reg", "export", KEY, win(out)], timeout=60)
        return read_reg_export(out) if p.returncode == 0 and os.path.exists(out) else None

    def clean(self):
        if WINDOWS:
            run(["reg", "delete", KEY, "/f"], timeout=60)
        else:
            path = self.env["TUNDREL_TEST_ENTRY"]
            if os.path.exists(path):
                os.remove(path)
        for d in self.link_dirs():
            for name in ("Tundrel.lnk", "Brinehold.lnk"):
                p = os.path.join(d, name)
                if os.path.lexists(p):
                    os.remove(p)

    def check_links(self, inst):
        for d in self.link_dirs():
            link = os.path.join(d, "Tundrel.lnk")
            with self.subTest(link=link):
                if WINDOWS:
                    got = read_lnk(link)
                    self.assertEqual(got["target"], wjoin(win(inst), "Tundrel.exe"))
                    self.assertEqual(got.get("folder"), win(inst))
                    self.assertEqual(got.get("icon"), wjoin(win(inst), "game", "Tundrel.exe"))
                    self.assertEqual(got["icon_index"], 0)
                    self.assertEqual(got.get("description"), "Play Tundrel")
                else:
                    self.assertEqual(os.readlink(link), os.path.join(inst, "Tundrel.exe"))

    def check_entry(self, inst):
        e = self.entry()
        self.assertIsNotNone(e)
        loc = win(inst)
        want = {
            "DisplayName": "Tundrel", "DisplayVersion": self.expected["version"], "Publisher": "Tundrel project",
            "InstallLocation": loc, "DisplayIcon": wjoin(loc, "game", "Tundrel.exe") + ",0",
            "UninstallString": '"' + wjoin(loc, "Tundrel.exe") + '" --uninstall',
        }
        if self.expected.get("homepage"):
            want["URLInfoAbout"] = self.expected["homepage"]
        want.update(NoModify=1, NoRepair=1, EstimatedSize=(tree_size(inst) + 1023) // 1024)
        date = e.pop("InstallDate", "")
        # The local date, which may have turned during the run.
        today = datetime.date.today()
        self.assertIn(date, {(today - datetime.timedelta(days=d)).strftime("%Y%m%d") for d in (0, 1)})
        self.assertEqual(e, want)
        if WINDOWS:
            listed = run(["uninstaller", "--list"], timeout=60)
            self.assertIn("Tundrel|||Tundrel", listed.stdout.splitlines(), listed.stdout)

    def front(self, exe, *args, **kw):
        return run([exe, *args], env=self.env, cwd=os.path.dirname(exe), prints=True, **kw)

    def release_copy(self, name):
        """A copy of the demo release; natively with front_driver as its
        Tundrel.exe."""
        rel = os.path.join(self.tmp, name)
        shutil.copytree(os.path.join(DEMO, "release"), rel, symlinks=True)
        if not WINDOWS:
            shutil.copy2(DRIVER, os.path.join(rel, "Tundrel.exe"))
        return rel

    def cache_copy(self, name):
        cache = os.path.join(self.tmp, name)
        shutil.copytree(os.path.join(DEMO, "cache"), cache, symlinks=True)
        return cache

    def check_nothing_compiled(self, inst):
        with open(os.path.join(inst, "game", "logs", "setup.log"), encoding="utf-8", errors="replace") as f:
            log = f.read()
        compiled = re.search(r"compile: (\d+) files \((\d+) from the cache\)", log)
        self.assertIsNotNone(compiled, log[-2000:])
        self.assertEqual(compiled.group(1), compiled.group(2), compiled.group(0))

    # ---- the demo release ---------------------------------------------------

    def test_install_then_build_in_place(self):
        home_before = home_snapshot() if WINDOWS else None
        rel = self.release_copy("release")
        cache = self.cache_copy("cache")
        inst = os.path.join(self.tmp, "Programs", "Tündrel")
        exe = os.path.join(rel, "Tundrel.exe")
        common = ["--disc", win(self.disc1), "--no-launch", "--cache", win(cache), "--update-check", "off"]

        p = self.front(exe, "--headless", "--install-dir", win(inst), "--shortcuts", "start desktop", *common)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        lines = p.stdout.splitlines()
        for want in (f"install folder {win(inst)} (a new install)", f"[  1%] Copying Tundrel to {win(inst)}",
                     "[100%] Done: Tundrel is ready", "setup exit code 0",
                     "Added Tundrel to Installed apps (Settings > Apps > Installed apps)", "ready"):
            self.assertIn(want, lines, p.stdout)
        self.assertEqual(len([l for l in lines if l.startswith("shortcut: ")]), 2, p.stdout)
        for line in lines:
            self.assertFalse(line.startswith(("error: ", "warning: ", "progress ")), line)
        # Setup's 0 to 100 shows as 3 to 100 percent, never going back.
        pcts = [int(m.group(1)) for m in map(re.compile(r"^\[ *(\d+)%\]").match, lines) if m]
        self.assertEqual(pcts, sorted(pcts), p.stdout)
        self.assertGreaterEqual(min(pcts[1:]), 3, p.stdout)
        self.check_nothing_compiled(inst)
        for name in ("Tundrel.exe", "README.md", "LICENSE", ".tundrel-install",
                     os.path.join("setup", "tundrel-setup" + EXE), os.path.join("game", "build.json")):
            self.assertTrue(os.path.exists(os.path.join(inst, name)), name)
        with open(os.path.join(inst, "Tundrel.exe"), "rb") as a, open(exe, "rb") as b:
            self.assertEqual(a.read(), b.read())
        # The release is the user's: nothing was built or left in it.
        self.assertFalse(os.path.exists(os.path.join(rel, "game")))
        self.check_entry(inst)
        self.check_links(inst)

        own = os.path.join(inst, "Tundrel.exe")
        check = self.front(own, "--check")
        self.assertEqual((check.returncode, check.stdout), (0, "ready\n"), check.stderr)
        again = self.front(own, "--headless", *common)
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertIn("[100%] Already built", again.stdout.splitlines(), again.stdout)
        self.assertNotIn("Compiling", again.stdout)

        # A registered build in place: the release folder itself, which takes
        # over the entry and the shortcuts.
        here = self.release_copy("in-place")
        exe = os.path.join(here, "Tundrel.exe")
        p = self.front(exe, "--headless", "--install-dir", win(here), "--shortcuts", "start desktop", *common)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertIn(f"install folder {win(here)} (in place)", p.stdout.splitlines(), p.stdout)
        self.assertNotIn("Copying Tundrel", p.stdout)
        self.check_nothing_compiled(here)
        self.assertTrue(os.path.exists(os.path.join(here, ".tundrel-install")))
        self.check_entry(here)
        self.check_links(here)
        if WINDOWS:
            self.assertEqual(home_snapshot(), home_before, "files in the Unix home")

    def test_killed_front_end_takes_the_compiling_setup(self):
        # A cache without its objects: setup compiles, and the front end is
        # ended outright as soon as the compilers run (no build is finished).
        rel = self.release_copy("kill-compile-release")
        cache = self.cache_copy("kill-compile-cache")
        shutil.rmtree(os.path.join(cache, "obj"))
        inst = os.path.join(self.tmp, "kill-compile-inst")
        front = Started([os.path.join(rel, "Tundrel.exe"), "--headless", "--install-dir", win(inst), "--disc",
                         win(self.disc1), "--no-launch", "--no-register", "--cache", win(cache), "--update-check",
                         "off"], env=self.env)
        marker = os.path.basename(self.tmp)
        try:
            self.assertIsNotNone(front.wait_line(lambda l: "Compiling the game" in l), front.text())

            def compiling():
                return [l for l in processes_under(marker)
                        if "tundrel-setup" not in l.lower() and "kill-compile-release" not in l]
            self.assertTrue(wait_for(compiling, 10), processes_under(marker))
            os.kill(front.pid, signal.SIGKILL)
            t0 = time.monotonic()
            self.assertTrue(wait_for(lambda: not processes_under(marker), 4.0), processes_under(marker))
            self.assertLess(time.monotonic() - t0, 4.0)
        finally:
            front.end()
            for l in processes_under(marker):
                os.kill(int(l.split()[0]), signal.SIGKILL)

    # ---- fake releases ---------------------------------------------------------

    def front_exe(self):
        return os.environ["TUNDREL_FRONTEND"] if WINDOWS else DRIVER

    def test_two_jobs_on_one_folder(self):
        rel = os.path.join(self.tmp, "two-release")
        fake_release(rel, "out started\nawait go.txt\ncopy Tundrel.exe\ncopy build.json\nexit 0\n", self.front_exe())
        inst = os.path.join(self.tmp, "two-inst")
        cmd = [os.path.join(rel, "Tundrel.exe"), "--headless", "--install-dir", win(inst), "--disc", "d.gdi",
               "--no-launch", "--no-register", "--cache", win(os.path.join(self.tmp, "two-cache"))]
        first = Started(cmd, env=self.env)
        try:
            lines = first.wait_line(lambda l: l == "started")
            self.assertIsNotNone(lines, first.text())
            self.assertEqual(lines[0], f"install folder {win(inst)} (a new install)")
            second = run(cmd, env=self.env, timeout=120)
            self.assertEqual(second.returncode, 1, second.stdout)
            self.assertIn("error: " + LOCK_BUSY, second.stdout.splitlines(), second.stdout)
            self.assertIn("setup stopped: " + LOCK_BUSY, second.stdout.splitlines(), second.stdout)
            # The first job's setup (in the install by now) goes on.
            open(os.path.join(inst, "setup", "go.txt"), "w").close()
            self.assertEqual(first.proc.wait(timeout=60), 0, first.text())
            self.assertIn("ready", first.lines(), first.text())
        finally:
            first.end()

    def test_killed_front_end_takes_setup_and_its_grandchild(self):
        rel = os.path.join(self.tmp, "kill-release")
        fake_release(rel, "spawn 60000\nout started\nsleep 60000\nexit 0\n", self.front_exe())
        inst = os.path.join(self.tmp, "kill-inst")
        marker = os.path.basename(self.tmp)
        first = Started([os.path.join(rel, "Tundrel.exe"), "--headless", "--install-dir", win(inst), "--disc",
                         "d.gdi", "--no-launch", "--no-register", "--cache", win(os.path.join(self.tmp, "kill-cache"))],
                        env=self.env)
        try:
            self.assertIsNotNone(first.wait_line(lambda l: l == "started"), first.text())
            self.assertTrue(os.path.exists(os.path.join(inst, "setup", "grandchild.txt")))
            kids = [l for l in processes_under(marker) if "--fake-sleep" in l or "tundrel-setup" in l.lower()]
            self.assertEqual(len(kids), 2, processes_under(marker))
            os.kill(first.pid, signal.SIGKILL)
            t0 = time.monotonic()
            self.assertTrue(wait_for(lambda: not processes_under(marker), 4.0), processes_under(marker))
            self.assertLess(time.monotonic() - t0, 4.0)
            # The killed job's hold on the folder went with it: the next job
            # takes the folder over and finishes.
            with open(os.path.join(rel, "setup", "fake-setup.txt"), "w") as f:
                f.write("copy Tundrel.exe\ncopy build.json\nexit 0\n")
            again = run([os.path.join(rel, "Tundrel.exe"), "--headless", "--install-dir", win(inst), "--disc", "d.gdi",
                         "--no-launch", "--no-register", "--cache", win(os.path.join(self.tmp, "kill-cache"))],
                        env=self.env, timeout=120)
            self.assertEqual(again.returncode, 0, again.stdout)
            self.assertIn("ready", again.stdout.splitlines(), again.stdout)
        finally:
            first.end()
            for l in processes_under(marker):
                os.kill(int(l.split()[0]), signal.SIGKILL)

    def test_update_hand_over_outlives_its_parent(self):
        # The release's own Tundrel.exe is the fake: it stands in for the
        # staged front end, which reports as the real one does and, once its
        # parent is gone and the test says go, writes its command line.
        rel = os.path.join(self.tmp, "upd-release")
        fake_release(rel, "copy Tundrel.exe\ncopy build.json\nexit 0\n")
        with open(os.path.join(rel, "fake-setup.txt"), "w") as f:
            f.write("out [ 42%] Applying\nawait go.txt\nargs\nexit 0\n")
        inst = os.path.join(self.tmp, "upd-inst")
        cache = os.path.join(self.tmp, "upd-cache")
        env = dict(self.env, TUNDREL_TEST_PROGRAM_DIR=win(rel))
        driver = DRIVER
        cmd = [driver, "--headless", "--install-dir", win(inst), "--no-launch", "--no-register", "--cache", win(cache)]
        p = run(cmd + ["--disc", "d.gdi"], env=env, timeout=120)
        self.assertEqual(p.returncode, 0, p.stdout)
        self.assertIn(f"install folder {win(inst)} (a new install)", p.stdout.splitlines(), p.stdout)

        parent = Started(cmd, env=env)
        staging = os.path.join(inst, "update", "staging")
        try:
            seen = parent.wait_line(lambda l: l.startswith("[ 44%] Applying"))
            self.assertIsNotNone(seen, parent.text())
            self.assertIn(f"install folder {win(inst)} (an update of the install there)", seen, seen)
            self.assertEqual(seen[-1], "[ 44%] Applying", seen)
            with open(os.path.join(staging, ".grimwell-update")) as f:
                self.assertEqual(f.read(), "1.2.0\n")
            self.assertFalse(os.path.exists(os.path.join(staging, "args.txt")))
            # Outright, as a crash or the task manager ends it.
            os.kill(parent.pid, signal.SIGKILL)
            parent.proc.wait()
            open(os.path.join(staging, "go.txt"), "w").close()
            self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(staging, "args.txt")), 15))
        finally:
            parent.end()
        with open(os.path.join(staging, "args.txt"), encoding="utf-8") as f:
            self.assertEqual(f.read().splitlines(),
                             ["--apply-update", "--root", win(inst), "--headless", "--no-launch", "--cache", win(cache)])


if __name__ == "__main__":
    unittest.main(verbosity=2)
