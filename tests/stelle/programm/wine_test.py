"""The real trovik.exe under Wine, enrolled at the real office with a key
made by trovik-stelle's command line: its report reaches the office's
figures. Under Wine there is no DNS capture, so the figures checked are the
AI programs the test plants in the prefix (the demo's planting), counted as
installed exactly once each, and the device's capture and browser state.

The prefix trusts the test authority of tools/stellenattrappe in its machine
Root store (cmake/wine-start.d/stellenattrappe.sh); the office serves a
certificate of that authority. The Windows build comes from
build/windows (CI builds it before testing); without it the test is
skipped."""

import importlib.util
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

import stellehilfe as h

EXE = os.path.join(h.QUELLE, "build", "windows", "src", "agent", "main", "trovik.exe")
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"

_spec = importlib.util.spec_from_file_location("demohilfe", os.path.join(h.QUELLE, "scripts", "demo-hilfe.py"))
demohilfe = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(demohilfe)


def still(argumente, **art):
    return subprocess.run(argumente, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, **art)


class UnterWine(unittest.TestCase):
    def test_anmeldung_und_meldung(self):
        tmp = tempfile.mkdtemp(prefix="trovik-wine-")
        praefix = os.path.join(tmp, "praefix")
        os.mkdir(praefix)
        umgebung = dict(os.environ, WINEPREFIX=praefix, WINEDEBUG="-all")
        agent = stelle = None
        try:
            still([WINESERVER, "-p"], env=umgebung)
            still([WINE, "wineboot", "-i"], env=umgebung, check=True, timeout=300)
            subprocess.run(["sh", os.path.join(h.QUELLE, "cmake", "wine-start.d", "stellenattrappe.sh"), praefix],
                           env=umgebung, check=True, capture_output=True)
            zert = os.path.join(tmp, "stellenattrappe", "zert")
            os.environ.update(WINEPREFIX=praefix, WINEDEBUG="-all")
            demohilfe.pflanze(type("A", (), {"praefix": praefix, "liste": h.KI_LISTE, "wine": WINE})())

            daten = os.path.join(tmp, "stelle")
            h.befehl("init", "--daten", daten, "--zertifikat", os.path.join(zert, "server.pem"),
                     "--schluessel", os.path.join(zert, "server.key"), pruefe=0)
            h.setze_konfig(daten, schwelle=1)
            h.befehl("liste", "laden", "--daten", daten, h.KI_LISTE, pruefe=0)
            auftrag = h.letzte_zeile(h.befehl("auftrag", "starten", "--daten", daten, pruefe=0)[1])
            schluessel = h.letzte_zeile(h.befehl("schluessel", "neu", "--daten", daten, "--gruppe", "Wine",
                                                 pruefe=0)[1])
            stelle = h.Stelle(daten, http=False)

            agent_daten = os.path.join(tmp, "agent")
            os.mkdir(agent_daten, 0o700)
            with open(os.path.join(agent_daten, "konfig.json"), "w") as f:
                json.dump({"url": "https://127.0.0.1:%d" % stelle.port, "schluessel": schluessel}, f)
            agent = subprocess.Popen([WINE, EXE, "run", "--daten", "Z:" + agent_daten.replace("/", "\\")],
                                     env=umgebung, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)

            # Programs planted: Ollama, DeepL, Claude, Cursor (demo-hilfe.py).
            with open(h.KI_LISTE) as f:
                liste = json.load(f)
            erwartet = {d["id"] for d in liste["dienste"]
                        for p in d.get("programme") or []
                        if p.lower() in {"ollama.exe", "deepl.exe", "claude.exe", "cursor.exe"}}
            # One device's programs are "1 of 1" and never handed out, even
            # released: the test reads the open week's row in the database.
            def programme():
                with sqlite3.connect(os.path.join(daten, "stelle.db")) as db:
                    zeilen = db.execute("SELECT werte FROM geraet_woche").fetchall()
                return [json.loads(z[0]) for z in zeilen]
            ende = time.monotonic() + 180
            werte = []
            while time.monotonic() < ende:
                werte = programme()
                if werte:
                    break
                self.assertIsNone(agent.poll(), "trovik.exe ist beendet")
                time.sleep(2)
            self.assertEqual(len(werte), 1, werte)
            installiert = {d for d, w in werte[0].items() if w.get("i")}
            self.assertEqual(installiert, erwartet, werte)
            geraete = h.befehl("geraete", "--daten", daten, pruefe=0)[1].strip().split("\n")
            self.assertEqual(len(geraete), 2)
            zeile = geraete[1]
            self.assertIn("windows", zeile)
            self.assertIn("Wine", zeile)
            self.assertIn(" aus ", zeile)  # no DNS capture under Wine
            self.assertIn("chrome:eigen", zeile)
            self.assertIn("edge:windows", zeile)
        finally:
            if agent and agent.poll() is None:
                agent.send_signal(signal.SIGINT)
                try:
                    agent.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    agent.kill()
            still([WINESERVER, "-k"], env=umgebung)
            if stelle:
                self.assertEqual(stelle.stoppe(), 0)
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    if not os.path.exists(EXE):
        print("übersprungen: %s fehlt (erst die Voreinstellung windows bauen)" % EXE)
        sys.exit(77)
    if not os.path.exists(WINE):
        print("übersprungen: %s fehlt" % WINE)
        sys.exit(77)
    unittest.main()
