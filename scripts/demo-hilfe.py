#!/usr/bin/env python3
"""Helpers of the demo (scripts/demo.sh): the job at the test agent office,
the DNS queries, waiting for the report, and the report as a table.

    demo-hilfe.py auftrag --info INFO --liste LISTE   the office hands out a job with that list
    demo-hilfe.py anfragen                             sends the demo's DNS queries to 127.0.0.1:53
    demo-hilfe.py warte --info INFO [--gelesen N | --alle] [--frist S]
                                                       waits for a report with N queries read
                                                       (--alle: every counted query sent here)
    demo-hilfe.py zeige --info INFO                    the last report, per service and week
    demo-hilfe.py pflanze --praefix P --liste LISTE --wine WINE
                                                       plants AI programs and the two browsers
                                                       with their machine policies in Wine prefix P

INFO is the office's info.json. The office is used through its default
session (requests without /s/<id>). Queries go to 127.0.0.1 and nowhere
else; nothing needs to answer them: the agent reads them off the wire.
"""

import argparse
import json
import os
import random
import socket
import struct
import subprocess
import sys
import time
import urllib.request

# (name, type): AI services of the demo list, other names, and types that
# are never counted.
ANFRAGEN = [
    ("chatgpt.com", "A"),
    ("chatgpt.com", "AAAA"),
    ("chatgpt.com", "HTTPS"),
    ("api.openai.com", "A"),
    ("claude.ai", "A"),
    ("claude.ai", "AAAA"),
    ("gemini.google.com", "A"),
    ("copilot.microsoft.com", "HTTPS"),
    ("www.perplexity.ai", "A"),
    ("debian.org", "A"),
    ("example.org", "AAAA"),
    ("wikipedia.org", "A"),
    ("chatgpt.com", "TXT"),
    ("1.0.0.127.in-addr.arpa", "PTR"),
]
# What the Wine demo plants before the agent starts, so that the program
# search and the browser check find something: (root, path below it). The
# roots are those the agent searches: the two program folders and a user's
# Local folder. Empty files: the search looks at names only.
PROGRAMME = [
    ("Program Files", r"Ollama\ollama.exe"),
    ("Program Files (x86)", r"DeepL\DeepL.exe"),
    ("AppData", r"Programs\claude\claude.exe"),
    ("AppData", r"Programs\cursor\Cursor.exe"),
]
BROWSER = [
    ("Program Files (x86)", r"Microsoft\Edge\Application\msedge.exe"),
    ("Program Files", r"Google\Chrome\Application\chrome.exe"),
]
# One machine policy of each kind: Edge is held to the Windows resolver,
# Chrome's DNS over HTTPS stays allowed, so it may resolve by itself.
RICHTLINIEN = [
    (r"HKLM\SOFTWARE\Policies\Microsoft\Edge",
     [("BuiltInDnsClientEnabled", "REG_DWORD", "0"), ("DnsOverHttpsMode", "REG_SZ", "off")], "windows"),
    (r"HKLM\SOFTWARE\Policies\Google\Chrome",
     [("BuiltInDnsClientEnabled", "REG_DWORD", "0"), ("DnsOverHttpsMode", "REG_SZ", "automatic")], "eigen"),
]
TYPEN = {"A": 1, "CNAME": 5, "PTR": 12, "MX": 15, "TXT": 16, "AAAA": 28, "SVCB": 64, "HTTPS": 65}
GEZAEHLT = {"A", "CNAME", "AAAA", "SVCB", "HTTPS"}


def nachricht(name, typ):
    """A standard query with one question (RFC 1035, 4.1)."""
    kopf = struct.pack(">HHHHHH", random.randrange(65536), 0x0100, 1, 0, 0, 0)
    frage = b"".join(bytes([len(l)]) + l.encode("ascii") for l in name.split(".")) + b"\0"
    return kopf + frage + struct.pack(">HH", TYPEN[typ], 1)


def steuerung(info, methode, pfad, koerper=None):
    with open(info) as f:
        port = json.load(f)["steuerung"]
    daten = json.dumps(koerper).encode() if koerper is not None else None
    anfrage = urllib.request.Request("http://127.0.0.1:%d%s" % (port, pfad), data=daten, method=methode)
    with urllib.request.urlopen(anfrage, timeout=10) as antwort:
        return json.loads(antwort.read() or b"null")


def meldungen(info):
    """The reports the office received in its default session, in order."""
    return [json.loads(a["koerper"]) for a in steuerung(info, "GET", "/sitzung//anfragen")
            if a["methode"] == "PUT" and a["pfad"] == "/agent/ergebnis"]


def auftrag(args):
    with open(args.liste) as f:
        liste = json.load(f)
    steuerung(args.info, "POST", "/sitzung//antwort", {
        "pfad": "/agent/auftrag",
        "json": {"auftrag": "demo-1", "liste": liste["fingerabdruck"]},
        "bleibt": True,
    })
    print("Agentenstelle: Auftrag demo-1 mit der KI-Liste %s (%d Dienste)"
          % (liste["version"], len(liste["dienste"])))
    return 0


def anfragen(_args):
    gezaehlt = 0
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for name, typ in ANFRAGEN:
            s.sendto(nachricht(name, typ), ("127.0.0.1", 53))
            zaehlt = typ in GEZAEHLT
            gezaehlt += zaehlt
            print("  %-6s %-26s %s" % (typ, name, "" if zaehlt else "(Typ wird nicht gezählt)"))
            time.sleep(0.05)
    print("%d Anfragen gesendet, %d davon von gezählten Typen" % (len(ANFRAGEN), gezaehlt))
    return 0


def warte(args):
    if args.alle:
        args.gelesen = sum(typ in GEZAEHLT for _, typ in ANFRAGEN)
    ende = time.monotonic() + args.frist
    punkte = 0
    while time.monotonic() < ende:
        m = meldungen(args.info)
        if m and m[-1].get("anfragen_gelesen", 0) >= args.gelesen:
            print("\nMeldung erhalten nach %d s" % (args.frist - int(ende - time.monotonic())))
            return 0
        time.sleep(1)
        punkte += 1
        print(".", end="" if punkte % 60 else "\n", flush=True)
    print("\nkeine Meldung nach %d s" % args.frist, file=sys.stderr)
    return 1


def zeige(args):
    m = meldungen(args.info)
    if not m:
        print("Die Agentenstelle hat keine Meldung erhalten.")
        return 1
    letzte = m[-1]
    print("Meldungen erhalten: %d; die letzte:" % len(m))
    print("  Auftrag %s, Plattform %s, Version %s" % (letzte["auftrag"], letzte["plattform"], letzte["version"]))
    print("  DNS-Erfassung: %s, Anfragen gelesen: %d"
          % ("läuft" if letzte["dns_erfassung"] else "nicht aktiv", letzte["anfragen_gelesen"]))
    browser = letzte.get("browser") or {}
    if browser:
        print("  Browser: %s" % ", ".join("%s: %s" % (k, v) for k, v in sorted(browser.items())))
    dienste = letzte.get("dienste") or []
    if not dienste:
        print("  (keine Dienste mit Anfragen oder installierten Programmen)")
    else:
        print("  %-22s %-20s %8s  %-11s %s" % ("Dienst", "Name", "Anfragen", "installiert", "pro Woche"))
        for d in dienste:
            wochen = ", ".join("%s: %d" % (w, n) for w, n in sorted((d.get("wochen") or {}).items()))
            print("  %-22s %-20s %8d  %-11s %s" % (d["dienst_id"], d["name"], d["anfragen"],
                                                   "ja" if d.get("installiert") else "nein", wochen))
    print("\nDer Körper der Meldung (PUT /agent/ergebnis):")
    print(json.dumps(letzte, ensure_ascii=False, indent=2))
    return 0


def pflanze(args):
    with open(args.liste) as f:
        dienste = json.load(f)["dienste"]
    name = {p.lower(): d["name"] for d in dienste for p in d.get("programme") or []}
    laufwerk = os.path.join(args.praefix, "drive_c")
    # The profile of the user that Wine runs as: the one beside "Public".
    profile = sorted(n for n in os.listdir(os.path.join(laufwerk, "users")) if n.lower() != "public")
    if not profile:
        print("kein Benutzerprofil im Präfix %s" % args.praefix, file=sys.stderr)
        return 1
    benutzer = profile[0]
    wurzeln = {
        "Program Files": ("Program Files", "C:\\Program Files"),
        "Program Files (x86)": ("Program Files (x86)", "C:\\Program Files (x86)"),
        "AppData": ("users/%s/AppData/Local" % benutzer, "C:\\users\\%s\\AppData\\Local" % benutzer),
    }

    def lege_an(wurzel, pfad):
        unix, windows = wurzeln[wurzel]
        ziel = os.path.join(laufwerk, unix, *pfad.split("\\"))
        os.makedirs(os.path.dirname(ziel), exist_ok=True)
        open(ziel, "w").close()
        return windows + "\\" + pfad

    print("KI-Programme aus der KI-Liste (leere Dateien: die Suche prüft nur Namen):")
    for wurzel, pfad in PROGRAMME:
        datei = pfad.split("\\")[-1].lower()
        if datei not in name:
            print("%s steht in keiner Programmliste der KI-Liste" % datei, file=sys.stderr)
            return 1
        print("  %-58s %s" % (lege_an(wurzel, pfad), name[datei]))
    print("Browser:")
    for wurzel, pfad in BROWSER:
        print("  %s" % lege_an(wurzel, pfad))
    print("Richtlinien der Maschine:")
    for schluessel, werte, erwartet in RICHTLINIEN:
        for wert, typ, daten in werte:
            subprocess.run([args.wine, "reg", "add", schluessel, "/v", wert, "/t", typ, "/d", daten, "/f"],
                           check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        print("  %-40s %s  (erwartet: %s)" % (
            schluessel, ", ".join("%s=%s" % (w, d) for w, _, d in werte), erwartet))
    return 0


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("befehl", choices=["auftrag", "anfragen", "warte", "zeige", "pflanze"])
    p.add_argument("--info")
    p.add_argument("--liste")
    p.add_argument("--praefix")
    p.add_argument("--wine")
    p.add_argument("--gelesen", type=int, default=0)
    p.add_argument("--alle", action="store_true")
    p.add_argument("--frist", type=int, default=150)
    args = p.parse_args()
    return {"auftrag": auftrag, "anfragen": anfragen, "warte": warte, "zeige": zeige,
            "pflanze": pflanze}[args.befehl](args)


if __name__ == "__main__":
    sys.exit(main())
