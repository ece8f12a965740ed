"""What the tests of trovik-stelle share: running the real program, a
throwaway PostgreSQL server, the agents' HTTP requests and report bodies.

The program comes from the environment variable TROVIK_STELLE (set by
ctest); PostgreSQL either from the `speicher` fixture's URI file
(TROVIK_PG_URI_DATEI) or from a server started here (Postgres below).
"""

import http.client
import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import tempfile
import time

PROGRAMM = os.environ.get("TROVIK_STELLE", "trovik-stelle")
AGENT = os.environ.get("TROVIK_AGENT", "")
QUELLE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
KI_LISTE = os.path.join(QUELLE, "tests", "daten", "ki-liste.json")


def ist_root():
    return os.geteuid() == 0


def befehl(*argumente, eingabe=None, pruefe=None):
    """Runs trovik-stelle with these arguments: (code, stdout, stderr).
    With pruefe=<code> a different exit code fails with both outputs."""
    p = subprocess.run([PROGRAMM, *argumente], input=eingabe, capture_output=True, text=True, timeout=60)
    if pruefe is not None and p.returncode != pruefe:
        raise AssertionError("trovik-stelle %s: %d statt %d\n--- aus:\n%s--- fehl:\n%s"
                             % (" ".join(argumente), p.returncode, pruefe, p.stdout, p.stderr))
    return p.returncode, p.stdout, p.stderr


def warte(bedingung, frist, was):
    """Asks `bedingung` every half second until it gives something true,
    which it returns; fails after `frist` seconds naming `was`."""
    ende = time.monotonic() + frist
    while time.monotonic() < ende:
        wert = bedingung()
        if wert:
            return wert
        time.sleep(0.5)
    raise AssertionError("nach %d s nicht eingetreten: %s" % (frist, was))


class Agent:
    """The real agent, `trovik run --daten DATEN`, its console output in
    `konsole`; stoppe() ends it as Ctrl+C would."""

    def __init__(self, daten, konsole):
        self.daten = daten
        self.log = open(konsole, "ab")
        self.p = subprocess.Popen([AGENT, "run", "--daten", daten], stdout=self.log, stderr=self.log)

    def stoppe(self):
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGINT)
            try:
                self.p.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        self.log.close()

    def status(self):
        try:
            with open(os.path.join(self.daten, "status.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def protokoll(self):
        try:
            with open(os.path.join(self.daten, "agent.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""


def letzte_zeile(text):
    return text.rstrip("\n").split("\n")[-1]


def setze_konfig(daten, **werte):
    pfad = os.path.join(daten, "stelle.json")
    with open(pfad) as f:
        k = json.load(f)
    k.update(werte)
    with open(pfad, "w") as f:
        json.dump(k, f, indent=2)


class Stelle:
    """A running office: `trovik-stelle start` on loopback with port 0."""

    def __init__(self, daten, http=True, umgebung=None):
        self.daten = daten
        self.http = http
        argumente = [PROGRAMM, "start", "--daten", daten, "--adresse", "127.0.0.1:0",
                     "--seiten-adresse", "127.0.0.1:0"]
        if http:
            argumente.append("--http-erlauben")
        self.log = open(os.path.join(daten, "start.log"), "ab")
        self.p = subprocess.Popen(argumente, stdout=subprocess.PIPE, stderr=self.log, text=True,
                                  env=dict(os.environ, **(umgebung or {})))
        self.agenten = self.seiten = None
        ende = time.monotonic() + 30
        while time.monotonic() < ende and (self.agenten is None or self.seiten is None):
            zeile = self.p.stdout.readline()
            if not zeile:
                break
            if m := re.match(r"Agenten: (\S+)", zeile):
                self.agenten = m.group(1)
            if m := re.match(r"Seiten: (\S+)", zeile):
                self.seiten = m.group(1)
        if self.agenten is None or self.seiten is None:
            self.p.kill()
            self.p.wait()
            raise AssertionError("trovik-stelle start nannte keine Ports:\n" + self.protokoll())
        self.port = int(self.agenten.rsplit(":", 1)[1])
        self.seiten_port = int(self.seiten.rsplit(":", 1)[1])

    def protokoll(self):
        if not self.log.closed:
            self.log.flush()
        with open(os.path.join(self.daten, "start.log"), errors="replace") as f:
            return f.read()

    def stoppe(self, sig=signal.SIGTERM):
        """Sends the signal and returns the exit code."""
        if self.p.poll() is None:
            self.p.send_signal(sig)
        try:
            code = self.p.wait(timeout=60)
        finally:
            self._schliesse()
        return code

    def toete(self):
        self.p.kill()
        self.p.wait()
        self._schliesse()

    def _schliesse(self):
        self.log.close()
        self.p.stdout.close()

    def verbindung(self, timeout=10):
        if self.http:
            return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        ctx = ssl.create_default_context(cafile=os.path.join(self.daten, "zertifikat.pem"))
        return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=timeout, context=ctx)

    def anfrage(self, methode, pfad, token=None, koerper=None):
        """(status, body) of one request on a new connection, as the agent
        makes them after 30 s idle."""
        kopf = {"User-Agent": "trovik", "Accept": "application/json"}
        if token:
            kopf["Authorization"] = "Bearer " + token
        if koerper is not None:
            kopf["Content-Type"] = "application/json"
            if not isinstance(koerper, (bytes, str)):
                koerper = json.dumps(koerper)
        v = self.verbindung()
        try:
            v.request(methode, pfad, body=koerper, headers=kopf)
            a = v.getresponse()
            return a.status, a.read()
        finally:
            v.close()

    def melde_an(self, schluessel, plattform="windows", version="1.0.0"):
        status, koerper = self.anfrage("POST", "/agent/anmelden", schluessel,
                                       {"plattform": plattform, "version": version})
        if status // 100 != 2:
            raise AssertionError("Anmeldung: %d %r" % (status, koerper))
        a = json.loads(koerper)
        return a["geraet"], a["token"]

    def auftrag(self, token):
        status, koerper = self.anfrage("GET", "/agent/auftrag", token)
        return status, (json.loads(koerper) if status == 200 else None)


# The ISO week now running and the one after (UTC): reports count only in
# the weeks of their job, and a job started by a test begins now.
DIESE_WOCHE = time.strftime("%G-W%V", time.gmtime())
NAECHSTE_WOCHE = time.strftime("%G-W%V", time.gmtime(time.time() + 7 * 86400))


def meldung(auftrag, stand, dienste, plattform="windows", erfassung=True, browser=None):
    """A report body as the agent sends it. dienste: {id: (anfragen per week
    {"2026-W07": n}, installiert)}."""
    return {
        "quelle": "agent", "auftrag": auftrag, "plattform": plattform, "version": "1.0.0",
        "stand": stand, "statistik_seit": 1_700_000_000, "zeitraum_tage": 7,
        "anfragen_gelesen": 100, "dns_erfassung": erfassung,
        "browser": browser or {"edge": "windows", "chrome": "eigen"},
        "dienste": [{"dienst_id": d, "name": d, "anfragen": sum(w.values()), "installiert": inst,
                     "wochen": w} for d, (w, inst) in sorted(dienste.items())],
    }


def export(daten, auftrag=None):
    argumente = ["export", "--daten", daten, "--format", "json"]
    if auftrag:
        argumente += ["--auftrag", auftrag]
    _, aus, _ = befehl(*argumente, pruefe=0)
    return json.loads(aus)


def zeile(rows, woche, gruppe, dienst):
    for r in rows:
        if r["woche"] == woche and r["gruppe"] == gruppe and r["dienst_id"] == dienst:
            return r
    return None


# ---------------------------------------------------------------- PostgreSQL

class Postgres:
    """A throwaway PostgreSQL server: initdb and pg_ctl into a temporary
    folder, Unix socket only, run as the user postgres when we are root
    (PostgreSQL refuses root). Stop and start it again at will."""

    def __init__(self):
        bins = sorted(d for d in os.listdir("/usr/lib/postgresql") if d.isdigit())
        self.bin = "/usr/lib/postgresql/%s/bin" % bins[-1]
        self.ordner = tempfile.mkdtemp(prefix="trovik-pg-")
        self.als = ["runuser", "-u", "postgres", "--"] if ist_root() else []
        if ist_root():
            shutil.chown(self.ordner, "postgres", "postgres")
        self.daten = os.path.join(self.ordner, "daten")
        self._lauf([os.path.join(self.bin, "initdb"), "-D", self.daten, "-U", "postgres", "--auth=trust",
                    "-E", "UTF8", "--no-sync"])
        self.starte()
        self.uri = "postgresql:///postgres?host=%s&user=postgres" % self.ordner

    def _lauf(self, argumente):
        subprocess.run(self.als + argumente, check=True, capture_output=True, timeout=120)

    def starte(self):
        self._lauf([os.path.join(self.bin, "pg_ctl"), "-D", self.daten, "-w", "-l",
                    os.path.join(self.ordner, "log"), "-o",
                    "-k %s -c listen_addresses='' -c fsync=off -c max_connections=200" % self.ordner, "start"])

    def stoppe(self, art="fast"):
        self._lauf([os.path.join(self.bin, "pg_ctl"), "-D", self.daten, "-w", "-m", art, "stop"])

    def datenbank(self, name):
        """A fresh database of its own and its URI."""
        subprocess.run(self.als + [os.path.join(self.bin, "psql"), "-h", self.ordner, "-U", "postgres",
                                   "-c", "CREATE DATABASE %s" % name], check=True, capture_output=True)
        return "postgresql:///%s?host=%s&user=postgres" % (name, self.ordner)

    def ende(self):
        try:
            self.stoppe("immediate")
        except subprocess.CalledProcessError:
            pass
        shutil.rmtree(self.ordner, ignore_errors=True)


class FixturePostgres:
    """The server of ctest's `postgresql` fixture (tests/stelle/speicher), shared
    with other tests: this one only makes databases of its own on it."""

    def __init__(self, uri):
        self.uri = uri

    def datenbank(self, name):
        subprocess.run(["psql", self.uri, "-q", "-c", "CREATE DATABASE %s" % name], check=True,
                       capture_output=True, timeout=60)
        return self.uri.replace(":///postgres?", ":///%s?" % name, 1)

    def ende(self):
        pass


def postgres_fuer_tests():
    """The fixture's server when ctest names its URI file, else one of our own."""
    datei = os.environ.get("TROVIK_PG_URI_DATEI")
    if datei and os.path.exists(datei):
        with open(datei) as f:
            return FixturePostgres(f.read().strip())
    return Postgres()
