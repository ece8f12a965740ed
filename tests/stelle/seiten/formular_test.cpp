#include "stelle/seiten/formular.h"

#include <gtest/gtest.h>

namespace trovik::seiten {
namespace {

TEST(Formular, UrlEncoded) {
  auto f = LiesFormular("name=J%C3%BCrgen+M&leer=&ohne&x=1&x=2&&csrf=ab%2Bc");
  ASSERT_TRUE(f) << f.error().Text();
  EXPECT_EQ(f->Wert("name"), "Jürgen M");
  EXPECT_EQ(f->Wert("leer"), "");
  EXPECT_TRUE(f->Hat("ohne"));
  EXPECT_FALSE(f->Hat("fehlt"));
  EXPECT_EQ(f->Wert("x"), "1");
  EXPECT_EQ(f->Alle("x"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(f->Wert("csrf"), "ab+c");
  EXPECT_TRUE(LiesFormular(""));
}

TEST(Formular, RefusesBadEscapesAndTooManyFields) {
  for (const char* schlecht : {"a=%", "a=%4", "a=%zz", "%g1=x", "a=b%"}) {
    EXPECT_FALSE(LiesFormular(schlecht)) << schlecht;
  }
  std::string viele;
  for (std::size_t i = 0; i <= kHoechstFelder; ++i) viele += "a=1&";
  EXPECT_FALSE(LiesFormular(viele));
}

TEST(Multipart, Boundary) {
  EXPECT_EQ(Grenze("multipart/form-data; boundary=----WebKitFormBoundaryAbC123").value(), "----WebKitFormBoundaryAbC123");
  EXPECT_EQ(Grenze("Multipart/Form-Data;boundary=\"a b\"").value(), "a b");
  for (const char* schlecht : {"multipart/form-data", "multipart/form-data; boundary=", "text/plain; boundary=x",
                               "multipart/form-data; boundary=\"offen",
                               "multipart/form-data; boundary=12345678901234567890123456789012345678901234567890"
                               "123456789012345678901"}) {
    EXPECT_FALSE(Grenze(schlecht)) << schlecht;
  }
}

std::string Koerper(const std::string& g) {
  return "--" + g +
         "\r\n"
         "Content-Disposition: form-data; name=\"csrf\"\r\n\r\n"
         "tok\r\n"
         "--" + g +
         "\r\n"
         "Content-Disposition: form-data; name=\"datei\"; filename=\"liste \\\"neu\\\".json\"\r\n"
         "Content-Type: application/json\r\n\r\n"
         "{\"a\":\"--" + g.substr(0, 3) + "\r\n\"}\r\n"
         "--" + g + "--\r\n";
}

TEST(Multipart, ReadsFieldsAndFiles) {
  auto t = LiesMultipart(Koerper("XyZ"), "XyZ");
  ASSERT_TRUE(t) << t.error().Text();
  ASSERT_EQ(t->size(), 2u);
  EXPECT_EQ((*t)[0].Name, "csrf");
  EXPECT_EQ((*t)[0].Inhalt, "tok");
  EXPECT_EQ((*t)[0].Dateiname, "");
  EXPECT_EQ((*t)[1].Name, "datei");
  EXPECT_EQ((*t)[1].Dateiname, "liste \"neu\".json");
  EXPECT_EQ((*t)[1].Inhaltstyp, "application/json");
  // A line in the content that begins like the boundary but is not it.
  EXPECT_EQ((*t)[1].Inhalt, "{\"a\":\"--XyZ\r\n\"}");
  // An empty file field, as a browser sends it with no file chosen.
  auto leer = LiesMultipart("--b\r\nContent-Disposition: form-data; name=\"datei\"; filename=\"\"\r\n"
                            "Content-Type: application/octet-stream\r\n\r\n\r\n--b--",
                            "b");
  ASSERT_TRUE(leer);
  EXPECT_EQ((*leer)[0].Inhalt, "");
}

TEST(Multipart, RefusesMalformedBodies) {
  const std::string gut = Koerper("b");
  struct {
    const char* was;
    std::string koerper;
  } faelle[] = {
      {"leer", ""},
      {"ohne Anfang", "Content-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--b--"},
      {"ohne Ende", gut.substr(0, gut.size() - 8)},
      {"LF statt CRLF", "--b\nContent-Disposition: form-data; name=\"a\"\n\nx\n--b--"},
      {"ohne Namen", "--b\r\nContent-Disposition: form-data\r\n\r\nx\r\n--b--"},
      {"nicht form-data", "--b\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--b--"},
      {"kaputte Kopfzeile", "--b\r\nohne Doppelpunkt\r\n\r\nx\r\n--b--"},
      {"offenes Anführungszeichen", "--b\r\nContent-Disposition: form-data; name=\"a\r\n\r\nx\r\n--b--"},
      {"Daten nach dem Ende", gut + "mehr"},
      {"Kopf ohne Ende", "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n"},
  };
  for (const auto& f : faelle) EXPECT_FALSE(LiesMultipart(f.koerper, "b")) << f.was;
}

TEST(Multipart, Limits) {
  MultipartGrenzen g;
  g.Teile = 2;
  g.InhaltBytes = 10;
  g.KopfBytes = 60;
  auto teil = [](const std::string& name, const std::string& inhalt) {
    return "--b\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + inhalt + "\r\n";
  };
  EXPECT_TRUE(LiesMultipart(teil("a", "0123456789") + teil("b", "") + "--b--", "b", g));
  EXPECT_FALSE(LiesMultipart(teil("a", "01234567890") + "--b--", "b", g));
  EXPECT_FALSE(LiesMultipart(teil("a", "") + teil("b", "") + teil("c", "") + "--b--", "b", g));
  EXPECT_FALSE(LiesMultipart(teil(std::string(40, 'n'), "") + "--b--", "b", g));
}

}  // namespace
}  // namespace trovik::seiten
