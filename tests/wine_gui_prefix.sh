#!/bin/sh
# Readies a Wine prefix for the front end's windows, once, as part of the
# prefix's set-up (never inside a test): Windows 10 as the version (a fresh
# prefix reports 6.1.7601, and the dark-mode calls are gated on Windows 10
# builds), "Segoe UI" drawn with a free look-alike, and Wine's crash dialog
# off so a crash ends the program instead of waiting for a click.
#
# usage: WINEPREFIX=<prefix> sh tests/wine_gui_prefix.sh [wine program]
set -eu
wine=${1:-wine}
: "${WINEPREFIX:?WINEPREFIX must name the prefix}"
export WINEDEBUG=-all
"$wine" reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null
"$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' /v 'Segoe UI' /d 'Open Sans' /f >/dev/null
"$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null
"$wine" reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize' /v AppsUseLightTheme /t REG_DWORD /d 1 /f >/dev/null
