"""The administrators' pages in a real browser: headless Chromium, driven
through ChromeDriver by Selenium, against a real `trovik-stelle` whose
figures come from real agents.

Six native agents (`trovik run`, each with a data folder of its own) read
this test's DNS queries off the wire: one in the group "Labor <b>&" starts
first and alone sees the queries for Perplexity, then five in "Werk Nord"
join, and all six see the queries for ChatGPT and Claude. So the fleet's
ChatGPT and Claude cells rest on six devices: all of the fleet, so the
counts are withheld and the queries shown; Perplexity's rest on one and
are withheld.

The agents need root (capture, namespaces), as CI runs; the test then runs
in a network and mount namespace of its own, like the office's agent test.
Without root or without the agent program, the same figures are sent
through the agents' protocol by this test (enrolment, job, reports), which
the output says.

The browser then: reads the transparency page without logging in, logs
in, sees the open week with its reporting devices only, releases it by
the command, finds the trend chart and the services by groups with every
withheld cell's reason, looks at the page at a phone's width, approves a
service and sees the rest as shadow AI, downloads the CSV and reads it, starts and ends a job, revokes a device
(whose agent then gets 401), sends a form without its token (refused),
logs in as a reader (refused an administrator's action, given a
document of the works council), logs out, and
meets an expired session. Every page it visits passes the markup checks
(labels, header cells, text alternatives). A screenshot of the overview
is kept in TROVIK_SEITEN_AUSGABE.
"""

import csv
import glob
import html.parser
import http.client
import importlib.util
import json
import os
import re
import shutil
import socket
import sqlite3
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

HIER = os.path.dirname(os.path.abspath(__file__))
QUELLE = os.path.dirname(os.path.dirname(os.path.dirname(HIER)))
sys.path.insert(0, os.path.join(QUELLE, "tests", "stelle", "programm"))
import stellehilfe as h  # noqa: E402  (the office's test helpers: program, start, agent requests)

AGENT = h.AGENT
AUSGABE = os.environ.get("TROVIK_SEITEN_AUSGABE", os.path.join(tempfile.gettempdir(), "trovik-seiten-ausgabe"))
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
SYSTEM_CA = "/etc/ssl/certs/ca-certificates.crt"
LABOR = "Labor <b>&"
NORD = "Werk Nord"
VERWALTER = ("anna", "anna-passwort-1")
LESER = ("lars", "lars-passwort-1")
with open(os.path.join(QUELLE, "tests", "daten", "ki-liste.json"), encoding="utf-8") as _f:
    DEMO_LISTE = json.load(_f)

_spec = importlib.util.spec_from_file_location("demohilfe", os.path.join(QUELLE, "scripts", "demo-hilfe.py"))
demohilfe = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(demohilfe)


def echte_agenten():
    return os.geteuid() == 0 and os.path.exists(AGENT) and os.environ.get("TROVIK_IM_NAMENSRAUM") == "1"


def sende(namen):
    """DNS queries to 127.0.0.1:53; nothing answers, the agents read them off the wire."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for name, typ in namen:
            s.sendto(demohilfe.nachricht(name, typ), ("127.0.0.1", 53))
            time.sleep(0.05)


# ------------------------------------------------------------ markup checks

class Markup(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.felder, self.labels, self.tabellen, self.svgs = [], set(), [], []
        self.lang = None
        self._tabelle = self._svg = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "html":
            self.lang = a.get("lang")
        if tag == "label" and "for" in a:
            self.labels.add(a["for"])
        if tag in ("select", "textarea") or (tag == "input" and a.get("type") != "hidden"):
            self.felder.append((tag, a.get("id"), a.get("name")))
        if tag == "table":
            self._tabelle = {"th": 0}
            self.tabellen.append(self._tabelle)
        if tag == "th" and self._tabelle is not None:
            self._tabelle["th"] += 1
        if tag == "svg":
            self._svg = {"role": a.get("role"), "aria": a.get("aria-labelledby"), "title": False}
            self.svgs.append(self._svg)
        if tag == "title" and self._svg is not None:
            self._svg["title"] = True

    def handle_endtag(self, tag):
        if tag == "table":
            self._tabelle = None
        if tag == "svg":
            self._svg = None


def maengel(quelltext):
    m = Markup()
    m.feed(quelltext)
    aus = []
    if m.lang != "de":
        aus.append("lang ist nicht de")
    for tag, kennung, name in m.felder:
        if not kennung or kennung not in m.labels:
            aus.append("Feld ohne Beschriftung: %s %s" % (tag, name))
    aus += ["Tabelle ohne Kopfzellen" for t in m.tabellen if t["th"] == 0]
    aus += ["Diagramm ohne Textalternative" for s in m.svgs
            if s["role"] != "img" or not s["aria"] or not s["title"]]
    return aus


# ------------------------------------------------------------------ browser

def browser(downloads):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    o = webdriver.ChromeOptions()
    o.binary_location = CHROMIUM
    profil = tempfile.mkdtemp(prefix="trovik-chromium-")
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--ignore-certificate-errors", "--disable-dev-shm-usage", "--window-size=1280,2000",
                 "--user-data-dir=" + profil, "--lang=de-DE"):
        o.add_argument(flag)
    o.add_experimental_option("prefs", {"download.default_directory": downloads,
                                        "download.prompt_for_download": False})
    d = webdriver.Chrome(service=Service(CHROMEDRIVER), options=o)
    d.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    d.set_page_load_timeout(30)
    d.profil = profil
    return d


class Seiten(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="trovik-seiten-")
        os.makedirs(AUSGABE, exist_ok=True)
        self.daten = os.path.join(self.tmp, "stelle")
        h.befehl("init", "--daten", self.daten, pruefe=0)
        for (name, passwort), rolle in ((VERWALTER, "verwalter"), (LESER, "leser")):
            h.befehl("benutzer", "neu", "--daten", self.daten, name, "--rolle", rolle, eingabe=passwort + "\n",
                     pruefe=0)
        h.befehl("liste", "laden", "--daten", self.daten, h.KI_LISTE, pruefe=0)
        self.schluessel = {}
        for gruppe in (LABOR, NORD):
            _, aus, _ = h.befehl("schluessel", "neu", "--daten", self.daten, "--gruppe", gruppe, pruefe=0)
            self.schluessel[gruppe] = h.letzte_zeile(aus)
        self.stelle = h.Stelle(self.daten, http=False)
        self.agenten = {}
        self.tokens = {}
        self.downloads = os.path.join(self.tmp, "downloads")
        os.mkdir(self.downloads)
        self.d = browser(self.downloads)
        self.url = self.stelle.seiten

    def tearDown(self):
        try:
            # What the browser showed last, for a failure's report.
            try:
                with open(os.path.join(AUSGABE, "letzte-seite.html"), "w") as f:
                    f.write(self.d.page_source)
                self.d.save_screenshot(os.path.join(AUSGABE, "letzte-seite.png"))
            except Exception:  # noqa: BLE001  (the browser may be gone)
                pass
            self.d.quit()
            shutil.rmtree(self.d.profil, ignore_errors=True)
        finally:
            for a in self.agenten.values():
                a.stoppe()
            code = self.stelle.stoppe()
            if code != 0 or sys.exc_info()[0]:
                print(self.stelle.protokoll()[-4000:], file=sys.stderr)
            if echte_agenten():
                subprocess.run(["umount", SYSTEM_CA], check=False)
            shutil.rmtree(self.tmp, ignore_errors=True)

    # ------------------------------------------------------------ helpers

    def oeffne(self, pfad):
        self.d.get(self.url + pfad)
        self.pruefe_markup()

    def pruefe_markup(self):
        m = maengel(self.d.page_source)
        self.assertEqual(m, [], self.d.current_url)

    def text(self):
        from selenium.webdriver.common.by import By
        return self.d.find_element(By.TAG_NAME, "body").text

    def feld(self, kennung):
        from selenium.webdriver.common.by import By
        return self.d.find_element(By.ID, kennung)

    def knopf(self, text):
        from selenium.webdriver.common.by import By
        return self.d.find_element(By.XPATH, "//button[normalize-space()=%s]" % json.dumps(text, ensure_ascii=False))

    def klick(self, element):
        """Clicks and waits for the next page."""
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import WebDriverWait
        from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
        alt = self.d.find_element(By.TAG_NAME, "html")
        element.click()

        def weg(_):
            # While the old page goes, chromedriver may answer a question
            # about its nodes with this error instead of "stale element".
            try:
                alt.is_enabled()
                return False
            except StaleElementReferenceException:
                return True
            except WebDriverException as e:
                if "does not belong to the document" in str(e):
                    return True
                raise

        WebDriverWait(self.d, 30).until(weg)

    def anmelden(self, wer):
        self.oeffne("/anmelden")
        self.feld("name").send_keys(wer[0])
        self.feld("passwort").send_keys(wer[1])
        self.klick(self.knopf("Anmelden"))
        self.assertIn("Angemeldet als " + wer[0], self.text())

    def abmelden(self):
        self.klick(self.knopf("Abmelden"))
        self.assertIn("Sie sind abgemeldet", self.text())

    def cookie(self):
        c = self.d.get_cookie("__Host-sitzung")
        self.assertIsNotNone(c)
        return c

    def poste(self, pfad, felder):
        """A POST with the browser's session cookie but outside the browser."""
        port = int(self.url.rsplit(":", 1)[1])
        v = http.client.HTTPSConnection("127.0.0.1", port, timeout=10,
                                        context=ssl._create_unverified_context())
        try:
            v.request("POST", pfad, body=urllib.parse.urlencode(felder),
                      headers={"Content-Type": "application/x-www-form-urlencoded",
                               "Cookie": "__Host-sitzung=" + self.cookie()["value"]})
            a = v.getresponse()
            return a.status, a.read().decode()
        finally:
            v.close()

    def geraete(self):
        """Device identifier -> group, from the command line."""
        _, aus, _ = h.befehl("geraete", "--daten", self.daten, pruefe=0)
        return aus

    def zahlen(self):
        return h.export(self.daten)

    # ------------------------------------------------------------ figures

    def agent(self, name, gruppe):
        daten = os.path.join(self.tmp, name)
        os.mkdir(daten, 0o700)
        with open(os.path.join(daten, "konfig.json"), "w") as f:
            json.dump({"url": self.stelle.agenten, "schluessel": self.schluessel[gruppe]}, f)
        a = h.Agent(daten, daten + "-konsole.log")
        self.agenten[name] = a
        return a

    def erfasst(self, a):
        h.warte(lambda: "DNS-Erfassung läuft" in a.protokoll() or a.p.poll() is not None, 60, "Erfassung läuft")
        self.assertIsNone(a.p.poll(), a.protokoll())

    def figuren_von_agenten(self):
        buendel = os.path.join(self.tmp, "ca-buendel.pem")
        with open(buendel, "wb") as aus:
            for quelle in (SYSTEM_CA, os.path.join(self.daten, "zertifikat.pem")):
                with open(quelle, "rb") as f:
                    aus.write(f.read())
        subprocess.run(["mount", "--bind", buendel, SYSTEM_CA], check=True)
        labor = self.agent("labor", LABOR)
        self.erfasst(labor)
        sende([("www.perplexity.ai", "A"), ("www.perplexity.ai", "AAAA")])
        nord = [self.agent("nord-%d" % i, NORD) for i in range(5)]
        for a in nord:
            self.erfasst(a)
        time.sleep(1)
        sende([("chatgpt.com", "A"), ("chatgpt.com", "AAAA"), ("claude.ai", "A")])

        # Nothing is handed out before the week is released: the office's
        # own per-device rows of the open week say when all six counted.
        def alle_gemeldet():
            db = sqlite3.connect(os.path.join(self.daten, "stelle.db"), timeout=10)
            try:
                werte = [w for (w,) in db.execute("SELECT werte FROM geraet_woche")]
            finally:
                db.close()
            return sum(1 for w in werte if "chatgpt" in w and "claude" in w) == 6
        h.warte(alle_gemeldet, 180, "erste Meldung aller sechs Agenten")

    def figuren_ueber_protokoll(self, auftrag):
        woche = time.strftime("%G-W%V", time.gmtime())
        jetzt = int(time.time())
        for i, gruppe in enumerate([LABOR] + [NORD] * 5):
            geraet, token = self.stelle.melde_an(self.schluessel[gruppe], plattform="linux")
            self.tokens["labor" if i == 0 else "nord-%d" % (i - 1)] = token
            dienste = {"chatgpt": ({woche: 2}, False), "claude": ({woche: 1}, False)}
            if i == 0:
                dienste["perplexity"] = ({woche: 2}, False)
            koerper = h.meldung(auftrag, jetzt, dienste, plattform="linux", browser={})
            # As the Linux agent reads them: every listed policy not set.
            koerper["richtlinien"] = {r["id"]: None for r in DEMO_LISTE["richtlinien"]}
            status, koerper = self.stelle.anfrage("PUT", "/agent/ergebnis", token, koerper)
            self.assertEqual(status // 100, 2, koerper)

    # --------------------------------------------------------------- test

    def test_seiten_im_browser(self):
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import Select

        # Employees read what is collected without an account.
        self.oeffne("/transparenz")
        self.assertIn("Was nie erfasst wird", self.text())
        self.assertIn("mindestens 5 Geräten", self.text())
        self.assertNotIn("Abmelden", self.text())
        # The first Tab reaches the skip link, drawn with a visible focus ring.
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys
        ActionChains(self.d).send_keys(Keys.TAB).perform()
        aktiv = self.d.switch_to.active_element
        self.assertEqual(aktiv.get_attribute("class"), "sprung")
        self.assertEqual(self.d.execute_script("return getComputedStyle(document.activeElement).outlineStyle"), "solid")

        # Login page over HTTPS, with the headers every page carries.
        self.anmelden(VERWALTER)
        self.oeffne("/")
        self.assertIn("Noch kein Auftrag", self.text())

        # Start a job with the demo list for every device.
        self.oeffne("/auftraege")
        self.assertEqual(Select(self.feld("liste")).first_selected_option.get_attribute("value")[:7], "sha256:")
        self.klick(self.knopf("Auftrag starten"))
        self.assertIn("Der Auftrag ist gestartet", self.text())
        self.pruefe_markup()
        auftrag = self.d.find_element(By.XPATH, "//h2[.='Aktiver Auftrag']/following-sibling::p/code").text

        if echte_agenten():
            self.figuren_von_agenten()
            print("Zahlen von sechs echten Agenten (trovik run)", file=sys.stderr)
        else:
            self.figuren_ueber_protokoll(auftrag)
            print("Zahlen über das Agentenprotokoll (ohne root oder ohne trovik): kein echter Agent",
                  file=sys.stderr)

        # Before the week is released: only how many devices reported.
        self.oeffne("/?auftrag=" + auftrag)
        woche = time.strftime("%G-W%V", time.gmtime())
        kw = "KW %d/%s" % (int(woche[6:]), woche[:4])
        self.assertIn(kw + " (noch nicht freigegeben)", self.text())
        self.assertNotIn("weniger als", self.text())
        self.assertEqual(self.d.find_elements(By.CSS_SELECTOR, "table.gruppen"), [])
        self.assertIn("gemeldet in 24 Stunden", self.text())

        # Released by the administrator's command, the week shows what the
        # rules let through; every withheld cell says why in words.
        h.befehl("woche", "abschliessen", "--daten", self.daten, "--woche", woche, pruefe=0)
        self.oeffne("/?auftrag=" + auftrag)
        self.assertNotIn("(noch nicht freigegeben)", self.text())
        # The figures say what they rest on: the reporting devices, and how
        # many of them had their capture confirmed in the week.
        self.assertRegex(self.text(), r"Die Zahlen von %s \(ganze Flotte\) beruhen auf [\d.]+ meldenden Gerät(en)?; "
                         r"bei [\d.]+ davon war die DNS-Erfassung bestätigt\." % re.escape(kw))
        self.assertTrue(self.d.find_elements(By.CSS_SELECTOR, "table.abdeckung-wochen"))
        tabelle = self.d.find_element(By.CSS_SELECTOR, "table.gruppen")
        kopf = [th.text.split("\n")[0] for th in tabelle.find_elements(By.XPATH, "./thead/tr/th")]
        self.assertEqual(kopf[:3], ["Dienst", "Status", "ganze Flotte"])
        self.assertIn(NORD, kopf)
        self.assertIn(LABOR, kopf)
        zeilen = {}
        for tr in tabelle.find_elements(By.XPATH, "./tbody/tr"):
            zeilen[tr.find_element(By.XPATH, "./th").text] = [td.text for td in tr.find_elements(By.XPATH, "./td")]
        # All six devices use ChatGPT: "all of the fleet" is withheld, its queries are shown.
        flotte = zeilen["ChatGPT"][1]
        self.assertTrue(flotte.startswith("verborgen: zu wenige Geräte"), zeilen)
        chatgpt_anfragen = int(flotte.split("\n")[1].replace(" DNS-Anfragen", "").replace("\u202f", ""))
        self.assertGreater(chatgpt_anfragen, 0)
        self.assertTrue(zeilen["Perplexity"][1].startswith("verborgen: zu wenige Geräte"), zeilen)
        verborgen = [td.text for td in tabelle.find_elements(By.CSS_SELECTOR, "td.verborgen")]
        self.assertTrue(verborgen)
        for t in verborgen:
            self.assertTrue(t.startswith("verborgen: ") or t == "keine Meldung", t)
        self.assertNotIn("weniger als", self.text())
        self.assertIn("spätere Meldungen ändern eine freigegebene Woche nicht", self.text())
        # The devices' AI settings, released with the week: the Linux
        # agents read every policy as not set, and "not set on all of the
        # fleet" is about each device, so it is withheld with its reason.
        haltung = self.d.find_element(By.XPATH, "//h2[@id='haltung']/following-sibling::div[1]//table")
        self.assertIn("Richtlinien der Geräte", haltung.find_element(By.TAG_NAME, "caption").text)
        richtlinien = {}
        for tr in haltung.find_elements(By.XPATH, "./tbody/tr"):
            richtlinien[tr.find_element(By.XPATH, "./th").text] = [td.text for td in tr.find_elements(By.XPATH, "./td")]
        self.assertEqual(sorted(richtlinien), sorted(r["name"] for r in DEMO_LISTE["richtlinien"]))
        self.assertEqual(richtlinien["Windows: Recall verfügbar"][0], "verborgen: zu wenige Geräte")
        for zellen in richtlinien.values():
            for t in zellen:
                self.assertTrue(t.startswith("verborgen: ") or t == "keine Meldung", t)
        # The trend: an image with its name, axis from 0; switched to queries
        # per reporting device, ChatGPT's point is drawn.
        svg = self.d.find_element(By.CSS_SELECTOR, "svg.trend")
        self.assertEqual(svg.get_attribute("role"), "img")
        self.assertIn("Anteil der meldenden Geräte", svg.get_attribute("aria-label"))
        self.assertIn("0 %", [t.text for t in svg.find_elements(By.CSS_SELECTOR, "text.skala")])
        Select(self.feld("zeige")).select_by_value("je-geraet")
        self.klick(self.knopf("Zeigen"))
        self.pruefe_markup()
        svg = self.d.find_element(By.CSS_SELECTOR, "svg.trend")
        self.assertIn("DNS-Anfragen je meldendem Gerät", svg.get_attribute("aria-label"))
        self.assertGreaterEqual(len(svg.find_elements(By.CSS_SELECTOR, "circle")), 1)
        self.d.save_screenshot(os.path.join(AUSGABE, "uebersicht.png"))

        # At a phone's width the page does not scroll sideways: wide tables
        # scroll within themselves.
        self.d.set_window_size(390, 1400)
        self.oeffne("/?auftrag=" + auftrag)
        breite = self.d.execute_script("return document.documentElement.scrollWidth")
        self.assertLessEqual(breite, 400)
        self.d.save_screenshot(os.path.join(AUSGABE, "uebersicht-390.png"))
        self.d.execute_script("document.getElementById('haltung').scrollIntoView()")
        self.d.save_screenshot(os.path.join(AUSGABE, "haltung-390.png"))
        # 200 % zoom of a 1280 px window lays the page out at 640 CSS pixels.
        self.d.set_window_size(640, 1000)
        self.oeffne("/?auftrag=" + auftrag)
        self.assertLessEqual(self.d.execute_script("return document.documentElement.scrollWidth"), 650)
        self.d.set_window_size(1280, 2000)

        # Approval on the lists page: ChatGPT allowed leaves Claude as shadow AI.
        self.oeffne("/listen")
        form = self.d.find_element(By.XPATH, "//form[input[@name='dienst' and @value='chatgpt']]")
        Select(form.find_element(By.TAG_NAME, "select")).select_by_value("freigegeben")
        self.klick(form.find_element(By.TAG_NAME, "button"))
        self.oeffne("/?auftrag=" + auftrag)
        schatten = self.d.find_element(By.XPATH, "//h2[@id='schatten']/following-sibling::ul[1]").text
        self.assertIn("Claude (ungeprüft)", schatten)
        self.assertNotIn("ChatGPT", schatten)

        # The CSV of what is shown.
        self.d.find_element(By.LINK_TEXT, "CSV").click()
        datei = h.warte(lambda: [p for p in glob.glob(os.path.join(self.downloads, "*.csv"))], 20, "CSV geladen")[0]
        self.assertIn(auftrag, os.path.basename(datei))
        with open(datei, newline="", encoding="utf-8") as f:
            tabelle = list(csv.DictReader(f))
        flotte = {r["dienst_id"]: r for r in tabelle if r["woche"] == woche and r["gruppe"] == ""}
        self.assertEqual(flotte["chatgpt"]["geraete"], "")
        self.assertEqual(int(flotte["chatgpt"]["anfragen"]), chatgpt_anfragen)
        self.assertFalse(flotte["perplexity"]["anfragen"].isdigit(), flotte["perplexity"])
        for r in tabelle:
            if r["gruppe"] == LABOR:
                self.assertFalse(r["geraete"].isdigit() or r["anfragen"].isdigit(), r)

        # A form without its token changes nothing.
        self.oeffne("/schluessel")
        vorher = self.d.page_source.count("<code>k-")
        self.d.execute_script("document.querySelector('form[action=\"/schluessel/neu\"] input[name=csrf]').remove()")
        self.feld("gruppe").send_keys("Ohne Token")
        self.klick(self.knopf("Schlüssel erzeugen"))
        self.assertIn("kein gültiges Sicherheitstoken", self.text())
        self.oeffne("/schluessel")
        self.assertEqual(self.d.page_source.count("<code>k-"), vorher)
        self.assertNotIn("Ohne Token", self.text())

        # Revoke the lab's device: confirmation, then 401 for its agent.
        self.oeffne("/geraete?gruppe=" + urllib.parse.quote(LABOR))
        self.assertIn(LABOR, self.text())
        self.assertNotIn("ChatGPT", self.text())
        self.klick(self.d.find_element(By.LINK_TEXT, "Sperren…"))
        self.pruefe_markup()
        self.assertIn("gesperrt werden?", self.text())
        self.klick(self.knopf("Gerät endgültig sperren"))
        self.assertIn("ist gesperrt; sein Agent wird abgewiesen", self.text())
        if echte_agenten():
            labor = self.agenten["labor"]
            labor.stoppe()
            labor = self.agenten["labor"] = h.Agent(labor.daten, labor.daten + "-konsole.log")
            h.warte(lambda: "401" in labor.status().get("letzter_fehler", ""), 60, "401 im Status des Agenten")
        else:
            self.assertEqual(self.stelle.auftrag(self.tokens["labor"])[0], 401)

        # End the job: the page says what the agents do then.
        self.oeffne("/auftraege")
        self.klick(self.d.find_element(By.LINK_TEXT, "Auftrag beenden…"))
        self.pruefe_markup()
        self.assertIn("löschen dann bei ihrer nächsten Abfrage ihre Zählungen", self.text())
        self.klick(self.knopf("Auftrag beenden"))
        self.assertIn("Die Agenten löschen ihre Zählungen bei ihrer nächsten Abfrage", self.text())
        if echte_agenten():
            nord = self.agenten["nord-0"]
            nord.stoppe()
            nord = self.agenten["nord-0"] = h.Agent(nord.daten, nord.daten + "-konsole.log")
            h.warte(lambda: nord.status().get("auftrag_aktiv") is False and
                    not os.path.exists(os.path.join(nord.daten, "zustand.json")), 60,
                    "Agent löscht seine Zählungen")
        else:
            status, antwort = self.stelle.auftrag(self.tokens["nord-0"])
            self.assertEqual((status, antwort["auftrag"]), (200, ""))
        # The ended job's figures stay in the overview.
        self.oeffne("/?auftrag=" + auftrag)
        self.assertIn("ChatGPT", self.text())

        # The audit log shows who did what, views of figures too.
        self.oeffne("/protokoll")
        protokoll = self.text()
        for was in ("Angemeldet", "Export CSV", "anna", "Übersicht angesehen: Auftrag " + auftrag):
            self.assertIn(was, protokoll)
        self.abmelden()

        # A reader sees the figures but is refused an administrator's action.
        self.anmelden(LESER)
        self.assertNotIn("Schlüssel", [a.text for a in self.d.find_elements(By.CSS_SELECTOR, "nav a")])
        self.oeffne("/schluessel")
        self.assertIn("Verwaltern vorbehalten", self.text())
        # Readers get the works council's documents, with the values in force.
        self.oeffne("/dokumente")
        self.klick(self.d.find_element(By.PARTIAL_LINK_TEXT, "Anlage zur Betriebsvereinbarung"))
        self.pruefe_markup()
        self.assertIn("Eingestellte Werte", self.text())
        self.assertIn("mindestens 5 Geräten", self.text())
        self.oeffne("/")
        token = self.d.find_element(By.CSS_SELECTOR, "form.abmelden input[name=csrf]").get_attribute("value")
        status, _ = self.poste("/schluessel/neu", {"csrf": token, "gruppe": "vom Leser"})
        self.assertEqual(status, 403)
        self.assertNotIn("vom Leser", h.befehl("schluessel", "liste", "--daten", self.daten)[1])

        # Logout ends the session: the old cookie opens nothing.
        alt = self.cookie()["value"]
        self.abmelden()
        self.oeffne("/")
        self.assertIn("/anmelden", self.d.current_url)
        self.d.add_cookie({"name": "__Host-sitzung", "value": alt, "path": "/", "secure": True})
        self.oeffne("/")
        self.assertIn("/anmelden", self.d.current_url)

        # An expired session: 31 minutes idle, as the database records it.
        self.anmelden(VERWALTER)
        db = sqlite3.connect(os.path.join(self.daten, "stelle.db"), timeout=10)
        with db:
            n = db.execute("UPDATE sitzung SET zuletzt = zuletzt - 1860, beginn = beginn - 1860").rowcount
        db.close()
        self.assertEqual(n, 1)
        self.oeffne("/auftraege")
        self.assertIn("/anmelden", self.d.current_url)
        self.assertIn("Ihre Sitzung ist abgelaufen", self.text())


def main():
    for programm in (CHROMIUM, CHROMEDRIVER):
        if not os.path.exists(programm):
            print("übersprungen: %s fehlt" % programm)
            sys.exit(77)
    try:
        import selenium  # noqa: F401
    except ImportError:
        print("übersprungen: python3-selenium fehlt")
        sys.exit(77)
    # Real agents need root: a network and mount namespace of the test's own.
    if (os.geteuid() == 0 and os.path.exists(AGENT) and os.environ.get("TROVIK_IM_NAMENSRAUM") != "1"
            and shutil.which("unshare")):
        os.environ["TROVIK_IM_NAMENSRAUM"] = "1"
        os.execvp("unshare", ["unshare", "--net", "--mount", "--propagation", "private", "--",
                              sys.executable, *sys.argv])
    if os.environ.get("TROVIK_IM_NAMENSRAUM") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    unittest.main()


if __name__ == "__main__":
    main()
