// stelle.json, the data folder, and the office opened from them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "gemeinsam/kern/json.h"
#include "stelle/speicher/apiklienten.h"
#include "stelle/speicher/speicher.h"
#include "stelle/fach/texte.h"
#include "stelle/programm/befehle.h"

namespace trovik::stelle_main {
namespace {

Ergebnis<std::string> LiesDatei(const std::string& pfad) {
  std::ifstream f(pfad, std::ios::binary);
  if (!f) return Fehlschlag(pfad + " nicht lesbar: " + std::strerror(errno));
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// How many UTF-8 code points (for the columns of a table).
std::size_t Breite(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace

bool IstPostgres(std::string_view adresse) {
  return adresse.starts_with("postgresql://") || adresse.starts_with("postgres://");
}

std::string OhnePasswort(std::string_view adresse) {
  if (!IstPostgres(adresse)) return std::string(adresse);
  // postgresql://user:password@host/db: the password is what lies between
  // the first ':' after the scheme and the '@'.
  const std::size_t anfang = adresse.find("://") + 3;
  const std::size_t at = adresse.find('@', anfang);
  if (at == std::string_view::npos) return std::string(adresse);
  const std::size_t doppelpunkt = adresse.find(':', anfang);
  if (doppelpunkt == std::string_view::npos || doppelpunkt > at) return std::string(adresse);
  return std::string(adresse.substr(0, doppelpunkt)) + ":***" + std::string(adresse.substr(at));
}

std::string Pfad(const std::string& ordner, const std::string& pfad) {
  if (pfad.empty() || pfad[0] == '/') return pfad;
  return ordner + "/" + pfad;
}

Ergebnis<Hoerer> LiesAdresse(std::string_view text) {
  auto falsch = [&] {
    return Fehlschlag("Adresse \"" + std::string(text) + "\" ist nicht HOST:PORT");
  };
  const std::size_t doppelpunkt = text.rfind(':');
  if (doppelpunkt == std::string_view::npos || doppelpunkt == 0) return falsch();
  std::string_view host = text.substr(0, doppelpunkt);
  std::string_view port = text.substr(doppelpunkt + 1);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return falsch();
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return falsch();  // IPv6 without brackets
  }
  unsigned wert = 0;
  const auto [ende, fehler] = std::from_chars(port.data(), port.data() + port.size(), wert);
  if (port.empty() || fehler != std::errc() || ende != port.data() + port.size() || wert > 65535) {
    return falsch();
  }
  return Hoerer{std::string(host), static_cast<std::uint16_t>(wert)};
}

std::string SchreibeKonfig(const Konfig& k) {
  json::Schreiber s(true);
  s.BeginObjekt()
      .Name("datenbank").Text(k.Datenbank)
      .Name("adresse").Text(k.Adresse)
      .Name("seiten_adresse").Text(k.SeitenAdresse)
      .Name("agenten_url").Text(k.AgentenUrl)
      .Name("zertifikat").Text(k.Zertifikat)
      .Name("schluessel").Text(k.Schluessel)
      .Name("schwelle").Zahl(k.Schwelle)
      .Name("veraltet_tage").Zahl(k.VeraltetTage)
      .Name("aufbewahrung_wochen").Zahl(k.AufbewahrungWochen)
      .Name("anmeldungen_pro_minute").Zahl(k.AnmeldungenProMinute)
      .Name("geraet_anfragen_pro_minute").Zahl(k.GeraetProMinute)
      .Name("threads").Zahl(k.Threads)
      .Name("arbeiter").Zahl(k.Arbeiter)
      .Name("verbindungen_pro_adresse").Zahl(k.VerbindungenProAdresse)
      .Name("dominanz_p").Zahl(k.DominanzP)
      .Name("dominanz_nk");
  if (k.DominanzNK) {
    s.BeginFeld();
    for (std::int64_t z : *k.DominanzNK) s.Zahl(z);
    s.EndeFeld();
  } else {
    s.Null();
  }
  s.Name("freigabe_verzoegerung_tage").Zahl(k.FreigabeVerzoegerungTage).Name("zeitraeume").BeginFeld();
  for (const std::string& z : k.Zeitraeume) s.Text(z);
  s.EndeFeld().Name("kontakt").Text(k.Kontakt).EndeObjekt();
  return s.Nimm() + "\n";
}

bool LiesWert(const json::Wert& w, KonfigOidc& o) {
  return json::ObjektLeser(w)
      .Feld("aussteller", o.Aussteller)
      .Feld("klient_id", o.KlientId)
      .Feld("klient_geheimnis_datei", o.GeheimnisDatei)
      .Feld("weiterleitung", o.Weiterleitung)
      .Feld("bereiche", o.Bereiche)
      .Feld("rollen_claim", o.RollenClaim)
      .Feld("verwalter", o.Verwalter)
      .Feld("leser", o.Leser)
      .Feld("ca_datei", o.CaDatei)
      .Feld("anzeige", o.Anzeige)
      .Ok();
}

Ergebnis<Konfig> LiesKonfig(const std::string& ordner) {
  const std::string pfad = ordner + "/" + std::string(kKonfigDatei);
  auto inhalt = LiesDatei(pfad);
  if (!inhalt) {
    return Fehlschlag(pfad + " fehlt oder ist nicht lesbar (zuerst: trovik-stelle init --daten " +
                      ordner + ")");
  }
  auto w = json::Parse(*inhalt);
  if (!w) return Fehlschlag(Fehler::Wickle(pfad + " ist kein JSON", w.error()));
  Konfig k;
  if (!json::ObjektLeser(*w)
           .Feld("datenbank", k.Datenbank)
           .Feld("adresse", k.Adresse)
           .Feld("seiten_adresse", k.SeitenAdresse)
           .Feld("agenten_url", k.AgentenUrl)
           .Feld("zertifikat", k.Zertifikat)
           .Feld("schluessel", k.Schluessel)
           .Feld("schwelle", k.Schwelle)
           .Feld("veraltet_tage", k.VeraltetTage)
           .Feld("aufbewahrung_wochen", k.AufbewahrungWochen)
           .Feld("anmeldungen_pro_minute", k.AnmeldungenProMinute)
           .Feld("geraet_anfragen_pro_minute", k.GeraetProMinute)
           .Feld("threads", k.Threads)
           .Feld("arbeiter", k.Arbeiter)
           .Feld("verbindungen_pro_adresse", k.VerbindungenProAdresse)
           .Feld("oidc", k.Oidc)
           .Feld("lokale_anmeldung", k.LokaleAnmeldung)
           .Feld("dominanz_p", k.DominanzP)
           .Feld("dominanz_nk", k.DominanzNK)
           .Feld("freigabe_verzoegerung_tage", k.FreigabeVerzoegerungTage)
           .Feld("zeitraeume", k.Zeitraeume)
           .Feld("kontakt", k.Kontakt)
           .Ok() ||
      w->art != json::Wert::Art::Objekt) {
    return Fehlschlag(pfad + ": ein Wert hat die falsche Art (Text, ganze Zahl, true/false oder bei \"oidc\" ein Objekt erwartet)");
  }
  auto bereich = [&](std::string_view name, std::int64_t wert, std::int64_t von,
                     std::int64_t bis) -> Ergebnis<void> {
    if (wert < von || wert > bis) {
      return Fehlschlag(pfad + ": \"" + std::string(name) + "\" muss zwischen " + std::to_string(von) +
                        " und " + std::to_string(bis) + " liegen, ist " + std::to_string(wert));
    }
    return {};
  };
  for (auto r : {bereich("schwelle", k.Schwelle, 1, 1000000), bereich("veraltet_tage", k.VeraltetTage, 1, 3650),
                 bereich("aufbewahrung_wochen", k.AufbewahrungWochen, 1, 520),
                 bereich("anmeldungen_pro_minute", k.AnmeldungenProMinute, 1, 1000000),
                 bereich("geraet_anfragen_pro_minute", k.GeraetProMinute, 1, 1000000),
                 bereich("threads", k.Threads, 1, 64), bereich("arbeiter", k.Arbeiter, 1, 256),
                 bereich("verbindungen_pro_adresse", k.VerbindungenProAdresse, 1, 1000000),
                 bereich("dominanz_p", k.DominanzP, 0, 100),
                 bereich("freigabe_verzoegerung_tage", k.FreigabeVerzoegerungTage, 0, 60)}) {
    if (!r) return Fehlschlag(r.error());
  }
  if (k.DominanzNK && (k.DominanzNK->size() != 2 || (*k.DominanzNK)[0] < 1 || (*k.DominanzNK)[0] > 100 ||
                       (*k.DominanzNK)[1] < 1 || (*k.DominanzNK)[1] > 100)) {
    return Fehlschlag(pfad + ": \"dominanz_nk\" muss null oder [n, k] sein (n und k zwischen 1 und 100)");
  }
  for (const std::string& z : k.Zeitraeume) {
    if (z != "quartal") return Fehlschlag(pfad + ": \"zeitraeume\" kennt nur \"quartal\", nicht \"" + z + "\"");
  }
  if (k.Kontakt.size() > 2000) return Fehlschlag(pfad + ": \"kontakt\" ist länger als 2000 Bytes");
  for (const char c : k.Kontakt) {
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f) {
      return Fehlschlag(pfad + ": \"kontakt\" enthält Steuerzeichen (erlaubt sind Zeilenumbrüche)");
    }
  }
  if (k.Datenbank.empty()) return Fehlschlag(pfad + ": \"datenbank\" ist leer");
  for (auto [name, wert] : {std::pair{"adresse", &k.Adresse}, std::pair{"seiten_adresse", &k.SeitenAdresse}}) {
    if (auto a = LiesAdresse(*wert); !a) return Fehlschlag(Fehler::Wickle(pfad + ": \"" + name + "\"", a.error()));
  }
  if (k.Oidc) {
    const KonfigOidc& o = *k.Oidc;
    auto fehlt = [&](std::string_view name) {
      return Fehlschlag(pfad + ": \"oidc\": \"" + std::string(name) + "\" fehlt");
    };
    if (o.Aussteller.empty()) return fehlt("aussteller");
    if (o.KlientId.empty()) return fehlt("klient_id");
    if (o.GeheimnisDatei.empty()) return fehlt("klient_geheimnis_datei");
    if (o.Weiterleitung.empty()) return fehlt("weiterleitung");
    for (auto [name, wert] : {std::pair{"aussteller", &o.Aussteller}, std::pair{"weiterleitung", &o.Weiterleitung}}) {
      if (!wert->starts_with("https://")) {
        return Fehlschlag(pfad + ": \"oidc\": \"" + name + "\" muss mit https:// beginnen");
      }
    }
    if (o.Bereiche.find("openid") == std::string::npos) {
      return Fehlschlag(pfad + ": \"oidc\": \"bereiche\" muss openid enthalten");
    }
    if ((!o.Verwalter.empty() || !o.Leser.empty()) && o.RollenClaim.empty()) {
      return Fehlschlag(pfad + ": \"oidc\": \"verwalter\"/\"leser\" brauchen \"rollen_claim\"");
    }
  }
  if (!k.LokaleAnmeldung && !k.Oidc) {
    return Fehlschlag(pfad + ": \"lokale_anmeldung\": false geht nur mit \"oidc\" (sonst kann sich niemand anmelden)");
  }
  return k;
}

Ergebnis<void> PruefeOrdner(const std::string& ordner) {
  struct stat st{};
  if (::lstat(ordner.c_str(), &st) != 0) {
    return Fehlschlag("Datenordner " + ordner + " nicht lesbar: " + std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode)) return Fehlschlag("Datenordner " + ordner + " ist ein symbolischer Link");
  if (!S_ISDIR(st.st_mode)) return Fehlschlag("Datenordner " + ordner + " ist kein Ordner");
  if (st.st_uid != ::geteuid()) {
    return Fehlschlag("Datenordner " + ordner + " gehört einem anderen Benutzer (uid " +
                      std::to_string(st.st_uid) + ")");
  }
  return {};
}

stelle::Einstellungen EinstellungenAus(const Konfig& k) {
  stelle::Einstellungen e;
  e.Schwelle = k.Schwelle;
  e.Fristen.VeraltetNach = k.VeraltetTage * 86400;
  e.Fristen.AufbewahrungWochen = k.AufbewahrungWochen;
  e.DominanzP = k.DominanzP;
  if (k.DominanzNK) {
    e.DominanzN = (*k.DominanzNK)[0];
    e.DominanzK = (*k.DominanzNK)[1];
  }
  e.Verzoegerung = k.FreigabeVerzoegerungTage * 86400;
  e.Quartale = std::find(k.Zeitraeume.begin(), k.Zeitraeume.end(), "quartal") != k.Zeitraeume.end();
  return e;
}

Ergebnis<GeoeffneteStelle> OeffneStelle(const std::string& ordner) {
  if (auto p = PruefeOrdner(ordner); !p) return Fehlschlag(p.error());
  auto k = LiesKonfig(ordner);
  if (!k) return Fehlschlag(k.error());
  const std::string adresse = IstPostgres(k->Datenbank) ? k->Datenbank : Pfad(ordner, k->Datenbank);
  // A connection for each worker of both listeners, and one for the rest.
  auto s = speicher::Oeffne(adresse, static_cast<std::size_t>(2 * k->Arbeiter + 1));
  if (!s) {
    return Fehlschlag(Fehler::Wickle("Datenbank " + OhnePasswort(adresse) + " nicht geöffnet", s.error()));
  }
  GeoeffneteStelle g;
  g.Ordner = ordner;
  g.K = std::move(*k);
  g.Speicher = std::move(*s);
  g.Kern = std::make_unique<stelle::Stelle>(*g.Speicher, EinstellungenAus(g.K));
  auto api = speicher::OeffneApiSpeicher(adresse);
  if (!api) return Fehlschlag(Fehler::Wickle("Datenbank " + OhnePasswort(adresse) + " nicht geöffnet", api.error()));
  g.ApiDaten = std::move(*api);
  g.Api = std::make_unique<stelle::ApiKlienten>(*g.Kern, *g.ApiDaten);
  return g;
}

std::string Datum(std::optional<stelle::Zeit> t) { return stelle::Datum(t); }

std::string Tag(std::optional<stelle::Zeit> t) { return stelle::Tag(t); }

std::optional<stelle::Zeit> LiesTag(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto zahl = [&](std::size_t von, std::size_t laenge) -> int {
    int wert = 0;
    for (std::size_t i = von; i < von + laenge; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      wert = wert * 10 + (text[i] - '0');
    }
    return wert;
  };
  const int jahr = zahl(0, 4), monat = zahl(5, 2), tag = zahl(8, 2);
  if (jahr < 1970 || monat < 1 || monat > 12 || tag < 1) return std::nullopt;
  static constexpr int kTage[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool schalt = (jahr % 4 == 0 && jahr % 100 != 0) || jahr % 400 == 0;
  if (tag > kTage[monat - 1] + (monat == 2 && schalt ? 1 : 0)) return std::nullopt;
  std::tm tm{};
  tm.tm_year = jahr - 1900;
  tm.tm_mon = monat - 1;
  tm.tm_mday = tag;
  tm.tm_hour = 23;
  tm.tm_min = 59;
  tm.tm_sec = 59;
  return static_cast<stelle::Zeit>(::timegm(&tm));
}

std::string Tabelle(const std::vector<std::vector<std::string>>& zeilen) {
  std::vector<std::size_t> breiten;
  for (const auto& z : zeilen) {
    if (breiten.size() < z.size()) breiten.resize(z.size(), 0);
    for (std::size_t i = 0; i < z.size(); ++i) breiten[i] = std::max(breiten[i], Breite(z[i]));
  }
  std::string aus;
  for (const auto& z : zeilen) {
    std::string zeile;
    for (std::size_t i = 0; i < z.size(); ++i) {
      zeile += z[i];
      if (i + 1 < z.size()) zeile.append(breiten[i] - Breite(z[i]) + 2, ' ');
    }
    aus += zeile + "\n";
  }
  return aus;
}

}  // namespace trovik::stelle_main
