#include "stelle/fach/export.h"

#include "gemeinsam/kern/json.h"
#include "stelle/fach/texte.h"

namespace trovik::stelle {

namespace {

bool FormelAnfang(char c) { return std::string_view("=+-@\t\r").find(c) != std::string_view::npos; }

void Text(std::string& aus, std::string_view s) {
  // A spreadsheet that splits at ";" (as German ones do), or at a tab, or
  // at a line break inside quotes it does not honour, starts a cell after
  // each of them: those must not start a formula either.
  std::string text;
  bool neueZelle = true;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (neueZelle && FormelAnfang(c)) text.push_back('\'');
    neueZelle = c == ';' || c == ',' || c == '\t' || c == '\r' || c == '\n';
    text.push_back(c);
  }
  // No control character leaves in a file, whoever stored it.
  text = Anzeigbar(text);
  if (text.find_first_of(",;\"\r\n") == std::string::npos) {
    aus += text;
    return;
  }
  aus.push_back('"');
  for (char c : text) {
    if (c == '"') aus.push_back('"');
    aus.push_back(c);
  }
  aus.push_back('"');
}

void Zahl(std::string& aus, const std::optional<std::int64_t>& z) {
  if (z) aus += std::to_string(*z);
}

}  // namespace

std::string AlsCsv(const std::vector<Zeile>& zeilen) {
  std::string aus = "auftrag,woche,gruppe,dienst_id,name,geraete,anfragen,installiert,gemeldet,geraete_grund,anfragen_grund,"
                    "installiert_grund,freigegeben_um,status\r\n";
  for (const Zeile& z : zeilen) {
    Text(aus, z.Auftrag);
    aus.push_back(',');
    Text(aus, z.Woche);
    aus.push_back(',');
    Text(aus, z.Gruppe);
    aus.push_back(',');
    Text(aus, z.DienstID);
    aus.push_back(',');
    Text(aus, z.Name);
    aus.push_back(',');
    Zahl(aus, z.Geraete);
    aus.push_back(',');
    Zahl(aus, z.Anfragen);
    aus.push_back(',');
    Zahl(aus, z.Installiert);
    aus.push_back(',');
    Zahl(aus, z.Gemeldet);
    for (Grund g : {z.GeraeteGrund, z.AnfragenGrund, z.InstalliertGrund}) {
      aus.push_back(',');
      aus += GrundSchluessel(g);
    }
    aus.push_back(',');
    Zahl(aus, z.FreigegebenUm);
    aus.push_back(',');
    Text(aus, ZulassungText(z.Status));
    aus += "\r\n";
  }
  return aus;
}

std::string AlsJson(const std::vector<Zeile>& zeilen) {
  json::Schreiber s;
  auto zahl = [&](const std::optional<std::int64_t>& z) {
    if (z) s.Zahl(*z);
    else s.Null();
  };
  s.BeginFeld();
  for (const Zeile& z : zeilen) {
    s.BeginObjekt();
    s.Name("auftrag").Text(z.Auftrag);
    s.Name("woche").Text(z.Woche);
    s.Name("gruppe").Text(z.Gruppe);
    s.Name("dienst_id").Text(z.DienstID);
    s.Name("name").Text(z.Name);
    s.Name("geraete");
    zahl(z.Geraete);
    s.Name("anfragen");
    zahl(z.Anfragen);
    s.Name("installiert");
    zahl(z.Installiert);
    s.Name("gemeldet").Zahl(z.Gemeldet);
    s.Name("geraete_grund").Text(GrundSchluessel(z.GeraeteGrund));
    s.Name("anfragen_grund").Text(GrundSchluessel(z.AnfragenGrund));
    s.Name("installiert_grund").Text(GrundSchluessel(z.InstalliertGrund));
    s.Name("freigegeben_um");
    zahl(z.FreigegebenUm);
    s.Name("status").Text(ZulassungText(z.Status));
    s.EndeObjekt();
  }
  s.EndeFeld();
  return s.Nimm();
}

std::string HaltungAlsCsv(const std::vector<Haltungszeile>& zeilen) {
  std::string aus = "auftrag,woche,gruppe,art,kennung,name,zustand,geraete,gemeldet,geraete_grund,freigegeben_um\r\n";
  for (const Haltungszeile& z : zeilen) {
    for (const std::string* t : {&z.Auftrag, &z.Woche, &z.Gruppe, &z.Art, &z.Kennung, &z.Name, &z.Zustand}) {
      Text(aus, *t);
      aus.push_back(',');
    }
    Zahl(aus, z.Geraete);
    aus.push_back(',');
    Zahl(aus, z.Gemeldet);
    aus.push_back(',');
    aus += GrundSchluessel(z.GeraeteGrund);
    aus.push_back(',');
    Zahl(aus, z.FreigegebenUm);
    aus += "\r\n";
  }
  return aus;
}

std::string HaltungAlsJson(const std::vector<Haltungszeile>& zeilen) {
  json::Schreiber s;
  s.BeginFeld();
  for (const Haltungszeile& z : zeilen) {
    s.BeginObjekt();
    s.Name("auftrag").Text(z.Auftrag);
    s.Name("woche").Text(z.Woche);
    s.Name("gruppe").Text(z.Gruppe);
    s.Name("art").Text(z.Art);
    s.Name("kennung").Text(z.Kennung);
    s.Name("name").Text(z.Name);
    s.Name("zustand").Text(z.Zustand);
    s.Name("geraete");
    if (z.Geraete) s.Zahl(*z.Geraete);
    else s.Null();
    s.Name("gemeldet").Zahl(z.Gemeldet);
    s.Name("geraete_grund").Text(GrundSchluessel(z.GeraeteGrund));
    s.Name("freigegeben_um").Zahl(z.FreigegebenUm);
    s.EndeObjekt();
  }
  s.EndeFeld();
  return s.Nimm();
}

std::string AbdeckungAlsCsv(const std::vector<Abdeckungszeile>& zeilen) {
  std::string aus = "auftrag,woche,gruppe,gemeldet,erfassung_lief,erfassung_bestaetigt,browser_eigen,mit_verlust,"
                    "verlorene_ereignisse,freigegeben_um\r\n";
  for (const Abdeckungszeile& z : zeilen) {
    for (const std::string* t : {&z.Auftrag, &z.Woche, &z.Gruppe}) {
      Text(aus, *t);
      aus.push_back(',');
    }
    const Abdeckung& e = z.Erfassung;
    for (const std::int64_t n : {z.Gemeldet, e.Laufend, e.Bestaetigt, e.BrowserEigen, e.MitVerlust, e.Verloren}) {
      aus += std::to_string(n);
      aus.push_back(',');
    }
    aus += std::to_string(z.FreigegebenUm);
    aus += "\r\n";
  }
  return aus;
}

std::string AbdeckungAlsJson(const std::vector<Abdeckungszeile>& zeilen) {
  json::Schreiber s;
  s.BeginFeld();
  for (const Abdeckungszeile& z : zeilen) {
    s.BeginObjekt();
    s.Name("auftrag").Text(z.Auftrag);
    s.Name("woche").Text(z.Woche);
    s.Name("gruppe").Text(z.Gruppe);
    s.Name("gemeldet").Zahl(z.Gemeldet);
    s.Name("erfassung_lief").Zahl(z.Erfassung.Laufend);
    s.Name("erfassung_bestaetigt").Zahl(z.Erfassung.Bestaetigt);
    s.Name("browser_eigen").Zahl(z.Erfassung.BrowserEigen);
    s.Name("mit_verlust").Zahl(z.Erfassung.MitVerlust);
    s.Name("verlorene_ereignisse").Zahl(z.Erfassung.Verloren);
    s.Name("freigegeben_um").Zahl(z.FreigegebenUm);
    s.EndeObjekt();
  }
  s.EndeFeld();
  return s.Nimm();
}

}  // namespace trovik::stelle
