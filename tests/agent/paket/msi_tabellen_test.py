#!/usr/bin/env python3
"""The tables of trovik.msi read back with msiinfo (msitools): what an
administrator's tools and Windows Installer take from the package.

  msi_tabellen_test.py <trovik.msi> <version>
"""
import subprocess
import sys

msi, version = sys.argv[1:3]
UPGRADE_CODE = "{B627D523-78B8-4B69-8CC7-88E9CC0939BD}"
fehler = []


def pruefe(bedingung, text):
    if not bedingung:
        fehler.append(text)
        print("FEHLER:", text)


def tabelle(name):
    """Rows of a table as dicts by column name (msiinfo export: names, types,
    table and keys, then the rows)."""
    text = subprocess.run(["msiinfo", "export", msi, name], check=True,
                          capture_output=True).stdout.decode("cp1252")
    zeilen = text.split("\r\n") if "\r\n" in text else text.split("\n")
    spalten = zeilen[0].split("\t")
    return [dict(zip(spalten, z.split("\t"))) for z in zeilen[3:] if z]


def nach(zeilen, schluessel):
    return {z[schluessel]: z for z in zeilen}


# Summary: a 64-bit package (the platform in the template).
zusammenfassung = subprocess.run(["msiinfo", "suminfo", msi], check=True,
                                 capture_output=True).stdout.decode()
template = [z for z in zusammenfassung.splitlines() if z.startswith("Template:")]
pruefe(template == ["Template: x64;1033"], f"Template {template}")

eigenschaften = {z["Property"]: z["Value"] for z in tabelle("Property")}
for name, erwartet in [
    ("ALLUSERS", "1"),  # per machine
    ("ProductVersion", version),
    ("Manufacturer", "Korvan"),
    ("ProductName", "Trovik"),
    ("ARPNOMODIFY", "1"),
]:
    pruefe(eigenschaften.get(name) == erwartet, f"{name} = {eigenschaften.get(name)!r}")
pruefe(eigenschaften.get("UpgradeCode", "").upper() == UPGRADE_CODE,
       f"UpgradeCode {eigenschaften.get('UpgradeCode')}")
versteckt = eigenschaften.get("MsiHiddenProperties", "").split(";")
for name in ("TROVIK_SCHLUESSEL", "TrovikEinrichten"):
    pruefe(name in versteckt, f"{name} nicht in MsiHiddenProperties")
sicher = eigenschaften.get("SecureCustomProperties", "").split(";")
for name in ("TROVIK_URL", "TROVIK_SCHLUESSEL", "TROVIK_SCHLUESSELDATEI", "TROVIK_HTTP_ERLAUBEN",
             "WIX_UPGRADE_DETECTED"):
    pruefe(name in sicher, f"{name} nicht in SecureCustomProperties")
# The key has no default that could end up in the package.
pruefe("TROVIK_SCHLUESSEL" not in eigenschaften, "TROVIK_SCHLUESSEL mit Vorgabe im Paket")

# The program in the 64-bit program folder, in a 64-bit component; the
# folder's Id is private, so no property on the command line can move it.
ordner = nach(tabelle("Directory"), "Directory")
pruefe(ordner.get("trovikordner", {}).get("Directory_Parent") == "ProgramFiles64Folder",
       "Programmordner nicht unter ProgramFiles64Folder")
pruefe(ordner.get("trovikordner", {}).get("DefaultDir") == "trovik", "Programmordner nicht trovik")
dateien = nach(tabelle("File"), "File")
pruefe(dateien.get("trovik.exe", {}).get("FileName") == "trovik.exe", "trovik.exe fehlt")
komponenten = nach(tabelle("Component"), "Component")
komponente = komponenten.get(dateien.get("trovik.exe", {}).get("Component_", ""), {})
pruefe(komponente.get("Directory_") == "trovikordner", "Komponente nicht im Programmordner")
pruefe(int(komponente.get("Attributes", "0")) & 256 == 256, "Komponente nicht 64-bit")

# The package stops the service before its files change; the commands own
# the service, so the package neither installs nor deletes one.
steuerung = tabelle("ServiceControl")
pruefe([(s["Name"], s["Event"], s["Wait"]) for s in steuerung] == [("trovik", "34", "1")],
       f"ServiceControl {steuerung}")
pruefe(tabelle("ServiceInstall") == [], "ServiceInstall nicht leer")

# Custom actions: DLL in the Binary table (1); deferred 1024, rollback 256,
# no impersonation 2048, target hidden in the log 8192.
aktionen = nach(tabelle("CustomAction"), "Action")
for name, typ in [
    ("TrovikVorbereiten", 1),
    ("TrovikEntfernen", 1 + 1024 + 2048),
    ("TrovikRueckbau", 1 + 256 + 1024 + 2048),
    ("TrovikAnhalten", 1 + 256 + 1024 + 2048),
    ("TrovikWiederStarten", 1 + 256 + 1024 + 2048),
    ("TrovikEinrichten", 1 + 1024 + 2048 + 8192),
    ("TrovikVergessen", 1),
]:
    a = aktionen.get(name, {})
    pruefe(a.get("Type") == str(typ), f"{name}: Typ {a.get('Type')} statt {typ}")
    pruefe(a.get("Source") == "TrovikAktionen" and a.get("Target") == name,
           f"{name}: Quelle {a.get('Source')}, Einstieg {a.get('Target')}")
# Nothing else: in particular no action that could make an installation fail
# on purpose (the rollback test adds one to a copy of the package only).
pruefe(set(aktionen) == {"TrovikVorbereiten", "TrovikEntfernen", "TrovikRueckbau", "TrovikAnhalten",
                         "TrovikWiederStarten", "TrovikEinrichten", "TrovikVergessen"},
       f"Aktionen {sorted(aktionen)}")

folge = nach(tabelle("InstallExecuteSequence"), "Action")
nummer = {name: int(z["Sequence"]) for name, z in folge.items()}
for name, bedingung in [
    ("TrovikVorbereiten", ""),
    # A newer version that removes this one keeps service and data.
    ("TrovikEntfernen", 'REMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE'),
    ("TrovikRueckbau", 'NOT (REMOVE~="ALL") AND TrovikRueckbau'),
    ("TrovikAnhalten", 'NOT (REMOVE~="ALL")'),
    ("TrovikWiederStarten", 'NOT (REMOVE~="ALL") AND TrovikWiederStarten'),
    ("TrovikEinrichten", 'NOT (REMOVE~="ALL")'),
    ("TrovikVergessen", ""),
]:
    pruefe(folge.get(name, {}).get("Condition") == bedingung,
           f"{name}: Bedingung {folge.get(name, {}).get('Condition')!r}")


def vor(a, b):
    pruefe(nummer.get(a, 10**6) < nummer.get(b, -1), f"{a} ({nummer.get(a)}) nicht vor {b} ({nummer.get(b)})")


# The older version goes first, inside the transaction (a failed upgrade
# brings it back); the service is stopped before any file changes; uninstall
# runs while the program is still there; install after the files and after
# its rollback actions; the key's data is emptied once everything is
# scheduled. The immediate action that prepares the rollback actions' data
# comes before the first of them.
vor("CostFinalize", "TrovikVorbereiten")
vor("TrovikVorbereiten", "InstallInitialize")
vor("InstallInitialize", "TrovikWiederStarten")
vor("TrovikWiederStarten", "RemoveExistingProducts")
vor("RemoveExistingProducts", "StopServices")
vor("StopServices", "TrovikEntfernen")
vor("TrovikEntfernen", "RemoveFiles")
vor("RemoveFiles", "InstallFiles")
vor("InstallFiles", "TrovikRueckbau")
vor("TrovikRueckbau", "TrovikAnhalten")
vor("TrovikAnhalten", "TrovikEinrichten")
vor("TrovikEinrichten", "TrovikVergessen")
vor("TrovikVergessen", "InstallFinalize")

# What a failed upgrade does on the way back, from the sequence: Windows
# Installer writes every deferred step into the script in sequence order,
# each rollback action where it stands, and on failure runs the rollback
# entries of the steps done so far backwards (Microsoft, "Rollback Custom
# Actions"; RemoveExistingProducts inside the transaction puts the older
# version's removal, and so its restore, at its place). For every point of
# failure: the service is stopped before any program file is taken back or
# restored, and started only after the old file is back.
RUECKWEG = {  # step -> what its rollback entry does
    "TrovikWiederStarten": "start",
    "RemoveExistingProducts": "alte Datei zurück",
    "StopServices": "-",
    "RemoveFiles": "-",
    "InstallFiles": "neue Datei weg",
    "TrovikRueckbau": "-",  # only on a machine that had no agent
    "TrovikAnhalten": "stopp",
    "TrovikEinrichten": "-",
}
skript = sorted((n for n in RUECKWEG if n in nummer), key=lambda n: nummer[n])
for fehlerstelle, laeuft_install in [
    ("RemoveExistingProducts", False),  # the older version cannot be removed
    ("InstallFiles", False),            # the new file cannot be put in place
    ("TrovikEinrichten", True),         # install fails (after stopping the old service)
    ("InstallFinalize", True),          # anything after install, e.g. the test's failing action
]:
    # Every step up to the failing one is in the script (a failing step's
    # own rollback entries run too).
    grenze = nummer.get(fehlerstelle, 10**6)
    erreicht = [n for n in skript if nummer[n] <= grenze]
    weg = [RUECKWEG[n] for n in reversed(erreicht) if RUECKWEG[n] != "-"]
    if laeuft_install:
        pruefe(weg[:1] == ["stopp"], f"{fehlerstelle}: Rückweg beginnt mit {weg[:1]}")
    for datei in ("neue Datei weg", "alte Datei zurück"):
        if datei in weg and "stopp" in weg:
            pruefe(weg.index("stopp") < weg.index(datei), f"{fehlerstelle}: {weg}")
    pruefe(weg[-1:] == ["start"], f"{fehlerstelle}: Rückweg endet mit {weg[-1:]}")
    pruefe("alte Datei zurück" not in weg or weg.index("alte Datei zurück") < weg.index("start"),
           f"{fehlerstelle}: {weg}")

# Major upgrade: every older version of this upgrade code is removed; a newer
# one already there stops the installation.
upgrade = tabelle("Upgrade")
erkannt = [u for u in upgrade if u["ActionProperty"] == "WIX_UPGRADE_DETECTED"]
pruefe(len(erkannt) == 1 and erkannt[0]["UpgradeCode"].upper() == UPGRADE_CODE
       and erkannt[0]["VersionMin"] == "" and erkannt[0]["VersionMax"] == version
       and int(erkannt[0]["Attributes"]) & 4 == 0,  # VersionMax itself not included
       f"Upgrade {erkannt}")
neuer = [u for u in upgrade if u["ActionProperty"] == "WIX_DOWNGRADE_DETECTED"]
pruefe(len(neuer) == 1 and neuer[0]["VersionMin"] == version
       and int(neuer[0]["Attributes"]) & 2 == 2,  # OnlyDetect
       f"Downgrade {neuer}")
bedingungen = [b["Condition"] for b in tabelle("LaunchCondition")]
pruefe("NOT WIX_DOWNGRADE_DETECTED" in bedingungen, f"LaunchCondition {bedingungen}")

if fehler:
    sys.exit(1)
print("Tabellen von trovik.msi wie erwartet")
