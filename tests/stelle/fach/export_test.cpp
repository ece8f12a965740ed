#include "stelle/fach/export.h"

#include <gtest/gtest.h>

namespace trovik::stelle {
namespace {

// A released row: every given figure shown, an absent one withheld for
// too few devices.
Zeile R(std::string woche, std::string gruppe, std::string id, std::string name, std::optional<std::int64_t> geraete,
        std::optional<std::int64_t> anfragen, std::optional<std::int64_t> installiert) {
  auto grund = [](const std::optional<std::int64_t>& z) { return z ? Grund::Gezeigt : Grund::ZuWenigeGeraete; };
  return {.Auftrag = "a-1", .Woche = std::move(woche), .Gruppe = std::move(gruppe), .DienstID = std::move(id),
          .Name = std::move(name), .Geraete = geraete, .Anfragen = anfragen, .Installiert = installiert,
          .Gemeldet = 20, .GeraeteGrund = grund(geraete), .AnfragenGrund = grund(anfragen),
          .InstalliertGrund = grund(installiert), .FreigegebenUm = 1767600000};
}

const std::vector<Zeile> kZeilen = {
    R("2026-Q1", "", "x", "X", 12, std::nullopt, 7),
    [] {
      Zeile z = R("2026-W07", "it", "x", "X", 6, 0, 3);
      z.Status = Zulassung::NichtFreigegeben;
      return z;
    }(),
    R("2026-W07", "Vertrieb, Süd", "y", "Sag \"Hallo\"\nzweite Zeile", 5, 9, std::nullopt),
    R("2026-W07", "=HYPERLINK(\"x\")", "+1", "@SUM(A1)", 5, 9, std::nullopt),
    R("2026-W07", "-2", "\tx", "a=b", 5, 9, std::nullopt),
    // A spreadsheet splitting at ";" sees a cell start after it.
    R("2026-W07", "Werk;=cmd|' /C calc'!A0", "z", "a;b; +c,-d", 5, 9, std::nullopt),
    // What a device sent before its texts were checked never leaves raw.
    R("2026-W07", "it", "\x1b[31mrot\a", "n\xc2\x9b", 5, 9, std::nullopt),
    // A week not yet released: its reporting devices, no AI figure.
    {.Auftrag = "a-1", .Woche = "2026-W08", .Gruppe = "", .DienstID = "x", .Name = "X", .Geraete = std::nullopt,
     .Anfragen = std::nullopt, .Installiert = std::nullopt, .Gemeldet = 17, .GeraeteGrund = Grund::NichtFreigegeben,
     .AnfragenGrund = Grund::NichtFreigegeben, .InstalliertGrund = Grund::NichtFreigegeben,
     .FreigegebenUm = std::nullopt},
};

constexpr const char* kKopf =
    "auftrag,woche,gruppe,dienst_id,name,geraete,anfragen,installiert,gemeldet,geraete_grund,anfragen_grund,"
    "installiert_grund,freigegeben_um,status\r\n";

TEST(Export, Csv) {
  EXPECT_EQ(AlsCsv(kZeilen),
            std::string(kKopf) +
                "a-1,2026-Q1,,x,X,12,,7,20,,zu_wenige_geraete,,1767600000,ungeprüft\r\n"
                "a-1,2026-W07,it,x,X,6,0,3,20,,,,1767600000,nicht freigegeben\r\n"
                "a-1,2026-W07,\"Vertrieb, Süd\",y,\"Sag \"\"Hallo\"\"\\x0azweite Zeile\",5,9,,20,,,zu_wenige_geraete,1767600000,ungeprüft\r\n"
                "a-1,2026-W07,\"'=HYPERLINK(\"\"x\"\")\",'+1,'@SUM(A1),5,9,,20,,,zu_wenige_geraete,1767600000,ungeprüft\r\n"
                "a-1,2026-W07,'-2,'\\x09x,a=b,5,9,,20,,,zu_wenige_geraete,1767600000,ungeprüft\r\n"
                "a-1,2026-W07,\"Werk;'=cmd|' /C calc'!A0\",z,\"a;b; +c,'-d\",5,9,,20,,,zu_wenige_geraete,1767600000,ungeprüft\r\n"
                "a-1,2026-W07,it,\\x1b[31mrot\\x07,n\\u009b,5,9,,20,,,zu_wenige_geraete,1767600000,ungeprüft\r\n"
                "a-1,2026-W08,,x,X,,,,17,nicht_freigegeben,nicht_freigegeben,nicht_freigegeben,,ungeprüft\r\n");
  EXPECT_EQ(AlsCsv({}), kKopf);
}

TEST(Export, Json) {
  EXPECT_EQ(AlsJson({kZeilen[0], kZeilen.back()}),
            R"([{"auftrag":"a-1","woche":"2026-Q1","gruppe":"","dienst_id":"x","name":"X","geraete":12,"anfragen":null,"installiert":7,)"
            R"("gemeldet":20,"geraete_grund":"","anfragen_grund":"zu_wenige_geraete","installiert_grund":"","freigegeben_um":1767600000,"status":"ungeprüft"},)"
            R"({"auftrag":"a-1","woche":"2026-W08","gruppe":"","dienst_id":"x","name":"X","geraete":null,"anfragen":null,"installiert":null,)"
            R"("gemeldet":17,"geraete_grund":"nicht_freigegeben","anfragen_grund":"nicht_freigegeben",)"
            R"("installiert_grund":"nicht_freigegeben","freigegeben_um":null,"status":"ungeprüft"}])");
  EXPECT_EQ(AlsJson({}), "[]");
  // Texts are escaped by the writer, never copied raw into the document.
  auto w = json::Parse(AlsJson(kZeilen));
  ASSERT_TRUE(w);
  ASSERT_EQ(w->elemente.size(), kZeilen.size());
  EXPECT_EQ(w->elemente[2].member[4].second.text, kZeilen[2].Name);
  EXPECT_EQ(w->elemente[3].member[2].second.text, "=HYPERLINK(\"x\")");
}

// Coverage rows: every figure always present (a zero is a zero), group
// names neutralised as in the figures' file.
TEST(Export, Abdeckung) {
  const std::vector<Abdeckungszeile> zeilen = {
      {.Auftrag = "a-1", .Woche = "2026-W07", .Gruppe = "", .Gemeldet = 12,
       .Erfassung = {.Laufend = 11, .Bestaetigt = 9, .BrowserEigen = 2, .MitVerlust = 1, .Verloren = 40},
       .FreigegebenUm = 1767600000},
      {.Auftrag = "a-1", .Woche = "2026-W07", .Gruppe = "=HYPERLINK(\"x\")", .Gemeldet = 1, .Erfassung = {},
       .FreigegebenUm = 1767600000},
      {.Auftrag = "a-1", .Woche = "2026-W07", .Gruppe = "Werk;-1", .Gemeldet = 0, .Erfassung = {},
       .FreigegebenUm = 1767600000},
  };
  const std::string kopf =
      "auftrag,woche,gruppe,gemeldet,erfassung_lief,erfassung_bestaetigt,browser_eigen,mit_verlust,"
      "verlorene_ereignisse,freigegeben_um\r\n";
  EXPECT_EQ(AbdeckungAlsCsv(zeilen), kopf +
                                         "a-1,2026-W07,,12,11,9,2,1,40,1767600000\r\n"
                                         "a-1,2026-W07,\"'=HYPERLINK(\"\"x\"\")\",1,0,0,0,0,0,1767600000\r\n"
                                         "a-1,2026-W07,\"Werk;'-1\",0,0,0,0,0,0,1767600000\r\n");
  EXPECT_EQ(AbdeckungAlsCsv({}), kopf);
  EXPECT_EQ(AbdeckungAlsJson({zeilen[0]}),
            R"([{"auftrag":"a-1","woche":"2026-W07","gruppe":"","gemeldet":12,"erfassung_lief":11,)"
            R"("erfassung_bestaetigt":9,"browser_eigen":2,"mit_verlust":1,"verlorene_ereignisse":40,)"
            R"("freigegeben_um":1767600000}])");
  auto w = json::Parse(AbdeckungAlsJson(zeilen));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->elemente[1].member[2].second.text, "=HYPERLINK(\"x\")");
}

}  // namespace
}  // namespace trovik::stelle
