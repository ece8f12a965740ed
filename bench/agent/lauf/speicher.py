#!/usr/bin/env python3
"""Resident memory of the agent against the test agent office with the demo list.

    bench/agent/lauf/speicher.py <agent_speicher executable> [--sekunden 60] [--rate 500]

Starts the test agent office (tools/stellenattrappe) with the demo list in a
temporary folder, opens a session whose job names that list, writes
konfig.json for an enrolled device, runs agent_speicher and prints its
figures and the office's count of requests. Stops the office at the end.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import urllib.request

HIER = os.path.dirname(os.path.abspath(__file__))
WURZEL = os.path.dirname(os.path.dirname(os.path.dirname(HIER)))
STELLE = os.path.join(WURZEL, "tools", "stellenattrappe", "stellenattrappe.py")
LISTE = os.path.join(WURZEL, "tests", "daten", "ki-liste.json")


def steuere(port, methode, pfad, wert=None):
    daten = None if wert is None else json.dumps(wert).encode()
    anfrage = urllib.request.Request("http://127.0.0.1:%d%s" % (port, pfad), data=daten, method=methode)
    with urllib.request.urlopen(anfrage) as antwort:
        text = antwort.read()
    return json.loads(text) if text else None


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("programm")
    p.add_argument("--sekunden", default="60")
    p.add_argument("--rate", default="500")
    args = p.parse_args()

    with open(LISTE) as f:
        fingerabdruck = json.load(f)["fingerabdruck"]
    with tempfile.TemporaryDirectory(prefix="trovik-speicher-") as tmp:
        stelle = os.path.join(tmp, "stelle")
        daten = os.path.join(tmp, "daten")
        os.makedirs(daten)
        subprocess.run([sys.executable, STELLE, "start", "--ordner", stelle, "--liste", LISTE],
                       check=True, stdout=subprocess.DEVNULL)
        try:
            with open(os.path.join(stelle, "info.json")) as f:
                info = json.load(f)
            sitzung = steuere(info["steuerung"], "POST", "/sitzung")["id"]
            steuere(info["steuerung"], "POST", "/sitzung/%s/antwort" % sitzung,
                    {"pfad": "/agent/auftrag", "json": {"auftrag": "messung", "liste": fingerabdruck},
                     "bleibt": True})
            with open(os.path.join(daten, "konfig.json"), "w") as f:
                json.dump({"url": "https://127.0.0.1:%d/s/%s" % (info["https"], sitzung),
                           "geraet": "messgeraet", "token": "messung"}, f, indent=2)
            subprocess.run([args.programm, "--daten", daten, "--ca", info["ca"],
                            "--sekunden", args.sekunden, "--rate", args.rate], check=True)
            anfragen = steuere(info["steuerung"], "GET", "/sitzung/%s/anfragen" % sitzung)
            zaehlung = {}
            for a in anfragen:
                weg = a["methode"] + " " + a["pfad"]
                zaehlung[weg] = zaehlung.get(weg, 0) + 1
            print("requests:", ", ".join("%s %d" % kv for kv in sorted(zaehlung.items())))
        finally:
            subprocess.run([sys.executable, STELLE, "stopp", "--ordner", stelle], stdout=subprocess.DEVNULL)
    return 0


if __name__ == "__main__":
    sys.exit(main())
