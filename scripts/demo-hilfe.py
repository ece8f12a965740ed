#!/usr/bin/env python3
"""Helpers of the demo (scripts/demo.sh): the job at the test agent office,
the DNS queries, waiting for the report, and the report as a table.

    demo-hilfe.py auftrag --info INFO --liste LISTE   the office hands out a job with that list
    demo-hilfe.py anfragen                             sends the demo's DNS queries to 127.0.0.1:53
    demo-hilfe.py warte --info INFO [--gelesen N | --alle] [--frist S]
                                                       waits for a report with N queries read
                                                       (--alle: every counted query sent here)
    demo-hilfe.py zeige --info INFO                    the last report, per service and week

INFO is the office's info.json. The office is used through its default
session (requests without /s/<id>). Queries go to 127.0.0.1 and nowhere
else; nothing needs to answer them: the agent reads them off the wire.
"""

import argparse
import json
import random
import socket
import struct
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
    dienste = letzte.get("dienste") or []
    if not dienste:
        print("  (keine Dienste mit Anfragen)")
    else:
        print("  %-22s %-20s %8s   %s" % ("Dienst", "Name", "Anfragen", "pro Woche"))
        for d in dienste:
            wochen = ", ".join("%s: %d" % (w, n) for w, n in sorted((d.get("wochen") or {}).items()))
            print("  %-22s %-20s %8d   %s" % (d["dienst_id"], d["name"], d["anfragen"], wochen))
    print("\nDer Körper der Meldung (PUT /agent/ergebnis):")
    print(json.dumps(letzte, ensure_ascii=False, indent=2))
    return 0


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("befehl", choices=["auftrag", "anfragen", "warte", "zeige"])
    p.add_argument("--info")
    p.add_argument("--liste")
    p.add_argument("--gelesen", type=int, default=0)
    p.add_argument("--alle", action="store_true")
    p.add_argument("--frist", type=int, default=150)
    args = p.parse_args()
    return {"auftrag": auftrag, "anfragen": anfragen, "warte": warte, "zeige": zeige}[args.befehl](args)


if __name__ == "__main__":
    sys.exit(main())
