#!/usr/bin/env python3
"""Helpers of the demo (scripts/demo.sh): the DNS queries, waiting for the
first report at the agent office, its figures as a table, the Wine demo's
planted programs, and a screenshot of the office's overview page.

    demo-hilfe.py anfragen                             sends the demo's DNS queries to 127.0.0.1:53
    demo-hilfe.py warte --programm P --daten D [--frist S]
                                                       waits until the office (trovik-stelle P, data
                                                       folder D) has a report of every device
    demo-hilfe.py zeige --programm P --daten D [--anfragen N]
                                                       the job's released figures per service and week;
                                                       fails when they hold fewer than N queries
    demo-hilfe.py pflanze --praefix P --liste LISTE --wine WINE
                                                       plants AI programs and the two browsers
                                                       with their machine policies in Wine prefix P
    demo-hilfe.py bild --url U --benutzer B --datei F  logs in to the pages at U (password on stdin)
                                                       and saves the overview as a PNG (headless
                                                       Chromium; needs /usr/bin/python3 with selenium)

Queries go to 127.0.0.1 and nowhere else; nothing needs to answer them: the
agent reads them off the wire.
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


def figuren(args):
    """The office's export of its active (or latest) job."""
    aus = subprocess.run([args.programm, "export", "--daten", args.daten, "--format", "json"],
                         capture_output=True, text=True, check=True).stdout
    return json.loads(aus)


def gemeldet(args):
    """Whether the office has a report of every device: the capture column
    of `trovik-stelle geraete` stays "–" until a device's first report.
    (Asking for the devices leaves no line in the audit log; an export does.)"""
    aus = subprocess.run([args.programm, "geraete", "--daten", args.daten],
                         capture_output=True, text=True, check=True).stdout
    zeilen = aus.strip().split("\n")[1:]
    # ERFASSUNG, BROWSER and ZUSTAND close each line and hold no spaces.
    return bool(zeilen) and all(z.split()[-3] != "\u2013" for z in zeilen)


def warte(args):
    ende = time.monotonic() + args.frist
    punkte = 0
    while time.monotonic() < ende:
        # Before its week is released the office hands out no AI figure,
        # only that the device reported.
        if gemeldet(args) and any(r["gemeldet"] > 0 for r in figuren(args) if r["gruppe"] == ""):
            print("\nMeldung bei der Agentenstelle nach %d s" % (args.frist - int(ende - time.monotonic())))
            return 0
        time.sleep(1)
        punkte += 1
        print(".", end="" if punkte % 60 else "\n", flush=True)
    print("\nkeine Meldung nach %d s" % args.frist, file=sys.stderr)
    return 1


def zeige(args):
    """The released figures of the fleet; with --anfragen N, fails when the
    released weeks hold fewer than N queries (the demo's own check)."""
    zeilen = [r for r in figuren(args) if r["gruppe"] == "" and r["freigegeben_um"] is not None]
    if not zeilen:
        print("Die Agentenstelle hat noch keine freigegebenen Zahlen.")
        return 1
    kurz = {"zu_wenige_geraete": "(zu wenige)", "schuetzt_andere": "(schützt)", "dominiert": "(dominiert)",
            "nicht_freigegeben": "(offen)"}

    def zahl(r, feld):
        return str(r[feld]) if r[feld] is not None else kurz.get(r[feld + "_grund"], "(verborgen)")
    print("  %-16s %-20s %-9s %8s %12s %12s %12s" % ("Dienst", "Name", "Zeitraum", "gemeldet", "Geräte", "Anfragen",
                                                   "installiert"))
    for r in sorted(zeilen, key=lambda r: (r["dienst_id"], r["woche"])):
        print("  %-16s %-20s %-9s %8d %12s %12s %12s" % (r["dienst_id"], r["name"], r["woche"], r["gemeldet"],
                                                         zahl(r, "geraete"), zahl(r, "anfragen"),
                                                         zahl(r, "installiert")))
    wochen = [r for r in zeilen if "-W" in r["woche"]]
    if sum(r["anfragen"] or 0 for r in wochen) < args.anfragen:
        print("Die freigegebenen Zahlen halten weniger als %d Anfragen" % args.anfragen, file=sys.stderr)
        return 1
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


def bild(args):
    """Logs in with the first text and password fields of the login page
    and saves the overview. The browser accepts the office's self-signed
    certificate: only here, in the demo's own browser profile."""
    import tempfile
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    passwort = sys.stdin.readline().rstrip("\n")
    optionen = webdriver.ChromeOptions()
    optionen.binary_location = "/usr/bin/chromium"
    profil = tempfile.mkdtemp(prefix="trovik-demo-chromium-")
    for schalter in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--ignore-certificate-errors", "--window-size=1400,1800", "--user-data-dir=" + profil]:
        optionen.add_argument(schalter)
    browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=optionen)
    try:
        browser.get(args.url + "/anmelden")
        felder = browser.find_elements(By.CSS_SELECTOR, "input[type=password]")
        if felder:
            browser.find_element(By.CSS_SELECTOR, "input[type=text], input:not([type])").send_keys(args.benutzer)
            felder[0].send_keys(passwort)
            browser.find_element(By.CSS_SELECTOR, "form button[type=submit], form input[type=submit]").click()
            # Hashing the password takes a moment: wait for the page after the login.
            WebDriverWait(browser, 60).until(
                lambda b: not b.find_elements(By.CSS_SELECTOR, "input[type=password]"))
        hoehe = browser.execute_script("return document.body.scrollHeight")
        browser.set_window_size(1400, max(900, min(int(hoehe) + 100, 6000)))
        browser.save_screenshot(args.datei)
        print("Bild der Übersicht: %s (%s)" % (args.datei, browser.title))
    finally:
        browser.quit()
        subprocess.run(["rm", "-rf", profil], check=False)
    return 0


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("befehl", choices=["anfragen", "warte", "zeige", "pflanze", "bild"])
    p.add_argument("--programm")
    p.add_argument("--daten")
    p.add_argument("--url")
    p.add_argument("--benutzer")
    p.add_argument("--datei")
    p.add_argument("--liste")
    p.add_argument("--praefix")
    p.add_argument("--wine")
    p.add_argument("--anfragen", type=int, default=0)
    p.add_argument("--frist", type=int, default=150)
    args = p.parse_args()
    return {"anfragen": anfragen, "warte": warte, "zeige": zeige, "pflanze": pflanze,
            "bild": bild}[args.befehl](args)


if __name__ == "__main__":
    sys.exit(main())
