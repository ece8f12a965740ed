#include "agent/melder/melder.h"

#include <utility>

#include "agent/melder/transport.h"

namespace trovik::melder {

const Fehler ErrAbgelehnt("von der Agentenstelle abgelehnt (401)");
const Fehler ErrAuftragUngueltig("Auftrag gilt nicht mehr (409)");
const Fehler ErrBremst("Agentenstelle bremst (429)");

bool LiesWert(const json::Wert& w, Auftrag& a) {
  return json::ObjektLeser(w).Feld("auftrag", a.Kennung).Feld("liste", a.Liste).Ok();
}

bool LiesWert(const json::Wert& w, Anmeldung& a) {
  return json::ObjektLeser(w).Feld("geraet", a.Geraet).Feld("token", a.Token).Ok();
}

Ergebnis<void> PruefeKopfwert(std::string_view wert, Kopfwert quelle) {
  bool steuerzeichen = false, null = false;
  for (const char c : wert) {
    const auto b = static_cast<unsigned char>(c);
    steuerzeichen |= b < 0x20 || b == 0x7f;
    null |= b == 0;
  }
  if (!steuerzeichen) return {};
  // The value itself is a secret: the text says where it came from and what
  // is wrong with it, never what it holds.
  const std::string was = quelle == Kopfwert::Schluessel ? "Anmeldeschlüssel" : "Token";
  if (quelle == Kopfwert::Schluessel && null) {
    // What PowerShell 5.1's ">" makes of a key file: UTF-16, a NUL after
    // every ASCII character.
    return Fehlschlag(was +
                      " unbrauchbar: enthält Nullbytes; die Schlüsseldatei ist wohl kein "
                      "UTF-8-Text (PowerShell 5.1 schreibt mit \">\" UTF-16), bitte als UTF-8 "
                      "speichern");
  }
  return Fehlschlag(was +
                    " unbrauchbar: enthält ein Steuerzeichen (etwa einen Zeilenumbruch), das in "
                    "einer HTTP-Kopfzeile nicht stehen darf");
}

namespace {

class Agentenstelle final : public Melder {
 public:
  Agentenstelle(std::string basis, std::string token, const Einstellungen& e)
      : token_(std::move(token)),
        http_(NeuerTransport(basis, WaehleProxy(basis, ProzessUmgebung), e)) {}

  void SetzeToken(std::string token) override { token_ = std::move(token); }

  Ergebnis<Anmeldung> Anmelden(const Kontext& k, std::string_view plattform,
                               std::string_view version) override {
    json::Schreiber s;
    s.BeginObjekt().Name("plattform").Text(plattform).Name("version").Text(version).EndeObjekt();
    const std::string koerper = s.Nimm();
    Anmeldung a;
    // During enrolment the bearer value is the enrolment key.
    if (auto r = anfrage(k, "POST", "/agent/anmelden", &koerper, &a, Kopfwert::Schluessel); !r) {
      return Fehlschlag(r.error());
    }
    if (a.Geraet.empty() || a.Token.empty()) return Fehlschlag("Anmeldung: Antwort ohne Token");
    // A token that can never be sent is refused now, before it is stored
    // and every later request fails on it.
    if (auto r = PruefeKopfwert(a.Token, Kopfwert::Token); !r) {
      return Fehlschlag(Fehler::Wickle("Anmeldung: Antwort der Agentenstelle", r.error()));
    }
    return a;
  }

  Ergebnis<Auftrag> HoleAuftrag(const Kontext& k) override {
    Auftrag a;
    if (auto r = anfrage(k, "GET", "/agent/auftrag", nullptr, &a); !r) {
      return Fehlschlag(r.error());
    }
    return a;
  }

  Ergebnis<liste::Liste> HoleListe(const Kontext& k) override {
    liste::Liste l;
    if (auto r = anfrage(k, "GET", "/agent/liste", nullptr, &l); !r) return Fehlschlag(r.error());
    if (!l.Dienste || l.Dienste->empty() || l.Fingerabdruck.empty()) {
      return Fehlschlag("KI-Liste ist leer");
    }
    // A list that would have the agent read elsewhere in the registry, or
    // look for something that is no extension, is refused whole.
    if (auto erweitert = liste::PruefeErweitert(l); !erweitert) return Fehlschlag(erweitert.error());
    return l;
  }

  Ergebnis<void> Melde(const Kontext& k, const zaehler::Meldung& m) override {
    const std::string koerper = zaehler::Kodiere(m);
    return anfrage<Auftrag>(k, "PUT", "/agent/ergebnis", &koerper, nullptr);
  }

 private:
  // The one request routine: the body is already JSON; `ziel`, when given,
  // is filled from the answer.
  template <class T>
  Ergebnis<void> anfrage(const Kontext& k, std::string_view methode, std::string_view pfad,
                         const std::string* koerper, T* ziel,
                         Kopfwert quelle = Kopfwert::Token) {
    // A CR or LF would add header lines of its own, a NUL cuts the header
    // short: such a value is refused before anything goes out, the same on
    // both transports.
    if (auto r = PruefeKopfwert(token_, quelle); !r) return r;
    const std::string wo = std::string(methode) + " " + std::string(pfad);
    HttpAnfrage a;
    a.methode = methode;
    a.pfad = pfad;
    a.koerper = koerper;
    a.kopf.emplace_back("Authorization", "Bearer " + token_);
    a.kopf.emplace_back("User-Agent", "trovik");
    if (koerper != nullptr) a.kopf.emplace_back("Content-Type", "application/json");

    auto antwort = http_->Sende(k, a);
    if (!antwort) return Fehlschlag(Fehler::Wickle(wo, antwort.error()));

    // The body of a refused request is read but never shown: it is the
    // agent office's text, not ours.
    switch (antwort->status) {
      case 401: return Fehlschlag(ErrAbgelehnt);
      case 409: return Fehlschlag(ErrAuftragUngueltig);
      case 429: return Fehlschlag(ErrBremst);
      default: break;
    }
    if (antwort->status < 200 || antwort->status > 299) {
      return Fehlschlag(wo + ": HTTP " + std::to_string(antwort->status));
    }
    if (ziel != nullptr && !json::Dekodiere(antwort->koerper, *ziel)) {
      return Fehlschlag(wo + ": Antwort ist kein JSON");
    }
    return {};
  }

  std::string token_;
  std::unique_ptr<Transport> http_;
};

}  // namespace

std::unique_ptr<Melder> Melder::Neu(std::string basis, std::string token,
                                    const Einstellungen& einstellungen) {
  return std::make_unique<Agentenstelle>(std::move(basis), std::move(token), einstellungen);
}

}  // namespace trovik::melder
