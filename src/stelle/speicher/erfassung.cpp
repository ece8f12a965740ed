// Coverage at intake: what a report says about its device's capture goes
// into the device's row of the report's week (geraet_woche_erfassung).
//
// At most one statement per report, none when the row stays as it is. The
// events and buffers lost are the agent's counts since it started its
// capture; the week gets what was lost since the device's previous report
// (its latest counts are on the device row, which the intake updates after
// this), or the whole count when the agent started afresh (the count went
// down).
#include <algorithm>

#include "stelle/fach/abschluss.h"
#include "stelle/speicher/sql_speicher.h"
#include "stelle/speicher/zeilen.h"

namespace trovik::speicher {

void SchreibeErfassung(Verbindung& v, const Wochenlage& lage, const std::string& auftrag, stelle::Zeit begonnen,
                       const std::string& geraet, const zaehler::Meldung& m) {
  const std::string woche = stelle::WocheVon(m.Stand);
  const auto beginn = stelle::WochenBeginn(woche);
  // Weeks before the job are not the job's (as in WochenAnweisung).
  if (!beginn || *beginn + stelle::kWocheSekunden <= begonnen) return;
  // A released week is handed out (the intake holds the release lock
  // shared since it locked the device's row): no row for it.
  if (lage.Freigegeben.contains(woche)) return;
  std::map<std::string, std::string> browser;
  if (m.Browser) browser.insert(m.Browser->begin(), m.Browser->end());
  // The sums stop far above any real loss, so that a device sending the
  // largest accepted counts again and again cannot make them overflow.
  constexpr std::int64_t kDeckel = 1'000'000'000'000'000;
  const std::int64_t lief = m.DNSErfassung ? 1 : 0;
  const std::int64_t bestaetigt = m.ErfassungBestaetigt >= *beginn ? 1 : 0;
  const std::int64_t eigen = BrowserEigen(browser);
  const std::int64_t ereignisse = std::min(m.EreignisseVerloren, kDeckel);
  const std::int64_t puffer = std::min(m.PufferVerloren, kDeckel);
  // The week's row stays as it is when each flag is set already or stays
  // unset and nothing was lost since the previous report (the statement
  // below adds the count's growth, or the whole count when it went down):
  // most reports of a week then write nothing here.
  if (const auto& alt = lage.ErfassungBisher) {
    auto nichtsNeu = [](std::int64_t jetzt, std::int64_t vorher) {
      return jetzt >= vorher ? jetzt == vorher : jetzt == 0;
    };
    if ((lief == 0 || alt->Lief == 1) && (bestaetigt == 0 || alt->Bestaetigt == 1) &&
        (eigen == 0 || alt->BrowserEigen == 1) && nichtsNeu(ereignisse, lage.EreignisseVerloren) &&
        nichtsNeu(puffer, lage.PufferVerloren)) {
      return;
    }
  }
  const std::string summe = "CASE WHEN geraet_woche_erfassung.@ + excluded.@ > " + std::to_string(kDeckel) +
                            " THEN " + std::to_string(kDeckel) + " ELSE geraet_woche_erfassung.@ + excluded.@ END";
  auto fuer = [&](const char* spalte) {
    std::string s = summe;
    for (std::size_t i; (i = s.find('@')) != std::string::npos;) s.replace(i, 1, spalte);
    return s;
  };
  v.Frage("INSERT INTO geraet_woche_erfassung (auftrag, woche, geraet, lief, bestaetigt, browser_eigen, "
          "ereignisse, puffer) "
          "SELECT $1, $2, $3, $4, $5, $6, "
          "CASE WHEN $7 >= g.ereignisse_verloren THEN $7 - g.ereignisse_verloren ELSE $7 END, "
          "CASE WHEN $8 >= g.puffer_verloren THEN $8 - g.puffer_verloren ELSE $8 END "
          "FROM geraet g WHERE g.kennung = $3 AND NOT EXISTS "
          "(SELECT 1 FROM freigabe f WHERE f.auftrag = $1 AND f.zeitraum = $2) "
          "ON CONFLICT (auftrag, woche, geraet) DO UPDATE SET "
          "lief = CASE WHEN excluded.lief = 1 THEN 1 ELSE geraet_woche_erfassung.lief END, "
          "bestaetigt = CASE WHEN excluded.bestaetigt = 1 THEN 1 ELSE geraet_woche_erfassung.bestaetigt END, "
          "browser_eigen = CASE WHEN excluded.browser_eigen = 1 THEN 1 ELSE geraet_woche_erfassung.browser_eigen END, "
          "ereignisse = " + fuer("ereignisse") + ", puffer = " + fuer("puffer"),
          {auftrag, woche, geraet, lief, bestaetigt, eigen, ereignisse, puffer});
}

}  // namespace trovik::speicher
