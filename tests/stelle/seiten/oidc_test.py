"""Sign-in to the pages through a real OpenID provider, in a real browser.

The provider is the npm package oidc-provider (pinned in oidc_anbieter/,
installed into the build folder by the fixture seiten_oidc_npm), started by
this test over HTTPS on loopback with a certificate from a CA made here;
the office checks it against that CA ("ca_datei"). The issuer is
https://localhost:PORT, the office https://127.0.0.1:PORT, so the two are
different sites for the browser, as in an organisation.

Headless Chromium (Selenium) then: signs in with a role from the group
claim (administrator, reader), with a role by subject, without any role
(a clear page, no access), logs out, takes a key the provider has just
published (the JWKS fetched again); and the office refuses an ID token
for another audience, an expired one (both re-signed with the provider's
own key by its test hook), a state that does not match the sign-in, and an
answer for a sign-in it never began.
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
import ssl

HIER = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HIER)
import browser_test as b  # noqa: E402  (the browser and the markup checks)

h = b.h
MODULE = os.environ.get("TROVIK_OIDC_MODULE", "")
KLIENT = "agentenstelle"
GEHEIMNIS = "klient-geheimnis-fuer-den-test-1"
KONTEN = {
    "erika": {"groups": ["inventur-admins", "alle"]},
    "lars": {"groups": ["inventur-leser"]},
    "petra": {"groups": ["alle"]},
    "niemand": {"groups": ["alle"]},
}


def freier_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def zertifikate(ordner):
    def o(*a):
        subprocess.run(["openssl", *a], check=True, capture_output=True)
    ca, ca_key = os.path.join(ordner, "ca.pem"), os.path.join(ordner, "ca.key")
    o("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-sha256", "-days", "2",
      "-subj", "/CN=Test-CA", "-keyout", ca_key, "-out", ca)
    key, csr, pem = (os.path.join(ordner, n) for n in ("anbieter.key", "anbieter.csr", "anbieter.pem"))
    o("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=localhost",
      "-keyout", key, "-out", csr)
    ext = os.path.join(ordner, "ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    o("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-days", "2", "-sha256",
      "-extfile", ext, "-out", pem)
    return ca, pem, key


@unittest.skipUnless(shutil.which("node") and os.path.isdir(os.path.join(MODULE, "oidc-provider")),
                     "Node.js oder oidc-provider fehlt (Fixture seiten_oidc_npm)")
class Oidc(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="trovik-oidc-")
        ca, pem, key = zertifikate(cls.tmp)
        seiten_port = freier_port()
        cls.url = "https://127.0.0.1:%d" % seiten_port
        einstellungen = os.path.join(cls.tmp, "anbieter.json")
        with open(einstellungen, "w") as f:
            json.dump({"zertifikat": pem, "schluessel": key, "klient_id": KLIENT, "klient_geheimnis": GEHEIMNIS,
                       "weiterleitung": cls.url + "/oidc/zurueck", "konten": KONTEN}, f)
        cls.anbieter_log = open(os.path.join(cls.tmp, "anbieter.log"), "w")
        cls.anbieter = subprocess.Popen(["node", os.path.join(HIER, "oidc_anbieter", "anbieter.mjs"), MODULE, einstellungen],
                                        stdout=subprocess.PIPE, stderr=cls.anbieter_log, text=True)
        zeile = cls.anbieter.stdout.readline()
        if not zeile.startswith("Aussteller: "):
            cls.anbieter.kill()
            raise AssertionError("Anbieter startet nicht: " + zeile + open(cls.anbieter_log.name).read())
        cls.aussteller = zeile.split(" ", 1)[1].strip()
        cls.ca = ca

        cls.daten = os.path.join(cls.tmp, "stelle")
        h.befehl("init", "--daten", cls.daten, pruefe=0)
        with open(os.path.join(cls.daten, "oidc-geheimnis"), "w") as f:
            f.write(GEHEIMNIS + "\n")
        os.chmod(os.path.join(cls.daten, "oidc-geheimnis"), 0o600)
        shutil.copy(ca, os.path.join(cls.daten, "anbieter-ca.pem"))
        h.setze_konfig(cls.daten, seiten_adresse="127.0.0.1:%d" % seiten_port, oidc={
            "aussteller": cls.aussteller, "klient_id": KLIENT, "klient_geheimnis_datei": "oidc-geheimnis",
            "weiterleitung": cls.url + "/oidc/zurueck", "bereiche": "openid profile groups",
            "rollen_claim": "groups", "verwalter": ["inventur-admins"], "leser": ["inventur-leser"],
            "ca_datei": "anbieter-ca.pem", "anzeige": "Mit dem Firmenkonto anmelden"})
        h.befehl("oidc-person", "neu", "--daten", cls.daten, "petra", "--rolle", "leser", pruefe=0)
        cls.stelle = Stelle(cls.daten)

    @classmethod
    def tearDownClass(cls):
        cls.stelle.stoppe()
        cls.anbieter.terminate()
        cls.anbieter.wait(timeout=10)
        cls.anbieter.stdout.close()
        cls.anbieter_log.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.downloads = tempfile.mkdtemp(prefix="trovik-oidc-dl-")
        self.d = b.browser(self.downloads)

    def tearDown(self):
        try:
            # What the browser showed last, for a failure's report.
            os.makedirs(b.AUSGABE, exist_ok=True)
            with open(os.path.join(b.AUSGABE, "oidc-letzte-seite.html"), "w") as f:
                f.write(self.d.page_source)
        except Exception:  # noqa: BLE001  (the browser may be gone)
            pass
        finally:
            self.d.quit()
            shutil.rmtree(self.d.profil, ignore_errors=True)
            shutil.rmtree(self.downloads, ignore_errors=True)

    # ------------------------------------------------------------ helpers

    def text(self):
        from selenium.webdriver.common.by import By
        return self.d.find_element(By.TAG_NAME, "body").text

    def warte_auf(self, bedingung, was):
        from selenium.webdriver.support.ui import WebDriverWait
        WebDriverWait(self.d, 30).until(lambda _: bedingung(), message=was)

    def naechstes_token(self, aenderung):
        """Tells the provider's test hook how to alter the next ID token."""
        ctx = ssl.create_default_context(cafile=self.ca)
        r = urllib.request.Request(self.aussteller + "/test/naechstes-token", data=json.dumps(aenderung).encode(),
                                   method="POST", headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(r, context=ctx, timeout=10) as a:
            self.assertEqual(a.status, 204)

    def beginne(self):
        """The login page's button: the browser goes to the provider."""
        from selenium.webdriver.common.by import By
        self.d.get(self.url + "/anmelden")
        self.assertEqual(b.maengel(self.d.page_source), [])
        self.d.find_element(By.ID, "oidc-anmelden").click()
        # A provider that knows the browser already sends it straight back.
        self.warte_auf(lambda: self.d.current_url.startswith(self.aussteller) or
                       (self.d.current_url.startswith(self.url) and "/anmelden" not in self.d.current_url),
                       "beim Anbieter")

    def beim_anbieter(self, login):
        """Signs in at the provider's own login page (any password) and
        waits until the browser is back at the office."""
        from selenium.webdriver.common.by import By
        self.warte_auf(lambda: self.d.find_elements(By.NAME, "login") or self.d.current_url.startswith(self.url),
                       "Anmeldeseite des Anbieters")
        if not self.d.current_url.startswith(self.url):
            self.d.find_element(By.NAME, "login").send_keys(login)
            self.d.find_element(By.NAME, "password").send_keys("beliebig")
            self.d.find_element(By.XPATH, "//button[@type='submit']").click()
        self.warte_auf(lambda: self.d.current_url.startswith(self.url) and
                       "/oidc/zurueck" not in self.d.current_url or self.ist_fehlerseite(),
                       "zurück in der Agentenstelle")

    def ist_fehlerseite(self):
        from selenium.webdriver.common.by import By
        return self.d.current_url.startswith(self.url) and bool(self.d.find_elements(By.CSS_SELECTOR, "p.fehler"))

    def anmelden(self, login):
        self.beginne()
        self.beim_anbieter(login)

    def abmelden(self):
        from selenium.webdriver.common.by import By
        alt = self.d.current_url
        self.d.find_element(By.XPATH, "//button[normalize-space()='Abmelden']").click()
        self.warte_auf(lambda: "abgemeldet" in self.d.current_url and self.d.current_url != alt, "abgemeldet")
        self.assertIn("Sie sind abgemeldet", self.text())

    # -------------------------------------------------------------- tests

    def test_rolle_aus_dem_claim_und_abmelden(self):
        self.anmelden("erika")
        self.assertIn("Angemeldet als sso:erika (Verwalter)", self.text())
        self.assertEqual(self.d.current_url, self.url + "/")
        self.assertEqual(b.maengel(self.d.page_source), [])
        self.d.get(self.url + "/geraete")
        self.assertIn("Geräte", self.d.title)
        # The office's own session: its cookie, as for a password login.
        c = self.d.get_cookie("__Host-sitzung")
        self.assertTrue(c and c["httpOnly"] and c["secure"] and c["sameSite"] == "Strict", c)
        self.assertIsNone(self.d.get_cookie("__Host-oidc"))
        self.abmelden()
        self.d.get(self.url + "/")
        self.assertTrue(self.d.current_url.startswith(self.url + "/anmelden"), self.d.current_url)

        # A reader by claim: the pages for administrators stay closed. The
        # provider still knows erika, so this sign-in goes as "lars" in a
        # fresh browser.
        self.d.delete_all_cookies()
        self.d.quit()
        self.d = b.browser(self.downloads)
        self.anmelden("lars")
        self.assertIn("Angemeldet als sso:lars (Leser)", self.text())
        self.d.get(self.url + "/schluessel")
        self.assertIn("Verwaltern vorbehalten", self.text())

    def test_rolle_nach_subjekt_und_ohne_rolle(self):
        self.anmelden("petra")
        self.assertIn("Angemeldet als sso:petra (Leser)", self.text())
        self.d.quit()
        self.d = b.browser(self.downloads)
        self.anmelden("niemand")
        self.assertIn("Kein Zugang", self.d.title)
        self.assertIn("keine Rolle in der Agentenstelle", self.text())
        self.assertIsNone(self.d.get_cookie("__Host-sitzung"))
        self.d.get(self.url + "/")
        self.assertTrue(self.d.current_url.startswith(self.url + "/anmelden"))

    def test_falsches_publikum_und_abgelaufen(self):
        for aenderung, grund in (({"aud": "andere-anwendung"}, "nicht für diese Anwendung ausgestellt (aud)"),
                                 ({"abgelaufen": True}, "abgelaufen (exp)")):
            self.naechstes_token(aenderung)
            self.anmelden("erika")
            self.assertIn("Anmeldung abgelehnt", self.d.title)
            self.assertIn(grund, self.text())
            self.assertIsNone(self.d.get_cookie("__Host-sitzung"))
        # The provider is fine, the office too: the next token passes.
        self.anmelden("erika")
        self.assertIn("Angemeldet als sso:erika (Verwalter)", self.text())
        # Both refusals and the sign-in are among the audit log's logins.
        self.d.get(self.url + "/protokoll?art=anmeldung")
        text = self.text()
        for zeile in ("Anmeldung fehlgeschlagen (Identitätsanbieter: ", "(aud)", "(exp)",
                      "Angemeldet (über den Identitätsanbieter, von "):
            self.assertIn(zeile, text)

    def test_neuer_schluessel_des_anbieters(self):
        # The office knows the provider's keys from an earlier sign-in; the
        # provider then signs with a key it has only just published.
        self.anmelden("lars")
        self.assertIn("Angemeldet als sso:lars (Leser)", self.text())
        self.naechstes_token({"neuer_schluessel": True})
        self.d.quit()
        self.d = b.browser(self.downloads)
        self.anmelden("erika")
        self.assertIn("Angemeldet als sso:erika (Verwalter)", self.text())

    def test_state_passt_nicht(self):
        self.beginne()
        c = self.d.execute_cdp_cmd("Network.getCookies", {"urls": [self.url + "/"]})["cookies"]
        oidc = [x for x in c if x["name"] == "__Host-oidc"]
        self.assertEqual(len(oidc), 1, c)
        state, rest = oidc[0]["value"].split(".", 1)
        anders = ("A" if state[0] != "A" else "B") + state[1:]
        self.d.execute_cdp_cmd("Network.setCookie", {
            "name": "__Host-oidc", "value": anders + "." + rest, "url": self.url + "/", "path": "/",
            "secure": True, "httpOnly": True, "sameSite": "Lax"})
        self.beim_anbieter("erika")
        self.assertIn("Anmeldung abgelehnt", self.d.title)
        self.assertIn("(state)", self.text())
        self.assertIsNone(self.d.get_cookie("__Host-sitzung"))
        # An answer for a sign-in this browser never began.
        self.d.delete_all_cookies()
        self.d.get(self.url + "/oidc/zurueck?code=erfunden&state=erfunden")
        self.assertIn("nicht hier begonnen", self.text())


class Stelle(h.Stelle):
    """trovik-stelle start with the pages on the port in stelle.json (the
    provider knows the redirect address before the office starts)."""

    def __init__(self, daten):
        import re
        self.daten = daten
        self.http = False
        self.log = open(os.path.join(daten, "start.log"), "ab")
        self.p = subprocess.Popen([h.PROGRAMM, "start", "--daten", daten, "--adresse", "127.0.0.1:0"],
                                  stdout=subprocess.PIPE, stderr=self.log, text=True)
        self.agenten = self.seiten = None
        ende = time.monotonic() + 30
        while time.monotonic() < ende and self.seiten is None:
            zeile = self.p.stdout.readline()
            if not zeile:
                break
            if m := re.match(r"Seiten: (\S+)", zeile):
                self.seiten = m.group(1)
        if self.seiten is None:
            self.p.kill()
            self.p.wait()
            raise AssertionError("trovik-stelle start nannte keine Ports:\n" + self.protokoll())


if __name__ == "__main__":
    ergebnis = unittest.main(verbosity=2, exit=False).result
    if not ergebnis.wasSuccessful():
        sys.exit(1)
    # Skipped (no Node.js or no provider): ctest shows it as skipped.
    sys.exit(77 if ergebnis.skipped else 0)
