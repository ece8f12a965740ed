#!/bin/sh
# trovik.exe imports only DLLs that every Windows has: no runtime of the tool
# chain (libstdc++, libgcc, winpthread) and nothing to ship beside it.
#   importe.sh <objdump> <trovik.exe>
set -u
objdump=$1
programm=$2
importe=$("$objdump" -p "$programm" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
[ -n "$importe" ] || { echo "no imports read from $programm"; exit 1; }
echo "imports:" $importe
fremd=0
for dll in $importe; do
  case "$dll" in
    kernel32.dll | advapi32.dll | ntdll.dll | msvcrt.dll | winhttp.dll | crypt32.dll | bcrypt.dll | \
    ws2_32.dll | user32.dll | shell32.dll | ole32.dll | oleaut32.dll | secur32.dll | version.dll) ;;
    *) echo "not a DLL of Windows itself: $dll"; fremd=1 ;;
  esac
done
exit $fremd
