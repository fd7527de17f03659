#!/bin/sh
# A Windows program of ours must start on a bare Windows: it may import only
# system DLLs, and its manifest must declare long paths and Windows 10/11.
set -eu
exe=$1
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
status=0
dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
for dll in $dlls; do
  case $(echo "$dll" | tr 'A-Z' 'a-z') in
    kernel32.dll|user32.dll|gdi32.dll|advapi32.dll|shell32.dll|ole32.dll|oleaut32.dll|\
    comctl32.dll|comdlg32.dll|bcrypt.dll|urlmon.dll|wininet.dll|uxtheme.dll|dwmapi.dll|shlwapi.dll|\
    msvcrt.dll|ws2_32.dll|crypt32.dll|version.dll|windowscodecs.dll|api-ms-win-*) ;;
    *) echo "$exe imports $dll, which is not part of Windows"; status=1 ;;
  esac
done
for want in 'longPathAware' '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a'; do
  if ! strings "$exe" | grep -q "$want"; then
    echo "$exe has no manifest entry $want"; status=1
  fi
done
[ $status -eq 0 ] && echo "$exe: imports $(echo $dlls | tr '\n' ' '); manifest present"
exit $status
