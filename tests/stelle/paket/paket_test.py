"""The Debian package of the office, built from this build's program by
src/stelle/paket/baue-deb.sh.

    paket_test.py lintian     Debian's lintian on the package: errors and
                              warnings fail (explained exceptions are the
                              package's lintian overrides)
    paket_test.py debian12    installs it into a fresh Debian 12 root made
                              by debootstrap from Debian's packages, runs the
                              installed office there as its user (chroot and
                              runuser; no systemd inside), upgrades it with a
                              newer build, removes and purges it; root only

The root is made once per set of packages and kept as a tarball in the
cache folder (TROVIK_PAKET_CACHE), so a later run unpacks it in seconds;
the mirror is TROVIK_DEBIAN_SPIEGEL (default: Debian's)."""

import hashlib
import http.client
import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAMM = os.environ["TROVIK_STELLE"]
QUELLE = os.environ["TROVIK_QUELLE"]
VERSION = os.environ["TROVIK_VERSION"]
CACHE = os.environ["TROVIK_PAKET_CACHE"]
SPIEGEL = os.environ.get("TROVIK_DEBIAN_SPIEGEL", "http://deb.debian.org/debian")
SKRIPT = os.path.join(QUELLE, "src", "stelle", "paket", "baue-deb.sh")
DATEN = "/var/lib/trovik-stelle"
SICHERUNGEN = "/var/backups/trovik-stelle"
UEBERSPRUNGEN = 77


def baue(ordner, version):
    """The package of this build's program with `version`; its path."""
    p = subprocess.run(["sh", SKRIPT, version, PROGRAMM, QUELLE, ordner, "Korvan <trovik@korvan.de>"],
                       capture_output=True, text=True, timeout=120)
    if p.returncode != 0:
        raise AssertionError("baue-deb.sh: %s" % p.stderr)
    return p.stdout.strip().split("\n")[-1]


def feld(deb, name):
    return subprocess.run(["dpkg-deb", "--field", deb, name], check=True, capture_output=True,
                          text=True).stdout.strip()


class Lintian(unittest.TestCase):
    def test_lintian(self):
        with tempfile.TemporaryDirectory(prefix="trovik-paket-") as tmp:
            deb = baue(tmp, VERSION)
            self.assertEqual(os.path.basename(deb), "trovik-stelle_%s_amd64.deb" % VERSION)
            p = subprocess.run(["lintian", "--pedantic", "--display-info", "--fail-on", "error,warning", deb],
                               capture_output=True, text=True, timeout=300)
            befunde = [z for z in p.stdout.splitlines() if re.match(r"^[EW]: ", z)]
            self.assertEqual(befunde, [], p.stdout)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            # what the package is made of
            inhalt = subprocess.run(["dpkg-deb", "--contents", deb], check=True, capture_output=True,
                                    text=True).stdout
            for pfad in ["./usr/bin/trovik-stelle", "./lib/systemd/system/trovik-stelle.service",
                         "./lib/systemd/system/trovik-stelle-sicherung.service",
                         "./lib/systemd/system/trovik-stelle-sicherung.timer",
                         "./etc/default/trovik-stelle", "./usr/share/man/man1/trovik-stelle.1.gz",
                         "./usr/share/doc/trovik-stelle/copyright"]:
                self.assertIn(pfad, inhalt)
            # Debian's libraries as dependencies, none of them inside
            abh = feld(deb, "Depends")
            for paket in ["adduser", "libsqlite3-0", "libpqxx-6.4", "libssl3", "libsodium23"]:
                self.assertIn(paket, abh)
            self.assertNotRegex(inhalt, r"(?m)\.so(\.\d+)*$")


def pakete(deb):
    """The package names of a Depends field, versions left out."""
    return sorted({t.strip().split(" ")[0].split(":")[0] for t in feld(deb, "Depends").split(",")})


def wurzel_tarball(namen):
    """A fresh Debian 12 root with `namen` installed, as a tarball in the
    cache; made by debootstrap when the cache lacks it."""
    os.makedirs(CACHE, exist_ok=True)
    schluessel = hashlib.sha256((" ".join(namen) + SPIEGEL).encode()).hexdigest()[:12]
    tarball = os.path.join(CACHE, "bookworm-%s.tar" % schluessel)
    if os.path.exists(tarball):
        return tarball
    arbeit = tempfile.mkdtemp(prefix="bookworm-", dir=CACHE)
    try:
        wurzel = os.path.join(arbeit, "wurzel")
        p = subprocess.run(["debootstrap", "--variant=minbase", "--include=" + ",".join(namen), "bookworm",
                            wurzel, SPIEGEL], capture_output=True, text=True, timeout=900)
        if p.returncode != 0:
            raise AssertionError("debootstrap: %s\n%s" % (p.stdout[-3000:], p.stderr[-3000:]))
        # apt's downloaded archives are not needed in the root
        shutil.rmtree(os.path.join(wurzel, "var", "cache", "apt", "archives"), ignore_errors=True)
        os.makedirs(os.path.join(wurzel, "var", "cache", "apt", "archives", "partial"), exist_ok=True)
        subprocess.run(["tar", "-C", wurzel, "--numeric-owner", "-cf", tarball + ".neu", "."], check=True)
        os.rename(tarball + ".neu", tarball)
        # roots for another set of packages are not needed again
        for alt in os.listdir(CACHE):
            if alt.startswith("bookworm-") and alt.endswith(".tar") and alt != os.path.basename(tarball):
                os.unlink(os.path.join(CACHE, alt))
    finally:
        shutil.rmtree(arbeit, ignore_errors=True)
    return tarball


class Debian12(unittest.TestCase):
    """One installation's life: install, use, upgrade, remove, purge."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="trovik-debian12-", dir=CACHE if os.path.isdir(CACHE) else None)
        cls.alt = baue(os.path.join(cls.tmp, "alt"), VERSION)
        cls.neu = baue(os.path.join(cls.tmp, "neu"), VERSION + "+neu1")
        cls.wurzel = os.path.join(cls.tmp, "wurzel")
        os.mkdir(cls.wurzel)
        tarball = wurzel_tarball(pakete(cls.alt))
        subprocess.run(["tar", "-C", cls.wurzel, "--numeric-owner", "-xf", tarball], check=True)
        subprocess.run(["mount", "-t", "proc", "proc", os.path.join(cls.wurzel, "proc")], check=True)
        for deb in (cls.alt, cls.neu):
            shutil.copy(deb, os.path.join(cls.wurzel, "tmp"))

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["umount", "-l", os.path.join(cls.wurzel, "proc")], capture_output=True)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def innen(self, *befehl, als=None, code=0, eingabe=None):
        """A command in the root (as `als` through runuser): its output."""
        argumente = ["chroot", self.wurzel]
        if als:
            argumente += ["runuser", "-u", als, "--"]
        p = subprocess.run(argumente + list(befehl), capture_output=True, text=True, timeout=120, input=eingabe,
                           env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8",
                                "DEBIAN_FRONTEND": "noninteractive"})
        if code is not None and p.returncode != code:
            raise AssertionError("%s: %d statt %d\n%s\n%s" % (" ".join(befehl), p.returncode, code, p.stdout,
                                                                p.stderr))
        return p.stdout

    def pfad(self, p):
        return os.path.join(self.wurzel, p.lstrip("/"))

    def stelle(self, *befehl, code=0):
        return self.innen("trovik-stelle", *befehl, "--daten", DATEN, als="trovik-stelle", code=code)

    def laufende_programme(self):
        """Processes running the installed program (found by their file)."""
        ziel = os.path.realpath(self.pfad("/usr/bin/trovik-stelle"))
        treffer = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.path.realpath("/proc/%s/exe" % pid).startswith(ziel):
                    treffer.append(pid)
            except OSError:
                pass
        return treffer

    def gesund(self, port):
        ctx = ssl.create_default_context(cafile=self.pfad(DATEN + "/zertifikat.pem"))
        v = http.client.HTTPSConnection("127.0.0.1", port, timeout=10, context=ctx)
        try:
            v.request("GET", "/gesund")
            a = v.getresponse()
            return a.status, a.read()
        finally:
            v.close()

    def melde_an(self, port, schluessel):
        ctx = ssl.create_default_context(cafile=self.pfad(DATEN + "/zertifikat.pem"))
        v = http.client.HTTPSConnection("127.0.0.1", port, timeout=10, context=ctx)
        try:
            v.request("POST", "/agent/anmelden", body=json.dumps({"plattform": "windows", "version": "1.0.0"}),
                      headers={"Authorization": "Bearer " + schluessel, "Content-Type": "application/json"})
            a = v.getresponse()
            return a.status, json.loads(a.read() or b"{}")
        finally:
            v.close()

    def starte(self):
        """`start` in the root as the office's user; (process, agents' port).
        setpriv, not runuser: it changes user and execs, so SIGTERM reaches
        the office itself and the exit code is its own, as under systemd
        (runuser stays as the parent and dies of the forwarded signal)."""
        p = subprocess.Popen(["chroot", self.wurzel, "setpriv", "--reuid=trovik-stelle", "--regid=trovik-stelle",
                              "--init-groups", "--", "trovik-stelle",
                              "start", "--daten", DATEN, "--adresse", "127.0.0.1:0", "--seiten-adresse",
                              "127.0.0.1:0"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8"})
        ende = time.monotonic() + 30
        while time.monotonic() < ende:
            zeile = p.stdout.readline()
            if not zeile:
                break
            if m := re.match(r"Agenten: \S+:(\d+)", zeile):
                return p, int(m.group(1))
        p.kill()
        raise AssertionError("start nannte keinen Port: " + p.communicate()[1])

    def stoppe(self, p):
        p.send_signal(signal.SIGTERM)
        try:
            code = p.wait(timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            raise
        p.stdout.close()
        p.stderr.close()
        return code

    def test_leben_einer_installation(self):
        # -- first install: user, folder, init; nothing runs
        self.innen("dpkg", "-i", "/tmp/" + os.path.basename(self.alt))
        nutzer = self.innen("getent", "passwd", "trovik-stelle").strip().split(":")
        self.assertEqual((nutzer[5], nutzer[6]), (DATEN, "/usr/sbin/nologin"))
        uid = int(nutzer[2])
        self.assertLess(uid, 1000)
        st = os.lstat(self.pfad(DATEN))
        self.assertEqual((st.st_mode & 0o7777, st.st_uid), (0o700, uid))
        for datei in ["stelle.json", "stelle.db", "zertifikat.pem", "schluessel.pem"]:
            self.assertEqual(os.stat(self.pfad(DATEN + "/" + datei)).st_uid, uid, datei)
        self.assertEqual(os.stat(self.pfad(DATEN + "/schluessel.pem")).st_mode & 0o777, 0o600)
        self.assertEqual(self.laufende_programme(), [])
        self.assertIn("Befehle", self.innen("trovik-stelle", "--help"))
        self.assertTrue(os.path.exists(self.pfad("/lib/systemd/system/trovik-stelle.service")))
        with open(self.pfad("/lib/systemd/system/trovik-stelle.service")) as f:
            unit = f.read()
        self.assertIn("ExecStart=/usr/bin/trovik-stelle start --daten /var/lib/trovik-stelle", unit)
        self.assertNotIn("/usr/local", unit)
        # no unit enabled behind the administrator's back
        self.assertFalse(os.path.exists(self.pfad("/etc/systemd/system/multi-user.target.wants/"
                                                  "trovik-stelle.service")))
        self.assertFalse(os.path.exists(self.pfad("/etc/systemd/system/timers.target.wants/"
                                                  "trovik-stelle-sicherung.timer")))

        # -- the installed office, as its user: a key, a TLS listener, an enrolment
        schluessel = self.stelle("schluessel", "neu", "--gruppe", "A").strip().split("\n")[-1]
        p, port = self.starte()
        try:
            self.assertEqual(self.gesund(port)[0], 200)
            status, a = self.melde_an(port, schluessel)
            self.assertEqual(status // 100, 2, a)
            geraet = a["geraet"]
        finally:
            self.assertEqual(self.stoppe(p), 0)
        self.assertIn(geraet, self.stelle("geraete"))

        # -- the daily backup's unit, its commands run as systemd would run
        # them (as the user, with the unit's environment), and its backup
        # restored
        st = os.lstat(self.pfad(SICHERUNGEN))
        self.assertEqual((st.st_mode & 0o7777, st.st_uid), (0o700, uid))
        alt = self.pfad(SICHERUNGEN + "/stelle-2000-01-01T000000Z.sicherung")
        with open(alt, "w") as f:
            f.write("alt")
        os.chown(alt, uid, uid)
        os.utime(alt, (946684800, 946684800))
        with open(self.pfad("/lib/systemd/system/trovik-stelle-sicherung.service")) as f:
            unit = f.read()
        for schluesselwort in ["ExecStart", "ExecStartPost"]:
            zeile = re.search(r"^%s=(.*)$" % schluesselwort, unit, re.M).group(1).replace("%%", "%")
            self.innen("setpriv", "--reuid=trovik-stelle", "--regid=trovik-stelle", "--init-groups", "--",
                       "env", "TROVIK_SICHERUNG_TAGE=14", "/bin/sh", "-c", zeile)
        sicherungen = sorted(os.listdir(self.pfad(SICHERUNGEN)))
        self.assertEqual(len(sicherungen), 1, sicherungen)
        self.assertRegex(sicherungen[0], r"^stelle-\d{4}-\d\d-\d\dT\d{6}Z\.sicherung$")
        aus = self.innen("trovik-stelle", "wiederherstellen", "--daten", SICHERUNGEN + "/probe",
                         SICHERUNGEN + "/" + sicherungen[0], als="trovik-stelle")
        self.assertIn("1 Geräte, 1 Anmeldeschlüssel", aus)

        # the administrator's own settings, kept across the upgrade
        with open(self.pfad("/etc/default/trovik-stelle"), "a") as f:
            f.write("# vom Verwalter\n")
        vorher = {}
        for datei in ["stelle.json", "zertifikat.pem", "schluessel.pem"]:
            with open(self.pfad(DATEN + "/" + datei), "rb") as f:
                vorher[datei] = f.read()

        # -- upgrade with a newer build over the old one
        self.innen("dpkg", "-i", "/tmp/" + os.path.basename(self.neu))
        self.assertIn("Version: %s+neu1" % VERSION, self.innen("dpkg", "-s", "trovik-stelle"))
        for datei, inhalt in vorher.items():
            with open(self.pfad(DATEN + "/" + datei), "rb") as f:
                self.assertEqual(f.read(), inhalt, datei)
        with open(self.pfad("/etc/default/trovik-stelle")) as f:
            self.assertIn("# vom Verwalter", f.read())
        self.assertIn(geraet, self.stelle("geraete"))
        self.assertEqual(self.laufende_programme(), [])
        p, port = self.starte()
        try:
            self.assertEqual(self.gesund(port)[0], 200)
        finally:
            self.assertEqual(self.stoppe(p), 0)

        # -- remove: the program goes, data and user stay
        self.innen("dpkg", "-r", "trovik-stelle")
        self.assertFalse(os.path.exists(self.pfad("/usr/bin/trovik-stelle")))
        self.assertTrue(os.path.exists(self.pfad(DATEN + "/stelle.db")))
        self.innen("getent", "passwd", "trovik-stelle")

        # -- reinstall over the kept data: init leaves it alone
        self.innen("dpkg", "-i", "/tmp/" + os.path.basename(self.neu))
        self.assertIn(geraet, self.stelle("geraete"))

        # -- purge: the data folder and the configuration go
        self.innen("dpkg", "-P", "trovik-stelle")
        self.assertFalse(os.path.exists(self.pfad(DATEN)))
        self.assertFalse(os.path.exists(self.pfad("/etc/default/trovik-stelle")))
        # backups are meant to outlive the installation
        self.assertTrue(os.path.exists(self.pfad(SICHERUNGEN + "/" + sicherungen[0])))
        self.assertEqual(self.innen("dpkg-query", "-W", "trovik-stelle", code=None), "")


if __name__ == "__main__":
    art = sys.argv.pop(1) if len(sys.argv) > 1 else ""
    if art == "debian12":
        if os.geteuid() != 0:
            print("übersprungen: debootstrap, chroot und mount brauchen root")
            sys.exit(UEBERSPRUNGEN)
        for werkzeug in ["debootstrap", "dpkg-deb", "chroot"]:
            if not shutil.which(werkzeug):
                print("übersprungen: %s fehlt (scripts/setup.sh)" % werkzeug)
                sys.exit(UEBERSPRUNGEN)
        fall = Debian12
    elif art == "lintian":
        if not shutil.which("lintian"):
            print("übersprungen: lintian fehlt (scripts/setup.sh)")
            sys.exit(UEBERSPRUNGEN)
        fall = Lintian
    else:
        sys.exit("Aufruf: paket_test.py lintian|debian12")
    ergebnis = unittest.TextTestRunner(verbosity=2).run(unittest.TestLoader().loadTestsFromTestCase(fall))
    sys.exit(0 if ergebnis.wasSuccessful() else 1)
