"""End to end with the real native agent (`trovik run`): enrolment with a
key made by trovik-stelle's command line, a job started there, DNS queries
captured off the wire, and the report's counts in the office's export;
then an ended job (the agent drops its counts) and a revoked device (the
agent gets 401 and sleeps).

Needs root (as CI runs): the test runs in a network and mount namespace of
its own, so that the capture sees only this test's queries and the agent
trusts the office's self-signed certificate through a CA bundle bind-mounted
over the system's, in that namespace alone. The agent polls its job every
5 minutes; instead of waiting, the test restarts it, and the first step of
a run polls at once. One agent lifetime carries the first report (30 to 90
seconds after the start).
"""

import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

import stellehilfe as h

AGENT = h.AGENT
SYSTEM_CA = "/etc/ssl/certs/ca-certificates.crt"

# The demo's queries: one sender for the demo and the tests.
_spec = importlib.util.spec_from_file_location("demohilfe", os.path.join(h.QUELLE, "scripts", "demo-hilfe.py"))
demohilfe = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(demohilfe)

# What the demo's queries count per service of the demo list (A, AAAA,
# HTTPS counted; TXT and PTR not; other names not).
ERWARTET = {"chatgpt": 3, "openai-api": 1, "claude": 2, "gemini": 1, "copilot": 1, "perplexity": 1}


class MitEchtemAgent(unittest.TestCase):
    def test_weg_einer_anfrage(self):
        tmp = tempfile.mkdtemp(prefix="trovik-e2e-")
        stelle_daten = os.path.join(tmp, "stelle")
        h.befehl("init", "--daten", stelle_daten, pruefe=0)
        # One agent: with the threshold at 1 and the p % rule off its queries
        # are not withheld ("1 of 1 device" still is: the complement rule).
        h.setze_konfig(stelle_daten, schwelle=1, dominanz_p=0)
        h.befehl("liste", "laden", "--daten", stelle_daten, h.KI_LISTE, pruefe=0)
        auftrag = h.letzte_zeile(h.befehl("auftrag", "starten", "--daten", stelle_daten, pruefe=0)[1])
        schluessel = h.letzte_zeile(h.befehl("schluessel", "neu", "--daten", stelle_daten, "--gruppe", "Labor",
                                             pruefe=0)[1])
        stelle = h.Stelle(stelle_daten, http=False)
        agent = None
        try:
            # The office's certificate joins the system's authorities in this
            # namespace only.
            buendel = os.path.join(tmp, "ca-buendel.pem")
            with open(buendel, "wb") as aus:
                for quelle in [SYSTEM_CA, os.path.join(stelle_daten, "zertifikat.pem")]:
                    with open(quelle, "rb") as f:
                        aus.write(f.read())
            subprocess.run(["mount", "--bind", buendel, SYSTEM_CA], check=True)

            daten = os.path.join(tmp, "agent")
            os.mkdir(daten, 0o700)
            with open(os.path.join(daten, "konfig.json"), "w") as f:
                json.dump({"url": "https://127.0.0.1:%d" % stelle.port, "schluessel": schluessel}, f)

            agent = h.Agent(daten, os.path.join(daten, "..", "agent-konsole.log"))
            h.warte(lambda: "DNS-Erfassung läuft" in agent.protokoll() or agent.p.poll() is not None, 60,
                    "Erfassung läuft")
            self.assertIsNone(agent.p.poll(), agent.protokoll())
            st = agent.status()
            self.assertTrue(st.get("angemeldet") and st.get("auftrag_aktiv"), st)
            geraete = h.befehl("geraete", "--daten", stelle_daten, pruefe=0)[1].strip().split("\n")[1:]
            self.assertEqual(len(geraete), 1)
            geraet = geraete[0].split()[0]
            self.assertIn("Labor", geraete[0])
            self.assertIn("linux", geraete[0])

            demohilfe.anfragen(None)

            # The first report: before its week is released the export says
            # only that the device reported; then the week is closed.
            def gemeldet():
                rows = h.export(stelle_daten, auftrag)
                return rows if any(r["gemeldet"] > 0 and r["gruppe"] == "" for r in rows) else None
            rows = h.warte(gemeldet, 150, "erste Meldung bei der Agentenstelle")
            self.assertTrue(all(r["anfragen"] is None for r in rows), rows)
            h.befehl("woche", "abschliessen", "--daten", stelle_daten, pruefe=0)
            rows = h.export(stelle_daten, auftrag)
            woche = [r for r in rows if r["freigegeben_um"] is not None]
            summen = {r["dienst_id"]: r["anfragen"] for r in woche if r["gruppe"] == "" and r["anfragen"]}
            self.assertEqual(summen, ERWARTET, agent.protokoll())
            for r in woche:
                if r["gruppe"] == "Labor" and r["anfragen"]:
                    self.assertEqual(r["anfragen"], ERWARTET[r["dienst_id"]])
                    # 1 of 1 device: withheld, with its reason
                    self.assertEqual((r["geraete"], r["geraete_grund"]), (None, "zu_wenige_geraete"))
            self.assertIn("läuft", h.befehl("geraete", "--daten", stelle_daten, pruefe=0)[1])

            # An ended job: at its next poll (here: the next start) the agent
            # drops its counts.
            h.befehl("auftrag", "beenden", "--daten", stelle_daten, pruefe=0)
            agent.stoppe()
            self.assertTrue(os.path.exists(os.path.join(daten, "zustand.json")))
            agent = h.Agent(daten, os.path.join(daten, "..", "agent-konsole.log"))
            h.warte(lambda: agent.status().get("auftrag_aktiv") is False and
                    not os.path.exists(os.path.join(daten, "zustand.json")), 60,
                    "Agent löscht den Zählerstand des beendeten Auftrags")
            self.assertIn("Auftrag beendet", agent.protokoll())

            # A revoked device: 401 at its next request, and the agent sleeps.
            h.befehl("auftrag", "starten", "--daten", stelle_daten, pruefe=0)
            h.befehl("geraet", "sperren", "--daten", stelle_daten, geraet, pruefe=0)
            agent.stoppe()
            agent = h.Agent(daten, os.path.join(daten, "..", "agent-konsole.log"))
            h.warte(lambda: "401" in agent.status().get("letzter_fehler", ""), 60, "401 im Status")
            self.assertFalse(agent.status().get("auftrag_aktiv"))
            zeilen = agent.protokoll().count("401")
            time.sleep(5)
            self.assertEqual(agent.protokoll().count("401"), zeilen, "der Agent fragt trotz 401 weiter")
            self.assertIsNone(agent.p.poll())
        finally:
            if agent:
                agent.stoppe()
            code = stelle.stoppe()
            print(stelle.protokoll()[-3000:], file=sys.stderr)
            subprocess.run(["umount", SYSTEM_CA], check=False)
            subprocess.run(["rm", "-rf", tmp], check=False)
        self.assertEqual(code, 0)


def main():
    if not os.path.exists(AGENT):
        print("übersprungen: kein Agent (TROVIK_AGENT)")
        sys.exit(77)
    if os.geteuid() != 0:
        print("übersprungen: braucht root (Mitschnitt und eigene Namensräume)")
        sys.exit(77)
    if os.environ.get("TROVIK_IM_NAMENSRAUM") != "1":
        os.environ["TROVIK_IM_NAMENSRAUM"] = "1"
        os.execvp("unshare", ["unshare", "--net", "--mount", "--propagation", "private", "--",
                              sys.executable, *sys.argv])
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    unittest.main()


if __name__ == "__main__":
    main()
