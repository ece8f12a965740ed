#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/<name>/korpus/.

The seeds come from the reference vectors (tests/daten/vektoren) and the
demo list (tests/daten/ki-liste.json), laid out as each target reads its
input (see the comment at the top of fuzz/<name>/<name>.cpp). Each file is
named after the SHA-1 of its content, as libFuzzer names what it adds, so
running this again changes nothing.

    python3 fuzz/korpus.py            # all targets
    python3 fuzz/korpus.py abgleich   # one
"""

import hashlib
import json
import os
import struct
import sys

HIER = os.path.dirname(os.path.abspath(__file__))
DATEN = os.path.join(HIER, "..", "tests", "daten")


def vektoren(datei, art=None):
    with open(os.path.join(DATEN, "vektoren", datei), encoding="utf-8") as f:
        return [v for v in json.load(f) if art is None or v.get("kind") == art]


def bytes_von(feld):
    """A vector's text input: its hex form is the exact bytes."""
    if isinstance(feld, dict) and "hex" in feld:
        return bytes.fromhex(feld["hex"])
    return feld.encode("utf-8")


def kompakt(wert):
    return json.dumps(wert, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def ki_liste():
    with open(os.path.join(DATEN, "ki-liste.json"), encoding="utf-8") as f:
        return json.load(f)


# A list whose entries could match addresses if the address test were missing.
ADRESSFALLE = {
    "version": "1",
    "fingerabdruck": "fp",
    "dienste": [
        {"id": "a", "name": "A", "domains": ["*.*.*.*", "10.0.0.1", "[::1]", "::1", "1.2.3.4."],
         "programme": ["a.exe"]},
        {"id": "b", "name": "B", "domains": ["*", "*.*", "0.0.0.0"], "programme": None},
        {"id": "c", "name": "C", "domains": ["*.ffff:1.2.3.4", "*.1", "fe80::1%eth0"], "programme": []},
    ],
}


def ereignis():
    for v in vektoren("utf16.json"):
        e = v["input"]
        nutzlast = bytes.fromhex(e["payload_hex"])
        if v["kind"] == "lies":
            yield b"\x00" + nutzlast
        else:
            yield (b"\x03" + bytes.fromhex(e["provider_hex"]) + struct.pack("<H", e["event_id"]) +
                   nutzlast)


def abgleich():
    for v in vektoren("matcher.json"):
        namen = [a.get("host", a.get("programm", "")) for a in v["input"]["anfragen"]]
        yield kompakt(v["input"]["liste"]) + b"\x00" + "\n".join(namen).encode("utf-8")
    liste = ki_liste()
    namen = []
    for d in liste["dienste"]:
        for e in d.get("domains") or []:
            namen.append(e.replace("*", "www"))
        for p in d.get("programme") or []:
            namen.append("C:\\Program Files\\" + p.upper())
    yield kompakt(liste) + b"\x00" + "\n".join(namen).encode("utf-8")
    namen = ["1.2.3.4", "[::1]", "fe80::1%12", "10.0.0.1.", "::ffff:1.2.3.4", "a.1", "x.ffff:1.2.3.4"]
    yield kompakt(ADRESSFALLE) + b"\x00" + "\n".join(namen).encode("utf-8")


def liste():
    for v in vektoren("json-decode.json", "Liste"):
        yield bytes_von(v["input"])
    for v in vektoren("matcher.json"):
        yield kompakt(v["input"]["liste"])
    yield kompakt(ki_liste())
    yield kompakt(ADRESSFALLE)


def konfig():
    for datei in ("json-decode.json", "lade.json"):
        for v in vektoren(datei, "Konfig"):
            yield bytes_von(v["input"])


def zustand():
    for datei in ("json-decode.json", "lade.json"):
        for v in vektoren(datei, "Zaehler"):
            yield bytes_von(v["input"])
    for v in vektoren("report.json", "meldung"):
        z = v["input"]["zaehler"]
        yield kompakt({"auftrag": z["Auftrag"], "seit": z["Seit"], "bis": z["Bis"], "gelesen": z["Gelesen"],
                       "dienste": {k: None if s is None else {"name": s["Name"], "anfragen": s["Anfragen"],
                                                              "wochen": s["Wochen"]}
                                   for k, s in (z["Dienste"] or {}).items()},
                       "installiert": z["Installiert"]})


def status():
    for v in vektoren("json-decode.json", "Status"):
        yield bytes_von(v["input"])
    for v in vektoren("status-text.json"):
        yield bytes_von(v["input"]["status_json"])


def stelle():
    for art in ("Auftrag", "AnmeldeAntwort", "Liste"):
        for v in vektoren("json-decode.json", art):
            yield bytes_von(v["input"])
    yield kompakt(ki_liste())


def adresse():
    for v in vektoren("url.json"):
        e = v["input"]
        yield (b"\x01" if e.get("http_erlaubt") else b"\x00") + bytes_von(e["adresse"])
    # The proxy variable after the first line break.
    for proxy in ("http://proxy.example:3128", "http://user:p%40ss@[::1]:8080", "proxy:80", "socks5://p:1"):
        yield b"\x00https://agent.example.com\n" + proxy.encode() + b"\nlocalhost,.example.com"


ZIELE = {
    "ereignis": ereignis,
    "abgleich": abgleich,
    "liste": liste,
    "konfig": konfig,
    "zustand": zustand,
    "status": status,
    "stelle": stelle,
    "adresse": adresse,
}


def schreibe(name, saaten):
    ordner = os.path.join(HIER, name, "korpus")
    os.makedirs(ordner, exist_ok=True)
    neu = 0
    for s in saaten:
        pfad = os.path.join(ordner, hashlib.sha1(s).hexdigest())
        if not os.path.exists(pfad):
            with open(pfad, "wb") as f:
                f.write(s)
            neu += 1
    print("%s: %d neue Saat(en) in %s" % (name, neu, os.path.relpath(ordner)))


def main():
    namen = sys.argv[1:] or list(ZIELE)
    for name in namen:
        if name in ZIELE:
            schreibe(name, ZIELE[name]())
        else:
            print("unbekanntes Ziel:", name, file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
