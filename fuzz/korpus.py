#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/<wing>/<name>/korpus/.

The seeds come from the reference vectors (tests/daten/vektoren) and the
demo list (tests/daten/ki-liste.json), laid out as each target reads its
input (see the comment at the top of fuzz/<wing>/<name>/<name>.cpp). Each file is
named after the SHA-1 of its content, as libFuzzer names what it adds, so
running this again changes nothing.

    python3 fuzz/korpus.py            # all targets
    python3 fuzz/korpus.py abgleich   # one
"""

import glob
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


def dns_anfrage(name, typ, klasse=1, flags=0x0100, edns=False):
    """A DNS query as a resolver sends it (RFC 1035, 4.1)."""
    kopf = struct.pack(">HHHHHH", 0x1234, flags, 1, 0, 0, 1 if edns else 0)
    frage = b"".join(bytes([len(l)]) + l.encode() for l in name.split(".") if l) + b"\0"
    n = kopf + frage + struct.pack(">HH", typ, klasse)
    if edns:
        n += bytes([0, 0, 41, 0x04, 0xD0, 0, 0, 0, 0, 0, 0])
    return n


def dns_strom(*nachrichten):
    return b"".join(struct.pack(">H", len(n)) + n for n in nachrichten)


def dns_rahmen(version, pakettyp, geraet, ip6, tcp, daten):
    """A frame of the "any" device: cooked header, IP, UDP or TCP to port 53."""
    if tcp:
        l4 = struct.pack(">HHIIBBHHH", 40000, 53, 1, 1, 5 << 4, 0x18, 65535, 0, 0) + daten
    else:
        l4 = struct.pack(">HHHH", 40000, 53, 8 + len(daten), 0) + daten
    proto = 6 if tcp else 17
    if ip6:
        ip = struct.pack(">IHBB", 6 << 28, len(l4), proto, 64) + bytes(15) + b"\1" + bytes(15) + b"\1" + l4
        typ = 0x86DD
    else:
        ip = struct.pack(">BBHHHBBH", 0x45, 0, 20 + len(l4), 1, 0x4000, 64, proto, 0) + bytes([127, 0, 0, 1] * 2) + l4
        typ = 0x0800
    adresse = bytes([2, 0, 0, 0, 0, 1, 0, 0])
    if version == 1:
        return struct.pack(">HHH", pakettyp, geraet, 6) + adresse + struct.pack(">H", typ) + ip
    return struct.pack(">HHIHBB", typ, 0, 1, geraet, pakettyp, 6) + adresse + ip


def dnspaket():
    a = dns_anfrage("chatgpt.com", 1)
    b = dns_anfrage("api.openai.com", 28, edns=True)
    c = dns_anfrage("claude.ai", 65)
    namen = [d for s in ki_liste()["dienste"] for d in s["domains"]]
    saaten = [b"\0" + a, b"\0" + b, b"\0" + dns_anfrage("x", 16, 3), b"\0" + dns_anfrage("chatgpt.com", 1, flags=0x8180)]
    saaten += [b"\0" + dns_anfrage(n.replace("*", "a"), 64) for n in namen[:8]]
    saaten += [b"\1" + dns_strom(a, b), b"\1" + dns_strom(c)]
    saaten += [
        b"\2" + dns_rahmen(1, 0, 772, False, False, a),
        b"\2" + dns_rahmen(1, 4, 1, True, False, b),
        b"\2" + dns_rahmen(1, 0, 772, False, True, dns_strom(a, c)),
        b"\3" + dns_rahmen(2, 4, 1, True, True, dns_strom(b)),
        b"\3" + dns_rahmen(2, 0, 772, False, False, c),
    ]
    return saaten


def befehle():
    for v in vektoren("flags.json"):
        e = v["input"]
        argumente = list(e["args"])
        if v["kind"] == "daten":
            argumente = [e.get("befehl", "run")] + argumente
        elif v["kind"] == "install":
            argumente = ["install"] + argumente
        yield b"\x00".join(a.encode("utf-8") for a in argumente)
        yield b"\x00".join(a.encode("utf-8") for a in e["args"])


def statusbericht():
    jetzt = struct.pack("<q", 1707729342900000000)
    for saat in status():
        yield jetzt + saat
    for v in vektoren("status-text.json"):
        e = v["input"]
        yield struct.pack("<q", e["jetzt_unix_nanos"]) + bytes_von(e["status_json"])


def entpacker():
    import gzip
    koerper = [kompakt(ki_liste()), b'{"auftrag":"a1"}', b"", b"\0" * 5000]
    for k in koerper:
        gepackt = gzip.compress(k, mtime=0)
        yield b"\x07\xff\x00" + gepackt          # a gzip body in pieces of 8
        yield b"\x80\x05\x00" + gepackt          # pieces of 1, limit 186 bytes
        yield b"\x10\xff\x00" + gepackt[:-4]     # cut before the check sum
        yield b"\x03\xff\x01" + k                # packed by the target itself
    yield b"\x01\xff\x00" + kompakt(ki_liste())  # not gzip at all


ZIELE = {
    "ereignis": ereignis,
    "abgleich": abgleich,
    "liste": liste,
    "konfig": konfig,
    "zustand": zustand,
    "status": status,
    "stelle": stelle,
    "adresse": adresse,
    "dnspaket": dnspaket,
    "befehle": befehle,
    "statusbericht": statusbericht,
    "entpacker": entpacker,
}


def schreibe(name, saaten):
    ordner = os.path.join(glob.glob(os.path.join(HIER, "*", name))[0], "korpus")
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
