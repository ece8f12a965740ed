// PruefeURL: the reference cases, and the answers of the job poll and the
// enrolment as the client reads them.

#include <gtest/gtest.h>

#include <cstdint>

#include "hilfe/vektoren.h"
#include "agent/melder/melder.h"

namespace trovik::melder {
namespace {

using test::Member;

TEST(PruefeURL, Referenzfaelle) {
  for (const auto& fall : test::LadeFaelle("url.json")) {
    const std::string adresse = test::Bytes(Member(fall.eingabe, "adresse"));
    auto basis = PruefeURL(adresse, Member(fall.eingabe, "http_erlaubt").wahr);
    const json::Wert& fehler = Member(fall.erwartet, "fehler");
    if (fehler.art == json::Wert::Art::Text) {
      ASSERT_FALSE(basis) << fall.name << ": " << *basis;
      EXPECT_EQ(basis.error().Text(), fehler.text) << fall.name;
    } else {
      ASSERT_TRUE(basis) << fall.name << ": " << basis.error().Text();
      EXPECT_EQ(*basis, Member(fall.erwartet, "basis").text) << fall.name;
    }
  }
}

TEST(PruefeURL, WeitereFormen) {
  struct Fall {
    std::string_view adresse;
    bool http;
    std::string_view erwartet;  // the base, or the error text
  };
  const Fall faelle[] = {
      // Only spaces pass the configuration check but not this one.
      {"   ", false, "Adresse der Agentenstelle ungültig: \"   \""},
      {"https://a.example/#", false, "https://a.example"},
      {"https://a.example/#x", false, "Adresse der Agentenstelle ungültig: \"https://a.example/#x\""},
      {"https://@a.example", false, "Adresse der Agentenstelle ungültig: \"https://@a.example\""},
      {"https://:8443", false, "Adresse der Agentenstelle ungültig: \"https://:8443\""},
      {"https://a.example/%zz", false, "Adresse der Agentenstelle ungültig: \"https://a.example/%zz\""},
      {"https://a.example/\xC3\xA4", false, "https://a.example/%C3%A4"},
      {"https://[::1]", false, "https://[::1]"},
      {"https://[::1", false, "Adresse der Agentenstelle ungültig: \"https://[::1\""},
      {"https://a{b}.example", false, "Adresse der Agentenstelle ungültig: \"https://a{b}.example\""},
      {"\t https://a.example/x/\xE2\x80\x83", false, "https://a.example/x"},
      {"mailto:x@a.example", true, "Adresse der Agentenstelle ungültig: \"mailto:x@a.example\""},
      {"HtTp://a.example///", true, "http://a.example"},
  };
  for (const Fall& f : faelle) {
    auto r = PruefeURL(f.adresse, f.http);
    EXPECT_EQ(r ? *r : r.error().Text(), f.erwartet) << f.adresse;
  }
}

TEST(PruefeURL, BeliebigeEingabenGebenNormalformOderFehler) {
  // Addresses built from the characters that matter to the parser; the
  // normal form must be stable when checked again.
  constexpr std::string_view kZeichen = "hHtTpPsS:/?#@[]%25aAzZ.-_~ \t\x01\xc3\xa4!$&'()*+,;=";
  std::uint32_t zustand = 12345;
  auto zufall = [&] {
    zustand = zustand * 1103515245u + 12345u;
    return (zustand >> 16) & 0x7fff;
  };
  const std::string_view anfaenge[] = {"https://", "http://", "HTTPS://a.example", "https://[", ""};
  for (int i = 0; i < 20000; ++i) {
    std::string adresse(anfaenge[zufall() % std::size(anfaenge)]);
    const std::size_t laenge = zufall() % 24;
    for (std::size_t j = 0; j < laenge; ++j) adresse.push_back(kZeichen[zufall() % kZeichen.size()]);
    const bool http = zufall() % 2 == 0;
    auto basis = PruefeURL(adresse, http);
    if (!basis) {
      const std::string& t = basis.error().Text();
      EXPECT_TRUE(t.rfind("Adresse der Agentenstelle ungültig: \"", 0) == 0 ||
                  t == "Adresse der Agentenstelle muss mit https:// beginnen")
          << t;
      continue;
    }
    EXPECT_FALSE(basis->empty());
    EXPECT_NE(basis->back(), '/') << adresse;
    auto wieder = PruefeURL(*basis, http);
    ASSERT_TRUE(wieder) << adresse << " -> " << *basis << ": " << wieder.error().Text();
    EXPECT_EQ(*wieder, *basis) << adresse;
  }
}

TEST(Antworten, ReferenzfaelleDesAuftrags) {
  for (const auto& fall : test::LadeFaelle("json-decode.json", "Auftrag")) {
    Auftrag a;
    const bool ok = json::Dekodiere(test::Bytes(fall.eingabe), a);
    if (fall.erwartet.art == json::Wert::Art::Text) {
      EXPECT_FALSE(ok) << fall.name;
      continue;
    }
    ASSERT_TRUE(ok) << fall.name;
    const json::Wert& kennung = Member(fall.erwartet, "Kennung");
    if (kennung.art == json::Wert::Art::Null) {
      EXPECT_FALSE(a.Kennung) << fall.name;
    } else {
      ASSERT_TRUE(a.Kennung) << fall.name;
      EXPECT_EQ(*a.Kennung, kennung.text) << fall.name;
    }
    EXPECT_EQ(a.Liste, Member(fall.erwartet, "Liste").text) << fall.name;
    EXPECT_EQ(a.Aktiv(), kennung.art == json::Wert::Art::Text && !kennung.text.empty()) << fall.name;
  }
}

TEST(Antworten, ReferenzfaelleDerAnmeldung) {
  for (const auto& fall : test::LadeFaelle("json-decode.json", "AnmeldeAntwort")) {
    Anmeldung a;
    const bool ok = json::Dekodiere(test::Bytes(fall.eingabe), a);
    if (fall.erwartet.art == json::Wert::Art::Text) {
      EXPECT_FALSE(ok) << fall.name;
      continue;
    }
    ASSERT_TRUE(ok) << fall.name;
    EXPECT_EQ(a.Geraet, Member(fall.erwartet, "Geraet").text) << fall.name;
    EXPECT_EQ(a.Token, Member(fall.erwartet, "Token").text) << fall.name;
  }
}

TEST(Fehlerwerte, BleibenDurchWickelnErkennbar) {
  const Fehler* werte[] = {&ErrAbgelehnt, &ErrAuftragUngueltig, &ErrBremst};
  for (const Fehler* w : werte) {
    const Fehler gewickelt = Fehler::Wickle("Auftrag holen", Fehler::Wickle("innen", *w));
    EXPECT_TRUE(gewickelt.Ist(*w)) << w->Text();
    for (const Fehler* anderer : werte) {
      if (anderer != w) {
        EXPECT_FALSE(gewickelt.Ist(*anderer)) << w->Text();
      }
    }
    // The same text is not the same error.
    EXPECT_FALSE(Fehler(w->Text()).Ist(*w));
  }
  EXPECT_EQ(ErrAbgelehnt.Text(), "von der Agentenstelle abgelehnt (401)");
  EXPECT_EQ(ErrAuftragUngueltig.Text(), "Auftrag gilt nicht mehr (409)");
  EXPECT_EQ(ErrBremst.Text(), "Agentenstelle bremst (429)");
}

}  // namespace
}  // namespace trovik::melder
