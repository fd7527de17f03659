"""Tests of the stand-in toolchain (kit/toolchain) and the Wine forwarders.

The zip is made twice in different folders; the wrappers compile C at the
build pipeline's flags, C++ and a resource, and link them with ThinLTO
through a response file as setup does. With TUNDREL_TEST_WINE (a launcher
for a private Wine prefix) the program runs under Wine, and the .exe
forwarders of the toolchain and the Python folder are run the way the
Windows build runs them.

Run through ctest, which sets TUNDREL_KIT_* to the built kit.
"""
import hashlib
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

PINNED = "llvm-mingw-20261202-ucrt-x86_64-trim1"
NAME = PINNED + "-standin"
TOP = "llvm-mingw-x64/"
TRIPLE = "x86_64-w64-mingw32"
ENV = os.environ.get
TOOLCHAIN = ENV("TUNDREL_KIT_TOOLCHAIN", "")
WINE = ENV("TUNDREL_TEST_WINE")
FORWARDER = ENV("TUNDREL_KIT_FORWARDER")
CFLAGS = ["-D_CRT_SECURE_NO_WARNINGS", "-O2", "-DNDEBUG", "-std=c11", "-fno-strict-aliasing",
          "-ffp-contract=off", "-frounding-math", "-Wno-unused-label", "-Wno-unused-variable",
          "-Wno-unused-but-set-variable", "-Wno-unused-function", "-Wno-overriding-option",
          "-ffile-compilation-dir=.", "-flto=thin"]

MAIN_C = r"""#include <stdio.h>
#include <windows.h>
#include "kit.h"
#include <kit_runtime.h>

int main(void)
{
    char text[64] = "";
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 1000; ++i) sum = kit_mix(sum, i);
    LoadStringA(GetModuleHandleA(NULL), 101, text, sizeof text);
    printf("kit %08x %s %s\n", sum, text, kit_cxx_part());
    return KIT_EXIT;
}
"""
KIT_H = "#include <stdint.h>\nstatic inline uint32_t kit_mix(uint32_t s, uint32_t i) { return (s ^ i) * 0x9E3779B1u + 7u; }\n"
RUNTIME_H = "#define KIT_EXIT 7\nconst char *kit_cxx_part(void);\n"
PART_CPP = r"""#include <string>
#include <thread>
static std::string g_text;
extern "C" const char *kit_cxx_part(void)
{
    std::thread t([] { g_text = std::string("thread") + "-ok"; });
    t.join();
    return g_text.c_str();
}
"""
RES_RC = 'STRINGTABLE\nBEGIN\n    101, "resource-ok"\nEND\n'


def expected_output():
    s = 0
    for i in range(1000):
        s = ((s ^ i) * 0x9E3779B1 + 7) & 0xFFFFFFFF
    return "kit %08x resource-ok thread-ok" % s


WANT = expected_output()


def bin_(name):
    return os.path.join(TOOLCHAIN, "bin", name)


def run(cmd, cwd, **kw):
    p = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True, **kw)
    return p.returncode, p.stdout + p.stderr


def dos(path):
    """The Windows form Wine gives a Unix path (drive Z: is the root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="\n") as fh:
        fh.write(text)


def slurp(path):
    with open(path, "rb") as fh:
        return fh.read()


def make_sources(root):
    """A work folder as setup lays it out, with the object folder beside it."""
    work = os.path.join(root, "work")
    write(os.path.join(work, "gen", "main.c"), MAIN_C)
    write(os.path.join(work, "gen", "kit.h"), KIT_H)
    write(os.path.join(root, "runtime", "include", "kit_runtime.h"), RUNTIME_H)
    write(os.path.join(work, "part.cpp"), PART_CPP)
    write(os.path.join(work, "icon", "res.rc"), RES_RC)
    os.makedirs(os.path.join(root, "obj"), exist_ok=True)
    return work


def compile_cmd(cc, runtime_inc, source, obj):
    """cc: the command that starts the compiler (a list)."""
    return cc + ["-Igen", "-isystem", runtime_inc] + CFLAGS + ["-c", source, "-o", obj]


def link_cmd(cxx, jobs):
    return cxx + ["-O2", "-static", "-Wl,--no-insert-timestamp", "-flto=thin", "-Wl,--thinlto-jobs=%d" % jobs,
            "@link.rsp", "-o", "Tundrel.exe"]


def build(root, names, jobs, tools=None):
    """Compiles, makes the resource and links in root; the exe's bytes. tools
    maps a program to its command prefix (native wrappers by default)."""
    tool = tools or (lambda p: [bin_(p)])
    work = make_sources(root)
    objs = [os.path.join("..", "obj", n + ".o") for n in names]
    rt = os.path.abspath(os.path.join(root, "runtime", "include"))
    steps = [
        compile_cmd(tool(TRIPLE + "-clang"), rt, "gen/main.c", objs[0]),
        tool(TRIPLE + "-clang++") + ["-O2", "-flto=thin", "-std=c++17", "-c", "part.cpp", "-o", objs[1]],
    ]
    for cmd in steps:
        rc, out = run(cmd, work)
        if rc != 0:
            raise AssertionError("%s failed (%d): %s" % (cmd, rc, out))
    rc, out = run(tool(TRIPLE + "-windres") + ["--no-preprocess", "-O", "coff", "-i", "res.rc", "-o", "res.o"],
                  os.path.join(work, "icon"))
    if rc != 0:
        raise AssertionError("windres failed (%d): %s" % (rc, out))
    with open(os.path.join(work, "link.rsp"), "w", newline="\n") as fh:
        fh.write("".join('"../obj/%s.o"\n' % n for n in names) + '"icon/res.o"\n-luser32\n')
    rc, out = run(link_cmd(tool(TRIPLE + "-clang++"), jobs), work)
    if rc != 0:
        raise AssertionError("link failed (%d): %s" % (rc, out))
    return slurp(os.path.join(work, "Tundrel.exe"))


@unittest.skipUnless(TOOLCHAIN, "needs the built stand-in toolchain (run through ctest)")
class Toolchain(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kit-toolchain-")
        cls.exe = build(os.path.join(cls.tmp, "a"), ["0" * 64, "1" * 64], 1)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_zip_is_the_same_wherever_it_is_made(self):
        extra = ["--forwarder", FORWARDER, "--helper", ENV("TUNDREL_KIT_HELPER")] if FORWARDER else []
        zips, folders = [], []
        for where in ("one", os.path.join("two", "deeper", "three")):
            out = os.path.join(self.tmp, where)
            p = subprocess.run([sys.executable, ENV("TUNDREL_KIT_MAKE_TOOLCHAIN"), "--out", out] + extra,
                               capture_output=True, text=True, cwd=self.tmp)
            self.assertEqual(p.returncode, 0, p.stderr)
            data = slurp(os.path.join(out, NAME + ".zip"))
            self.assertEqual(p.stdout, "%s.zip sha256 %s\n" % (NAME, hashlib.sha256(data).hexdigest()))
            zips.append(data)
            folders.append(os.path.join(out, NAME))
        self.assertEqual(zips[0], zips[1])
        self.assertEqual(zips[0], slurp(TOOLCHAIN + ".zip"))

        with zipfile.ZipFile(os.path.join(self.tmp, "one", NAME + ".zip")) as z:
            infos = z.infolist()
        names = [i.filename for i in infos]
        self.assertEqual(names, sorted(names, key=str.encode))
        self.assertTrue(all(n.startswith(TOP) for n in names))
        self.assertNotIn(TOP + ".grimwell-toolchain", names)   # setup writes it, last
        for i in infos:
            self.assertEqual((i.date_time, i.create_system), ((2026, 12, 2, 0, 0, 0), 3), i.filename)
            mode = i.external_attr >> 16
            rel = i.filename[len(TOP):]
            is_prog = rel.startswith("bin/") and not rel.endswith(".sh") and not rel.endswith("/")
            self.assertEqual(stat.S_IMODE(mode), 0o755 if is_prog or i.is_dir() else 0o644, rel)
        for prog in (TRIPLE + "-clang", TRIPLE + "-clang++", TRIPLE + "-windres", "ld.lld"):
            self.assertIn(TOP + "bin/" + prog, names)
            if FORWARDER:
                self.assertIn(TOP + "bin/" + prog + ".exe", names)
        # The unpacked folder counts as the stand-in, never as the pinned release.
        for f in folders + [TOOLCHAIN]:
            self.assertEqual(slurp(os.path.join(f, ".grimwell-toolchain")), (NAME + "\n").encode())
            self.assertTrue(os.access(os.path.join(f, "bin", TRIPLE + "-clang"), os.X_OK))

    def test_link_is_the_same_for_any_folder_object_names_and_jobs(self):
        other = build(os.path.join(self.tmp, "b", "deeper"), ["f" * 64, "e" * 64], 4)
        self.assertEqual(self.exe, other)
        self.assertEqual(self.exe[:2], b"MZ")

    def test_compile_errors_fail(self):
        work = os.path.join(self.tmp, "a", "work")
        write(os.path.join(work, "gen", "bad.c"), "int f(void) { return missing; }\n")
        rc, out = run(compile_cmd([bin_(TRIPLE + "-clang")], "rt", "gen/bad.c", "bad.o"), work)
        self.assertNotEqual(rc, 0)
        self.assertIn("use of undeclared identifier 'missing'", out)
        self.assertFalse(os.path.exists(os.path.join(work, "bad.o")))

    @unittest.skipUnless(WINE, "needs a Wine prefix (TUNDREL_TEST_WINE)")
    def test_program_runs_under_wine(self):
        path = os.path.join(self.tmp, "a", "work", "Tundrel.exe")
        rc, out = run([WINE, path], os.path.dirname(path))
        self.assertEqual((rc, out.strip()), (7, WANT))


def procs_with(marker):
    """Processes whose command line holds marker (read from /proc)."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as fh:
                if marker.encode() in fh.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


@unittest.skipUnless(TOOLCHAIN and WINE and FORWARDER, "needs Wine and the forwarders (run through ctest)")
class Forwarders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kit-forward-")
        cls.native = build(os.path.join(cls.tmp, "native"), ["a" * 64, "b" * 64], 2)
        cls.python = os.path.join(ENV("TUNDREL_KIT_PYTHON"), "python.exe")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_toolchain_through_wine_builds_the_same_program(self):
        # Windows paths for the runtime headers and objects, "\" in relative
        # sources: as the Windows build passes them.
        root = os.path.join(self.tmp, "wine")
        work = make_sources(root)
        wine = lambda p: [WINE, bin_(p + ".exe")]
        rt = dos(os.path.join(root, "runtime", "include"))
        rc, out = run(compile_cmd(wine(TRIPLE + "-clang"), rt, "gen\\main.c", dos(os.path.join(root, "obj", "w.o"))),
                      work)
        self.assertEqual((rc, out), (0, ""))
        native_obj = os.path.join(self.tmp, "native", "obj", "a" * 64 + ".o")
        self.assertEqual(slurp(os.path.join(root, "obj", "w.o")), slurp(native_obj))

        self.assertEqual(build(root, ["a" * 64, "b" * 64], 3, tools=wine), self.native)
        rc, out = run([WINE, os.path.join(root, "work", "Tundrel.exe")], work)
        self.assertEqual((rc, out.strip()), (7, WANT))

        write(os.path.join(work, "gen", "bad.c"), "int f(void) { return missing; }\n")
        rc, out = run(compile_cmd(wine(TRIPLE + "-clang"), rt, "gen\\bad.c", "bad.o"), work)
        self.assertEqual(rc, 1)
        self.assertIn("use of undeclared identifier 'missing'", out)

    def test_python_gets_unix_paths_and_passes_the_exit_code(self):
        code = "import os, sys; print(repr(sys.argv[1:])); print(os.getcwd()); sys.exit(3)"
        rc, out = run([WINE, self.python, "-I", "-c", code, dos("/tmp/some dir/x.bin"), "-opt=" + dos("/tmp/y"),
                       "gen\\a.c", "plain", "@link.rsp"], self.tmp)
        self.assertEqual(rc, 3, out)
        self.assertEqual(out.splitlines(), [repr(["/tmp/some dir/x.bin", "-opt=/tmp/y", "gen/a.c", "plain", "@link.rsp"]),
                                            os.path.realpath(self.tmp)])
        t = time.monotonic()
        for _ in range(5):
            self.assertEqual(run([WINE, self.python, "-I", "-S", "-c", "pass"], self.tmp)[0], 0)
        print("\nforwarded start: %.0f ms each (Wine and Python included)" % ((time.monotonic() - t) / 5 * 1000))

    def test_a_killed_forwarder_leaves_nothing_running(self):
        marker = "kit-forward-kill-%d" % os.getpid()
        p = subprocess.Popen([WINE, self.python, "-I", "-c", "import time; time.sleep(60)", marker],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 20
            while len(procs_with(marker)) < 2 and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertGreaterEqual(len(procs_with(marker)), 2, "python did not start")
            p.kill()
            p.wait()
            deadline = time.monotonic() + 5
            while procs_with(marker) and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertEqual(procs_with(marker), [])
        finally:
            for pid in procs_with(marker):
                os.kill(pid, signal.SIGKILL)


if __name__ == "__main__":
    unittest.main()
