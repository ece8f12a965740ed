#!/usr/bin/env python3
"""A test agent office: real HTTPS on loopback, scriptable per test.

    stellenattrappe.py dienst --ordner DIR [--liste FILE]   runs in the foreground
    stellenattrappe.py start  --ordner DIR [--liste FILE]   runs it in the background
    stellenattrappe.py stopp  --ordner DIR                  ends the one started there

It speaks the four endpoints of the agent office below any base path
"/s/<session>" (and without one, for a quick demo), answers what a test has
queued for the session, and records every request it receives. DIR gets the
certificates (zertifikate.sh), info.json with all ports, pid and log.
README.md describes the control endpoint.
"""

import argparse
import base64
import collections
import gzip
import hmac
import http.server
import json
import os
import secrets
import signal
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import threading
import time
import warnings

# The TLS 1.1 server is there on purpose: it shows that clients refuse it.
warnings.filterwarnings("ignore", category=DeprecationWarning)

HIER = os.path.dirname(os.path.abspath(__file__))

VORGABE_LISTE = {
    "version": "test-1",
    "fingerabdruck": "fp-test-1",
    "dienste": [
        {
            "id": "beispiel",
            "name": "Beispiel-KI",
            "domains": ["ki.example"],
            "programme": ["beispiel-ki.exe"],
        }
    ],
}


class Sitzung:
    """What one test scripted, and what it received."""

    def __init__(self):
        self.lock = threading.Lock()
        self.warteschlangen = collections.defaultdict(collections.deque)
        self.bleibend = {}
        self.anfragen = []
        self.ende = threading.Event()

    def naechste(self, pfad):
        with self.lock:
            schlange = self.warteschlangen.get(pfad)
            if schlange:
                antwort = schlange[0]
                antwort["_rest"] = antwort.get("_rest", antwort.get("anzahl", 1)) - 1
                if antwort["_rest"] <= 0:
                    schlange.popleft()
                return antwort
            return self.bleibend.get(pfad)


class Stelle:
    """All sessions and the proxy's records of one running office."""

    def __init__(self, liste):
        self.lock = threading.Lock()
        self.sitzungen = {"": Sitzung()}
        self.liste = liste
        self.proxy_nach_port = {}
        self.proxy_verbindungen = []
        self.beendet = threading.Event()
        self.verbindungen = 0

    def sitzung(self, name, anlegen=False):
        with self.lock:
            s = self.sitzungen.get(name)
            if s is None and anlegen:
                s = self.sitzungen[name] = Sitzung()
            return s

    def neue_verbindung(self):
        with self.lock:
            self.verbindungen += 1
            return self.verbindungen


def vorgabe_antwort(stelle, methode, pfad):
    if methode == "POST" and pfad == "/agent/anmelden":
        return {"status": 200, "json": {"geraet": "geraet-1", "token": "token-1"}}
    if methode == "GET" and pfad == "/agent/auftrag":
        return {"status": 200, "json": {"auftrag": None}}
    if methode == "GET" and pfad == "/agent/liste":
        return {"status": 200, "koerper": stelle.liste}
    if methode == "PUT" and pfad == "/agent/ergebnis":
        return {"status": 204}
    return {"status": 404, "koerper": "unbekannt"}


def koerper_von(antwort):
    if "uebergross" in antwort:
        # Valid JSON of exactly n bytes: cut anywhere, it no longer parses.
        n = int(antwort["uebergross"])
        kopf, fuss = b'{"auftrag":"J","liste":"', b'"}'
        return kopf + b"a" * max(0, n - len(kopf) - len(fuss)) + fuss
    if "json" in antwort:
        return json.dumps(antwort["json"], separators=(",", ":")).encode()
    if "koerper_b64" in antwort:
        return base64.b64decode(antwort["koerper_b64"])
    koerper = antwort.get("koerper", "")
    return koerper.encode() if isinstance(koerper, str) else koerper


# The login that the proxy on the port "proxy_anmeldung" demands (Basic).
# The password holds ":" and "@", so that a client must decode it from a
# percent-encoded proxy address.
PROXY_BENUTZER = "pruefer"
PROXY_PASSWORT = "ge:heim@1"


class Mitschrift:
    """Reads through to a file and keeps every line read (the raw header
    lines of a request, before Python's parser joins or tidies them)."""

    def __init__(self, datei):
        self.datei = datei
        self.zeilen = []

    def readline(self, *args):
        zeile = self.datei.readline(*args)
        self.zeilen.append(zeile)
        return zeile

    def __getattr__(self, name):
        return getattr(self.datei, name)


class Bearbeiter(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "Stellenattrappe/1"
    sys_version = ""

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        self.verbindung = self.server.stelle.neue_verbindung()
        port = self.client_address[1]
        self.proxy = self.server.stelle.proxy_nach_port.get(port)

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError, socket.timeout, OSError):
            self.close_connection = True

    def parse_request(self):
        echt = self.rfile
        self.rfile = Mitschrift(echt)
        try:
            return super().parse_request()
        finally:
            self.kopf_roh = [z.decode("latin-1").rstrip("\r\n") for z in self.rfile.zeilen
                             if z not in (b"\r\n", b"\n", b"")]
            self.rfile = echt

    def do_GET(self):
        self.bearbeite()

    do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_GET

    def bearbeite(self):
        stelle = self.server.stelle
        pfad = self.path
        # A request through a proxy for plain http carries the full address.
        if pfad.startswith("http://") or pfad.startswith("https://"):
            pfad = "/" + pfad.split("/", 3)[3] if pfad.count("/") >= 3 else "/"
        name = ""
        if pfad.startswith("/s/"):
            teile = pfad.split("/", 3)
            name = teile[2]
            pfad = "/" + teile[3] if len(teile) > 3 else "/"
        sitzung = stelle.sitzung(name)
        laenge = int(self.headers.get("Content-Length") or 0)
        koerper = self.rfile.read(laenge) if laenge > 0 else b""
        if sitzung is None:
            self.sende(404, {}, b"keine Sitzung")
            return
        eintrag = {
            "methode": self.command,
            "pfad": pfad,
            "voller_pfad": self.path,
            "version": self.request_version,
            "kopf": [[k, v] for k, v in self.headers.items()],
            "kopf_roh": getattr(self, "kopf_roh", []),
            "koerper_b64": base64.b64encode(koerper).decode(),
            "verbindung": self.verbindung,
            "tls": self.server.tls,
            "proxy": self.proxy,
        }
        try:
            eintrag["koerper"] = koerper.decode("utf-8")
        except UnicodeDecodeError:
            pass
        with sitzung.lock:
            sitzung.anfragen.append(eintrag)

        antwort = sitzung.naechste(pfad) or vorgabe_antwort(stelle, self.command, pfad)
        warte = antwort.get("verzoegerung_ms", 0)
        if warte:
            sitzung.ende.wait(warte / 1000)
        if antwort.get("schliessen"):
            self.close_connection = True
            return
        daten = koerper_von(antwort)
        kopf = {k: v for k, v in antwort.get("kopf", [])}
        status = int(antwort.get("status", 302 if "umleitung" in antwort else 200))
        if "umleitung" in antwort:
            kopf["Location"] = antwort["umleitung"]
        if antwort.get("gzip"):
            daten = gzip.compress(daten)
            # A scripted Content-Encoding (another spelling) is kept.
            kopf.setdefault("Content-Encoding", "gzip")
        if daten and "Content-Type" not in kopf:
            kopf["Content-Type"] = "application/json"
        self.sende(status, kopf, daten, antwort, sitzung)

    def sende(self, status, kopf, daten, antwort=None, sitzung=None):
        antwort = antwort or {}
        stueckweise = antwort.get("stueckweise", False)
        self.send_response(status)
        for k, v in kopf.items():
            self.send_header(k, v)
        if antwort.get("danach_schliessen"):
            self.send_header("Connection", "close")
        if stueckweise:
            self.send_header("Transfer-Encoding", "chunked")
        elif status not in (204, 304):
            self.send_header("Content-Length", str(len(daten)))
        self.end_headers()
        if status in (204, 304):
            self.wfile.flush()
            return
        haelfte = len(daten) // 2
        if (antwort.get("koerper_verzoegerung_ms") or antwort.get("koerper_abbrechen")
                or antwort.get("koerper_zuruecksetzen")):
            self.schreibe(daten[:haelfte], stueckweise)
            self.wfile.flush()
            if antwort.get("koerper_zuruecksetzen"):
                # Let the client read the half, then end with a TCP reset
                # (RST) instead of an orderly close: no linger on close.
                sitzung.ende.wait(0.2)
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                           struct.pack("ii", 1, 0))
                self.close_connection = True
                return
            if antwort.get("koerper_abbrechen"):
                self.close_connection = True
                return
            sitzung.ende.wait(antwort["koerper_verzoegerung_ms"] / 1000)
            daten = daten[haelfte:]
        self.schreibe(daten, stueckweise)
        if stueckweise:
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()
        if antwort.get("danach_schliessen"):
            self.close_connection = True

    def schreibe(self, daten, stueckweise):
        if not daten:
            return
        if stueckweise:
            self.wfile.write(b"%x\r\n" % len(daten) + daten + b"\r\n")
        else:
            self.wfile.write(daten)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, stelle, kontext):
        self.stelle = stelle
        self.kontext = kontext
        self.tls = kontext is not None
        super().__init__(("127.0.0.1", 0), Bearbeiter)

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a client that
        # stalls in it holds up nobody else.
        request.settimeout(120)
        if self.kontext is None:
            self.RequestHandlerClass(request, client_address, self)
            return
        try:
            tls = self.kontext.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass


class Steuerung(http.server.BaseHTTPRequestHandler):
    """The control endpoint of the tests (plain HTTP on loopback)."""

    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def antworte(self, status, wert):
        daten = json.dumps(wert).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(daten)))
        self.end_headers()
        self.wfile.write(daten)

    def eingabe(self):
        laenge = int(self.headers.get("Content-Length") or 0)
        return json.loads(self.rfile.read(laenge) or b"null") if laenge else None

    def do_GET(self):
        stelle = self.server.stelle
        teile = self.path.strip("/").split("/")
        if teile == ["info"]:
            self.antworte(200, self.server.info)
        elif teile == ["proxy"]:
            with stelle.lock:
                self.antworte(200, list(stelle.proxy_verbindungen))
        elif len(teile) == 3 and teile[0] == "sitzung" and teile[2] == "anfragen":
            s = stelle.sitzung(teile[1])
            if s is None:
                self.antworte(404, {"fehler": "keine Sitzung"})
                return
            with s.lock:
                self.antworte(200, list(s.anfragen))
        else:
            self.antworte(404, {"fehler": "unbekannt"})

    def do_POST(self):
        stelle = self.server.stelle
        teile = self.path.strip("/").split("/")
        if teile == ["sitzung"]:
            name = secrets.token_hex(8)
            stelle.sitzung(name, anlegen=True)
            self.antworte(200, {"id": name})
        elif len(teile) == 3 and teile[0] == "sitzung" and teile[2] == "antwort":
            s = stelle.sitzung(teile[1])
            antwort = self.eingabe()
            if s is None or not isinstance(antwort, dict) or "pfad" not in antwort:
                self.antworte(400, {"fehler": "Sitzung oder Antwort fehlt"})
                return
            with s.lock:
                if antwort.get("bleibt"):
                    s.bleibend[antwort["pfad"]] = antwort
                else:
                    s.warteschlangen[antwort["pfad"]].append(antwort)
            self.antworte(200, {})
        else:
            self.antworte(404, {"fehler": "unbekannt"})

    def do_DELETE(self):
        stelle = self.server.stelle
        teile = self.path.strip("/").split("/")
        if len(teile) == 2 and teile[0] == "sitzung":
            with stelle.lock:
                s = stelle.sitzungen.pop(teile[1], None)
            if s is not None:
                s.ende.set()
            self.antworte(200, {})
        else:
            self.antworte(404, {"fehler": "unbekannt"})


class SteuerServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, stelle):
        self.stelle = stelle
        self.info = {}
        super().__init__(("127.0.0.1", 0), Steuerung)


def pumpe(von, nach):
    try:
        while True:
            daten = von.recv(65536)
            if not daten:
                break
            nach.sendall(daten)
    except OSError:
        pass
    finally:
        for s in (von, nach):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def md4(daten):
    """MD4 (RFC 1320), which NTLM needs and OpenSSL 3 no longer offers."""
    maske = 0xFFFFFFFF

    def links(x, n):
        return ((x << n) | (x >> (32 - n))) & maske

    laenge = len(daten) * 8
    daten = daten + b"\x80" + b"\0" * ((55 - len(daten)) % 64) + struct.pack("<Q", laenge)
    h = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476]
    runden = [
        (lambda x, y, z: (x & y) | (~x & z), 0, list(range(16)), (3, 7, 11, 19)),
        (lambda x, y, z: (x & y) | (x & z) | (y & z), 0x5A827999,
         [0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15], (3, 5, 9, 13)),
        (lambda x, y, z: x ^ y ^ z, 0x6ED9EBA1,
         [0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15], (3, 9, 11, 15)),
    ]
    for anfang in range(0, len(daten), 64):
        x = struct.unpack("<16I", daten[anfang:anfang + 64])
        r = list(h)
        for f, k, reihe, schiebe in runden:
            for j, i in enumerate(reihe):
                z = (-j) % 4
                r[z] = links((r[z] + f(r[(z + 1) % 4], r[(z + 2) % 4], r[(z + 3) % 4])
                              + x[i] + k) & maske, schiebe[j % 4])
        h = [(a + b) & maske for a, b in zip(h, r)]
    return struct.pack("<4I", *h)


def ntlm_feld(roh, versatz):
    laenge, _, ab = struct.unpack_from("<HHI", roh, versatz)
    return roh[ab:ab + laenge]


def ntlm_pruefe(roh, herausforderung, benutzer, passwort):
    """Whether an NTLM type 3 message answers the challenge with an NTLMv2
    response for this user and password (NTLMv1 is not accepted)."""
    if len(roh) < 64:
        return False
    flags = struct.unpack_from("<I", roh, 60)[0]
    kodierung = "utf-16-le" if flags & 1 else "latin-1"
    antwort = ntlm_feld(roh, 20)
    domaene = ntlm_feld(roh, 28).decode(kodierung, "replace")
    name = ntlm_feld(roh, 36).decode(kodierung, "replace")
    if len(antwort) <= 24 or name.lower() != benutzer.lower():
        return False
    schluessel = hmac.new(md4(passwort.encode("utf-16-le")),
                          (name.upper() + domaene).encode("utf-16-le"), "md5").digest()
    beweis = hmac.new(schluessel, herausforderung + antwort[16:], "md5").digest()
    return hmac.compare_digest(beweis, antwort[:16])


def ntlm_nachricht(wert):
    """The type, raw bytes and, for type 3, the user of an "NTLM <base64>"
    header value; None when it is no NTLM message."""
    if not wert.startswith("NTLM "):
        return None
    try:
        roh = base64.b64decode(wert[5:], validate=True)
    except ValueError:
        return None
    if len(roh) < 12 or roh[:8] != b"NTLMSSP\0":
        return None
    typ = struct.unpack_from("<I", roh, 8)[0]
    aus = {"typ": typ, "anfang": roh[:12].hex(), "roh": roh}
    if typ == 3 and len(roh) >= 64:
        laenge, _, versatz = struct.unpack_from("<HHI", roh, 36)
        flags = struct.unpack_from("<I", roh, 60)[0]
        name = roh[versatz:versatz + laenge]
        aus["benutzer"] = name.decode("utf-16-le" if flags & 1 else "latin-1", "replace")
    return aus


def ntlm_herausforderung(zufall):
    """An NTLM type 2 message: Unicode, NTLM, an empty target name and
    target information holding only its end (so that clients answer with
    NTLMv2)."""
    flags = 0x00000001 | 0x00000004 | 0x00000200 | 0x00080000 | 0x00800000
    info = b"\0\0\0\0"
    kopf = (b"NTLMSSP\0" + struct.pack("<I", 2) + struct.pack("<HHI", 0, 0, 48)
            + struct.pack("<I", flags) + zufall + b"\0" * 8
            + struct.pack("<HHI", len(info), len(info), 48))
    return base64.b64encode(kopf + info).decode()


class ProxyBearbeiter(socketserver.BaseRequestHandler):
    """An HTTP proxy: CONNECT tunnels, and plain requests with a full address."""

    def lies_kopf(self, puffer):
        while b"\r\n\r\n" not in puffer:
            teil = self.request.recv(65536)
            if not teil:
                return None
            puffer += teil
            if len(puffer) > 65536:
                return None
        return puffer

    def handle(self):
        stelle = self.server.stelle
        self.request.settimeout(120)
        puffer = b""
        herausforderung = None  # the NTLM challenge sent on this connection
        angemeldet = None       # the record of the request that passed NTLM
        while True:
            puffer = self.lies_kopf(puffer)
            if puffer is None:
                return
            kopfteil, rest = puffer.split(b"\r\n\r\n", 1)
            zeilen = kopfteil.decode("latin-1").split("\r\n")
            methode, ziel, _ = (zeilen[0].split(" ") + ["", ""])[:3]
            kopf = [z.split(":", 1) for z in zeilen[1:] if ":" in z]
            kopf = [[k.strip(), v.strip()] for k, v in kopf]
            if not self.server.ntlm:
                break
            # NTLM: the handshake runs on one connection, so a 407 keeps it
            # open; every message is recorded.
            eintrag = {"methode": methode, "ziel": ziel, "kopf": kopf,
                       "anmeldung": False, "ntlm": True, "abgewiesen": True}
            gegeben = [v for k, v in kopf if k.lower() == "proxy-authorization"]
            nachricht = ntlm_nachricht(gegeben[0]) if len(gegeben) == 1 else None
            if nachricht:
                eintrag["ntlm_typ"] = nachricht["typ"]
                eintrag["ntlm_anfang"] = nachricht["anfang"]
                if "benutzer" in nachricht:
                    eintrag["ntlm_benutzer"] = nachricht["benutzer"]
                if (nachricht["typ"] == 3 and herausforderung is not None
                        and ntlm_pruefe(nachricht["roh"], herausforderung,
                                        PROXY_BENUTZER, PROXY_PASSWORT)):
                    eintrag["abgewiesen"] = False
                    angemeldet = eintrag
                    break
            with stelle.lock:
                stelle.proxy_verbindungen.append(eintrag)
            # The body of a refused request is read and dropped.
            laenge = int(next((v for k, v in kopf if k.lower() == "content-length"), "0") or 0)
            while len(rest) < laenge:
                teil = self.request.recv(65536)
                if not teil:
                    return
                rest += teil
            puffer = rest[laenge:]
            if nachricht and nachricht["typ"] == 1:
                herausforderung = secrets.token_bytes(8)
                self.request.sendall(
                    b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                    b"Proxy-Authenticate: NTLM "
                    + ntlm_herausforderung(herausforderung).encode() + b"\r\n"
                    b"Content-Length: 0\r\n\r\n")
                continue
            if nachricht:
                self.request.sendall(
                    b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                    b"Proxy-Authenticate: NTLM\r\n"
                    b"Content-Length: 0\r\nConnection: close\r\n\r\n")
                return
            self.request.sendall(
                b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                b"Proxy-Authenticate: NTLM\r\n"
                b"Content-Length: 0\r\n\r\n")
        if methode == "CONNECT":
            adresse = ziel
        elif ziel.startswith("http://"):
            adresse = ziel.split("/")[2]
        else:
            # Wine's WinHTTP sends the plain path to the proxy; the Host
            # header still names the target.
            adresse = next((v for k, v in kopf if k.lower() == "host"), "")
        host, _, port = adresse.rpartition(":")
        host = host.strip("[]")
        if host == "stellenattrappe.test":
            host = "127.0.0.1"
        eintrag = angemeldet or {"methode": methode, "ziel": ziel, "kopf": kopf,
                                 "anmeldung": self.server.anmeldung}
        if self.server.ntlm:
            kopfteil = b"\r\n".join(
                z for z in kopfteil.split(b"\r\n")
                if not z.lower().startswith(b"proxy-authorization:"))
        if self.server.anmeldung:
            erwartet = "Basic " + base64.b64encode(
                (PROXY_BENUTZER + ":" + PROXY_PASSWORT).encode()).decode()
            gegeben = [v for k, v in kopf if k.lower() == "proxy-authorization"]
            if gegeben != [erwartet]:
                eintrag["abgewiesen"] = True
                with stelle.lock:
                    stelle.proxy_verbindungen.append(eintrag)
                self.request.sendall(
                    b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                    b"Proxy-Authenticate: Basic realm=\"stellenattrappe\"\r\n"
                    b"Content-Length: 0\r\nConnection: close\r\n\r\n")
                return
            # Like any proxy: the login is for the proxy, not passed on.
            kopfteil = b"\r\n".join(
                z for z in kopfteil.split(b"\r\n")
                if not z.lower().startswith(b"proxy-authorization:"))
        weiter = None
        try:
            for familie, art, proto, _, adresse in socket.getaddrinfo(
                    host, int(port or 80), type=socket.SOCK_STREAM):
                s = socket.socket(familie, art, proto)
                try:
                    # The office must know the port before it accepts the
                    # connection, so it is bound and recorded first.
                    s.bind(("127.0.0.1" if familie == socket.AF_INET else "::1", 0))
                    eintrag["port"] = s.getsockname()[1]
                    with stelle.lock:
                        stelle.proxy_nach_port[eintrag["port"]] = eintrag
                    s.settimeout(10)
                    s.connect(adresse)
                    weiter = s
                    break
                except OSError:
                    s.close()
        except (OSError, ValueError):
            pass
        if weiter is None:
            self.request.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        weiter.settimeout(None)
        with stelle.lock:
            stelle.proxy_verbindungen.append(eintrag)
        if methode == "CONNECT":
            self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        else:
            weiter.sendall(kopfteil + b"\r\n\r\n")
        if rest:
            weiter.sendall(rest)
        self.request.settimeout(None)
        t = threading.Thread(target=pumpe, args=(weiter, self.request), daemon=True)
        t.start()
        pumpe(self.request, weiter)
        t.join()
        weiter.close()


class ProxyServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, stelle, anmeldung=False, ntlm=False):
        self.stelle = stelle
        self.anmeldung = anmeldung
        self.ntlm = ntlm
        super().__init__(("127.0.0.1", 0), ProxyBearbeiter)


def stumm_server(beendet):
    """Accepts connections and never says a word (a stalled TLS handshake)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(64)
    offen = []

    def laufe():
        while not beendet.is_set():
            try:
                c, _ = s.accept()
                offen.append(c)
            except OSError:
                return

    threading.Thread(target=laufe, daemon=True).start()
    return s.getsockname()[1]


def voller_server():
    """A port whose accept queue is full: new connections are never set up."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(0)
    port = s.getsockname()[1]
    fueller = []
    for _ in range(4):
        c = socket.socket()
        c.setblocking(False)
        try:
            c.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        fueller.append(c)
    time.sleep(0.2)
    # Does a further connection really stall? If not, the port is no use.
    probe = socket.socket()
    probe.settimeout(1)
    try:
        probe.connect(("127.0.0.1", port))
        haengt = False
    except socket.timeout:
        haengt = True
    except OSError:
        haengt = False
    probe.close()
    return (s, fueller, port) if haengt else (s, fueller, 0)


def tls_kontext(zert, name, version="1.2"):
    """TLS 1.2 by default: Wine's WinHTTP cannot speak TLS 1.3 ("1.3" is a
    port of its own), and "1.1" is there to be refused."""
    k = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if version == "1.1":
        k.minimum_version = ssl.TLSVersion.TLSv1_1
        k.maximum_version = ssl.TLSVersion.TLSv1_1
        k.set_ciphers("DEFAULT:@SECLEVEL=0")
    elif version == "1.3":
        k.minimum_version = ssl.TLSVersion.TLSv1_3
    else:
        k.minimum_version = ssl.TLSVersion.TLSv1_2
        k.maximum_version = ssl.TLSVersion.TLSv1_2
    k.load_cert_chain(os.path.join(zert, name + ".pem"), os.path.join(zert, name + ".key"))
    return k


def tls11_geht(port, ca):
    """Whether the TLS 1.1 server really completes a TLS 1.1 handshake."""
    try:
        k = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        k.minimum_version = ssl.TLSVersion.TLSv1_1
        k.maximum_version = ssl.TLSVersion.TLSv1_1
        k.set_ciphers("DEFAULT:@SECLEVEL=0")
        k.load_verify_locations(ca)
        with socket.create_connection(("127.0.0.1", port), timeout=5) as roh:
            with k.wrap_socket(roh, server_hostname="127.0.0.1") as s:
                return s.version() == "TLSv1.1"
    except (OSError, ssl.SSLError, ValueError):
        return False


def starte_server(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def dienst(args):
    ordner = os.path.abspath(args.ordner)
    subprocess.run([os.path.join(HIER, "zertifikate.sh"), ordner], check=True)
    zert = os.path.join(ordner, "zert")
    liste = json.dumps(VORGABE_LISTE, separators=(",", ":")).encode()
    if args.liste:
        with open(args.liste, "rb") as f:
            liste = f.read()
    stelle = Stelle(liste)

    info = {
        "pid": os.getpid(),
        "ca": os.path.join(zert, "ca.pem"),
        "ca_der": os.path.join(zert, "ca.der"),
        "https": starte_server(Server(stelle, tls_kontext(zert, "server"))),
        "http": starte_server(Server(stelle, None)),
        "anderer_host": starte_server(Server(stelle, tls_kontext(zert, "anderer-host"))),
        "unbekannte_ca": starte_server(Server(stelle, tls_kontext(zert, "unbekannt"))),
        "tls13": starte_server(Server(stelle, tls_kontext(zert, "server", "1.3"))),
        "abgelaufen": starte_server(Server(stelle, tls_kontext(zert, "abgelaufen"))),
        "proxy": starte_server(ProxyServer(stelle)),
        "proxy_anmeldung": starte_server(ProxyServer(stelle, anmeldung=True)),
        "proxy_ntlm": starte_server(ProxyServer(stelle, ntlm=True)),
        "proxy_benutzer": PROXY_BENUTZER,
        "proxy_passwort": PROXY_PASSWORT,
        "stumm": stumm_server(stelle.beendet),
    }
    tls11 = 0
    try:
        tls11 = starte_server(Server(stelle, tls_kontext(zert, "server", "1.1")))
        if not tls11_geht(tls11, info["ca"]):
            tls11 = 0
    except (ssl.SSLError, ValueError):
        tls11 = 0
    info["tls11"] = tls11
    voll = voller_server()
    info["voll"] = voll[2]

    steuerung = SteuerServer(stelle)
    info["steuerung"] = steuerung.server_address[1]
    steuerung.info = info
    starte_server(steuerung)

    vorlaeufig = os.path.join(ordner, "info.json.tmp")
    with open(vorlaeufig, "w") as f:
        json.dump(info, f, indent=1)
    os.replace(vorlaeufig, os.path.join(ordner, "info.json"))

    def ende(*_):
        stelle.beendet.set()

    signal.signal(signal.SIGTERM, ende)
    signal.signal(signal.SIGINT, ende)
    print("Stellenattrappe bereit: https://127.0.0.1:%d" % info["https"], flush=True)
    stelle.beendet.wait()
    with stelle.lock:
        for s in stelle.sitzungen.values():
            s.ende.set()
    try:
        os.remove(os.path.join(ordner, "info.json"))
    except OSError:
        pass


def pid_von(ordner):
    try:
        with open(os.path.join(ordner, "pid")) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return 0


def stopp(args):
    ordner = os.path.abspath(args.ordner)
    pid = pid_von(ordner)
    if pid:
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                ist_unsere = b"stellenattrappe.py" in f.read()
        except OSError:
            ist_unsere = False
        if ist_unsere:
            os.kill(pid, signal.SIGTERM)
            for _ in range(100):
                if not os.path.exists("/proc/%d" % pid):
                    break
                time.sleep(0.05)
        os.remove(os.path.join(ordner, "pid"))
    return 0


def start(args):
    ordner = os.path.abspath(args.ordner)
    os.makedirs(ordner, exist_ok=True)
    stopp(args)
    info = os.path.join(ordner, "info.json")
    if os.path.exists(info):
        os.remove(info)
    befehl = [sys.executable, os.path.abspath(__file__), "dienst", "--ordner", ordner]
    if args.liste:
        befehl += ["--liste", os.path.abspath(args.liste)]
    with open(os.path.join(ordner, "stellenattrappe.log"), "ab") as log:
        p = subprocess.Popen(befehl, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                             start_new_session=True)
    with open(os.path.join(ordner, "pid"), "w") as f:
        f.write(str(p.pid))
    for _ in range(600):
        if os.path.exists(info):
            with open(info) as f:
                print("Stellenattrappe bereit:", json.load(f))
            return 0
        if p.poll() is not None:
            print("Stellenattrappe beendet mit", p.returncode, file=sys.stderr)
            return 1
        time.sleep(0.05)
    print("Stellenattrappe meldet sich nicht", file=sys.stderr)
    return 1


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("befehl", choices=["dienst", "start", "stopp"])
    p.add_argument("--ordner", required=True)
    p.add_argument("--liste")
    args = p.parse_args()
    if args.befehl == "dienst":
        dienst(args)
        return 0
    if args.befehl == "start":
        return start(args)
    return stopp(args)


if __name__ == "__main__":
    sys.exit(main())
