// The client against the test agent office over real HTTPS on loopback:
// endpoints, headers, statuses, bodies, limits, TLS, proxy and cancellation.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "stellenattrappe/klient.h"
#include "hilfe/dateien.h"
#include "agent/melder/melder.h"
#include "agent/melder/transport.h"

namespace trovik::melder {
namespace {

using namespace std::chrono_literals;
using test::Antwort;
using test::Variable;

// No proxy variable of the machine reaches a test that does not set one.
class OhneProxy {
  Variable a_{"HTTPS_PROXY", nullptr}, b_{"https_proxy", nullptr}, c_{"HTTP_PROXY", nullptr},
      d_{"http_proxy", nullptr}, e_{"NO_PROXY", nullptr}, f_{"no_proxy", nullptr};
};

class MelderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = test::Sitzung::Neu();
    ASSERT_TRUE(s) << s.error().Text();
    sitzung_.emplace(std::move(*s));
  }

  test::Sitzung& s() { return *sitzung_; }

  std::unique_ptr<Melder> melder(std::string token = "tok") {
    return Melder::Neu(s().Basis(), std::move(token), s().Einstellungen());
  }

  void antworte(std::string_view pfad, const Antwort& a) {
    auto r = s().Antworte(pfad, a);
    ASSERT_TRUE(r) << r.error().Text();
  }

  std::vector<test::Empfangen> empfangen() {
    auto r = s().Anfragen();
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : std::vector<test::Empfangen>{};
  }

  OhneProxy ohneProxy_;
  std::optional<test::Sitzung> sitzung_;
  Kontext k_;
};

// The headers a request may carry: those of the client and what HTTP/1.1
// itself needs.
const std::set<std::string> kErlaubteKopfzeilen = {
    "host", "authorization", "user-agent", "content-type", "content-length", "accept-encoding",
    "connection"};

std::string klein(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

TEST_F(MelderTest, AnmeldungTraegtDenSchluesselNurImKopf) {
  auto m = melder("GEHEIMER-SCHLUESSEL");
  auto a = m->Anmelden(k_, "windows", "0.1.0");
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->Geraet, "geraet-1");
  EXPECT_EQ(a->Token, "token-1");

  auto e = empfangen();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].methode, "POST");
  EXPECT_EQ(e[0].pfad, "/agent/anmelden");
  EXPECT_EQ(e[0].version, "HTTP/1.1");
  EXPECT_EQ(e[0].koerper, R"({"plattform":"windows","version":"0.1.0"})");
  EXPECT_EQ(e[0].Kopf("Authorization"), "Bearer GEHEIMER-SCHLUESSEL");
  EXPECT_EQ(e[0].Kopf("User-Agent"), "trovik");
  EXPECT_EQ(e[0].Kopf("Content-Type"), "application/json");
  EXPECT_EQ(e[0].Kopf("Content-Length"), "41");
  ASSERT_TRUE(e[0].Kopf("Accept-Encoding"));
  EXPECT_NE(e[0].Kopf("Accept-Encoding")->find("gzip"), std::string::npos);
  for (const auto& [name, wert] : e[0].kopf) {
    EXPECT_TRUE(kErlaubteKopfzeilen.contains(klein(name))) << name << ": " << wert;
    if (klein(name) != "authorization") {
      EXPECT_EQ(wert.find("GEHEIMER"), std::string::npos) << name;
    }
  }
}

TEST_F(MelderTest, AbfragenOhneKoerperUndMitNeuemToken) {
  auto m = melder("");
  ASSERT_TRUE(m->HoleAuftrag(k_));
  m->SetzeToken("neu");
  ASSERT_TRUE(m->HoleAuftrag(k_));

  auto e = empfangen();
  ASSERT_EQ(e.size(), 2u);
  for (const auto& a : e) {
    EXPECT_EQ(a.methode, "GET");
    EXPECT_EQ(a.pfad, "/agent/auftrag");
    EXPECT_EQ(a.koerper, "");
    EXPECT_FALSE(a.Kopf("Content-Type"));
    EXPECT_EQ(a.Kopf("User-Agent"), "trovik");
    for (const auto& [name, wert] : a.kopf) {
      EXPECT_TRUE(kErlaubteKopfzeilen.contains(klein(name))) << name << ": " << wert;
    }
  }
  // Sent also when the token is empty (a header's trailing blank may be
  // dropped on the way).
  ASSERT_TRUE(e[0].Kopf("Authorization"));
  EXPECT_EQ(e[0].Kopf("Authorization")->rfind("Bearer", 0), 0u);
  EXPECT_LE(e[0].Kopf("Authorization")->size(), 7u);
  EXPECT_EQ(e[1].Kopf("Authorization"), "Bearer neu");
}

TEST_F(MelderTest, NormalisierteAdresseTraegtDenPfad) {
  auto basis = PruefeURL("  " + s().Basis() + "//  ", false);
  ASSERT_TRUE(basis) << basis.error().Text();
  auto m = Melder::Neu(*basis, "t", s().Einstellungen());
  ASSERT_TRUE(m->HoleAuftrag(k_));
  auto e = empfangen();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].vollerPfad, "/s/" + s().Id() + "/agent/auftrag");
}

enum class Aufruf { Anmelden, Auftrag, Liste, Melde };

Ergebnis<void> rufe(Melder& m, const Kontext& k, Aufruf a) {
  switch (a) {
    case Aufruf::Anmelden: {
      auto r = m.Anmelden(k, "windows", "0.1.0");
      if (!r) return Fehlschlag(r.error());
      return {};
    }
    case Aufruf::Auftrag: {
      auto r = m.HoleAuftrag(k);
      if (!r) return Fehlschlag(r.error());
      return {};
    }
    case Aufruf::Liste: {
      auto r = m.HoleListe(k);
      if (!r) return Fehlschlag(r.error());
      return {};
    }
    case Aufruf::Melde: {
      zaehler::Meldung meldung;
      meldung.Quelle = "agent";
      return m.Melde(k, meldung);
    }
  }
  return {};
}

std::string_view pfadVon(Aufruf a) {
  switch (a) {
    case Aufruf::Anmelden: return "/agent/anmelden";
    case Aufruf::Auftrag: return "/agent/auftrag";
    case Aufruf::Liste: return "/agent/liste";
    case Aufruf::Melde: return "/agent/ergebnis";
  }
  return "";
}

TEST_F(MelderTest, StatusUndKoerper) {
  struct Fall {
    const char* name;
    Aufruf aufruf;
    Antwort antwort;
    std::string erwartet;            // "" for success
    const Fehler* fest = nullptr;    // the fixed error itself
  };
  const std::string liste =
      R"({"version":"1","fingerabdruck":"fp","dienste":[{"id":"a","name":"A","domains":["a.example"]}]})";
  const Fall faelle[] = {
      {"401 mit JSON", Aufruf::Auftrag, {.status = 401, .koerper = R"({"auftrag":"J"})"}, "",
       &ErrAbgelehnt},
      {"401 beim Melden", Aufruf::Melde, {.status = 401}, "", &ErrAbgelehnt},
      {"401 bei der Anmeldung", Aufruf::Anmelden,
       {.status = 401, .koerper = R"({"geraet":"g","token":"t"})"}, "", &ErrAbgelehnt},
      {"409", Aufruf::Melde, {.status = 409}, "", &ErrAuftragUngueltig},
      {"429", Aufruf::Anmelden, {.status = 429}, "", &ErrBremst},
      {"503", Aufruf::Auftrag, {.status = 503, .koerper = "nicht zeigen"}, "GET /agent/auftrag: HTTP 503"},
      {"404", Aufruf::Liste, {.status = 404}, "GET /agent/liste: HTTP 404"},
      {"500 beim Melden", Aufruf::Melde, {.status = 500}, "PUT /agent/ergebnis: HTTP 500"},
      {"302 wird nicht verfolgt", Aufruf::Auftrag, {.umleitung = "/agent/liste"},
       "GET /agent/auftrag: HTTP 302"},
      {"301 beim Melden", Aufruf::Melde, {.status = 301, .umleitung = "https://127.0.0.1:1/"},
       "PUT /agent/ergebnis: HTTP 301"},
      {"300", Aufruf::Auftrag, {.status = 300}, "GET /agent/auftrag: HTTP 300"},
      {"204 zum Melden", Aufruf::Melde, {.status = 204}, ""},
      {"201 mit Text zum Melden", Aufruf::Melde, {.status = 201, .koerper = "<danke>"}, ""},
      {"204 zur Abfrage", Aufruf::Auftrag, {.status = 204}, "GET /agent/auftrag: Antwort ist kein JSON"},
      {"299 mit JSON", Aufruf::Auftrag, {.status = 299, .koerper = "{}"}, ""},
      {"kein JSON", Aufruf::Auftrag, {.koerper = "<html>"}, "GET /agent/auftrag: Antwort ist kein JSON"},
      {"falsche Art", Aufruf::Auftrag, {.koerper = R"({"auftrag":7})"},
       "GET /agent/auftrag: Antwort ist kein JSON"},
      {"Anmeldung ohne Geraet", Aufruf::Anmelden, {.koerper = R"({"geraet":"","token":"t"})"},
       "Anmeldung: Antwort ohne Token"},
      {"Anmeldung ohne Token", Aufruf::Anmelden, {.koerper = R"({"geraet":"g"})"},
       "Anmeldung: Antwort ohne Token"},
      {"Anmeldung leer", Aufruf::Anmelden, {.koerper = "{}"}, "Anmeldung: Antwort ohne Token"},
      {"Anmeldung kein JSON", Aufruf::Anmelden, {.koerper = "token=t"},
       "POST /agent/anmelden: Antwort ist kein JSON"},
      {"Liste ohne Fingerabdruck", Aufruf::Liste,
       {.koerper = R"({"fingerabdruck":"","dienste":[{"id":"a"}]})"}, "KI-Liste ist leer"},
      {"Liste ohne Dienste", Aufruf::Liste, {.koerper = R"({"fingerabdruck":"fp","dienste":[]})"},
       "KI-Liste ist leer"},
      {"Liste mit null", Aufruf::Liste, {.koerper = R"({"fingerabdruck":"fp","dienste":null})"},
       "KI-Liste ist leer"},
      {"Liste falscher Art", Aufruf::Liste, {.koerper = R"({"fingerabdruck":"fp","dienste":{}})"},
       "GET /agent/liste: Antwort ist kein JSON"},
      {"Liste gut", Aufruf::Liste, {.koerper = liste}, ""},
      {"stueckweise", Aufruf::Liste, {.koerper = liste, .stueckweise = true}, ""},
      {"gzip", Aufruf::Liste, {.koerper = liste, .gzip = true}, ""},
      {"gzip stueckweise", Aufruf::Liste, {.koerper = liste, .gzip = true, .stueckweise = true}, ""},
      // Content codings are named without regard to case.
      {"GZIP in capitals", Aufruf::Liste,
       {.koerper = liste, .kopf = {{"Content-Encoding", "GZIP"}}, .gzip = true}, ""},
  };
  for (const Fall& f : faelle) {
    antworte(pfadVon(f.aufruf), f.antwort);
    auto m = melder();
    auto r = rufe(*m, k_, f.aufruf);
    if (f.fest != nullptr) {
      ASSERT_FALSE(r) << f.name;
      // The fixed value itself, not a wrapped copy.
      EXPECT_TRUE(r.error().Ist(*f.fest)) << f.name;
      EXPECT_EQ(r.error().Text(), f.fest->Text()) << f.name;
    } else if (f.erwartet.empty()) {
      EXPECT_TRUE(r) << f.name << ": " << r.error().Text();
    } else {
      ASSERT_FALSE(r) << f.name;
      EXPECT_EQ(r.error().Text(), f.erwartet) << f.name;
      for (const Fehler* fest : {&ErrAbgelehnt, &ErrAuftragUngueltig, &ErrBremst}) {
        EXPECT_FALSE(r.error().Ist(*fest)) << f.name;
      }
    }
  }
  // A redirect is never followed: each call reached the office once.
  EXPECT_EQ(empfangen().size(), std::size(faelle));
}

TEST_F(MelderTest, AuftragAktivOderNicht) {
  struct Fall {
    std::string koerper;
    bool aktiv;
    std::string liste;
  };
  const Fall faelle[] = {
      {"{}", false, ""},
      {R"({"auftrag":null,"liste":"fp"})", false, "fp"},
      {R"({"auftrag":"","liste":"fp"})", false, "fp"},
      {R"({"auftrag":"J1"})", true, ""},
      {R"({"AUFTRAG":"J2","Liste":"fp2","neu":[1]})", true, "fp2"},
      {"null", false, ""},
  };
  auto m = melder();
  for (const Fall& f : faelle) {
    antworte("/agent/auftrag", {.koerper = f.koerper});
    auto a = m->HoleAuftrag(k_);
    ASSERT_TRUE(a) << f.koerper << ": " << a.error().Text();
    EXPECT_EQ(a->Aktiv(), f.aktiv) << f.koerper;
    EXPECT_EQ(a->Liste, f.liste) << f.koerper;
  }
}

TEST_F(MelderTest, ListeUndMeldungUnterwegs) {
  antworte("/agent/liste",
           {.koerper = R"({"version":"7","fingerabdruck":"fp-7","dienste":[{"id":"x","name":"X",)"
                       R"("domains":["x.example"],"programme":["x.exe"]}]})"});
  auto m = melder();
  auto l = m->HoleListe(k_);
  ASSERT_TRUE(l) << l.error().Text();
  EXPECT_EQ(l->Fingerabdruck, "fp-7");
  ASSERT_TRUE(l->Dienste);
  ASSERT_EQ(l->Dienste->size(), 1u);
  EXPECT_EQ((*l->Dienste)[0].ID, "x");

  zaehler::Meldung meldung;
  meldung.Quelle = "agent";
  meldung.Auftrag = "J<1>&";
  meldung.Plattform = "windows";
  meldung.Version = "0.1.0";
  meldung.Stand = 1700000000;
  meldung.Dienste.push_back({"x", "X", 3, true, {{"2024-W07", 3}}});
  ASSERT_TRUE(m->Melde(k_, meldung));
  auto e = empfangen();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].methode, "PUT");
  EXPECT_EQ(e[1].pfad, "/agent/ergebnis");
  EXPECT_EQ(e[1].koerper, zaehler::Kodiere(meldung));
  EXPECT_EQ(e[1].Kopf("Content-Type"), "application/json");
}

TEST_F(MelderTest, KoerperWirdBei8MiBAbgeschnitten) {
  struct Fall {
    const char* name;
    Antwort antwort;
    bool ok;
  };
  // The number itself, not the client's constant: a changed limit must fail here.
  const std::int64_t grenze = 8'388'608;
  const Fall faelle[] = {
      {"genau 8 MiB", {.uebergross = grenze}, true},
      {"ein Byte mehr", {.uebergross = grenze + 1}, false},
      {"9 MiB", {.uebergross = 9 << 20}, false},
      {"8 MiB gepackt", {.gzip = true, .uebergross = grenze}, true},
      // Unpacked it is far larger than the limit; it is cut while unpacking.
      {"64 MiB gepackt", {.gzip = true, .uebergross = 64 << 20}, false},
  };
  auto m = melder();
  for (const Fall& f : faelle) {
    antworte("/agent/auftrag", f.antwort);
    auto a = m->HoleAuftrag(k_);
    if (f.ok) {
      ASSERT_TRUE(a) << f.name << ": " << a.error().Text();
      EXPECT_TRUE(a->Aktiv()) << f.name;
      EXPECT_EQ(a->Liste.size(), static_cast<std::size_t>(grenze) - 26) << f.name;
    } else {
      ASSERT_FALSE(a) << f.name;
      EXPECT_EQ(a.error().Text(), "GET /agent/auftrag: Antwort ist kein JSON") << f.name;
    }
  }
  // The cut body itself, through the transport: exactly 8 MiB.
  antworte("/agent/auftrag", {.uebergross = 9 << 20});
  auto t = NeuerTransport(s().Basis(), std::optional<Proxy>{}, s().Einstellungen());
  HttpAnfrage anfrage;
  anfrage.methode = "GET";
  anfrage.pfad = "/agent/auftrag";
  auto antwort = t->Sende(k_, anfrage);
  ASSERT_TRUE(antwort) << antwort.error().Text();
  EXPECT_EQ(antwort->status, 200);
  EXPECT_EQ(antwort->koerper.size(), 8'388'608u);
  EXPECT_EQ(antwort->koerper.substr(0, 12), R"({"auftrag":")");
}

TEST_F(MelderTest, AbgebrocheneVerbindungen) {
  struct Fall {
    const char* name;
    Antwort antwort;
  };
  const Fall faelle[] = {
      {"ohne Antwort geschlossen", {.schliessen = true}},
      {"mitten im Koerper geschlossen", {.koerper = std::string(100000, 'x'), .koerperAbbrechen = true}},
      {"mitten im gepackten Koerper", {.koerper = std::string(100000, 'x'), .gzip = true,
                                       .koerperAbbrechen = true}},
      {"kaputtes gzip", {.koerper = "kein gzip", .kopf = {{"Content-Encoding", "gzip"}}}},
  };
  auto m = melder();
  for (const Fall& f : faelle) {
    antworte("/agent/auftrag", f.antwort);
    auto a = m->HoleAuftrag(k_);
    ASSERT_FALSE(a) << f.name;
    EXPECT_EQ(a.error().Text().rfind("GET /agent/auftrag: ", 0), 0u) << a.error().Text();
    EXPECT_EQ(a.error().Text().find("kein JSON"), std::string::npos) << a.error().Text();
  }
  // The client is still usable afterwards.
  EXPECT_TRUE(m->HoleAuftrag(k_));
}

TEST_F(MelderTest, ZertifikateUndTlsVersion) {
  struct Fall {
    const char* name;
    int port;
    std::string_view host;
    bool ok;
    std::string grund{};  // the reason that must lead the cause's text
  };
  const auto& p = s().Ports();
#ifdef _WIN32
  // Wine's WinHTTP refuses every certificate with 12157 and sends no
  // WINHTTP_CALLBACK_STATUS_SECURE_FAILURE, so only the number's reason
  // shows here; Windows gives 12175 with the flags, whose reasons the
  // table of TlsGrund.WinHttp covers.
  const std::string unbekannt = "TLS-Handshake gescheitert", name = unbekannt, zeitraum = unbekannt;
#else
  const std::string unbekannt =
      "Zertifikat von einer unbekannten oder nicht vertrauenswürdigen Stelle ausgestellt";
  const std::string name = "Zertifikat gilt nicht für diesen Hostnamen";
  const std::string zeitraum = "Zertifikat abgelaufen oder noch nicht gültig";
#endif
  const Fall faelle[] = {
      {"unsere CA, 127.0.0.1", p.https, "127.0.0.1", true},
      {"unsere CA, localhost", p.https, "localhost", true},
      {"unbekannte CA", p.unbekannteCa, "127.0.0.1", false, unbekannt},
      {"anderer Host", p.andererHost, "127.0.0.1", false, name},
      {"abgelaufen", p.abgelaufen, "127.0.0.1", false, zeitraum},
      {"nur TLS 1.1", p.tls11, "127.0.0.1", false},
      {"kein TLS", p.http, "127.0.0.1", false},
#ifndef _WIN32
      // Wine's WinHTTP cannot complete a TLS 1.3 handshake; Windows can.
      {"nur TLS 1.3", p.tls13, "127.0.0.1", true},
#endif
  };
  for (const Fall& f : faelle) {
    if (f.port == 0) {
      ADD_FAILURE() << f.name << ": the test office cannot offer this";
      continue;
    }
    auto m = Melder::Neu(s().Basis(f.port, f.host), "t", s().Einstellungen());
    auto a = m->HoleAuftrag(k_);
    if (f.ok) {
      EXPECT_TRUE(a) << f.name << ": " << a.error().Text();
      continue;
    }
    ASSERT_FALSE(a) << f.name;
    EXPECT_EQ(a.error().Text().rfind("GET /agent/auftrag: ", 0), 0u) << a.error().Text();
    if (f.port != p.http) {
      EXPECT_TRUE(a.error().Ist(ErrTLS)) << f.name << ": " << a.error().Text();
    }
    if (!f.grund.empty()) {
      EXPECT_EQ(a.error().Text().rfind("GET /agent/auftrag: TLS-Verbindung fehlgeschlagen: " + f.grund, 0), 0u)
          << f.name << ": " << a.error().Text();
    }
  }
  // Refused peers never saw a request.
  std::size_t angenommen = 0;
  for (const Fall& f : faelle) angenommen += f.ok ? 1 : 0;
  EXPECT_EQ(empfangen().size(), angenommen);
}

TEST_F(MelderTest, KlartextNurWennErlaubt) {
  auto basis = PruefeURL(s().Basis(s().Ports().http, "127.0.0.1", "http"), true);
  ASSERT_TRUE(basis);
  auto m = Melder::Neu(*basis, "t", s().Einstellungen());
  ASSERT_TRUE(m->HoleAuftrag(k_));
  auto e = empfangen();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_FALSE(e[0].tls);
  EXPECT_FALSE(PruefeURL(*basis, false));
}

TEST_F(MelderTest, ZeitgrenzenBeenden) {
  struct Fall {
    const char* name;
    int port;
    Antwort antwort;
    Einstellungen einstellungen;
    std::string_view detail;
  };
  auto mit = [&](auto setze) {
    Einstellungen e = s().Einstellungen();
    setze(e);
    return e;
  };
  const auto& p = s().Ports();
  const Fall faelle[] = {
      {"Kopf bleibt aus", p.https, {.verzoegerungMs = 60000},
       mit([](Einstellungen& e) { e.kopf = 300ms; }), "keine Antwort nach 300 ms"},
      {"Koerper stockt", p.https, {.koerper = std::string(1000, 'x'), .koerperVerzoegerungMs = 60000},
       mit([](Einstellungen& e) { e.gesamt = 500ms; }), "Austausch dauert länger als 500 ms"},
#ifdef _WIN32
      // Wine's WinHTTP reports the connection only after the handshake, so
      // there a stalled handshake ends as a stalled connect.
      {"Handshake stockt", p.stumm, {},
       mit([](Einstellungen& e) { e.tls = 300ms; e.verbindung = 400ms; }),
       "keine Verbindung nach 400 ms|TLS-Handshake dauert länger als 300 ms"},
#else
      {"Handshake stockt", p.stumm, {}, mit([](Einstellungen& e) { e.tls = 300ms; }),
       "TLS-Handshake dauert länger als 300 ms"},
#endif
      {"Verbindung stockt", p.voll, {}, mit([](Einstellungen& e) { e.verbindung = 300ms; }),
       "keine Verbindung nach 300 ms"},
  };
  for (const Fall& f : faelle) {
    if (f.port == 0) {
      ADD_FAILURE() << f.name << ": the test office cannot stage this";
      continue;
    }
    if (f.antwort.verzoegerungMs || f.antwort.koerperVerzoegerungMs) antworte("/agent/auftrag", f.antwort);
    auto m = Melder::Neu(s().Basis(f.port), "t", f.einstellungen);
    auto a = m->HoleAuftrag(k_);
    ASSERT_FALSE(a) << f.name;
    EXPECT_TRUE(a.error().Ist(ErrZeit)) << f.name << ": " << a.error().Text();
    // One of the texts separated by "|".
    const std::string ist = a.error().Text();
    bool passt = false;
    for (std::size_t i = 0; i <= f.detail.size();) {
      std::size_t j = std::min(f.detail.find('|', i), f.detail.size());
      passt |= ist == "GET /agent/auftrag: " + ErrZeit.Text() + ": " + std::string(f.detail.substr(i, j - i));
      i = j + 1;
    }
    EXPECT_TRUE(passt) << f.name << ": " << ist;
  }
}

TEST_F(MelderTest, FristDesKontexts) {
  antworte("/agent/auftrag", {.verzoegerungMs = 60000});
  auto [k, abbrechen] = Kontext::MitFrist(k_, Uhr::now() + 300ms);
  auto a = melder()->HoleAuftrag(k);
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().Ist(ErrZeit)) << a.error().Text();
  EXPECT_FALSE(a.error().Ist(ErrAbgebrochen));
  abbrechen();
}

TEST_F(MelderTest, AbbruchBeendetLaufendeAnfrage) {
  antworte("/agent/auftrag", {.verzoegerungMs = 60000});
  auto [k, abbrechen] = Kontext::MitAbbruch(k_);
  auto m = melder();
  // Cancel once the office holds the request.
  std::atomic<bool> zurueck{false};
  std::thread abbrecher([&, abbrechen = abbrechen] {
    while (!zurueck && empfangen().empty()) std::this_thread::sleep_for(10ms);
    abbrechen();
  });
  auto a = m->HoleAuftrag(k);
  zurueck = true;
  abbrecher.join();
  ASSERT_FALSE(a);
  // Not a time limit: the cancellation itself ended it.
  EXPECT_TRUE(a.error().Ist(ErrAbgebrochen)) << a.error().Text();
  EXPECT_EQ(a.error().Text(), "GET /agent/auftrag: Anfrage abgebrochen");

  // Already cancelled: nothing is sent.
  auto b = m->Melde(k, zaehler::Meldung{});
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().Text(), "PUT /agent/ergebnis: Anfrage abgebrochen");
  EXPECT_EQ(empfangen().size(), 1u);

  // And the client still works with a fresh context.
  EXPECT_TRUE(m->HoleAuftrag(k_));
}

TEST_F(MelderTest, EineVerbindungWirdWiederverwendet) {
  auto m = melder();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(m->HoleAuftrag(k_));
  auto e = empfangen();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].verbindung, e[1].verbindung);
  EXPECT_EQ(e[1].verbindung, e[2].verbindung);
}

#ifndef _WIN32
// Wine keeps idle WinHTTP connections across sessions for its own 30 s (the
// product's value), so a shortened idle limit can be staged natively only.
TEST_F(MelderTest, LeerlaufSchliesstDieVerbindung) {
  Einstellungen kurz = s().Einstellungen();
  kurz.leerlauf = 1s;
  auto m = Melder::Neu(s().Basis(), "t", kurz);
  ASSERT_TRUE(m->HoleAuftrag(k_));
  // Well past the idle limit (whole seconds are the finest step of libcurl).
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(m->HoleAuftrag(k_));
  auto e = empfangen();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_NE(e[0].verbindung, e[1].verbindung);
}
#endif

TEST_F(MelderTest, ProxyAusDerUmgebung) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(s().Ports().proxy);
  const std::string ziel = "127.0.0.1:" + std::to_string(s().Ports().https);
#ifdef _WIN32
  // Wine's WinHTTP sends no CONNECT when the target has the proxy's host
  // name (it compares names, not ports), so under Wine the target is
  // named differently.
  const std::string ueber = "localhost";
#else
  const std::string ueber = "127.0.0.1";
#endif
  struct Fall {
    const char* name;
    std::vector<std::pair<const char*, std::string>> vars;
    std::string host;
    bool ueberProxy;
  };
  const Fall faelle[] = {
      {"HTTPS_PROXY", {{"HTTPS_PROXY", proxy}}, ueber, true},
      {"https_proxy", {{"https_proxy", proxy}}, ueber, true},
      // A name that only the proxy can resolve: the request can only have
      // gone through it.
      {"Name nur beim Proxy", {{"HTTPS_PROXY", proxy}}, "stellenattrappe.test", true},
      {"NO_PROXY", {{"HTTPS_PROXY", proxy}, {"NO_PROXY", "127.0.0.1"}}, "127.0.0.1", false},
      {"no_proxy mit Port", {{"HTTPS_PROXY", proxy}, {"no_proxy", "x.example, " + ziel}}, "127.0.0.1",
       false},
      {"HTTP_PROXY gilt nicht", {{"HTTP_PROXY", proxy}}, "127.0.0.1", false},
  };
  // Every answer closes its connection: a pooled tunnel to one name must
  // not carry the request for the next (Wine pools by the proxy's name).
  antworte("/agent/auftrag", {.koerper = "{}", .danachSchliessen = true, .bleibt = true});
  std::size_t anzahl = 0;
  for (const Fall& f : faelle) {
    std::vector<std::unique_ptr<Variable>> gesetzt;
    for (const auto& [name, wert] : f.vars) gesetzt.push_back(std::make_unique<Variable>(name, wert.c_str()));
    auto m = Melder::Neu(s().Basis(s().Ports().https, f.host), "GEHEIM", s().Einstellungen());
    auto a = m->HoleAuftrag(k_);
    ASSERT_TRUE(a) << f.name << ": " << a.error().Text();
    auto e = empfangen();
    ASSERT_EQ(e.size(), ++anzahl) << f.name;
    const auto& letzte = e.back();
    EXPECT_EQ(letzte.ueberProxy, f.ueberProxy) << f.name;
    if (f.ueberProxy) {
      EXPECT_EQ(letzte.proxyMethode, "CONNECT") << f.name;
      EXPECT_EQ(letzte.proxyZiel, f.host + ":" + std::to_string(s().Ports().https)) << f.name;
#ifndef _WIN32
      // The bearer token is for the agent office, never for the proxy.
      // (Wine's WinHTTP puts it on the CONNECT too; Windows does not.)
      for (const auto& [name, wert] : letzte.proxyKopf) {
        EXPECT_EQ(wert.find("GEHEIM"), std::string::npos) << f.name << ": " << name;
      }
#endif
    }
  }
}

TEST_F(MelderTest, KlartextUeberProxy) {
  const std::string proxy = "127.0.0.1:" + std::to_string(s().Ports().proxy);
  Variable v("HTTP_PROXY", proxy.c_str());
  auto m = Melder::Neu(s().Basis(s().Ports().http, "127.0.0.1", "http"), "t", s().Einstellungen());
  ASSERT_TRUE(m->HoleAuftrag(k_));
  auto e = empfangen();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_TRUE(e[0].ueberProxy);
  EXPECT_EQ(e[0].proxyMethode, "GET");
}

TEST_F(MelderTest, UnbrauchbarerProxyVerhindertJedeAnfrage) {
  Variable v("HTTPS_PROXY", "socks5://ich:geheim@127.0.0.1:1");
  auto m = melder();
  auto a = m->HoleAuftrag(k_);
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().Ist(ErrProxy));
  EXPECT_EQ(a.error().Text(),
            "GET /agent/auftrag: Proxy unbrauchbar: HTTPS_PROXY nennt keinen http-Proxy");
  EXPECT_TRUE(empfangen().empty());
}

TEST_F(MelderTest, ProxyNichtErreichbar) {
  // A port of the office that takes connections and never answers is no
  // proxy; one that refuses is not either.
  Variable v("HTTPS_PROXY", "http://127.0.0.1:1");
  auto a = melder()->HoleAuftrag(k_);
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().Ist(ErrVerbindung)) << a.error().Text();
}

}  // namespace
}  // namespace trovik::melder

namespace trovik::melder {
namespace {

std::string prozentkodiert(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string aus;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) || c == '-' || c == '.' || c == '_' || c == '~') {
      aus.push_back(c);
    } else {
      aus += {'%', kHex[b >> 4], kHex[b & 15]};
    }
  }
  return aus;
}

// The proxy addresses both login tests try, for the proxy on `port`: the
// right login, a wrong password, none; and the host the office is reached
// through (see ProxyAusDerUmgebung).
struct ProxyAdressenSatz {
  std::string richtig, falsch, ohne, ueber;
};
template <class P>
ProxyAdressenSatz ProxyAdressen(const P& p, int port) {
  const std::string hinten = "@127.0.0.1:" + std::to_string(port);
#ifdef _WIN32
  const std::string ueber = "localhost";
#else
  const std::string ueber = "127.0.0.1";
#endif
  return {"http://" + prozentkodiert(p.proxyBenutzer) + ":" + prozentkodiert(p.proxyPasswort) + hinten,
          "http://" + prozentkodiert(p.proxyBenutzer) + ":FALSCH" + hinten,
          "http://127.0.0.1:" + std::to_string(port), ueber};
}

constexpr const char* kProxyAbgelehnt =
    "POST /agent/anmelden: Proxy unbrauchbar: Anmeldung am Proxy abgelehnt (407), Benutzer "
    "oder Passwort in der Proxy-Adresse stimmen nicht";
constexpr const char* kProxyVerlangt =
    "POST /agent/anmelden: Proxy unbrauchbar: Proxy verlangt eine Anmeldung (407), die "
    "Proxy-Adresse nennt keinen Benutzer";

// Header values that would add lines of their own, cut the header short or
// come from a UTF-16 key file go nowhere: the office receives nothing, and
// the error names the source but never the value.
TEST_F(MelderTest, UnbrauchbareKopfwerteGehenNichtHinaus) {
  using namespace std::string_literals;
  struct Fall {
    std::string wert;
    Aufruf aufruf;  // Anmelden: the value is the key; otherwise the token
    std::string erwartet;
  };
  const std::string steuer =
      " unbrauchbar: enthält ein Steuerzeichen (etwa einen Zeilenumbruch), das in einer "
      "HTTP-Kopfzeile nicht stehen darf";
  const std::string utf16 =
      "Anmeldeschlüssel unbrauchbar: enthält Nullbytes; die Schlüsseldatei ist wohl kein "
      "UTF-8-Text (PowerShell 5.1 schreibt mit \">\" UTF-16), bitte als UTF-8 speichern";
  const Fall faelle[] = {
      {"GEHEIM\r\nX-Extra: 1", Aufruf::Anmelden, "Anmeldeschlüssel" + steuer},
      {"GEHEIM\n", Aufruf::Anmelden, "Anmeldeschlüssel" + steuer},
      {"\xff\xfeG\0E\0H\0E\0I\0M\0"s, Aufruf::Anmelden, utf16},
      {"GEHEIM\r\nX-Extra: 1", Aufruf::Auftrag, "Token" + steuer},
      {"GEHEIM\0mehr"s, Aufruf::Melde, "Token" + steuer},
      {"GEHEIM\x7f", Aufruf::Liste, "Token" + steuer},
      {"GE\tHEIM", Aufruf::Auftrag, "Token" + steuer},
  };
  for (const Fall& f : faelle) {
    auto m = melder(f.wert);
    auto r = rufe(*m, k_, f.aufruf);
    ASSERT_FALSE(r) << f.erwartet;
    EXPECT_EQ(r.error().Text(), f.erwartet);
    EXPECT_EQ(r.error().Text().find("GEHEIM"), std::string::npos);
  }
  // Also a token set later, as the agent does after its enrolment.
  auto m = melder("gut");
  m->SetzeToken("GEHEIM\r\n");
  auto a = m->HoleAuftrag(k_);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().Text(), "Token" + steuer);
  EXPECT_TRUE(empfangen().empty());

  // A token from the agent office that could never be sent is refused at
  // enrolment, before anyone stores it.
  antworte("/agent/anmelden", {.koerper = R"({"geraet":"g","token":"GEHEIM\r\nX-Extra: 1"})"});
  auto anmeldung = melder("schluessel")->Anmelden(k_, "windows", "0.1.0");
  ASSERT_FALSE(anmeldung);
  EXPECT_EQ(anmeldung.error().Text(), "Anmeldung: Antwort der Agentenstelle: Token" + steuer);
}

// Every header of a request arrives exactly once, on its own line.
TEST_F(MelderTest, JedeKopfzeileGenauEinmal) {
  auto m = melder("tok");
  ASSERT_TRUE(m->Anmelden(k_, "windows", "0.1.0"));
  ASSERT_TRUE(m->HoleAuftrag(k_));
  ASSERT_TRUE(rufe(*m, k_, Aufruf::Melde));
  auto e = empfangen();
  ASSERT_EQ(e.size(), 3u);
  for (const auto& anfrage : e) {
    std::map<std::string, int> anzahl;
    for (const std::string& zeile : anfrage.kopfRoh) {
      ASSERT_FALSE(zeile.empty() || zeile[0] == ' ' || zeile[0] == '\t') << zeile;
      const std::size_t d = zeile.find(':');
      ASSERT_NE(d, std::string::npos) << zeile;
      ++anzahl[klein(zeile.substr(0, d))];
    }
    std::set<std::string> erwartet = {"host", "authorization", "user-agent", "accept-encoding"};
    if (anfrage.methode != "GET") erwartet.insert({"content-type", "content-length"});
    for (const auto& name : erwartet) {
      EXPECT_EQ(anzahl[name], 1) << anfrage.methode << " " << name;
    }
    for (const auto& [name, n] : anzahl) {
      EXPECT_EQ(n, 1) << anfrage.methode << " " << name;
      EXPECT_TRUE(kErlaubteKopfzeilen.contains(name)) << name;
    }
  }
}

// A proxy that demands a login gets the one in the proxy address (Basic),
// and nothing else: not the password in clear, not the agent's key or
// token. The agent office gets neither the login nor the proxy's 407.
TEST_F(MelderTest, ProxyMitAnmeldung) {
  const auto& p = s().Ports();
  ASSERT_NE(p.proxyAnmeldung, 0) << "the test office has no proxy with login";
  const auto [richtig, falsch, ohne, ueber] = ProxyAdressen(p, p.proxyAnmeldung);
  struct Fall {
    const char* name;
    bool https;
    std::string proxy;
    std::string erwartet;  // "" for success
  };
  const std::string abgelehnt = kProxyAbgelehnt;
  const std::string verlangt = kProxyVerlangt;
  const Fall faelle[] = {
#ifndef _WIN32
      // Wine's WinHTTP does not heed a 407 to its CONNECT: it sends all the
      // request's headers with it, then starts the TLS handshake on the
      // refused connection and fails with 12157. Windows answers the 407
      // like the one to a plain request below, through the same code.
      {"https, richtige Anmeldung", true, richtig, ""},
      {"https, falsches Passwort", true, falsch, abgelehnt},
      {"https, ohne Anmeldung", true, ohne, verlangt},
#endif
      {"http, richtige Anmeldung", false, richtig, ""},
      {"http, falsches Passwort", false, falsch, abgelehnt},
      {"http, ohne Anmeldung", false, ohne, verlangt},
  };
  // Every answer closes its connection, so that every request needs a new
  // tunnel and a new login (Wine pools tunnels across sessions).
  antworte("/agent/anmelden", {.koerper = R"({"geraet":"g","token":"t"})", .danachSchliessen = true,
                               .bleibt = true});
  antworte("/agent/ergebnis", {.status = 204, .danachSchliessen = true, .bleibt = true});
  auto vorher = test::ProxyVerbindungen(p);
  ASSERT_TRUE(vorher) << vorher.error().Text();
  std::size_t angekommen = 0, gelungen = 0;
  for (const Fall& f : faelle) {
    Variable v(f.https ? "HTTPS_PROXY" : "HTTP_PROXY", f.proxy);
    auto m = Melder::Neu(f.https ? s().Basis(p.https, ueber) : s().Basis(p.http, ueber, "http"),
                         "GEHEIM-SCHLUESSEL", s().Einstellungen());
    auto a = m->Anmelden(k_, "windows", "0.1.0");
    if (!f.erwartet.empty()) {
      ASSERT_FALSE(a) << f.name;
      EXPECT_EQ(a.error().Text(), f.erwartet) << f.name;
      EXPECT_TRUE(a.error().Ist(ErrProxy)) << f.name;
      EXPECT_EQ(empfangen().size(), angekommen) << f.name;
      continue;
    }
    ASSERT_TRUE(a) << f.name << ": " << a.error().Text();
    ++gelungen;
    m->SetzeToken("GEHEIM-TOKEN");
    ASSERT_TRUE(rufe(*m, k_, Aufruf::Melde)) << f.name;
    // A 401 of the agent office is still the office's refusal.
    antworte("/agent/auftrag", {.status = 401, .danachSchliessen = true});
    auto auftrag = m->HoleAuftrag(k_);
    ASSERT_FALSE(auftrag);
    EXPECT_TRUE(auftrag.error().Ist(ErrAbgelehnt)) << auftrag.error().Text();
    angekommen += 3;
    auto e = empfangen();
    ASSERT_EQ(e.size(), angekommen) << f.name;
    for (const auto& anfrage : e) {
      EXPECT_TRUE(anfrage.ueberProxy) << anfrage.pfad;
      EXPECT_FALSE(anfrage.Kopf("Proxy-Authorization")) << anfrage.pfad;
      for (const auto& [name, wert] : anfrage.kopf) {
        EXPECT_EQ(wert.find(p.proxyPasswort), std::string::npos) << name;
      }
    }
  }

  auto nachher = test::ProxyVerbindungen(p);
  ASSERT_TRUE(nachher) << nachher.error().Text();
  std::size_t angenommen = 0, abgewiesen = 0;
  for (std::size_t i = vorher->size(); i < nachher->size(); ++i) {
    const auto& v = (*nachher)[i];
    if (!v.anmeldung) continue;  // another test's proxy
    (v.abgewiesen ? abgewiesen : angenommen) += 1;
    for (const auto& [name, wert] : v.kopf) {
      EXPECT_EQ(wert.find(p.proxyPasswort), std::string::npos) << name;
      EXPECT_EQ(wert.find("FALSCH"), std::string::npos) << name;
      if (klein(name) == "proxy-authorization") {
        EXPECT_EQ(wert.rfind("Basic ", 0), 0u) << wert;
      }
      // A plain http request through a proxy is the request itself, token
      // and all (plain http is for tests in one's own network only).
      if (v.methode != "CONNECT" && klein(name) == "authorization") continue;
#ifdef _WIN32
      // Wine's WinHTTP copies the request's "Authorization" onto the
      // CONNECT; Windows sends it inside the tunnel only.
      if (klein(name) == "authorization") continue;
#endif
      EXPECT_EQ(wert.find("GEHEIM"), std::string::npos) << name << ": " << wert;
    }
  }
  // Enrolment, report and job poll, each through a connection of its own,
  // and at least one 407 for each wrong or missing login.
  EXPECT_EQ(angenommen, 3 * gelungen);
  EXPECT_GE(abgewiesen, 2 * gelungen);
}

}  // namespace
}  // namespace trovik::melder

namespace trovik::melder {
namespace {

// A proxy that wants NTLM alone: with a login in the proxy address it gets
// an NTLM negotiate message, then an authenticate message naming the user
// and proving the password (NTLMv2) without carrying it; the proxy checks
// that proof. Without a login the Linux build has nothing to answer with.
// The agent office never sees the proxy's login.
TEST_F(MelderTest, ProxyNurNtlm) {
  const auto& p = s().Ports();
  ASSERT_NE(p.proxyNtlm, 0) << "the test office has no NTLM proxy";
  const auto [richtig, falsch, ohne, ueber] = ProxyAdressen(p, p.proxyNtlm);
  struct Fall {
    const char* name;
    bool https;
    std::string proxy;
    std::string erwartet;  // "" for success
    int ntlm;  // 1: negotiate and authenticate must reach the proxy, 0: nothing may, -1: not known
  };
  const std::string abgelehnt = kProxyAbgelehnt;
  const std::string verlangt = kProxyVerlangt;
#ifdef _WIN32
  const std::string rechner =
      "POST /agent/anmelden: Proxy unbrauchbar: Anmeldung am Proxy mit dem Windows-Konto des "
      "Agenten abgelehnt (407; als Dienst: das Computerkonto), die Proxy-Adresse nennt keinen "
      "Benutzer";
#endif
  const Fall faelle[] = {
#ifndef _WIN32
      // Wine's WinHTTP does not heed a 407 to its CONNECT (see ProxyMitAnmeldung).
      {"https, richtige Anmeldung", true, richtig, "", 1},
      {"https, falsches Passwort", true, falsch, abgelehnt, 1},
      {"https, ohne Anmeldung", true, ohne, verlangt, 0},
      {"http, richtige Anmeldung", false, richtig, "", 1},
      {"http, ohne Anmeldung", false, ohne, verlangt, 0},
#else
      // Wine's NTLM needs Samba's ntlm_auth, which this machine lacks: the
      // answer is WinHttpSetCredentials with NTLM, but whether a message
      // goes out is Wine's affair.
      {"http, richtige Anmeldung", false, richtig, abgelehnt, -1},
      // Without a login Windows answers with the account's own credentials.
      {"http, ohne Anmeldung", false, ohne, rechner, -1},
#endif
  };
  antworte("/agent/anmelden", {.koerper = R"({"geraet":"g","token":"t"})", .danachSchliessen = true,
                               .bleibt = true});
  std::size_t angekommen = 0;
  for (const Fall& f : faelle) {
    auto vorher = test::ProxyVerbindungen(p);
    ASSERT_TRUE(vorher) << vorher.error().Text();
    Variable v(f.https ? "HTTPS_PROXY" : "HTTP_PROXY", f.proxy);
    auto m = Melder::Neu(f.https ? s().Basis(p.https, ueber) : s().Basis(p.http, ueber, "http"),
                         "GEHEIM-SCHLUESSEL", s().Einstellungen());
    auto a = m->Anmelden(k_, "windows", "0.1.0");
    if (f.erwartet.empty()) {
      ASSERT_TRUE(a) << f.name << ": " << a.error().Text();
      ++angekommen;
    } else {
      ASSERT_FALSE(a) << f.name;
      EXPECT_EQ(a.error().Text(), f.erwartet) << f.name;
      EXPECT_TRUE(a.error().Ist(ErrProxy)) << f.name;
    }
    const auto e = empfangen();
    ASSERT_EQ(e.size(), angekommen) << f.name;
    for (const auto& anfrage : e) {
      EXPECT_TRUE(anfrage.ueberProxy) << f.name;
      EXPECT_FALSE(anfrage.Kopf("Proxy-Authorization")) << f.name;
    }

    auto nachher = test::ProxyVerbindungen(p);
    ASSERT_TRUE(nachher) << nachher.error().Text();
    std::vector<int> typen;
    std::string benutzer;
    for (std::size_t i = vorher->size(); i < nachher->size(); ++i) {
      const auto& c = (*nachher)[i];
      if (!c.ntlm) continue;  // another test's proxy
      if (c.ntlmTyp != 0) typen.push_back(c.ntlmTyp);
      if (c.ntlmTyp == 3) benutzer = c.ntlmBenutzer;
      // Only the proof of the right password lets a request through.
      EXPECT_EQ(c.abgewiesen, !(f.erwartet.empty() && c.ntlmTyp == 3)) << f.name;
      for (const auto& [name, wert] : c.kopf) {
        EXPECT_EQ(wert.find(p.proxyPasswort), std::string::npos) << f.name << ": " << name;
        if (klein(name) == "proxy-authorization") {
          EXPECT_EQ(wert.rfind("NTLM ", 0), 0u) << f.name << ": " << wert;
        }
      }
      // The negotiate message's first bytes: "NTLMSSP\0" and its type, 1.
      if (c.ntlmTyp == 1) {
        EXPECT_EQ(c.ntlmAnfang, "4e544c4d5353500001000000") << f.name;
      }
    }
    if (f.ntlm == 1) {
      // Negotiate first, then the answer to the challenge, with the user.
      EXPECT_EQ(typen, (std::vector<int>{1, 3})) << f.name;
      EXPECT_EQ(benutzer, p.proxyBenutzer) << f.name;
    } else if (f.ntlm == 0) {
      EXPECT_TRUE(typen.empty()) << f.name;
    }
  }
}

}  // namespace
}  // namespace trovik::melder
