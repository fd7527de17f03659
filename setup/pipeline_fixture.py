"""Test inputs of the build pipeline: the boot program and the sound driver
of the tiny synthetic disc, as the disc check leaves them in a work folder.

Run: python3 setup/pipeline_fixture.py OUT
"""
import os
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
import make_disc  # noqa: E402


def write(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        disc = make_disc.make_disc(os.path.join(tmp, "disc"))
        write(os.path.join(out, "1ST_READ.BIN"), disc.content("1ST_READ.BIN"))
        write(os.path.join(out, "MANATEE.DRV"), disc.content("AMAZON/MANATEE.DRV"))


if __name__ == "__main__":
    main()
