#!/usr/bin/env python3
"""The key prompt on a terminal: what is typed is not echoed, the command
ends the prompt's line itself, and the terminal has its echo back when the
command is done. The address leads nowhere, so the enrolment fails and
nothing is written on the machine.

    eingabe_pty.py <trovik>
"""
import os
import pty
import sys
import termios
import time

trovik = sys.argv[1]
schluessel = b"geheimer-schluessel-42"

pid, fd = pty.fork()
if pid == 0:
    os.environ.pop("TROVIK_SCHLUESSEL", None)
    os.execv(trovik, [trovik, "install", "--url", "https://127.0.0.1:1"])

gelesen = b""
while b"Anmeldeschl\xc3\xbcssel: " not in gelesen:
    stueck = os.read(fd, 1024)
    if not stueck:
        break
    gelesen += stueck
# Typed once the command has switched the echo off.
frist = time.monotonic() + 60
while termios.tcgetattr(fd)[3] & termios.ECHO:
    if time.monotonic() > frist:
        print("das Echo wurde nie ausgeschaltet")
        sys.exit(1)
    time.sleep(0.01)
os.write(fd, schluessel + b"\n")
echo = 0
while True:
    try:
        stueck = os.read(fd, 1024)
    except OSError:  # the terminal is gone with the process
        break
    if not stueck:
        break
    gelesen += stueck
    if b"Fehler:" in gelesen:
        # The command has answered; its terminal settings are back by now.
        echo = termios.tcgetattr(fd)[3] & termios.ECHO
_, status = os.waitpid(pid, 0)
code = os.waitstatus_to_exitcode(status)

fehler = []
text = gelesen.decode("utf-8", "replace")
if schluessel.decode() in text:
    fehler.append("der Schlüssel wurde angezeigt")
if not text.startswith("Anmeldeschlüssel: \r\n"):
    fehler.append("die Zeile der Abfrage wurde nicht beendet")
if "Fehler: Anmeldung an https://127.0.0.1:1: " not in text:
    fehler.append("keine Anmeldung versucht")
if code != 1:
    fehler.append(f"Ende {code}")
if not echo:
    fehler.append("das Echo des Terminals blieb aus")
if fehler:
    print(repr(text))
    print("; ".join(fehler))
    sys.exit(1)
print("ok")
