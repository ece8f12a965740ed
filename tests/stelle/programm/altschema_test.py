"""Upgrades: the databases of tests/daten/altschema (written by an earlier
build's schema, with a fleet in them) opened by this build, which migrates
them forward; the figures, the devices and the revoked ones must be what
the earlier build showed. A database that a newer build migrated further
is refused and left as it is. SQLite by default, PostgreSQL with
--postgresql."""

import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

import stellehilfe as h

POSTGRES = None
ALT = os.path.join(h.QUELLE, "tests", "daten", "altschema")
with open(os.path.join(ALT, "erwartet.json")) as f:
    ERWARTET = json.load(f)


class Altschema(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="trovik-altschema-")
        self.daten = os.path.join(self.tmp.name, "daten")
        self.erwartet = ERWARTET["postgresql" if POSTGRES else "sqlite"]

    def tearDown(self):
        self.tmp.cleanup()

    def b(self, *argumente, code=0):
        return h.befehl(argumente[0], *argumente[1:], "--daten", self.daten, pruefe=code)

    def richte_ein(self, name):
        """A data folder whose database is the fixture's (what an office
        finds after the package of the new build replaced the program)."""
        if POSTGRES:
            uri = POSTGRES.datenbank(name)
            subprocess.run(["psql", uri, "-q", "-v", "ON_ERROR_STOP=1", "-f", os.path.join(ALT, "stelle.sql")],
                           check=True, capture_output=True, timeout=60)
            h.befehl("init", "--daten", self.daten, "--datenbank", uri, pruefe=0)
            self.frage = lambda sql: subprocess.run(["psql", uri, "-At", "-c", sql], check=True,
                                                    capture_output=True, text=True).stdout.strip()
        else:
            os.mkdir(self.daten, 0o700)
            shutil.copy(os.path.join(ALT, "stelle.db"), os.path.join(self.daten, "stelle.db"))
            h.befehl("init", "--daten", self.daten, pruefe=0)
            pfad = os.path.join(self.daten, "stelle.db")

            def frage(sql):
                with sqlite3.connect(pfad) as db:
                    return "\n".join("|".join(str(x) for x in z) for z in db.execute(sql))
            self.frage = frage
        h.setze_konfig(self.daten, schwelle=3)

    def test_figuren_nach_der_migration(self):
        self.richte_ein("altschema_%d" % os.getpid())
        # The live figures of before were never released: after the upgrade
        # no AI figure of those jobs is handed out.
        for auftrag in self.erwartet["export"]:
            for r in h.export(self.daten, auftrag):
                self.assertEqual((r["geraete"], r["anfragen"], r["installiert"]), (None, None, None), r)
        liste = self.b("geraete")[1].strip().split("\n")[1:]
        self.assertEqual(sorted(z.split()[:2] for z in liste), self.erwartet["geraete"])
        self.assertEqual(sorted(z.split()[0] for z in liste if z.endswith("gesperrt")), self.erwartet["gesperrt"])
        # the keys and the user came along
        self.assertEqual(len(self.b("schluessel", "liste")[1].strip().split("\n")), 4)
        # every migration of this build is applied, each once
        self.assertEqual(self.frage("SELECT count(*) = max(nummer) FROM migration"), "1" if not POSTGRES else "t")
        # the per-report cells of before are gone, and the stored report's columns only they needed
        if POSTGRES:
            spalten = self.frage("SELECT table_name || '.' || column_name FROM information_schema.columns "
                                 "WHERE table_schema = 'public' AND table_name IN ('zelle', 'meldung') ORDER BY 1")
        else:
            spalten = "\n".join("meldung." + z for z in
                                self.frage("SELECT name FROM pragma_table_info('meldung') ORDER BY name").split("\n"))
            self.assertEqual(self.frage("SELECT count(*) FROM sqlite_master WHERE name = 'zelle'"), "0")
        self.assertEqual(spalten, "meldung.auftrag\nmeldung.geraet\nmeldung.stand")

    def test_neueres_schema_abgelehnt(self):
        self.richte_ein("neuer_%d" % os.getpid())
        self.frage("INSERT INTO migration (nummer) VALUES (999)")
        vorher = self.frage("SELECT count(*) FROM protokoll")
        code, _, fehl = h.befehl("geraete", "--daten", self.daten)
        self.assertEqual(code, 1)
        self.assertIn("die Datenbank hat Schema 999, dieses Programm kennt nur Schema", fehl)
        self.assertEqual(self.frage("SELECT count(*) FROM protokoll"), vorher)
        self.assertEqual(self.frage("SELECT max(nummer) FROM migration"), "999")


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
