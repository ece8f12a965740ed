#!/usr/bin/env python3
"""A long-running agent against the test agent office: is it flat at the end?

    bench/agent/lauf/dauerlauf.py <agent_dauerlauf executable> [--schritte 100000] [--erfassung-ms 1] [--mit-tcache]

Starts the test agent office (tools/stellenattrappe) in a temporary folder,
queues its answers for the whole run and runs agent_dauerlauf with its data
folder in /dev/shm (the agent writes its status file at every step, and a
flush to a disk would time the disk, not the agent). The job poll comes
every 100 ms, some 40 steps; every fourth answer swaps the list, the next one
changes the job, the one after is a fault (HTTP 500, a connection closed
without an answer, 401, 429, in turn). Reports are answered 204 and now and
then 500, 409, 429 or a closed connection. Figures every 10,000 steps show
whether anything grows step by step. Stops the office at the end and
prints the agent's figures and the office's count of requests.

The agent runs with glibc's per-thread cache of freed blocks (tcache) turned
off: mallinfo2 counts the blocks parked there as in use, and the cache fills
slowly, size class by size class, up to about 240 KB a thread (7 blocks in
each of 64 classes up to 1032 bytes), which looks like a leak of half a byte
a step. Without it, "heap in use" is what the program holds. --mit-tcache
keeps the cache, as the agent runs in the field.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

# The office's paths and its control requests, as the memory run has them.
from speicher import LISTE, STELLE, steuere


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("programm")
    p.add_argument("--schritte", type=int, default=100000)
    p.add_argument("--erfassung-ms", default="1", help="least time between capture starts")
    p.add_argument("--mit-tcache", action="store_true",
                   help="keep glibc's per-thread cache (its free blocks then count as in use)")
    args = p.parse_args()

    with open(LISTE) as f:
        liste_a = json.load(f)
    # The second list: another fingerprint and one service less.
    liste_b = dict(liste_a, fingerabdruck="sha256:" + "b" * 32, version="2026.12-2",
                   dienste=liste_a["dienste"][1:])
    fp = [liste_a["fingerabdruck"], liste_b["fingerabdruck"]]
    umlaeufe = args.schritte // 20 + 500  # polls, with room to spare

    ordner = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(prefix="trovik-dauerlauf-") as tmp, \
            tempfile.TemporaryDirectory(prefix="trovik-dauerlauf-", dir=ordner) as daten:
        stelle = os.path.join(tmp, "stelle")
        subprocess.run([sys.executable, STELLE, "start", "--ordner", stelle, "--liste", LISTE],
                       check=True, stdout=subprocess.DEVNULL)
        try:
            with open(os.path.join(stelle, "info.json")) as f:
                info = json.load(f)
            port = info["steuerung"]
            sitzung = steuere(port, "POST", "/sitzung")["id"]

            def antwort(wert):
                steuere(port, "POST", "/sitzung/%s/antwort" % sitzung, wert)

            fehler = [{"status": 500}, {"schliessen": True}, {"status": 401}, {"status": 429}]
            for i in range(umlaeufe):
                runde, stelle_in_runde = divmod(i, 4)
                if stelle_in_runde == 3:
                    antwort(dict(fehler[runde % len(fehler)], pfad="/agent/auftrag"))
                    continue
                # (job n, list A), (job n, list B), (job n+1, list B)
                auftrag = "J%d" % (2 * runde + (1 if stelle_in_runde == 2 else 0))
                antwort({"pfad": "/agent/auftrag",
                         "json": {"auftrag": auftrag, "liste": fp[0 if stelle_in_runde == 0 else 1]}})
            for i in range(umlaeufe):
                antwort({"pfad": "/agent/liste", "json": liste_a if i % 2 == 0 else liste_b})
            meldungen = [{}, {}, {"status": 500}, {}, {}, {"status": 409}, {}, {"status": 429}, {},
                         {"schliessen": True}]
            for i in range(umlaeufe):
                m = meldungen[i % len(meldungen)]
                antwort(dict(m, pfad="/agent/ergebnis", status=m.get("status", 204)))
            # After the queue: the job stays as it is.
            antwort({"pfad": "/agent/auftrag", "json": {"auftrag": "J-ende", "liste": fp[0]}, "bleibt": True})

            with open(os.path.join(daten, "konfig.json"), "w") as f:
                json.dump({"url": "https://127.0.0.1:%d/s/%s" % (info["https"], sitzung),
                           "geraet": "dauergeraet", "token": "dauerlauf"}, f, indent=2)
            umgebung = dict(os.environ)
            if not args.mit_tcache:
                eigene = umgebung.get("GLIBC_TUNABLES")
                umgebung["GLIBC_TUNABLES"] = (eigene + ":" if eigene else "") + "glibc.malloc.tcache_count=0"
            sys.stdout.flush()
            subprocess.run([args.programm, "--daten", daten, "--ca", info["ca"],
                            "--schritte", str(args.schritte),
                            "--erfassung-ms", args.erfassung_ms], check=True, env=umgebung)
            anfragen = steuere(port, "GET", "/sitzung/%s/anfragen" % sitzung)
            zaehlung = {}
            for a in anfragen:
                weg = a["methode"] + " " + a["pfad"]
                zaehlung[weg] = zaehlung.get(weg, 0) + 1
            print("requests:", ", ".join("%s %d" % kv for kv in sorted(zaehlung.items())))
            with open(os.path.join(daten, "agent.log")) as f:
                zeilen = f.read().splitlines()
            for muster in ("Auftrag übernommen", "KI-Liste", "Auftrag:", "Melden:",
                           "Agentenstelle kennt den Auftrag nicht mehr", "DNS-Erfassung:"):
                print("log lines with %r: %d" % (muster, sum(1 for z in zeilen if muster in z)))
        finally:
            subprocess.run([sys.executable, STELLE, "stopp", "--ordner", stelle], stdout=subprocess.DEVNULL)
    return 0


if __name__ == "__main__":
    sys.exit(main())
