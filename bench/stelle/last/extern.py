#!/usr/bin/env python3
"""The office under load from outside, beside nginx as the floor.

Runs `trovik-stelle` as its own process (a data folder made by `init`, the
devices enrolled through its enrolment route), pinned to its own cores, and
drives it with several `stelle_last --ziel` processes on other cores: every
request on a new TLS connection, in the agents' mix. In the same run nginx
answers 204 over TLS with the same certificate on the same cores: what TLS
and HTTP cost alone. With PostgreSQL the database runs on cores of its own
(tests/stelle/speicher/postgres.sh, started by this script), and a second
office on one more pair of cores shares it.

    bench/stelle/last/extern.py [--build build/bench] [--speicher sqlite,postgresql]
        [--geraete 10000] [--sekunden 10] [--prozesse 8] [--parallel 16] [--rate 4500]
        [--stelle-kerne 1,2] [--stelle2-kerne 3,4|''] [--pg-kerne 5,6] [--klient-kerne 7-14]
        [--stelle-option feld=wert]… [--eine-quelle]

Each client connection thread connects from an address of its own in
127.0.0.0/8 (--eine-quelle: all from 127.0.0.1), as devices of many sites
would, so that limits per source address see a fleet, not one client.
Each run starts all client processes at the same moment and lasts
--sekunden. "offen": --parallel connections per process back to back (the
ceiling); "Takt": --rate requests a second in all, latency counted from the
moment a request was due. Prints requests/s, p50/p99/max latency, the
server's CPU per request and how busy its cores were, and the ratio to
nginx's open run. Nothing is asserted: the figures are the result.
"""
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

WURZEL = Path(__file__).resolve().parents[3]
TICK = os.sysconf("SC_CLK_TCK")


def fuehre(befehl, **kw):
    r = subprocess.run(befehl, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        sys.exit(f"Fehler: {' '.join(map(str, befehl))}\n{r.stdout}{r.stderr}")
    return r.stdout


def freier_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def kerne_zahl(kerne):
    n = 0
    for teil in kerne.split(","):
        a, _, b = teil.partition("-")
        n += int(b or a) - int(a) + 1
    return n


def zertifikate(ordner):
    """A test authority and an ECDSA P-256 server certificate for 127.0.0.1."""
    ca, ca_key = ordner / "ca.pem", ordner / "ca.key"
    zert, schl = ordner / "server.pem", ordner / "server.key"
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    fuehre(["openssl", "req", "-x509", *ec, "-sha256", "-days", "2", "-subj", "/CN=Last-CA",
            "-keyout", ca_key, "-out", ca, "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    fuehre(["openssl", "req", "-new", *ec, "-subj", "/CN=localhost", "-keyout", schl,
            "-out", ordner / "server.csr"])
    (ordner / "server.ext").write_text(
        "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
        "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n")
    fuehre(["openssl", "x509", "-req", "-in", ordner / "server.csr", "-CA", ca, "-CAkey", ca_key,
            "-CAcreateserial", "-days", "2", "-sha256", "-extfile", ordner / "server.ext", "-out", zert])
    return ca, zert, schl


def warte_auf_port(port, prozess, log, sekunden=30):
    ende = time.time() + sekunden
    while time.time() < ende:
        if prozess.poll() is not None:
            sys.exit(f"Fehler: Server beendet (Code {prozess.returncode}):\n{Path(log).read_text()[-3000:]}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.1)
    sys.exit(f"Fehler: Port {port} antwortet nicht")


def baum(pid):
    """pid and every process below it."""
    eltern = {}
    for eintrag in os.listdir("/proc"):
        if not eintrag.isdigit():
            continue
        try:
            stat = Path(f"/proc/{eintrag}/stat").read_text()
        except OSError:
            continue
        eltern.setdefault(int(stat[stat.rfind(")") + 2:].split()[1]), []).append(int(eintrag))
    alle, offen = [], [pid]
    while offen:
        p = offen.pop()
        alle.append(p)
        offen.extend(eltern.get(p, []))
    return alle


def cpu_sekunden(pids):
    """CPU time (user and system) of the processes below pids, living ones and waited-for children."""
    summe = 0
    for wurzel in pids:
        for p in baum(wurzel):
            try:
                f = Path(f"/proc/{p}/stat").read_text()
            except OSError:
                continue
            felder = f[f.rfind(")") + 2:].split()
            summe += sum(int(x) for x in felder[11:15])
    return summe / TICK


class Stelle:
    """One office: its data folder, made by init, and its process."""

    def __init__(self, a, name, ordner, zert, schl, datenbank=None):
        self.a, self.name = a, name
        self.daten = ordner / name
        self.port, self.seiten = freier_port(), freier_port()
        self.bin = str(Path(a.build) / "src/stelle/programm/trovik-stelle")
        init = [self.bin, "init", "--daten", str(self.daten), "--zertifikat", str(zert), "--schluessel", str(schl)]
        if datenbank:
            init += ["--datenbank", datenbank]
        fuehre(init)
        konfig_pfad = self.daten / "stelle.json"
        k = json.loads(konfig_pfad.read_text())
        k["adresse"] = f"127.0.0.1:{self.port}"
        k["seiten_adresse"] = f"127.0.0.1:{self.seiten}"
        # The generator runs each device far faster than a real agent, and
        # enrols the whole fleet in seconds.
        k["anmeldungen_pro_minute"] = 1_000_000
        k["geraet_anfragen_pro_minute"] = 1_000_000
        for option in a.stelle_option:
            schluessel, _, wert = option.partition("=")
            k[schluessel] = json.loads(wert) if wert[:1].isdigit() or wert in ("true", "false") else wert
        konfig_pfad.write_text(json.dumps(k, indent=2) + "\n")
        self.prozess = None

    def befehl(self, *worte):
        return fuehre([self.bin, *worte[:1], *worte[1:2], "--daten", str(self.daten), *worte[2:]])

    def starte(self, kerne):
        self.log = self.daten / "start.log"
        self.prozess = subprocess.Popen(["taskset", "-c", kerne, self.bin, "start", "--daten", str(self.daten)],
                                        stdout=subprocess.DEVNULL, stderr=open(self.log, "w"))
        warte_auf_port(self.port, self.prozess, self.log)

    def halte(self):
        if self.prozess and self.prozess.poll() is None:
            self.prozess.send_signal(signal.SIGTERM)
            try:
                self.prozess.wait(20)
            except subprocess.TimeoutExpired:
                self.prozess.kill()
                self.prozess.wait()


def nginx_starte(a, ordner, zert, schl):
    port = freier_port()
    n = ordner / "nginx"
    (n / "logs").mkdir(parents=True)
    (n / "nginx.conf").write_text(f"""daemon off;
master_process on;
user root;
worker_processes {kerne_zahl(a.stelle_kerne)};
pid {n}/nginx.pid;
error_log {n}/logs/error.log warn;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  client_body_temp_path {n}/body;
  proxy_temp_path {n}/proxy;
  fastcgi_temp_path {n}/fastcgi;
  uwsgi_temp_path {n}/uwsgi;
  scgi_temp_path {n}/scgi;
  server {{
    listen 127.0.0.1:{port} ssl;
    ssl_certificate {zert};
    ssl_certificate_key {schl};
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_ecdh_curve X25519:prime256v1;
    location / {{ return 204; }}
  }}
}}
""")
    log = n / "logs" / "start.log"
    p = subprocess.Popen(["taskset", "-c", a.stelle_kerne, "nginx", "-p", str(n), "-c", str(n / "nginx.conf")],
                         stdout=subprocess.DEVNULL, stderr=open(log, "w"))
    warte_auf_port(port, p, log)
    return p, port


def klient(a, ordner, ca, ziel_port, token_datei, *extra):
    return [str(Path(a.build) / "bench/stelle/last/stelle_last"), "--ziel", f"127.0.0.1:{ziel_port}",
            "--ca", str(ca), "--token-datei", str(token_datei), *([] if a.eine_quelle else ["--quellen"]),
            *map(str, extra)]


def lauf(a, ordner, ca, name, ports, token_datei, auftrag, server, rate=0.0):
    """One run of a.prozesse clients at once against ports (in turn); the result as a dict.

    server: (name, root pids, cores) of each server part whose CPU time counts."""
    beginn_ms = int(time.time() * 1000) + 1500
    prozesse = []
    for i in range(a.prozesse):
        roh = ordner / f"roh-{i}.txt"
        extra = ["--auftrag", auftrag, "--anteil", f"{i}/{a.prozesse}", "--start-um", beginn_ms,
                 "--sekunden", a.sekunden, "--roh", roh]
        if rate > 0:
            extra += ["--rate", rate / a.prozesse, "--takt-parallel", a.takt_parallel]
        else:
            extra += ["--parallel", a.parallel, "--rate", 0]
        befehl = ["taskset", "-c", a.klient_kerne, *klient(a, ordner, ca, ports[i % len(ports)], token_datei, *extra)]
        prozesse.append((subprocess.Popen(befehl, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True), roh))
    time.sleep(max(0.0, beginn_ms / 1000 - time.time()))
    cpu_vorher, wand_vorher = [cpu_sekunden(pids) for _, pids, _ in server], time.time()
    zeilen, ms = [], []
    for p, roh in prozesse:
        aus, fehler = p.communicate()
        if p.returncode != 0:
            sys.exit(f"Fehler: Klient endete mit {p.returncode}:\n{aus}{fehler}")
        if fehler.strip():
            print(fehler.strip(), file=sys.stderr)
        zeilen.append(dict(f.split("=") for f in aus.split()))
        ms += [float(x) for x in roh.read_text().split()]
    cpu = [cpu_sekunden(pids) - v for (_, pids, _), v in zip(server, cpu_vorher)]
    wand = time.time() - wand_vorher
    ms.sort()
    anzahl = len(ms)
    r = {
        "name": name,
        "pro_s": sum(float(z["pro_s"]) for z in zeilen),
        "p50": ms[anzahl // 2] if ms else 0,
        "p99": ms[min(anzahl - 1, anzahl * 99 // 100)] if ms else 0,
        "max": ms[-1] if ms else 0,
        "anzahl": anzahl,
        "fehler": sum(int(z["fehler"]) for z in zeilen),
        "nicht2xx": sum(int(z["nicht2xx"]) for z in zeilen),
        "cpu_ms": sum(cpu) * 1000 / anzahl if anzahl else 0,
        "belegt": ", ".join(f"{n} {c / (wand * k) * 100:.0f} %" for (n, _, k), c in zip(server, cpu)),
    }
    return r


KOPF = (f"{'Lauf':<30} {'Anfragen/s':>10} {'/nginx':>6} {'p50 ms':>7} {'p99 ms':>7} {'max ms':>7} {'Fehler':>6} "
        f"{'nicht2xx':>8} {'CPU ms/Anfr':>11}  Kerne belegt")


def zeige(r, boden):
    print(f"{r['name']:<30} {r['pro_s']:10.0f} {r['pro_s'] / boden:6.2f} {r['p50']:7.2f} {r['p99']:7.2f} {r['max']:7.1f} "
          f"{r['fehler']:6d} {r['nicht2xx']:8d} {r['cpu_ms']:11.3f}  {r['belegt']}", flush=True)


def vorbereiten(a, ordner, ca, stelle, tag):
    """List, job and key through the command line, the fleet through the enrolment route."""
    stelle.befehl("liste", "laden", str(WURZEL / "tests/daten/ki-liste.json"))
    auftrag = stelle.befehl("auftrag", "starten").strip().splitlines()[-1]
    schluessel = stelle.befehl("schluessel", "neu", "--gruppe", "last").strip().splitlines()[-1]
    tokens = ordner / f"tokens-{tag}.txt"
    aus = fuehre(["taskset", "-c", a.klient_kerne,
                  *klient(a, ordner, ca, stelle.port, tokens, "--anmelden", schluessel, "--agenten", a.geraete,
                          "--parallel", 32)])
    print(f"  {aus.strip()}", flush=True)
    return auftrag, tokens


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", default=str(WURZEL / "build/bench"))
    p.add_argument("--speicher", default="sqlite,postgresql")
    p.add_argument("--geraete", type=int, default=10000)
    p.add_argument("--sekunden", type=float, default=10)
    p.add_argument("--prozesse", type=int, default=8)
    p.add_argument("--parallel", type=int, default=16, help="connections per client process, open runs")
    p.add_argument("--takt-parallel", type=int, default=64, help="connections per client process, fixed-rate runs")
    p.add_argument("--rate", type=float, default=4500, help="requests/s of the fixed-rate run (0: none)")
    p.add_argument("--stelle-kerne", default="1,2")
    p.add_argument("--stelle2-kerne", default="3,4", help="the second office's cores; '': no second office")
    p.add_argument("--pg-kerne", default="5,6")
    p.add_argument("--klient-kerne", default="7-14")
    p.add_argument("--stelle-option", action="append", default=[], help="stelle.json field=value for every office")
    p.add_argument("--eine-quelle", action="store_true",
                   help="every client connection from 127.0.0.1 (else each connection thread from its own 127.x.y.z)")
    a = p.parse_args()
    speicher = a.speicher.split(",")
    for b in ("src/stelle/programm/trovik-stelle", "bench/stelle/last/stelle_last"):
        if not (Path(a.build) / b).exists():
            sys.exit(f"Fehler: {Path(a.build) / b} fehlt (cmake --preset bench && cmake --build --preset bench)")
    if shutil.which("nginx") is None:
        sys.exit("Fehler: nginx fehlt (scripts/setup.sh)")

    ordner = Path(tempfile.mkdtemp(prefix="stelle-extern."))
    os.chmod(ordner, 0o755)
    ca, zert, schl = zertifikate(ordner)
    laufende = []
    pg_ordner = ordner / "pg"
    try:
        nginx, nginx_port = nginx_starte(a, ordner, zert, schl)
        laufende.append(nginx)
        print(f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}; {os.cpu_count()} Kerne, Last vorher "
              f"{os.getloadavg()[0]:.1f}; Stelle und nginx auf {a.stelle_kerne}, zweite Stelle auf {a.stelle2_kerne or '-'}, "
              f"PostgreSQL auf {a.pg_kerne}, {a.prozesse} Klienten auf {a.klient_kerne}; {a.geraete} Geräte; "
              f"je {a.sekunden:.0f} s; jede Anfrage auf einer neuen TLS-Verbindung (ECDSA P-256, X25519)", flush=True)
        kerne = kerne_zahl(a.stelle_kerne)
        for art in speicher:
            print(f"\n{art}:", flush=True)
            if art == "sqlite":
                s1 = Stelle(a, "sqlite", ordner, zert, schl)
                s2 = None
            elif art == "postgresql":
                subprocess.run(["taskset", "-c", a.pg_kerne, "bash", str(WURZEL / "tests/stelle/speicher/postgres.sh"),
                                "start", str(pg_ordner)], check=True)
                uri = (pg_ordner / "uri").read_text().strip()
                s1 = Stelle(a, "pg1", ordner, zert, schl, uri)
                s2 = Stelle(a, "pg2", ordner, zert, schl, uri) if a.stelle2_kerne else None
            else:
                sys.exit(f"Fehler: unbekannter Speicher {art}")
            try:
                s1.starte(a.stelle_kerne)
                auftrag, tokens = vorbereiten(a, ordner, ca, s1, art)
                print(KOPF, flush=True)
                teile = [("Stelle", [s1.prozess.pid], kerne)]
                if art == "postgresql":
                    pg_pid = int(Path(pg_ordner.joinpath("ort").read_text().strip(), "daten", "postmaster.pid")
                                 .read_text().split()[0])
                    teile.append(("DB", [pg_pid], kerne_zahl(a.pg_kerne)))
                boden = lauf(a, ordner, ca, "nginx 204, offen", [nginx_port], tokens, auftrag,
                             [("nginx", [nginx.pid], kerne)])
                zeige(boden, boden["pro_s"])
                eine = lauf(a, ordner, ca, f"Stelle {art}, offen", [s1.port], tokens, auftrag, teile)
                zeige(eine, boden["pro_s"])
                if a.rate > 0:
                    r = lauf(a, ordner, ca, f"Stelle {art}, Takt {a.rate:.0f}/s", [s1.port], tokens, auftrag,
                             teile, a.rate)
                    zeige(r, boden["pro_s"])
                if s2 is not None:
                    s2.starte(a.stelle2_kerne)
                    zwei = lauf(a, ordner, ca, f"zwei Stellen {art}, offen", [s1.port, s2.port], tokens, auftrag,
                                [teile[0], ("Stelle 2", [s2.prozess.pid], kerne_zahl(a.stelle2_kerne)), teile[1]])
                    zeige(zwei, boden["pro_s"])
                    print(f"zwei Stellen / eine: {zwei['pro_s'] / eine['pro_s']:.2f}", flush=True)
            finally:
                s1.halte()
                if s2 is not None:
                    s2.halte()
                if art == "postgresql":
                    subprocess.run(["bash", str(WURZEL / "tests/stelle/speicher/postgres.sh"), "stopp", str(pg_ordner)])
    finally:
        for prozess in laufende:
            if prozess.poll() is None:
                prozess.send_signal(signal.SIGQUIT)
                try:
                    prozess.wait(10)
                except subprocess.TimeoutExpired:
                    prozess.kill()
        shutil.rmtree(ordner, ignore_errors=True)


if __name__ == "__main__":
    main()
