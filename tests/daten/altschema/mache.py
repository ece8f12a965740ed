#!/usr/bin/env python3
"""Makes the databases of tests/daten/altschema/ with the office as it is
built now: an SQLite file (stelle.db) and a PostgreSQL dump in plain SQL
(stelle.sql), both holding the same fleet, and what the office showed of
them (erwartet.json: per engine the export of every job, the devices with
their groups, the revoked ones). The upgrade test
opens them with a later build and checks that the figures are the same.

    TROVIK_STELLE=build/native/src/stelle/programm/trovik-stelle \
        python3 tests/daten/altschema/mache.py

Run it once per released schema and commit its output beside the older
fixtures; never change a committed fixture.
"""

import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

HIER = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HIER, "..", "..", "stelle", "programm"))

import stellehilfe as h  # noqa: E402


def befuelle(daten):
    """Keys of three groups, eleven devices, a job ended with its figures,
    an active job with reports (threshold 3: group C's cells withheld), a
    revoked device, a user; returns what the office shows of it."""
    h.setze_konfig(daten, schwelle=3)
    b = lambda *a, **k: h.befehl(a[0], *a[1:], "--daten", daten, pruefe=0, **k)
    fp = h.letzte_zeile(b("liste", "laden", h.KI_LISTE)[1])
    schluessel = {g: h.letzte_zeile(b("schluessel", "neu", "--gruppe", g)[1]) for g in "ABC"}
    b("benutzer", "neu", "anna", "--rolle", "verwalter", eingabe="ein-langes-passwort\n")
    s = h.Stelle(daten)
    try:
        gruppen = ["A"] * 5 + ["B"] * 4 + ["C"] * 2
        geraete = [s.melde_an(schluessel[g], version="1.0.%d" % i) for i, g in enumerate(gruppen)]
        for runde, woche in enumerate(["2026-W49", "2026-W51"]):
            auftrag = h.letzte_zeile(b("auftrag", "starten", "--liste", fp)[1])
            for i, (_, token) in enumerate(geraete):
                m = h.meldung(auftrag, 100 + i, {
                    "chatgpt": ({woche: 3 + i, "2026-W52": runde + 1}, i % 3 == 0),
                    "claude": ({woche: 2 * i}, i < 4),
                    "gemini": ({"2026-W52": 7}, False),
                }, browser={"edge": "windows", "chrome": "eigen" if i % 2 else "windows"})
                status, koerper = s.anfrage("PUT", "/agent/ergebnis", token, m)
                assert status // 100 == 2, koerper
            if runde == 0:
                b("auftrag", "beenden")
        b("geraet", "sperren", geraete[-1][0])
    finally:
        assert s.stoppe() == 0, s.protokoll()
    auftraege = [z.split()[0] for z in b("auftrag", "zeigen")[1].strip().split("\n")[1:]]
    geraete = [z.split()[:2] for z in b("geraete")[1].strip().split("\n")[1:]]
    return {
        "export": {a: h.export(daten, a) for a in auftraege},
        "geraete": sorted(geraete),
        "gesperrt": geraete_gesperrt(b),
    }


def geraete_gesperrt(b):
    return sorted(z.split()[0] for z in b("geraete")[1].strip().split("\n")[1:] if z.endswith("gesperrt"))


def main():
    tmp = tempfile.mkdtemp(prefix="trovik-altschema-")
    pg = None
    try:
        # SQLite: the file alone, out of WAL mode, so that it is one file.
        daten = os.path.join(tmp, "sqlite")
        h.befehl("init", "--daten", daten, pruefe=0)
        erwartet = {"sqlite": befuelle(daten)}
        ziel = os.path.join(HIER, "stelle.db")
        if os.path.exists(ziel):
            os.unlink(ziel)
        quelle = sqlite3.connect(os.path.join(daten, "stelle.db"))
        quelle.execute("VACUUM INTO ?", (ziel,))
        quelle.close()
        kopie = sqlite3.connect(ziel)
        kopie.execute("PRAGMA journal_mode=DELETE")
        kopie.close()

        # PostgreSQL: the same fleet, dumped as plain SQL without owners.
        pg = h.Postgres()
        daten = os.path.join(tmp, "postgresql")
        h.befehl("init", "--daten", daten, "--datenbank", pg.datenbank("altschema"), pruefe=0)
        erwartet["postgresql"] = befuelle(daten)
        dump = subprocess.run(pg.als + [os.path.join(pg.bin, "pg_dump"), "-h", pg.ordner, "-U", "postgres",
                                        "--format=plain", "--no-owner", "--no-privileges", "altschema"],
                              check=True, capture_output=True, text=True).stdout
        # pg_dump's "\\restrict" lines guard against a hostile server; psql
        # before 15.14 does not know them, and this dump is our own.
        dump = "".join(z for z in dump.splitlines(True) if not z.startswith(("\\restrict", "\\unrestrict")))
        with open(os.path.join(HIER, "stelle.sql"), "w") as f:
            f.write(dump)

        with open(os.path.join(HIER, "erwartet.json"), "w") as f:
            json.dump(erwartet, f, indent=1, sort_keys=True, ensure_ascii=False)
            f.write("\n")
    finally:
        if pg:
            pg.ende()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
