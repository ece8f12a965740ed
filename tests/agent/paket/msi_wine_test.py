#!/usr/bin/env python3
"""trovik.msi under Wine's msiexec, in a prefix of its own, against the test
agent office.

Wine keeps no folder owners, so install's data-folder step always fails here;
the runs therefore show the failure path: enrolment with exactly the given key
and address, then exit code 1603, install's "Fehler:" line in the installer's
log (the child ran with its sorted environment and only the pipe and the null
device inherited, and its output arrived), the key nowhere in the log, and no
program, data folder or service left.

The rollback of a failed update, with a copy of the package made to fail
after install (the shipped package has no such action; the tables test
checks that): a service "trovik" (the service tests' probe, which notes each
start and stop in a file) runs before; the copy also starts the service after
install, as install does on Windows, and then fails. On the way back the
package's rollback actions stop the service and start it again, and the
service runs at the end.

  msi_wine_test.py <trovik.msi> <prefix> <stellenattrappe info.json> <source dir> <dienst_probe.exe>
"""
import shutil
import json
import os
import subprocess
import sys
import urllib.request

msi, praefix, info_pfad, quelle, probe = (os.path.abspath(p) for p in sys.argv[1:6])
WINE = "/usr/lib/wine/wine64"
umgebung = dict(os.environ, WINEPREFIX=praefix, WINEDEBUG="-all")
info = json.load(open(info_pfad))
fehler = []


def pruefe(bedingung, text):
    if not bedingung:
        fehler.append(text)
        print("FEHLER:", text)


def windows_pfad(pfad):
    return "Z:" + os.path.abspath(pfad).replace("/", "\\")


def steuerung(methode, pfad):
    anfrage = urllib.request.Request(
        f"http://127.0.0.1:{info['steuerung']}{pfad}", method=methode)
    with urllib.request.urlopen(anfrage, timeout=30) as antwort:
        return json.load(antwort)


def wine(*argumente):
    return subprocess.run([WINE, *argumente], env=umgebung, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=600)


def lies_protokoll(pfad):
    roh = open(pfad, "rb").read()
    # Windows writes the log in UTF-16 with a byte-order mark, Wine in the
    # ANSI code page.
    if roh.startswith(b"\xff\xfe"):
        return roh.decode("utf-16")
    return roh.decode("cp1252", errors="replace")


def msiexec(name, *eigenschaften, paket=None):
    """Runs msiexec /i /qn with a verbose log; its exit code and the log."""
    protokoll = os.path.join(praefix, name + ".log")
    # Wine hands only the low byte of an exit code to Linux; a batch file
    # prints it whole.
    stapel = os.path.join(praefix, "rc.cmd")
    with open(stapel, "w", newline="\r\n") as f:
        f.write("@echo off\nstart /wait msiexec %*\necho Rueckgabe=%ERRORLEVEL%\n")
    r = wine("cmd", "/c", windows_pfad(stapel), "/i", windows_pfad(paket or msi), "/qn",
             "/l*v", windows_pfad(protokoll), *eigenschaften)
    ausgabe = r.stdout.decode(errors="replace")
    code = None
    for zeile in ausgabe.splitlines():
        if zeile.startswith("Rueckgabe="):
            code = int(zeile.split("=", 1)[1])
    return code, lies_protokoll(protokoll)


def produktcode():
    text = subprocess.run(["msiinfo", "export", msi, "Property"], check=True,
                          capture_output=True).stdout.decode("cp1252")
    for zeile in text.splitlines():
        name, _, wert = zeile.partition("\t")
        if name == "ProductCode":
            return wert
    raise SystemExit("kein ProductCode in " + msi)


def nichts_geblieben(fall):
    laufwerk = os.path.join(praefix, "drive_c")
    pruefe(not os.path.exists(os.path.join(laufwerk, "Program Files", "trovik")),
           f"{fall}: Programmordner geblieben")
    pruefe(not os.path.exists(os.path.join(laufwerk, "ProgramData", "trovik")),
           f"{fall}: Datenordner geblieben")
    r = wine("reg", "query", r"HKLM\System\CurrentControlSet\Services\trovik")
    pruefe(r.returncode != 0, f"{fall}: Dienst geblieben")
    r = wine("reg", "query",
             "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + produktcode())
    pruefe(r.returncode != 0, f"{fall}: Eintrag in Apps & Features geblieben")


# The copy that fails after install: install's own failure (always, under
# Wine) is ignored, the service is started after it as install starts it on
# Windows, then a deferred error action (custom action type 19) fails the
# installation. (Wine runs a DLL action with a missing entry point as a
# success, so that cannot serve.)
TESTFEHLER = [
    "UPDATE `CustomAction` SET `Type` = 11329 WHERE `Action` = 'TrovikEinrichten'",
    "UPDATE `ServiceControl` SET `Event` = 35 WHERE `Name` = 'trovik'",
    "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) "
    "VALUES ('TrovikTestfehler', 1043, '', 'Testfehler nach install')",
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) "
    "VALUES ('TrovikTestfehler', '', 5950)",
]


def dienst_zustand():
    r = wine("sc", "query", "trovik")
    text = r.stdout.decode(errors="replace")
    for zustand in ("RUNNING", "STOPPED", "START_PENDING", "STOP_PENDING"):
        if zustand in text:
            return zustand
    return None


def warte_auf(bedingung, sekunden=30):
    import time
    ende = time.monotonic() + sekunden
    while time.monotonic() < ende:
        if bedingung():
            return True
        time.sleep(0.2)
    return bedingung()


def rueckbau():
    paket = os.path.join(praefix, "trovik-testfehler.msi")
    shutil.copyfile(msi, paket)
    for abfrage in TESTFEHLER:
        subprocess.run(["msibuild", paket, "-q", abfrage], check=True)
    marker = os.path.join(praefix, "drive_c", "dienst-marker.txt")
    if os.path.exists(marker):
        os.remove(marker)
    notizen = lambda: open(marker).read().split() if os.path.exists(marker) else []
    r = wine("sc", "create", "trovik", "binpath=",
             f"{windows_pfad(probe)} dienst wartet {windows_pfad(marker)}")
    pruefe(r.returncode == 0, f"rueckbau: sc create {r.returncode}")
    try:
        wine("sc", "start", "trovik")
        pruefe(warte_auf(lambda: dienst_zustand() == "RUNNING"), "rueckbau: Dienst läuft vorher nicht")
        code, protokoll = msiexec("rueckbau", paket=paket)
        pruefe(code == 1603, f"rueckbau: msiexec endete mit {code}")
        # install ran, its output arrived, and only then the failure.
        zeilen = protokoll.splitlines()
        def stelle(text):
            return next((i for i, z in enumerate(zeilen) if text in z), None)
        install = stelle("trovik: Fehler: dieses Gerät ist noch nicht angemeldet")
        fehler_an = stelle("Action start") if install is None else next(
            (i for i, z in enumerate(zeilen) if i > install and "TrovikTestfehler" in z), None)
        angehalten = stelle("trovik: Dienst trovik für den Rückbau angehalten")
        gestartet = stelle("trovik: Dienst trovik nach dem Rückbau wieder gestartet")
        # Wine's installer does its own file steps of the way back before the
        # rollback actions (its log shows RemoveFiles and InstallFiles right
        # after the failure), so the order of stop, files and start that
        # Windows Installer follows is checked on the tables
        # (msi_tabellen_test.py); here the two actions run, in this order.
        pruefe(install is not None, "rueckbau: Ausgabe von install nicht im Protokoll")
        pruefe(None not in (install, fehler_an, angehalten, gestartet)
               and install < fehler_an < angehalten < gestartet,
               f"rueckbau: install {install}, Fehler {fehler_an}, angehalten {angehalten}, "
               f"gestartet {gestartet}")
        # Started by the test, stopped by StopServices, started after install,
        # stopped on the way back, started again at its end (the probe notes
        # "bereit" at a start, "abgebrochen" and "ende" at a stop).
        pruefe(warte_auf(lambda: dienst_zustand() == "RUNNING"), "rueckbau: Dienst läuft danach nicht")
        n = notizen()
        pruefe(n == ["bereit", "abgebrochen", "ende"] * 2 + ["bereit"], f"rueckbau: Dienst-Notizen {n}")
    finally:
        wine("sc", "stop", "trovik")
        warte_auf(lambda: dienst_zustand() in (None, "STOPPED"))
        wine("sc", "delete", "trovik")


def main():
    subprocess.run(["sh", os.path.join(quelle, "tests/agent/dienst/scm-praefix.sh"), "start", praefix],
                   check=True, stdin=subprocess.DEVNULL, timeout=600)
    try:
        subprocess.run(["sh", os.path.join(quelle, "cmake/wine-start.d/stellenattrappe.sh"), praefix],
                       check=True, stdin=subprocess.DEVNULL, timeout=120)
        basis = f"https://127.0.0.1:{info['https']}/s/"

        # The key in a file, and the key as a property (it reaches install
        # through the environment, never a command line).
        schluesseldatei = os.path.join(praefix, "schluessel.txt")
        with open(schluesseldatei, "w") as f:
            f.write("msi-schluessel-aus-datei\n")
        faelle = [
            ("datei", "msi-schluessel-aus-datei",
             lambda url: [f"TROVIK_URL={url}", f"TROVIK_SCHLUESSELDATEI={windows_pfad(schluesseldatei)}"]),
            ("eigenschaft", "msi-schluessel-als-eigenschaft",
             lambda url: [f"TROVIK_URL={url}", "TROVIK_SCHLUESSEL=msi-schluessel-als-eigenschaft"]),
        ]
        for fall, schluessel, eigenschaften in faelle:
            sitzung = steuerung("POST", "/sitzung")["id"]
            url = basis + sitzung
            code, protokoll = msiexec(fall, *eigenschaften(url))
            anfragen = steuerung("GET", f"/sitzung/{sitzung}/anfragen")
            anmeldungen = [a for a in anfragen if a["pfad"] == "/agent/anmelden"]
            pruefe(len(anmeldungen) == 1, f"{fall}: {len(anmeldungen)} Anmeldungen statt einer")
            for a in anmeldungen:
                kopf = {k.lower(): v for k, v in a["kopf"]}
                pruefe(kopf.get("authorization") == "Bearer " + schluessel,
                       f"{fall}: Anmeldung mit {kopf.get('authorization')!r}")
                pruefe(a["voller_pfad"] == f"/s/{sitzung}/agent/anmelden",
                       f"{fall}: Anmeldung an {a['voller_pfad']}")
            pruefe(code == 1603, f"{fall}: msiexec endete mit {code}")
            pruefe("trovik: Fehler: Datenordner: Datenordner C:\\ProgramData\\trovik: gehört weder "
                   "SYSTEM noch den Administratoren" in protokoll,
                   f"{fall}: Fehlerzeile von install nicht im Protokoll")
            pruefe(schluessel not in protokoll, f"{fall}: Schlüssel im Protokoll")
            nichts_geblieben(fall)

        # Neither address nor key on a machine without an agent: the update
        # path refuses, the same clean way.
        code, protokoll = msiexec("aktualisierung")
        pruefe(code == 1603, f"aktualisierung: msiexec endete mit {code}")
        pruefe("trovik: Fehler: dieses Gerät ist noch nicht angemeldet: --url und "
               "Anmeldeschlüssel angeben" in protokoll,
               "aktualisierung: Fehlerzeile von install nicht im Protokoll")
        nichts_geblieben("aktualisierung")

        rueckbau()
    finally:
        subprocess.run(["sh", os.path.join(quelle, "tests/agent/dienst/scm-praefix.sh"), "stopp", praefix],
                       stdin=subprocess.DEVNULL, timeout=120)
    if fehler:
        sys.exit(1)
    print("trovik.msi unter Wine: alle Fälle wie erwartet")


main()
