#!/usr/bin/env python3
"""Pictures of every wizard page (--ui-shot) at 96 and 144 DPI in both
themes, then once at the prefix's own 144 DPI: every line says "wrote", each
file passes pngcheck, has the client size at its DPI, is opaque, and shows the
theme's window and band colours and the default button's accent at fixed
points (an unapplied theme, an unprinted child or a transparent picture each
fail here).

usage: ui_shot_test.py <wine launcher> <Tundrel.exe> <work folder>
Skips (exit 77) without the test session's display (TUNDREL_DISPLAY_STATE
names its state file): Wine would put the session on its null driver for
good."""
import os, shutil, struct, subprocess, sys, zlib

SKIP = 77
WINDOW = {"light": (0xFF, 0xFF, 0xFF), "dark": (0x20, 0x20, 0x20)}
BAND = {"light": (0xF3, 0xF3, 0xF3), "dark": (0x2B, 0x2B, 0x2B)}
ACCENT = {"light": (0x00, 0x5F, 0xB8), "dark": (0x60, 0xCD, 0xFF)}
PAGES = ["1-disclaimer", "1b-disclaimer-agreed", "2-options-fresh", "2b-options-refused", "2f-options-portable",
         "2g-options-portable-unticked", "3-progress", "3b-failed", "4-finish", "4b-finish-portable",
         "2c-options-update", "2d-options-update-newcopy", "2h-options-update-newcopy-portable",
         "2e-options-rebuild", "5-uninstall", "6-uninstalled", "7-update"]
# Pages whose default button is enabled, and where it sits (x in units).
NEXT_AT = {"1b-disclaimer-agreed": 388, "2-options-fresh": 388, "2b-options-refused": 388,
           "2f-options-portable": 388, "2g-options-portable-unticked": 388, "2c-options-update": 388,
           "2d-options-update-newcopy": 388, "2h-options-update-newcopy-portable": 388,
           "2e-options-rebuild": 388, "4-finish": 488, "4b-finish-portable": 488, "5-uninstall": 388,
           "6-uninstalled": 488}


def read_png(path, columns=None):
    """Width, height and rows of RGBA bytes; with columns, only that many
    leftmost pixels of each row are unfiltered (filters look left and up
    only, so those are exact)."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    pos, idat, w = 8, b"", None
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 6), "not 8-bit RGBA"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw, stride = zlib.decompress(idat), w * 4
    used = stride if columns is None else min(stride, columns * 4)
    rows, prev = [], bytearray(used)
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:y * (stride + 1) + 1 + used])
        if f == 2:
            line = bytearray((x + u) & 255 for x, u in zip(line, prev))
            rows.append(bytes(line))
            prev = line
            continue
        for i in range(used if f else 0):
            a = line[i - 4] if i >= 4 else 0
            b, c = prev[i], prev[i - 4] if i >= 4 else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return w, h, rows


def px(rows, x, y):
    r = rows[y]
    return tuple(r[x * 4:x * 4 + 3]), r[x * 4 + 3]


def check_picture(path, page, theme, dpi, every_pixel=False):
    errors = []
    if subprocess.run(["pngcheck", "-q", path], capture_output=True).returncode != 0:
        return [f"{path} fails pngcheck"]
    s = lambda u: (u * dpi + 48) // 96
    # Only as far right as the default button, unless every pixel's alpha
    # is checked: unfiltering in Python is slow.
    w, h, rows = read_png(path, None if every_pixel else s(500))
    wide, high = (500, 96) if page == "7-update" else (600, 300 if page.startswith(("5-", "6-")) else 500)
    if (w, h) != (s(wide), s(high)):
        return [f"{path} is {w}x{h}, not {s(wide)}x{s(high)}"]
    if any(r[i] != 255 for r in rows for i in range(3, len(r), 4)):
        errors.append(f"{path} is not opaque")
    if page == "7-update":
        return errors + check_update_window(path, rows, theme, s)
    at = {"window": (px(rows, s(8), s(6))[0], WINDOW[theme]), "band": (px(rows, s(8), h - s(6))[0], BAND[theme])}
    if page in NEXT_AT:
        at["default button"] = (px(rows, s(NEXT_AT[page] + 10), h - s(40) + s(14))[0], ACCENT[theme])
    for what, (got, want) in at.items():
        if got != want:
            errors.append(f"{path}: the {what} is {got}, not {want}")
    return errors


def check_update_window(path, rows, theme, s):
    """The update window has no band: its background, the status line's
    background past its text, some text in it that stands out, and the bar's
    filled part."""
    errors, window = [], WINDOW[theme]
    lum = lambda c: sum(c) / 3
    at = {"window": px(rows, s(6), s(4))[0], "status line's background": px(rows, s(476), s(48))[0]}
    for what, got in at.items():
        if got != window:
            errors.append(f"{path}: the {what} is {got}, not {window}")
    status = [px(rows, x, y)[0] for y in range(s(40), s(56)) for x in range(s(16), s(200))]
    if max(abs(lum(c) - lum(window)) for c in status) < 100:
        errors.append(f"{path}: no readable status text")
    if px(rows, s(26), s(72))[0] == window:
        errors.append(f"{path}: the progress bar is not drawn")
    return errors


def has_display():
    """The launcher gives Wine the test session's Xvfb, named by its state
    file (":N" on the first line) while that server runs."""
    state = os.environ.get("TUNDREL_DISPLAY_STATE", "")
    try:
        display = open(state, encoding="ascii").readline().strip()
    except OSError:
        return False
    return display.startswith(":") and os.path.exists("/tmp/.X11-unix/X" + display[1:])


def run_shots(wine, exe, folder, args):
    out = subprocess.run([wine, exe, "--ui-shot", folder] + args, capture_output=True, text=True, timeout=240).stdout
    return [l for l in out.splitlines() if l.strip()]


def main():
    wine, exe, work = sys.argv[1:4]
    if not has_display():
        print("skipped: no display for Wine's windows")
        return SKIP
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    errors = []
    for dpi in (96, 144):
        folder = os.path.join(work, str(dpi))
        lines = run_shots(wine, exe, folder, ["--ui-dpi", str(dpi)])
        want = [(p, t) for t in ("light", "dark") for p in PAGES]
        if len(lines) != len(want):
            errors.append(f"{dpi} DPI: {len(lines)} lines, not {len(want)}: {lines[-3:]}")
        for line, (page, theme) in zip(lines, want):
            name = f"{page}-{theme}-{dpi}.png"
            if not (line.startswith("wrote ") and line.endswith(name)):
                errors.append(f"{dpi} DPI: '{line}' where {name} was written")
                continue
            errors += check_picture(os.path.join(folder, name), page, theme, dpi, every_pixel=page == "3-progress")
    # Without --ui-dpi the window's own DPI counts: the prefix's, set to 144
    # for this run and put back after.
    key = r"HKCU\Control Panel\Desktop"
    q = subprocess.run([wine, "reg", "query", key, "/v", "LogPixels"], capture_output=True, text=True).stdout
    old = next((l.split()[-1] for l in q.splitlines() if "LogPixels" in l), None)
    subprocess.run([wine, "reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "144", "/f"], capture_output=True)
    try:
        folder = os.path.join(work, "own")
        lines = run_shots(wine, exe, folder, ["--ui-theme", "dark"])
        if len(lines) != len(PAGES) or not all(l.startswith("wrote ") and l.endswith("-dark-144.png") for l in lines):
            errors.append(f"at the prefix's 144 DPI: {lines[:2]}")
        else:
            errors += check_picture(os.path.join(folder, "2-options-fresh-dark-144.png"), "2-options-fresh", "dark", 144)
    finally:
        if old is None:
            subprocess.run([wine, "reg", "delete", key, "/v", "LogPixels", "/f"], capture_output=True)
        else:
            subprocess.run([wine, "reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(int(old, 0)), "/f"],
                           capture_output=True)
    for e in errors:
        print(e)
    print("ui shots: " + ("FAILED" if errors else "every picture checked"))
    return 1 if errors else 0


sys.exit(main())
