#include "stelle/fach/export.h"

#include <gtest/gtest.h>

namespace trovik::stelle {
namespace {

const std::vector<Zeile> kZeilen = {
    {.Auftrag = "a-1", .Woche = "", .Gruppe = "", .DienstID = "x", .Name = "X",
     .Geraete = 12, .Anfragen = std::nullopt, .Installiert = 7},
    {.Auftrag = "a-1", .Woche = "2026-W07", .Gruppe = "it", .DienstID = "x", .Name = "X",
     .Geraete = 6, .Anfragen = 0, .Installiert = 3},  // "installiert" never in a week row
    {.Auftrag = "a-1", .Woche = "2026-W07", .Gruppe = "Vertrieb, Süd", .DienstID = "y",
     .Name = "Sag \"Hallo\"\nzweite Zeile", .Geraete = 5, .Anfragen = 9, .Installiert = std::nullopt},
    {.Auftrag = "a-1", .Woche = "2026-W07", .Gruppe = "=HYPERLINK(\"x\")", .DienstID = "+1",
     .Name = "@SUM(A1)", .Geraete = 5, .Anfragen = 9, .Installiert = std::nullopt},
    {.Auftrag = "a-1", .Woche = "2026-W07", .Gruppe = "-2", .DienstID = "\tx",
     .Name = "a=b", .Geraete = 5, .Anfragen = 9, .Installiert = std::nullopt},
    // A spreadsheet splitting at ";" sees a cell start after it.
    {.Auftrag = "a-1", .Woche = "2026-W07", .Gruppe = "Werk;=cmd|' /C calc'!A0", .DienstID = "z",
     .Name = "a;b; +c,-d", .Geraete = 5, .Anfragen = 9, .Installiert = std::nullopt},
    // What a device sent before its texts were checked never leaves raw.
    {.Auftrag = "a-1", .Woche = "2026-W07", .Gruppe = "it", .DienstID = "\x1b[31mrot\a",
     .Name = "n\xc2\x9b", .Geraete = 5, .Anfragen = 9, .Installiert = std::nullopt},
};

TEST(Export, Csv) {
  EXPECT_EQ(AlsCsv(kZeilen),
            "auftrag,woche,gruppe,dienst_id,name,geraete,anfragen,installiert\r\n"
            "a-1,,,x,X,12,,7\r\n"
            "a-1,2026-W07,it,x,X,6,0,\r\n"
            "a-1,2026-W07,\"Vertrieb, Süd\",y,\"Sag \"\"Hallo\"\"\\x0azweite Zeile\",5,9,\r\n"
            "a-1,2026-W07,\"'=HYPERLINK(\"\"x\"\")\",'+1,'@SUM(A1),5,9,\r\n"
            "a-1,2026-W07,'-2,'\\x09x,a=b,5,9,\r\n"
            "a-1,2026-W07,\"Werk;'=cmd|' /C calc'!A0\",z,\"a;b; +c,'-d\",5,9,\r\n"
            "a-1,2026-W07,it,\\x1b[31mrot\\x07,n\\u009b,5,9,\r\n");
  EXPECT_EQ(AlsCsv({}), "auftrag,woche,gruppe,dienst_id,name,geraete,anfragen,installiert\r\n");
}

TEST(Export, Json) {
  EXPECT_EQ(AlsJson({kZeilen[0], kZeilen[1]}),
            R"([{"auftrag":"a-1","woche":"","gruppe":"","dienst_id":"x","name":"X","geraete":12,"anfragen":null,"installiert":7},)"
            R"({"auftrag":"a-1","woche":"2026-W07","gruppe":"it","dienst_id":"x","name":"X","geraete":6,"anfragen":0,"installiert":null}])");
  EXPECT_EQ(AlsJson({}), "[]");
  // Texts are escaped by the writer, never copied raw into the document.
  auto w = json::Parse(AlsJson(kZeilen));
  ASSERT_TRUE(w);
  ASSERT_EQ(w->elemente.size(), kZeilen.size());
  EXPECT_EQ(w->elemente[2].member[4].second.text, kZeilen[2].Name);
  EXPECT_EQ(w->elemente[3].member[2].second.text, "=HYPERLINK(\"x\")");
}

}  // namespace
}  // namespace trovik::stelle
