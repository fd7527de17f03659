"""make_release.py with its reference build's cache kept in a folder of the
caller's, so that a second release of the same set (another --version)
compiles nothing for its reference: the benchmarks need two releases, and
the second cold build would only make them slower to start.

  python3 bench/bench_release.py --reference-cache DIR <make_release.py arguments>
"""
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "kit", "release"))
import make_release as mr  # noqa: E402


def kept_cache_reference(cache):
    def record_reference(setup_dir, disc1, work):
        # make_release's own, but for the cache folder.
        exe = os.path.join(setup_dir, "tundrel-setup.exe" if mr.RUNNER else "tundrel-setup")
        game = os.path.join(work, "game")
        shutil.rmtree(game, ignore_errors=True)
        os.makedirs(cache, exist_ok=True)
        cmd = [exe, "--disc", disc1, "--out", game, "--cache", cache, "--toolchain",
               os.path.join(setup_dir, "toolchain.zip"), "--record-reference", "--install-data", "--keep-cache"]
        p = subprocess.run(mr.RUNNER + cmd, capture_output=True, text=True)
        if p.returncode != 0:
            log = os.path.join(game, "logs", "setup.log")
            tail = open(log, encoding="utf-8", errors="replace").read()[-4000:] if os.path.exists(log) else ""
            mr.die(f"the reference build failed ({p.returncode}):\n{p.stdout}{tail}")
        with open(os.path.join(game, "build.json"), encoding="utf-8") as f:
            return json.load(f)
    return record_reference


def main(argv):
    if len(argv) < 2 or argv[0] != "--reference-cache":
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    mr.record_reference = kept_cache_reference(os.path.abspath(argv[1]))
    mr.main(argv[2:])


if __name__ == "__main__":
    main(sys.argv[1:])
