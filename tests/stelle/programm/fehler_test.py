"""Faults of the office with real processes and databases: kill -9 while
reports arrive, PostgreSQL stopped under load, two offices on one
PostgreSQL. Plain HTTP requests made here stand in for agents (the real
agent reports every 15 minutes, far too slowly to make load); each device
sends cumulative totals with a rising "stand", as the agent does.

With the threshold at 1 and every device in a group of its own, each
group's totals row is one device's stored report, so the test can tell
for every device that its last acknowledged report is there."""

import os
import sqlite3
import tempfile
import threading
import time
import unittest

import stellehilfe as h

WOCHE = h.DIESE_WOCHE


class Last:
    """Devices reporting from several threads until stopped. For each
    device: the highest count sent and the highest acknowledged (2xx)."""

    def __init__(self, ziele, auftrag, geraete, threads=4):
        self.ziele = ziele          # offices; device i's k-th report goes to ziele[(i + k) % len]
        self.auftrag = auftrag
        self.geraete = geraete      # [(kennung, token)]
        self.gesendet = [0] * len(geraete)
        self.bestaetigt = [0] * len(geraete)
        self.status = {}
        self.mu = threading.Lock()
        self.halt = threading.Event()
        self.threads = [threading.Thread(target=self._lauf, args=(t, threads), daemon=True) for t in range(threads)]

    def _lauf(self, nummer, anzahl):
        runde = 0
        while not self.halt.is_set():
            runde += 1
            for i in range(nummer, len(self.geraete), anzahl):
                if self.halt.is_set():
                    return
                with self.mu:
                    n = self.gesendet[i] + 1
                    self.gesendet[i] = n
                ziel = self.ziele[(i + runde) % len(self.ziele)]
                m = h.meldung(self.auftrag, 1_000_000 + n, {"chatgpt": ({WOCHE: n}, n % 2 == 0)})
                try:
                    status, _ = ziel.anfrage("PUT", "/agent/ergebnis", self.geraete[i][1], m)
                except OSError:
                    status = "Verbindung"
                with self.mu:
                    self.status[status] = self.status.get(status, 0) + 1
                    if isinstance(status, int) and status // 100 == 2:
                        self.bestaetigt[i] = max(self.bestaetigt[i], n)

    def starte(self):
        for t in self.threads:
            t.start()

    def stoppe(self):
        self.halt.set()
        for t in self.threads:
            t.join(timeout=60)


class Fall(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="trovik-fehler-")
        self.stellen = []

    def tearDown(self):
        for s in self.stellen:
            if s.p.poll() is None:
                s.toete()
        self.tmp.cleanup()

    def bereite(self, name, datenbank=None, geraete=12):
        """An office folder with a job and `geraete` keys, one group each."""
        daten = os.path.join(self.tmp.name, name)
        argumente = ["init", "--daten", daten] + (["--datenbank", datenbank] if datenbank else [])
        h.befehl(*argumente, pruefe=0)
        h.setze_konfig(daten, schwelle=1, dominanz_p=0, anmeldungen_pro_minute=100000,
                       geraet_anfragen_pro_minute=1000000)
        h.befehl("liste", "laden", "--daten", daten, h.KI_LISTE, pruefe=0)
        auftrag = h.letzte_zeile(h.befehl("auftrag", "starten", "--daten", daten, pruefe=0)[1])
        schluessel = [h.letzte_zeile(h.befehl("schluessel", "neu", "--daten", daten, "--gruppe", "g%02d" % i,
                                              pruefe=0)[1]) for i in range(geraete)]
        return daten, auftrag, schluessel

    def starte(self, daten):
        s = h.Stelle(daten)
        self.stellen.append(s)
        return s

    def pruefe_gruppen(self, daten, auftrag, last, genau=False):
        """The week released now holds every acknowledged report (one
        device per group; threshold 1 and the p % rule off)."""
        h.befehl("woche", "abschliessen", "--daten", daten, "--woche", WOCHE, pruefe=0)
        rows = h.export(daten, auftrag)
        for i in range(len(last.geraete)):
            r = h.zeile(rows, WOCHE, "g%02d" % i, "chatgpt")
            gespeichert = (r["anfragen"] or 0) if r else 0
            if genau:
                self.assertEqual(gespeichert, last.gesendet[i], "Gerät %d" % i)
            else:
                self.assertGreaterEqual(gespeichert, last.bestaetigt[i], "Gerät %d: bestätigte Meldung fehlt" % i)
                self.assertLessEqual(gespeichert, last.gesendet[i], "Gerät %d" % i)
        gesamt = h.zeile(rows, WOCHE, "", "chatgpt")
        self.assertEqual(gesamt["anfragen"],
                         sum((h.zeile(rows, WOCHE, "g%02d" % i, "chatgpt") or {}).get("anfragen") or 0
                             for i in range(len(last.geraete))))


class KillNeun(Fall):
    def test_kill_9_waehrend_meldungen(self):
        daten, auftrag, schluessel = self.bereite("sqlite")
        s = self.starte(daten)
        geraete = [s.melde_an(k) for k in schluessel]
        last = Last([s], auftrag, geraete)
        last.starte()
        time.sleep(3)
        s.toete()
        last.stoppe()
        self.assertGreater(sum(last.bestaetigt), 0, last.status)

        db = sqlite3.connect(os.path.join(daten, "stelle.db"))
        self.assertEqual(db.execute("PRAGMA integrity_check").fetchall(), [("ok",)])
        db.close()
        s2 = self.starte(daten)
        self.pruefe_gruppen(daten, auftrag, last)
        # The office takes reports again after the restart.
        status, _ = s2.anfrage("PUT", "/agent/ergebnis", geraete[0][1],
                               h.meldung(auftrag, 2_000_000_000, {"chatgpt": ({WOCHE: 7}, False)}))
        self.assertEqual(status // 100, 2)
        self.assertEqual(s2.stoppe(), 0)


class MitPostgres(Fall):
    @classmethod
    def setUpClass(cls):
        cls.pg = h.Postgres()

    @classmethod
    def tearDownClass(cls):
        cls.pg.ende()

    def test_postgres_weg_und_zurueck(self):
        daten, auftrag, schluessel = self.bereite("pg", self.pg.datenbank("weg_und_zurueck"))
        s = self.starte(daten)
        self.assertEqual(s.anfrage("GET", "/gesund")[0], 200)
        geraete = [s.melde_an(k) for k in schluessel]
        last = Last([s], auftrag, geraete)
        last.starte()
        time.sleep(1)
        self.pg.stoppe()
        try:
            time.sleep(2)
            status, _ = s.anfrage("GET", "/agent/auftrag", geraete[0][1])
            self.assertEqual(status, 503)
            self.assertIsNone(s.p.poll(), "die Stelle ist beendet")
            # The health answer follows its write probe (every 2 s).
            ende = time.monotonic() + 15
            while time.monotonic() < ende and s.anfrage("GET", "/gesund")[0] != 503:
                time.sleep(0.2)
            self.assertEqual(s.anfrage("GET", "/gesund")[0], 503)
        finally:
            self.pg.starte()
        # Served again without a restart.
        ende = time.monotonic() + 60
        while time.monotonic() < ende and s.anfrage("GET", "/agent/auftrag", geraete[0][1])[0] != 200:
            time.sleep(0.5)
        self.assertEqual(s.anfrage("GET", "/agent/auftrag", geraete[0][1])[0], 200)
        ende = time.monotonic() + 15
        while time.monotonic() < ende and s.anfrage("GET", "/gesund")[0] != 200:
            time.sleep(0.2)
        self.assertEqual(s.anfrage("GET", "/gesund")[0], 200)
        time.sleep(1)
        last.stoppe()
        andere = {k: v for k, v in last.status.items() if not (isinstance(k, int) and (k // 100 == 2 or k == 503))}
        self.assertEqual(andere, {}, "während der Pause nur 503: %r" % last.status)
        self.assertIn(503, last.status)
        # The outage's hundreds of failed requests are a few lines in the
        # log: one when a kind of failure starts, its count when it stops.
        zeilen = [z for z in s.protokoll().splitlines() if "Datenbankfehler" in z or "Speicherprobe" in z]
        self.assertLess(len(zeilen), 20, "\n".join(zeilen[:30]))
        self.pruefe_gruppen(daten, auftrag, last)
        self.assertEqual(s.stoppe(), 0)

    def test_zwei_stellen_eine_datenbank(self):
        uri = self.pg.datenbank("zwei_stellen")
        daten, auftrag, schluessel = self.bereite("a", uri)
        zweite = os.path.join(self.tmp.name, "b")
        h.befehl("init", "--daten", zweite, "--datenbank", uri, pruefe=0)
        h.setze_konfig(zweite, schwelle=1, dominanz_p=0, anmeldungen_pro_minute=100000,
                       geraet_anfragen_pro_minute=1000000)
        a, b = self.starte(daten), self.starte(zweite)
        geraete = [(a if i % 2 else b).melde_an(k) for i, k in enumerate(schluessel)]
        last = Last([a, b], auftrag, geraete)
        last.starte()
        time.sleep(3)
        last.stoppe()
        self.assertTrue(all(isinstance(k, int) and k // 100 == 2 for k in last.status), last.status)
        self.pruefe_gruppen(daten, auftrag, last, genau=True)
        self.assertEqual(a.stoppe(), 0)
        self.assertEqual(b.stoppe(), 0)


if __name__ == "__main__":
    unittest.main()
