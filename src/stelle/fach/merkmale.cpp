// Names of jobs and lists, and the approval of services: what administrators
// attach to the office's records. Nothing of it reaches an agent.
#include "gemeinsam/kern/text.h"
#include "stelle/fach/stelle.h"
#include "stelle/fach/texte.h"

namespace trovik::stelle {

namespace {

constexpr std::size_t kHoechstName = 80;
constexpr std::string_view kZulassung = "zulassung";

std::string_view ArtText(Benannt art) { return art == Benannt::Auftrag ? "auftrag" : "liste"; }

using text::GueltigesUtf8;

}  // namespace

Ergebnis<void> Stelle::Benenne(Benannt art, std::string_view kennung, std::string_view name, std::string_view wer) {
  const std::string n(text::Trimme(name));
  if (n.size() > kHoechstName) {
    return Fehlschlag(Fehler::MitUrsache("Name länger als " + std::to_string(kHoechstName) + " Bytes", ErrUngueltig));
  }
  if (!OhneSteuerzeichen(n) || !GueltigesUtf8(n)) {
    return Fehlschlag(Fehler::MitUrsache("Name enthält Steuerzeichen oder ungültige Zeichen", ErrUngueltig));
  }
  const std::string was = art == Benannt::Auftrag ? "Auftrag " : "Liste ";
  if (art == Benannt::Auftrag) {
    auto a = s_.AlleAuftraege();
    if (!a) return Fehlschlag(a.error());
    bool da = false;
    for (const auto& x : *a) da = da || x.Kennung == kennung;
    if (!da) return Fehlschlag(Fehler::MitUrsache(was + text::Zitiere(kennung) + " unbekannt", ErrNichtGefunden));
  } else {
    auto l = s_.ListeNach(kennung);
    if (!l) return Fehlschlag(l.error());
    if (!*l) return Fehlschlag(Fehler::MitUrsache(was + text::Zitiere(kennung) + " unbekannt", ErrNichtGefunden));
  }
  const Zeit jetzt = Jetzt();
  if (auto p = s_.Protokolliere(jetzt, wer, was + std::string(kennung) + " benannt: " + text::Zitiere(n)); !p) {
    return Fehlschlag(p.error());
  }
  if (auto ok = s_.SetzeMerkmal(ArtText(art), kennung, n); !ok) {
    (void)s_.Protokolliere(jetzt, wer, "Benennen von " + was + std::string(kennung) + " fehlgeschlagen");
    return Fehlschlag(ok.error());
  }
  return {};
}

Ergebnis<std::map<std::string, std::string>> Stelle::Namen(Benannt art) {
  auto m = s_.Merkmale(ArtText(art));
  if (!m) return Fehlschlag(m.error());
  std::erase_if(*m, [](const auto& x) { return x.second.empty(); });
  return m;
}

Ergebnis<void> Stelle::SetzeZulassung(std::string_view dienst, Zulassung z, std::string_view wer) {
  auto fremd = UnbekannterDienst({dienst});
  if (!fremd) return Fehlschlag(fremd.error());
  if (*fremd) {
    return Fehlschlag(Fehler::MitUrsache("Dienst " + text::Zitiere(dienst) + " steht in keiner Liste", ErrNichtGefunden));
  }
  const Zeit jetzt = Jetzt();
  if (auto p = s_.Protokolliere(jetzt, wer,
                                "Dienst " + std::string(dienst) + ": Status " + std::string(ZulassungText(z)));
      !p) {
    return Fehlschlag(p.error());
  }
  if (auto ok = s_.SetzeMerkmal(kZulassung, dienst, ZulassungSchluessel(z)); !ok) {
    (void)s_.Protokolliere(jetzt, wer, "Status von Dienst " + std::string(dienst) + " nicht gesetzt");
    return Fehlschlag(ok.error());
  }
  return {};
}

Ergebnis<std::map<std::string, Zulassung>> Stelle::Zulassungen() {
  auto m = s_.Merkmale(kZulassung);
  if (!m) return Fehlschlag(m.error());
  std::map<std::string, Zulassung> aus;
  for (const auto& [d, w] : *m) {
    if (auto z = ZulassungNach(w)) aus[d] = *z;  // an unknown value reads as ungeprüft
  }
  return aus;
}

Ergebnis<std::vector<Anmeldevorgang>> Stelle::LetzteAnmeldungen(Zeit zurueck) {
  return s_.Anmeldungen(Jetzt() - zurueck);
}

}  // namespace trovik::stelle
