# The save icon and the game icon: a boot program to find the icon in, and a
# check of the .ico the tests write by the tools that read icons.
#
# The boot program (1ST_READ.BIN of the synthetic disc maker, with icon.txt
# saying where its palette, picture and icon descriptions sit) is made at
# build time into the build folder, so disc_tests and setup_tests, natively
# and under Wine, read the same file. disc_tests writes the game icon of it
# into <fixtures>/out/duskmoor.ico; disc_icon_check then lists it with
# icotool, checks every PNG with pngcheck and compares the pixels of every
# size with the maker's palette and picture, decoded here in Python.
# Run as a script:
#   cmake -DMODE=make -DSRC=<source folder> -DOUT=<folder> -P disc/icon_tests.cmake
#   cmake -DMODE=check -DSRC=<source folder> -DOUT=<folder> -P disc/icon_tests.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  find_program(PYTHON3 python3 HINTS /usr/bin REQUIRED)
  function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}${err}")
    endif()
    set(RUN_OUT "${out}" PARENT_SCOPE)
  endfunction()

  if(MODE STREQUAL "make")
    set(py [=[
import os, shutil, sys, tempfile
src, out = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(src, "tools"))
import make_disc
os.makedirs(out, exist_ok=True)
tmp = tempfile.mkdtemp(prefix=".icon-", dir=out)
try:
    image = make_disc.make_disc(tmp, size="tiny", forms=())
    boot = image.content("1ST_READ.BIN")
finally:
    shutil.rmtree(tmp, ignore_errors=True)
i = image.icon
with open(os.path.join(out, "1ST_READ.BIN.tmp"), "wb") as fh:
    fh.write(boot)
with open(os.path.join(out, "icon.txt.tmp"), "w") as fh:
    fh.write("%d %d %d %d %s\n" % (len(boot), i.palette_offset, i.picture_offset, i.frames,
                                   " ".join(str(d) for d in i.description_offsets)))
os.replace(os.path.join(out, "1ST_READ.BIN.tmp"), os.path.join(out, "1ST_READ.BIN"))
os.replace(os.path.join(out, "icon.txt.tmp"), os.path.join(out, "icon.txt"))
]=])
    file(WRITE ${OUT}/make_boot.py "${py}")
    run(${PYTHON3} ${OUT}/make_boot.py ${SRC} ${OUT})
    return()
  endif()

  if(MODE STREQUAL "check")
    find_program(ICOTOOL icotool REQUIRED)
    find_program(PNGCHECK pngcheck REQUIRED)
    set(ico ${OUT}/out/duskmoor.ico)
    if(NOT EXISTS ${ico})
      message(FATAL_ERROR "disc_tests wrote no ${ico}")
    endif()
    run(${ICOTOOL} -l ${ico})
    set(listing "${RUN_OUT}")
    set(x ${OUT}/out/extracted)
    file(REMOVE_RECURSE ${x})
    file(MAKE_DIRECTORY ${x})
    run(${ICOTOOL} -x -o ${x} ${ico})
    set(py [=[
import os, struct, subprocess, sys, zlib
src, ico_path, xdir, pngcheck, listing = sys.argv[1:6]
sys.path.insert(0, os.path.join(src, "tools"))
import make_disc

SIZES = [16, 24, 32, 48, 64, 128, 256]
fails = []

def check(ok, what):
    if not ok:
        fails.append(what)

# icotool's listing: one line per image with its width and height.
listed = [(int(w), int(h)) for w, h in
          (l.split("--width=")[1].split()[0:1] + l.split("--height=")[1].split()[0:1]
           for l in listing.splitlines() if "--width=" in l)]
check(listed == [(s, s) for s in SIZES], "icotool -l lists %r" % (listed,))

def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)

def decode_png(data):
    """RGBA rows of an 8-bit RGBA or RGB PNG, all five filters."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    at, idat, ihdr = 8, b"", None
    while at < len(data):
        n, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        crc, = struct.unpack(">I", data[at + 8 + n:at + 12 + n])
        assert zlib.crc32(kind + body) == crc, "bad CRC in %r" % kind
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + n
    w, h, depth, ctype, _, _, interlace = ihdr
    assert depth == 8 and ctype in (2, 6) and interlace == 0, "unexpected PNG form %r" % (ihdr,)
    bpp = 4 if ctype == 6 else 3
    raw = zlib.decompress(idat)
    stride = w * bpp
    assert len(raw) == h * (stride + 1), "IDAT holds %d bytes" % len(raw)
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            line[i] = (line[i] + [0, a, b, (a + b) // 2, paeth(a, b, c)][f]) & 0xFF
        rows.append(line if bpp == 4 else bytearray(
            b for j in range(w) for b in (line[3 * j:3 * j + 3] + b"\xff")))
        prev = line
    return w, h, rows

# The icon as the maker drew it: palette colours of the first frame.
idx = make_disc.icon_pixels(0)
def colour(i):
    c = make_disc.ICON_PALETTE[i]
    return bytes(((c >> s) & 15) * 17 for s in (8, 4, 0, 12))
src32 = [[colour(idx[y * 32 + x]) for x in range(32)] for y in range(32)]
def expect(s):
    return [b"".join(src32[k * 32 // s][l * 32 // s] for l in range(s)) for k in range(s)]

def compare(what, data, s):
    w, h, rows = decode_png(data)
    check((w, h) == (s, s), "%s is %dx%d" % (what, w, h))
    if (w, h) == (s, s):
        want = expect(s)
        bad = [(k, l) for k in range(s) for l in range(s)
               if rows[k][4 * l:4 * l + 4] != want[k][4 * l:4 * l + 4]
               # an extractor may drop the colour of fully transparent pixels
               and not (rows[k][4 * l + 3] == 0 and want[k][4 * l + 3] == 0)]
        check(not bad, "%s: %d pixel(s) differ, first at %r" % (what, len(bad), bad[:1]))

# The PNG entries of the file itself, found through its directory.
ico = open(ico_path, "rb").read()
count, = struct.unpack("<H", ico[4:6])
check(count == 7, "%d images" % count)
for e in range(count):
    w, h, _, _, planes, bits, n, off = struct.unpack("<BBBBHHII", ico[6 + 16 * e:22 + 16 * e])
    s = w or 256
    body = ico[off:off + n]
    if body[:8] == b"\x89PNG\r\n\x1a\n":
        check(s >= 128, "PNG entry for size %d" % s)
        path = os.path.join(xdir, "entry-%d.png" % s)
        open(path, "wb").write(body)
        r = subprocess.run([pngcheck, path], capture_output=True, text=True)
        check(r.returncode == 0, "pngcheck rejects the %d entry: %s" % (s, r.stdout + r.stderr))
        compare("the %d PNG entry" % s, body, s)
    else:
        check(s < 128, "bitmap entry for size %d" % s)

# Every image as icotool extracts it (bitmaps come out as PNGs too).
names = sorted(n for n in os.listdir(xdir) if n.startswith("duskmoor_"))
check(len(names) == 7, "icotool -x wrote %r" % names)
for n in names:
    path = os.path.join(xdir, n)
    r = subprocess.run([pngcheck, path], capture_output=True, text=True)
    check(r.returncode == 0, "pngcheck rejects %s: %s" % (n, r.stdout + r.stderr))
    data = open(path, "rb").read()
    w = decode_png(data)[0]
    compare(n, data, w)

if fails:
    print("\n".join(fails))
    sys.exit(1)
print("duskmoor.ico: %d sizes, pixels as drawn" % count)
]=])
    file(WRITE ${OUT}/check_ico.py "${py}")
    run(${PYTHON3} ${OUT}/check_ico.py ${SRC} ${ico} ${x} ${PNGCHECK} "${listing}")
    message(STATUS "${RUN_OUT}")
    # Only a fresh icon of the next disc_tests run is checked again.
    file(REMOVE_RECURSE ${OUT}/out)
    return()
  endif()
  message(FATAL_ERROR "MODE is make or check")
endif()

if(TUNDREL_TESTS AND TARGET disc_tests)
  set(ICON_FIXTURES ${CMAKE_BINARY_DIR}/fixtures/icon)
  add_custom_command(
    OUTPUT ${ICON_FIXTURES}/1ST_READ.BIN ${ICON_FIXTURES}/icon.txt
    COMMAND ${CMAKE_COMMAND} -DMODE=make -DSRC=${CMAKE_SOURCE_DIR} -DOUT=${ICON_FIXTURES}
            -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/make_disc.py ${CMAKE_SOURCE_DIR}/tools/cdsector.py ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Making the boot program of the icon tests"
    VERBATIM)
  add_custom_target(icon_fixture DEPENDS ${ICON_FIXTURES}/1ST_READ.BIN ${ICON_FIXTURES}/icon.txt)
  add_dependencies(disc_tests icon_fixture)
  target_compile_definitions(disc_tests PRIVATE ICON_FIXTURE_DIR="${ICON_FIXTURES}")

  set_property(TEST disc_tests APPEND PROPERTY FIXTURES_SETUP disc_icon_ico)
  add_test(NAME disc_icon_check
           COMMAND ${CMAKE_COMMAND} -DMODE=check -DSRC=${CMAKE_SOURCE_DIR} -DOUT=${ICON_FIXTURES}
                   -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(disc_icon_check PROPERTIES FIXTURES_REQUIRED disc_icon_ico LABELS unit TIMEOUT 300)

  # setup_tests (the icon step) reads the same boot program; its folder is
  # configured after this one.
  function(tundrel_icon_wire_setup)
    if(TARGET setup_tests)
      add_dependencies(setup_tests icon_fixture)
      target_compile_definitions(setup_tests PRIVATE ICON_FIXTURE_DIR="${CMAKE_BINARY_DIR}/fixtures/icon")
    endif()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tundrel_icon_wire_setup)
endif()
