"""trovik-stelle's command line, run as the real program against a real
database (SQLite, or PostgreSQL with --postgresql), with a running office
where figures need reports: plain HTTP requests stand in for agents here
(the real agent is tested in agent_test.py)."""

import csv
import io
import json
import os
import re
import sqlite3
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import stellehilfe as h

POSTGRES = None  # the fixture's server (or one of our own) when run with --postgresql
_zaehler = 0


def neue_datenbank():
    global _zaehler
    _zaehler += 1
    name = "befehle_%d_%d" % (os.getpid(), _zaehler)
    return POSTGRES.datenbank(name)


class Fall(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="trovik-stelle-")
        self.daten = os.path.join(self.tmp.name, "daten")
        self.stellen = []

    def tearDown(self):
        for s in self.stellen:
            if s.p.poll() is None:
                s.toete()
        self.tmp.cleanup()

    def init(self, **konfig):
        argumente = ["init", "--daten", self.daten]
        if POSTGRES:
            argumente += ["--datenbank", neue_datenbank()]
        _, aus, _ = h.befehl(*argumente, pruefe=0)
        if konfig:
            h.setze_konfig(self.daten, **konfig)
        return aus

    def b(self, *argumente, code=0, eingabe=None):
        return h.befehl(argumente[0], *argumente[1:], "--daten", self.daten, eingabe=eingabe, pruefe=code)

    def starte(self, **art):
        s = h.Stelle(self.daten, **art)
        self.stellen.append(s)
        return s


class Init(Fall):
    def test_zweimal_und_fingerabdruck(self):
        aus = self.init()
        st = os.lstat(self.daten)
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o700)
        for datei, modus in [("stelle.json", 0o600), ("schluessel.pem", 0o600)]:
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.daten, datei)).st_mode), modus, datei)
        with open(os.path.join(self.daten, "stelle.json")) as f:
            k = json.load(f)
        for name, wert in [("adresse", "0.0.0.0:8443"), ("seiten_adresse", "127.0.0.1:8444"), ("schwelle", 5),
                           ("veraltet_tage", 30), ("aufbewahrung_wochen", 52)]:
            self.assertEqual(k[name], wert, name)
        # The fingerprint as openssl prints it.
        openssl = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in",
                                  os.path.join(self.daten, "zertifikat.pem")], capture_output=True, text=True)
        erwartet = openssl.stdout.strip().split("=", 1)[1]
        self.assertIn("SHA-256-Fingerabdruck: " + erwartet, aus)
        san = subprocess.run(["openssl", "x509", "-noout", "-ext", "subjectAltName", "-in",
                              os.path.join(self.daten, "zertifikat.pem")], capture_output=True, text=True).stdout
        for name in ["DNS:localhost", "IP Address:127.0.0.1", "IP Address:0:0:0:0:0:0:0:1"]:
            self.assertIn(name, san)

        def inhalt(n):
            with open(os.path.join(self.daten, n), "rb") as f:
                return f.read()
        vorher = {n: inhalt(n) for n in ["stelle.json", "zertifikat.pem"]}
        aus2 = self.init() if not POSTGRES else h.befehl("init", "--daten", self.daten, pruefe=0)[1]
        self.assertIn("nichts geändert", aus2)
        self.assertIn(erwartet, aus2)
        for n, alt in vorher.items():
            self.assertEqual(inhalt(n), alt, n)

    def test_verweigerte_ordner(self):
        ziel = os.path.join(self.tmp.name, "echt")
        os.mkdir(ziel)
        link = os.path.join(self.tmp.name, "link")
        os.symlink(ziel, link)
        code, _, fehl = h.befehl("init", "--daten", link)
        self.assertEqual(code, 1)
        self.assertIn("Fehler: Datenordner %s ist ein symbolischer Link" % link, fehl)
        if h.ist_root():
            fremd = os.path.join(self.tmp.name, "fremd")
            os.mkdir(fremd)
            os.chown(fremd, 65534, 65534)
            code, _, fehl = h.befehl("init", "--daten", fremd)
            self.assertEqual(code, 1)
            self.assertIn("gehört einem anderen Benutzer", fehl)
        self.assertEqual(os.listdir(ziel), [])

    def test_zertifikat_gilt_fuer_tls(self):
        self.init()
        s = self.starte(http=False)
        status, koerper = s.anfrage("GET", "/agent/auftrag", "falsch")
        self.assertEqual(status, 401)
        self.assertEqual(s.stoppe(), 0)


class Aufrufe(unittest.TestCase):
    def test_codes(self):
        with tempfile.TemporaryDirectory() as tmp:
            daten = os.path.join(tmp, "d")
            h.befehl("init", "--daten", daten, pruefe=0)
            faelle = [
                # (arguments, exit code, text in stderr, text in stdout)
                ([], 2, "Befehle", ""),
                (["unbekannt"], 2, "Fehler: unbekannter Befehl unbekannt", ""),
                (["help"], 0, "", "schluessel neu"),
                (["schluessel"], 2, "Fehler:", ""),
                (["schluessel", "neu", "--help"], 0, "", "Aufruf: trovik-stelle schluessel neu"),
                (["schluessel", "neu", "--daten", daten], 2, "Fehler: --gruppe fehlt", ""),
                (["schluessel", "neu", "--daten", daten, "--gruppe", "a", "--gueltig-bis", "2026-02-30"], 2,
                 "Fehler: --gueltig-bis \"2026-02-30\" ist kein Tag", ""),
                (["schluessel", "neu", "--daten", daten, "--gruppe", "a", "--gueltig-bis", "2001-01-01"], 2,
                 "in der Vergangenheit", ""),
                (["schluessel", "neu", "--daten", daten, "--gruppe", "a", "--bunt"], 2,
                 "Fehler: unbekannte Option --bunt", ""),
                (["schluessel", "sperren", "--daten", daten, "k-gibtesnicht"], 1, "Fehler:", ""),
                (["schluessel", "rotieren", "--daten", daten, "k-gibtesnicht"], 1, "Fehler:", ""),
                (["schluessel", "rotieren", "--daten", daten, "k-x", "--frist", "-3"], 2, "--frist", ""),
                (["geraet", "sperren", "--daten", daten, "g-gibtesnicht"], 1, "Fehler:", ""),
                (["auftrag", "beenden", "--daten", daten], 1, "Fehler: kein Auftrag aktiv", ""),
                (["auftrag", "starten", "--daten", daten], 1, "Fehler: keine KI-Liste geladen", ""),
                (["liste", "zeigen", "--daten", daten, "sha256:0000"], 1, "Fehler: keine KI-Liste", ""),
                (["liste", "laden", "--daten", daten, os.path.join(tmp, "fehlt.json")], 1, "nicht lesbar", ""),
                (["export", "--daten", daten, "--format", "xml"], 2, "Fehler: --format", ""),
                (["export", "--daten", daten, "--format", "csv", "--art", "alles"], 2, "Fehler: --art", ""),
                (["export", "--daten", daten, "--format", "csv", "--art", "abdeckung"], 1,
                 "Fehler: noch kein Auftrag", ""),
                (["benutzer", "neu", "--daten", daten, "anna", "--rolle", "chef"], 2, "--rolle", ""),
                (["geraete", "--daten", os.path.join(tmp, "nichtda")], 1, "Fehler: Datenordner", ""),
                (["start", "--daten", daten, "--adresse", "kein-port"], 2, "Fehler: Adresse", ""),
            ]
            for argumente, code, fehl, aus in faelle:
                with self.subTest(argumente=argumente):
                    c, a, f = h.befehl(*argumente)
                    self.assertEqual(c, code, f)
                    self.assertIn(fehl, f)
                    self.assertIn(aus, a)
                    if code == 1:
                        self.assertTrue(f.startswith("Fehler: "), f)


class Verwaltung(Fall):
    def test_schluessel(self):
        self.init()
        _, aus, _ = self.b("schluessel", "neu", "--gruppe", "Vertrieb", "--gueltig-bis", "2099-12-31")
        schluessel = h.letzte_zeile(aus)
        self.assertRegex(schluessel, r"^\S{40,}$")
        kennung = aus.split("Kennung: ")[1].split("\n")[0]
        _, liste, _ = self.b("schluessel", "liste")
        zeilen = liste.strip().split("\n")
        self.assertEqual(len(zeilen), 2)
        self.assertTrue(zeilen[1].startswith(kennung + " "))
        self.assertIn("Vertrieb", zeilen[1])
        self.assertIn("2099-12-31 23:59", zeilen[1])
        self.assertNotIn(schluessel, liste)

        _, aus, _ = self.b("schluessel", "rotieren", kennung, "--frist", "0")
        neu = h.letzte_zeile(aus)
        self.assertNotEqual(neu, schluessel)
        _, liste, _ = self.b("schluessel", "liste")
        self.assertEqual(len(liste.strip().split("\n")), 3)

        s = self.starte()
        self.assertEqual(s.anfrage("POST", "/agent/anmelden", schluessel, {"plattform": "windows", "version": "1"})[0],
                         401)
        geraet, _ = s.melde_an(neu)
        self.assertTrue(geraet)
        neue_kennung = [z.split()[0] for z in self.b("schluessel", "liste")[1].split("\n")[1:] if z and z.split()[0] != kennung][0]
        self.b("schluessel", "sperren", neue_kennung)
        self.assertEqual(s.anfrage("POST", "/agent/anmelden", neu, {"plattform": "windows", "version": "1"})[0], 401)
        self.assertEqual(s.stoppe(), 0)

    def test_liste(self):
        self.init()
        schlecht = os.path.join(self.tmp.name, "schlecht.json")
        with open(schlecht, "w") as f:
            json.dump({"version": "1", "dienste": [
                {"id": "a", "name": "A", "domains": ["a.example"], "programme": []},
                {"id": "a", "name": "A2", "domains": ["b.example"], "programme": []},
                {"id": "c", "name": "C", "domains": ["kein domain!"], "programme": []}]}, f)
        code, _, fehl = self.b("liste", "laden", schlecht, code=1)
        zeilen = fehl.strip().split("\n")
        self.assertTrue(zeilen[0].startswith("Fehler: KI-Liste"), fehl)
        # every fault on a line of its own, named with the service
        self.assertGreaterEqual(len(zeilen), 3, fehl)
        self.assertTrue(any("a" in z for z in zeilen[1:]))
        self.assertTrue(any("c" in z and "domain" in z.lower() for z in zeilen[1:]), fehl)

        _, aus, _ = self.b("liste", "laden", h.KI_LISTE)
        fp = h.letzte_zeile(aus)
        self.assertRegex(fp, r"^\S+$")
        _, aus2, _ = self.b("liste", "laden", h.KI_LISTE)
        self.assertEqual(h.letzte_zeile(aus2), fp)
        _, zeigen, _ = self.b("liste", "zeigen")
        self.assertIn(fp, zeigen)
        _, json_text, _ = self.b("liste", "zeigen", fp)
        liste = json.loads(json_text)
        self.assertEqual(liste["fingerabdruck"], fp)
        self.assertGreaterEqual(len(liste["dienste"]), 1)

    def test_auftrag_geraete_export(self):
        """Groups A and B of three devices, C of one, D of two; threshold 3:
        nothing is handed out before the week is released by command; then
        C's and D's figures are withheld, "all of the fleet" is too, and a
        later report changes nothing; a revoked device gets 401; an ended
        job answers "" to the agents and releases its last week."""
        W, N = h.DIESE_WOCHE, h.NAECHSTE_WOCHE
        self.init(schwelle=3)
        _, aus, _ = self.b("liste", "laden", h.KI_LISTE)
        fp = h.letzte_zeile(aus)
        _, aus, _ = self.b("auftrag", "starten", "--liste", fp)
        auftrag = h.letzte_zeile(aus)
        _, _, fehl = self.b("auftrag", "starten", code=1)
        self.assertIn("schon ein Auftrag aktiv", fehl)
        _, zeigen, _ = self.b("auftrag", "zeigen")
        self.assertIn(auftrag, zeigen)
        self.assertIn("aktiv", zeigen)

        gruppen = ["A"] * 3 + ["B"] * 3 + ["C"] + ["D"] * 2
        schluessel = {g: h.letzte_zeile(self.b("schluessel", "neu", "--gruppe", g)[1]) for g in "ABCD"}
        s = self.starte()
        geraete = [s.melde_an(schluessel[g]) for g in gruppen]
        for i, (_, token) in enumerate(geraete):
            status, a = s.auftrag(token)
            self.assertEqual((status, a), (200, {"auftrag": auftrag, "liste": fp}))
            m = h.meldung(auftrag, 1000 + i, {"chatgpt": ({W: 2 + i, N: 1}, i < 2),
                                              "claude": ({N: 5}, False)})
            status, koerper = s.anfrage("PUT", "/agent/ergebnis", token, m)
            self.assertEqual(status // 100, 2, koerper)
        # a report for another job: 409, nothing stored
        status, _ = s.anfrage("PUT", "/agent/ergebnis", geraete[0][1],
                              h.meldung("anderer", 5000, {"chatgpt": ({W: 99}, True)}))
        self.assertEqual(status, 409)

        # Before its week is released, a week shows its reporting devices only.
        rows = h.export(self.daten)
        self.assertEqual(h.zeile(rows, W, "", "chatgpt")["gemeldet"], 9)
        for r in rows:
            self.assertEqual((r["geraete"], r["anfragen"], r["installiert"], r["freigegeben_um"]),
                             (None, None, None, None), r)
            self.assertEqual(r["anfragen_grund"], "nicht_freigegeben", r)

        # What a capture did goes into the week of the report's time: the
        # first device reports again now (same counts), blind, with Edge
        # resolving by itself and events lost.
        jetzt = int(time.time())
        m = h.meldung(auftrag, jetzt, {"chatgpt": ({W: 2, N: 1}, True), "claude": ({N: 5}, False)},
                      erfassung=False, browser={"edge": "eigen", "chrome": "windows"})
        m["ereignisse_verloren"] = 7
        status, koerper = s.anfrage("PUT", "/agent/ergebnis", geraete[0][1], m)
        self.assertEqual(status // 100, 2, koerper)
        # Posture and coverage have no rows before their week is released.
        for art in ("haltung", "abdeckung"):
            _, aus, _ = self.b("export", "--format", "json", "--art", art)
            self.assertEqual(json.loads(aus), [], art)

        # Closed by command: the audit line first, then the release, once.
        _, aus, _ = self.b("woche", "abschliessen", "--woche", W)
        self.assertIn(W, aus)
        _, _, fehl = self.b("woche", "abschliessen", "--woche", W, code=1)
        self.assertIn("schon freigegeben", fehl)
        self.b("woche", "abschliessen", "--woche", "2026-W99", code=1)
        self.b("woche", "abschliessen", "--unbekannt", code=2)
        _, log, _ = self.b("protokoll")
        self.assertIn("Woche %s von Auftrag %s abgeschlossen" % (W, auftrag), log)
        # the start wrote the values in force
        self.assertIn("Gestartet mit: Schwelle 3 Geräte, p-%-Regel p = 10, Freigabe 3 Tage", log)
        self.assertLess(log.index("Woche %s von Auftrag %s abgeschlossen" % (W, auftrag)),
                        log.index("Woche %s von Auftrag %s freigegeben" % (W, auftrag)))

        rows = h.export(self.daten)
        chatgpt = sum(2 + i for i in range(9))
        w = h.zeile(rows, W, "", "chatgpt")
        # 9 of 9 devices is "all of them": withheld like a small count; the
        # sum rests on 9 devices and no one dominates it.
        self.assertEqual((w["geraete"], w["anfragen"], w["installiert"]), (None, chatgpt, None))
        self.assertEqual((w["geraete_grund"], w["anfragen_grund"], w["gemeldet"]), ("zu_wenige_geraete", "", 9))
        self.assertIsNotNone(w["freigegeben_um"])
        # the next week is not released yet
        self.assertEqual(h.zeile(rows, N, "", "claude")["anfragen_grund"], "nicht_freigegeben")
        for r in rows:
            self.assertEqual(r["auftrag"], auftrag)
            for feld in ("geraete", "anfragen", "installiert"):
                self.assertTrue((r[feld] is None) != (r[feld + "_grund"] == ""), r)
            if r["gruppe"] in ("C", "D"):
                self.assertEqual((r["geraete"], r["anfragen"], r["installiert"]), (None, None, None), r)
            if r["geraete"] is not None:
                self.assertGreaterEqual(r["geraete"], 3, r)
        # Coverage of the released week per party, each group included. The
        # first reports' time lies before the job, so they say nothing of
        # the week: those devices count as running. The blind device has
        # queries, so it counts as running too.
        _, text, _ = self.b("export", "--format", "csv", "--art", "abdeckung")
        abdeckung = list(csv.DictReader(io.StringIO(text)))
        self.assertEqual(list(abdeckung[0].keys()),
                         ["auftrag", "woche", "gruppe", "gemeldet", "erfassung_lief", "erfassung_bestaetigt",
                          "browser_eigen", "mit_verlust", "verlorene_ereignisse", "freigegeben_um"])
        self.assertEqual([(r["woche"], r["gruppe"], r["gemeldet"], r["erfassung_lief"], r["erfassung_bestaetigt"],
                           r["browser_eigen"], r["mit_verlust"], r["verlorene_ereignisse"]) for r in abdeckung],
                         [(W, "", "9", "9", "0", "1", "1", "7"), (W, "A", "3", "3", "0", "1", "1", "7"),
                          (W, "B", "3", "3", "0", "0", "0", "0"), (W, "C", "1", "1", "0", "0", "0", "0"),
                          (W, "D", "2", "2", "0", "0", "0", "0")])
        self.assertEqual({r["freigegeben_um"] for r in abdeckung}, {str(w["freigegeben_um"])})
        _, aus, _ = self.b("export", "--format", "json", "--art", "haltung")
        haltung = json.loads(aus)
        self.assertTrue(haltung)
        self.assertEqual({(r["auftrag"], r["woche"]) for r in haltung}, {(auftrag, W)})
        _, log, _ = self.b("protokoll")
        self.assertIn("Export der Abdeckung des Auftrags %s als csv" % auftrag, log)
        self.assertIn("Export der KI-Einstellungen des Auftrags %s als json" % auftrag, log)
        # A report that comes later changes nothing of the released week.
        status, _ = s.anfrage("PUT", "/agent/ergebnis", geraete[4][1],
                              h.meldung(auftrag, 4000, {"chatgpt": ({W: 400}, True)}))
        self.assertEqual(status // 100, 2)
        m = h.meldung(auftrag, int(time.time()), {"chatgpt": ({W: 3}, False)}, browser={"edge": "eigen"})
        m["ereignisse_verloren"] = 50
        self.assertEqual(s.anfrage("PUT", "/agent/ergebnis", geraete[5][1], m)[0] // 100, 2)
        self.assertEqual([r for r in h.export(self.daten) if r["woche"] == W], [r for r in rows if r["woche"] == W])
        self.assertEqual(self.b("export", "--format", "csv", "--art", "abdeckung")[1], text)

        _, text, _ = self.b("export", "--format", "csv")
        tabelle = list(csv.DictReader(io.StringIO(text)))
        # the columns of before, in their order, and the new ones after them
        self.assertEqual(list(tabelle[0].keys()),
                         ["auftrag", "woche", "gruppe", "dienst_id", "name", "geraete", "anfragen", "installiert",
                          "gemeldet", "geraete_grund", "anfragen_grund", "installiert_grund", "freigegeben_um", "status"])
        self.assertEqual(len(tabelle), len(rows))

        _, liste, _ = self.b("geraete")
        zeilen = liste.strip().split("\n")[1:]
        self.assertEqual(len(zeilen), 9)
        kennungen = [z.split()[0] for z in zeilen]
        self.assertEqual(sorted(kennungen), sorted(g for g, _ in geraete))
        self.assertIn("läuft", liste)
        self.assertIn("edge:windows", liste)
        self.assertNotIn("chatgpt", liste.lower())

        self.b("geraet", "sperren", geraete[0][0])
        self.assertEqual(s.auftrag(geraete[0][1])[0], 401)
        self.assertEqual(s.anfrage("PUT", "/agent/ergebnis", geraete[0][1], h.meldung(auftrag, 9999, {}))[0], 401)
        self.assertIn("gesperrt", self.b("geraete")[1])

        _, aus, _ = self.b("auftrag", "beenden")
        self.assertIn(auftrag, aus)
        status, a = s.auftrag(geraete[1][1])
        self.assertEqual((status, a["auftrag"]), (200, ""))
        self.assertEqual(s.anfrage("PUT", "/agent/ergebnis", geraete[1][1], h.meldung(auftrag, 9999, {}))[0], 409)
        # the ended job's released figures stay for the export
        ende = h.export(self.daten, auftrag)
        self.assertEqual(h.zeile(ende, W, "", "chatgpt")["anfragen"], chatgpt)
        self.assertIn("beendet", self.b("auftrag", "zeigen")[1])
        self.assertEqual(s.stoppe(), 0)
        self.assertNotIn(schluessel["A"], s.protokoll())
        self.assertNotIn(geraete[1][1], s.protokoll())

    def test_benutzer(self):
        self.init()
        self.b("benutzer", "neu", "anna", "--rolle", "verwalter", eingabe="ein-langes-passwort\n")
        _, _, fehl = self.b("benutzer", "neu", "anna", "--rolle", "leser", eingabe="noch-ein-passwort\n", code=1)
        self.assertTrue(fehl.startswith("Fehler: "))
        self.b("benutzer", "neu", "bert", "--rolle", "leser", eingabe="kurz\n", code=1)
        self.b("benutzer", "neu", "carl", "--rolle", "leser", eingabe="", code=1)

    def test_protokoll(self):
        """The audit log on the command line: read-only, oldest first,
        from a number on and by kind."""
        self.init()
        self.b("schluessel", "neu", "--gruppe", "it")
        self.b("benutzer", "neu", "anna", "--rolle", "verwalter", eingabe="ein-langes-passwort\n")
        _, aus, _ = self.b("protokoll")
        zeilen = aus.rstrip("\n").split("\n")
        self.assertEqual(zeilen[0].split(), ["NR", "ZEIT", "WER", "WAS"])
        nummern = [int(z.split()[0]) for z in zeilen[1:]]
        self.assertEqual(nummern, sorted(nummern))
        benutzer = [z for z in zeilen[1:] if "Benutzer „anna“ als Verwalter angelegt" in z]
        self.assertEqual(len(benutzer), 1, aus)
        self.assertIn("kommandozeile", benutzer[0])
        self.assertTrue(any("Schlüssel k-" in z for z in zeilen), aus)
        seit = benutzer[0].split()[0]
        _, aus, _ = self.b("protokoll", "--seit", seit, "--art", "verwaltung")
        self.assertEqual(len(aus.rstrip("\n").split("\n")), 2, aus)
        _, aus, _ = self.b("protokoll", "--art", "anmeldung")
        self.assertEqual(aus, "Keine Einträge.\n")
        _, aus, fehl = self.b("protokoll", "--hoechstens", "1")
        self.assertEqual(len(aus.rstrip("\n").split("\n")), 2, aus)
        self.assertIn("ausgelassen", fehl)
        for falsch in (["--art", "alles"], ["--seit", "x"], ["--hoechstens", "0"]):
            self.b("protokoll", *falsch, code=2)
        # reading changed nothing
        _, nachher, _ = self.b("protokoll")
        self.assertEqual(len(nachher.rstrip("\n").split("\n")), len(zeilen))


class Geraetetexte(Fall):
    def test_steuerzeichen(self):
        """A report with control characters, or a service no list has, is
        refused; what an older office stored anyway leaves `geraete` and the
        CSV export escaped, never raw."""
        if POSTGRES:
            self.skipTest("writes the SQLite file directly")
        self.init(schwelle=1)
        self.b("liste", "laden", h.KI_LISTE)
        auftrag = h.letzte_zeile(self.b("auftrag", "starten")[1])
        schluessel = h.letzte_zeile(self.b("schluessel", "neu", "--gruppe", "it")[1])
        s = self.starte()
        geraet, token = s.melde_an(schluessel)
        gut = {"chatgpt": ({h.DIESE_WOCHE: 2}, False)}
        for m in (h.meldung(auftrag, 1000, gut, plattform="windows\x1b[31m"),
                  h.meldung(auftrag, 1000, gut, browser={"edge": "windows\x07"}),
                  h.meldung(auftrag, 1000, {"erfunden": ({h.DIESE_WOCHE: 2}, False)})):
            status, koerper = s.anfrage("PUT", "/agent/ergebnis", token, m)
            self.assertEqual(status, 400, koerper)
        status, koerper = s.anfrage("PUT", "/agent/ergebnis", token, h.meldung(auftrag, 1000, gut))
        self.assertEqual(status // 100, 2, koerper)
        self.assertEqual(s.stoppe(), 0)

        db = sqlite3.connect(os.path.join(self.daten, "stelle.db"))
        db.execute("UPDATE geraet SET version = ?, browser = ? WHERE kennung = ?",
                   ("1.0\x1b]0;titel\x07", '{"edge":"eigen\\u001b[2J"}', geraet))
        db.execute("UPDATE geraet_woche SET werte = replace(werte, '\"chatgpt\"', '\"chat\\u001bgpt\"')")
        db.commit()
        db.close()
        steuer = re.compile("[\x00-\x08\x0b-\x1f\x7f]")
        _, liste, _ = self.b("geraete")
        self.assertIsNone(steuer.search(liste), repr(liste))
        self.assertIn("1.0\\x1b]0;titel\\x07", liste)
        self.assertIn("edge:eigen\\x1b[2J", liste)
        _, text, _ = self.b("export", "--format", "csv")
        self.assertIsNone(steuer.search(text.replace("\r\n", "")), repr(text))
        self.assertIn("chat\\x1bgpt", text)


    def test_api_klient(self):
        """A client made on the command line reads the running office's
        figures (the fleet's rows of the export), is refused a scope it
        lacks, and is locked out once revoked; nothing shows its token."""
        self.init(schwelle=3)
        fp = h.letzte_zeile(self.b("liste", "laden", h.KI_LISTE)[1])
        auftrag = h.letzte_zeile(self.b("auftrag", "starten", "--liste", fp)[1])
        schluessel = h.letzte_zeile(self.b("schluessel", "neu", "--gruppe", "A")[1])
        _, aus, _ = self.b("api-klient", "neu", "bericht", "--bereich", "zahlen", "--gueltig-bis", "2099-12-31")
        token = h.letzte_zeile(aus)
        self.assertRegex(token, r"^[A-Za-z0-9_-]{43}$")
        self.assertIn("gültig bis: 2099-12-31 23:59", aus)
        self.b("api-klient", "neu", "bericht", "--bereich", "geraete", code=1)
        self.b("api-klient", "neu", "x", code=2)  # no scope
        self.b("api-klient", "neu", "x", "--bereich", "alles", code=2)
        self.b("api-klient", "neu", "x", "--bereich", "zahlen", "--gueltig-bis", "2020-01-01", code=2)
        s = self.starte()
        for i in range(3):
            _, t = s.melde_an(schluessel)
            status, _ = s.anfrage("PUT", "/agent/ergebnis", t,
                                  h.meldung(auftrag, 1000 + i, {"chatgpt": ({h.DIESE_WOCHE: 2 + i}, i < 2)}))
            self.assertEqual(status // 100, 2)

        import ssl
        import http.client
        ctx = ssl.create_default_context(cafile=os.path.join(self.daten, "zertifikat.pem"))

        def api(pfad, mit=token):
            v = http.client.HTTPSConnection("127.0.0.1", s.seiten_port, timeout=10, context=ctx)
            try:
                v.request("GET", pfad, headers={"Authorization": "Bearer " + mit})
                a = v.getresponse()
                return a.status, json.loads(a.read())
            finally:
                v.close()

        # The API hands out released figures only, as the export does.
        self.b("woche", "abschliessen", "--woche", h.DIESE_WOCHE)
        status, zahlen = api("/api/v1/zahlen")
        self.assertEqual(status, 200, zahlen)
        self.assertEqual(zahlen, [r for r in h.export(self.daten) if r["gruppe"] == ""])
        w = h.zeile(zahlen, h.DIESE_WOCHE, "", "chatgpt")
        # All three devices use it: their count is withheld, their 9 queries are not.
        self.assertEqual((w["geraete"], w["geraete_grund"], w["anfragen"], w["gemeldet"]),
                         (None, "zu_wenige_geraete", 9, 3), w)
        status, fehler = api("/api/v1/geraete")
        self.assertEqual((status, list(fehler)), (403, ["fehler"]))

        _, liste, _ = self.b("api-klient", "liste")
        self.assertIn("bericht", liste)
        self.assertIn("zahlen", liste)
        self.assertIn("gültig", liste)
        self.b("api-klient", "sperren", "bericht")
        self.b("api-klient", "sperren", "niemand", code=1)
        self.assertEqual(api("/api/v1/zahlen")[0], 401)
        self.assertIn("gesperrt", self.b("api-klient", "liste")[1])
        self.assertEqual(s.stoppe(), 0)
        self.assertNotIn(token, s.protokoll())


    def test_oidc_ohne_geheimnis_startet_nicht(self):
        self.init(oidc={"aussteller": "https://idp.example", "klient_id": "stelle",
                        "klient_geheimnis_datei": "fehlt", "weiterleitung": "https://127.0.0.1:8444/oidc/zurueck"})
        _, _, fehl = h.befehl("start", "--daten", self.daten, "--adresse", "127.0.0.1:0",
                              "--seiten-adresse", "127.0.0.1:0", pruefe=1)
        self.assertIn("Klientgeheimnis " + os.path.join(self.daten, "fehlt") + " fehlt", fehl)
        self.b("oidc-person", "neu", "u-1", "--rolle", "leser")
        self.b("oidc-person", "neu", "u-1", "--rolle", "verwalter", code=1)
        self.b("oidc-person", "neu", "u-2", "--rolle", "chef", code=2)
        self.assertIn("sso:u-1", self.b("oidc-person", "liste")[1])
        self.b("oidc-person", "entfernen", "u-1")
        self.b("oidc-person", "entfernen", "u-1", code=1)


if __name__ == "__main__":
    if "--postgresql" in sys.argv:
        sys.argv.remove("--postgresql")
        POSTGRES = h.postgres_fuer_tests()
        try:
            programm = unittest.main(exit=False)
        finally:
            POSTGRES.ende()
        sys.exit(0 if programm.result.wasSuccessful() else 1)
    unittest.main()
