"""trovik-stelle sicherung and wiederherstellen, as the real program against
a real database (SQLite, or PostgreSQL with --postgresql): backups taken
while a stream of reports and enrolments comes in over HTTPS, restored into
new folders (and new databases), their figures and devices compared; broken
and foreign files refused, leaving the target as it was."""

import hashlib
import json
import os
import shutil
import sys
import tempfile
import threading
import time
import unittest

import stellehilfe as h

POSTGRES = None
_zaehler = 0


def neue_datenbank():
    global _zaehler
    _zaehler += 1
    return POSTGRES.datenbank("sicherung_%d_%d" % (os.getpid(), _zaehler))


class Last:
    """Devices reporting in rounds over HTTPS, each report a new connection:
    in round r every device reports r queries to ChatGPT and r to Claude in
    one report (one transaction), so any consistent copy has equal totals
    for the two. A further thread enrols new devices meanwhile."""

    def __init__(self, stelle, auftrag, geraete, schluessel):
        self.stelle, self.auftrag, self.geraete, self.schluessel = stelle, auftrag, geraete, schluessel
        self.runden = 0
        self.neue = []
        self.fehler = []
        self.halt = threading.Event()
        teile = [geraete[i::4] for i in range(4)]
        self.faeden = [threading.Thread(target=self._melde, args=(t,)) for t in teile]
        self.faeden.append(threading.Thread(target=self._melde_an))
        for f in self.faeden:
            f.start()

    def _melde(self, geraete):
        runde = 0
        try:
            while not self.halt.is_set():
                runde += 1
                for i, (_, token) in enumerate(geraete):
                    m = h.meldung(self.auftrag, runde, {"chatgpt": ({h.DIESE_WOCHE: runde}, i % 2 == 0),
                                                        "claude": ({h.DIESE_WOCHE: runde}, False)})
                    status, koerper = self.stelle.anfrage("PUT", "/agent/ergebnis", token, m)
                    if status // 100 != 2:
                        raise AssertionError("Meldung: %d %r" % (status, koerper))
                self.runden = max(self.runden, runde)
        except Exception as e:  # noqa: BLE001 - reported by ende()
            self.fehler.append(e)

    def _melde_an(self):
        try:
            while not self.halt.is_set() and len(self.neue) < 8:
                self.neue.append(self.stelle.melde_an(self.schluessel))
                time.sleep(0.1)
        except Exception as e:  # noqa: BLE001
            self.fehler.append(e)

    def ende(self):
        self.halt.set()
        for f in self.faeden:
            f.join(60)
        if self.fehler:
            raise self.fehler[0]


class Fall(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="trovik-sicherung-")
        self.daten = os.path.join(self.tmp.name, "daten")
        self.stellen = []

    def tearDown(self):
        for s in self.stellen:
            if s.p.poll() is None:
                s.toete()
        self.tmp.cleanup()

    def pfad(self, name):
        return os.path.join(self.tmp.name, name)

    def b(self, *argumente, daten=None, code=0):
        return h.befehl(argumente[0], *argumente[1:], "--daten", daten or self.daten, pruefe=code)

    def init(self):
        argumente = ["init", "--daten", self.daten]
        if POSTGRES:
            argumente += ["--datenbank", neue_datenbank()]
        h.befehl(*argumente, pruefe=0)
        h.setze_konfig(self.daten, schwelle=2, geraet_anfragen_pro_minute=1000000)

    def stelle(self, daten, **art):
        s = h.Stelle(daten, **art)
        self.stellen.append(s)
        return s

    def stelle_her(self, sicherung, ziel, code=0):
        """wiederherstellen into `ziel`, on PostgreSQL into a new database."""
        argumente = ["wiederherstellen", sicherung]
        if POSTGRES:
            argumente += ["--datenbank", neue_datenbank()]
        return self.b(*argumente, daten=ziel, code=code)

    def geraete(self, daten):
        return [z.split()[:2] for z in self.b("geraete", daten=daten)[1].strip().split("\n")[1:]]


class UnterLast(Fall):
    def test_sicherungen_unter_last_und_in_ruhe(self):
        self.init()
        fp = h.letzte_zeile(self.b("liste", "laden", h.KI_LISTE)[1])
        auftrag = h.letzte_zeile(self.b("auftrag", "starten", "--liste", fp)[1])
        schluessel = {g: h.letzte_zeile(self.b("schluessel", "neu", "--gruppe", g)[1]) for g in "AB"}
        s = self.stelle(self.daten, http=False)
        geraete = [s.melde_an(schluessel["AB"[i % 2]]) for i in range(12)]

        last = Last(s, auftrag, geraete, schluessel["A"])
        try:
            h.warte(lambda: last.runden >= 2 or last.fehler, 60, "zwei Runden Meldungen")
            unter_last = []
            for n in range(3):
                ziel = self.pfad("last%d.sicherung" % n)
                _, aus, _ = self.b("sicherung", "--ziel", ziel)
                self.assertIn("Nicht enthalten", aus)
                self.assertIn("privater Schlüssel", aus)
                unter_last.append((ziel, last.runden))
                time.sleep(0.3)
        finally:
            last.ende()
        self.assertGreater(last.runden, unter_last[0][1], "die Meldungen liefen während der Sicherungen weiter")

        # In calm: a last backup, while the office still serves.
        ruhe = self.pfad("ruhe.sicherung")
        self.b("sicherung", "--ziel", ruhe)
        self.b("sicherung", "--ziel", ruhe, code=1)
        live = h.export(self.daten, auftrag)
        live_geraete = self.geraete(self.daten)
        self.assertEqual(len(live_geraete), 12 + len(last.neue))

        # Nothing secret in a backup: no private key, no device token, no
        # enrolment key.
        for datei, _ in unter_last + [(ruhe, 0)]:
            with open(datei, "rb") as f:
                inhalt = f.read()
            self.assertNotIn(b"PRIVATE KEY", inhalt)
            for geheim in [geraete[0][1], schluessel["A"]]:
                self.assertNotIn(geheim.encode(), inhalt)

        for i, (datei, _) in enumerate(unter_last):
            ziel = self.pfad("zurueck%d" % i)
            _, aus, _ = self.stelle_her(datei, ziel)
            self.assertIn("Geräte", aus)
            # the restored week released there, from what the backup holds
            self.b("woche", "abschliessen", daten=ziel)
            rows = h.export(ziel, auftrag)
            w = h.DIESE_WOCHE
            chatgpt, claude = h.zeile(rows, w, "", "chatgpt"), h.zeile(rows, w, "", "claude")
            # one consistent moment: both services of every report, or neither
            self.assertEqual(chatgpt["anfragen"], claude["anfragen"], datei)
            self.assertGreaterEqual(chatgpt["gemeldet"], 12, datei)
            self.assertGreaterEqual(chatgpt["anfragen"], 12, datei)
            alte = self.geraete(ziel)
            self.assertTrue(all(g in live_geraete for g in alte), datei)
            self.assertGreaterEqual(len(alte), 12)

        ziel = self.pfad("zurueck")
        _, aus, _ = self.stelle_her(ruhe, ziel)
        self.assertIn("%d Geräte, 2 Anmeldeschlüssel, 1 Aufträge (aktiv: %s), 1 KI-Listen" % (len(live_geraete), auftrag),
                      aus)
        self.assertIn("schluessel.pem legen", aus)
        # Both are in the audit logs: the backup in the office's, the restore
        # in the restored one's, with the backup's time.
        self.assertIn("Sicherung nach " + ruhe, self.b("protokoll")[1])
        self.assertRegex(self.b("protokoll", daten=ziel)[1],
                         r"Wiederherstellung aus der Sicherung vom \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC")
        self.assertEqual(h.export(ziel, auftrag), live)
        self.assertEqual(self.geraete(ziel), live_geraete)
        with open(os.path.join(ziel, "stelle.json")) as f:
            self.assertEqual(json.load(f)["schwelle"], 2)
        # With its key put back, the restored office serves the devices of
        # the backup: their tokens are valid there.
        shutil.copy(os.path.join(self.daten, "schluessel.pem"), os.path.join(ziel, "schluessel.pem"))
        s.stoppe()
        zurueck = self.stelle(ziel, http=False)
        self.assertEqual(zurueck.auftrag(geraete[3][1]), (200, {"auftrag": auftrag, "liste": fp}))
        self.assertEqual(zurueck.stoppe(), 0)


class Abgelehnt(Fall):
    def setUp(self):
        super().setUp()
        self.init()
        self.b("schluessel", "neu", "--gruppe", "A")
        self.sicherung = self.pfad("gut.sicherung")
        self.b("sicherung", "--ziel", self.sicherung)
        with open(self.sicherung, "rb") as f:
            self.inhalt = f.read()

    def schreibe(self, name, inhalt):
        p = self.pfad(name)
        with open(p, "wb") as f:
            f.write(inhalt)
        return p

    def abgelehnt(self, datei, text, ziel=None):
        ziel = ziel or self.pfad("ziel")
        vorher = os.path.exists(ziel)
        _, _, fehl = self.stelle_her(datei, ziel, code=1)
        self.assertIn(text, fehl)
        self.assertTrue(fehl.startswith("Fehler: "), fehl)
        # the folder is as it was: gone, or empty
        if vorher:
            self.assertEqual(os.listdir(ziel), [])
        else:
            self.assertFalse(os.path.exists(ziel), datei)

    def test_kaputte_und_fremde_dateien(self):
        kopf_ende = self.inhalt.index(b"\n")
        manifest_ende = self.inhalt.index(b"\n", kopf_ende + 1)
        manifest = json.loads(self.inhalt[kopf_ende + 1:manifest_ende])
        rumpf = manifest_ende + 1 + manifest["groesse"]
        gekippt = bytearray(self.inhalt)
        gekippt[manifest_ende + 1 + 5000] ^= 0x40
        faelle = [
            ("leer", b"", "keine Sicherung der Agentenstelle"),
            ("fremd", b"SQLite format 3\x00" + b"\x00" * 200, "keine Sicherung der Agentenstelle"),
            ("passwd", b"root:x:0:0:root:/root:/bin/bash\n", "keine Sicherung der Agentenstelle"),
            ("im_kopf", self.inhalt[:10], "keine Sicherung der Agentenstelle"),
            ("im_manifest", self.inhalt[:kopf_ende + 20], "unvollständig"),
            ("in_der_datenbank", self.inhalt[:manifest_ende + 4096], "unvollständig"),
            ("ohne_pruefsumme", self.inhalt[:rumpf], "Prüfsumme fehlt"),
            ("halbe_pruefsumme", self.inhalt[:rumpf + 30], "beschädigt"),
            ("gekippt", bytes(gekippt), "die Prüfsumme stimmt nicht"),
            ("neueres_format", self.inhalt.replace(b"SICHERUNG 1\n", b"SICHERUNG 7\n", 1),
             "hat das Sicherungsformat 7"),
            ("anhang", self.inhalt + b"mehr", "beschädigt"),
        ]
        # the database itself, not a backup of it
        if not POSTGRES:
            with open(os.path.join(self.daten, "stelle.db"), "rb") as f:
                faelle.append(("rohe_datenbank", f.read(), "keine Sicherung der Agentenstelle"))
        for name, inhalt, text in faelle:
            with self.subTest(name):
                self.abgelehnt(self.schreibe(name, inhalt), text)
        self.abgelehnt(self.pfad("gibt-es-nicht"), "nicht lesbar")

    def test_beschaedigte_datenbank_mit_passender_pruefsumme(self):
        """A file whose checksum fits but whose database is damaged (made so
        on purpose, or by a fault before the checksum was taken): SQLite's
        integrity check refuses it."""
        if POSTGRES:
            self.skipTest("pg_restore prüft das Archiv selbst")
        kopf_ende = self.inhalt.index(b"\n")
        manifest_ende = self.inhalt.index(b"\n", kopf_ende + 1)
        groesse = json.loads(self.inhalt[kopf_ende + 1:manifest_ende])["groesse"]
        db = bytearray(self.inhalt[manifest_ende + 1:manifest_ende + 1 + groesse])
        seite = 4096
        for i in range(2 * seite + 8, 3 * seite):  # the body of a table's page
            db[i] = 0x5A
        vorne = self.inhalt[:manifest_ende + 1] + bytes(db)
        datei = self.schreibe("innen_kaputt", vorne + b"SHA256 " + hashlib.sha256(vorne).hexdigest().encode() + b"\n")
        self.abgelehnt(datei, "die Datenbank ist beschädigt")

    def test_pfade_ausserhalb_bleiben_draussen(self):
        """stelle.json may name files outside the data folder; a restore
        writes into the folder alone: the database comes back as stelle.db
        there, a certificate outside is left to the administrator."""
        if POSTGRES:
            self.skipTest("die Datenbank liegt nicht im Ordner")
        kopf_ende = self.inhalt.index(b"\n")
        manifest_ende = self.inhalt.index(b"\n", kopf_ende + 1)
        manifest = json.loads(self.inhalt[kopf_ende + 1:manifest_ende])
        konfig = json.loads(manifest["konfig"])
        konfig.update(datenbank=self.pfad("anderswo.db"), zertifikat="../draussen.pem")
        manifest["konfig"] = json.dumps(konfig, indent=2)
        vorne = self.inhalt[:kopf_ende + 1] + json.dumps(manifest).encode() + b"\n" + \
            self.inhalt[manifest_ende + 1:manifest_ende + 1 + manifest["groesse"]]
        datei = self.schreibe("pfade", vorne + b"SHA256 " + hashlib.sha256(vorne).hexdigest().encode() + b"\n")
        ziel = self.pfad("ziel")
        _, aus, _ = self.stelle_her(datei, ziel)
        self.assertIn("Hinweis: die Datenbank lag in", aus)
        self.assertIn("das Zertifikat nach", aus)
        self.assertFalse(os.path.exists(self.pfad("anderswo.db")))
        self.assertFalse(os.path.exists(self.pfad("draussen.pem")))
        with open(os.path.join(ziel, "stelle.json")) as f:
            self.assertEqual(json.load(f)["datenbank"], "stelle.db")
        self.assertEqual(len(self.b("schluessel", "liste", daten=ziel)[1].strip().split("\n")), 2)

    def test_passwort_bleibt_draussen(self):
        """A password in the database's address reaches pg_dump (the test
        server trusts its socket, so any password works) but not the backup."""
        if not POSTGRES:
            self.skipTest("nur PostgreSQL hat ein Passwort")
        uri = neue_datenbank()
        mit = uri.replace("postgresql:///", "postgresql://postgres:ge%2Fheim%21@/", 1)
        daten = self.pfad("mit_passwort")
        h.befehl("init", "--daten", daten, "--datenbank", mit, pruefe=0)
        ziel = self.pfad("mit_passwort.sicherung")
        _, aus, _ = self.b("sicherung", "--ziel", ziel, daten=daten)
        self.assertIn("Passwort der Datenbank", aus)
        with open(ziel, "rb") as f:
            inhalt = f.read()
        self.assertNotIn(b"heim", inhalt)
        manifest = json.loads(inhalt.split(b"\n")[1])
        self.assertEqual(json.loads(manifest["konfig"])["datenbank"],
                         uri.replace("postgresql:///", "postgresql://postgres@/", 1))
        _, aus, _ = self.stelle_her(ziel, self.pfad("zurueck"))
        self.assertIn("Passwort der Datenbank bereitstellen", aus)

    def test_nur_in_leere_ziele(self):
        ziel = self.pfad("voll")
        os.mkdir(ziel, 0o700)
        with open(os.path.join(ziel, "etwas"), "w") as f:
            f.write("x")
        _, _, fehl = self.stelle_her(self.sicherung, ziel, code=1)
        self.assertIn("ist nicht leer", fehl)
        self.assertEqual(os.listdir(ziel), ["etwas"])
        # an empty folder is fine, and gets mode 0700
        leer = self.pfad("leer")
        os.mkdir(leer, 0o755)
        self.stelle_her(self.sicherung, leer)
        self.assertEqual(os.stat(leer).st_mode & 0o777, 0o700)
        self.assertEqual(len(self.b("schluessel", "liste", daten=leer)[1].strip().split("\n")), 2)
        if POSTGRES:
            # a database that holds tables already (here: the office's own)
            with open(os.path.join(self.daten, "stelle.json")) as f:
                voll = json.load(f)["datenbank"]
            _, _, fehl = self.b("wiederherstellen", self.sicherung, "--datenbank", voll, daten=self.pfad("n"),
                                code=1)
            self.assertIn("ist nicht leer", fehl)
            self.assertFalse(os.path.exists(self.pfad("n")))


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
