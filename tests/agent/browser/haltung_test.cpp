// The posture's logic over readers and profile trees of the test's own
// (both builds): what counts as a forced or allowed extension, which
// profile folders count, and that only the listed policies are read.
#include <gtest/gtest.h>

#include <map>

#include "agent/browser/haltung.h"
#include "agent/programme/testbaum.h"

namespace trovik::browser {
namespace {

constexpr std::string_view kA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr std::string_view kB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
constexpr std::string_view kC = "cccccccccccccccccccccccccccccccc";
constexpr std::string_view kP = "pppppppppppppppppppppppppppppppp";

using zaehler::Richtlinienwert;

TEST(Haltung, ForcelistEintraege) {
  EXPECT_EQ(KennungAusEintrag(std::string(kA)), std::string(kA));
  EXPECT_EQ(KennungAusEintrag(std::string(kA) + ";https://clients2.google.com/service/update2/crx"),
            std::string(kA));
  EXPECT_EQ(KennungAusEintrag(" " + std::string(kA) + " ;x"), std::string(kA));
  EXPECT_EQ(KennungAusEintrag("https://example.com/x.crx"), std::nullopt);
  EXPECT_EQ(KennungAusEintrag(std::string(kA).substr(1)), std::nullopt);
  EXPECT_EQ(KennungAusEintrag("qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"), std::nullopt);
  EXPECT_EQ(KennungAusEintrag(""), std::nullopt);
}

TEST(Haltung, ExtensionSettings) {
  const std::string a(kA), b(kB), c(kC), p(kP);
  struct Fall {
    std::string json;
    std::set<std::string> erwartet;
  };
  const Fall faelle[] = {
      {R"({")" + a + R"(":{"installation_mode":"force_installed","update_url":"u"}})", {a}},
      {R"({")" + a + R"(":{"installation_mode":"normal_installed"},")" + b +
           R"(":{"installation_mode":"blocked"},")" + c + R"(":{"installation_mode":"allowed"}})",
       {a, c}},
      {R"({")" + a + "," + b + R"(":{"installation_mode":"force_installed"}})", {a, b}},
      {R"({"*":{"installation_mode":"blocked"},")" + p + R"(":{"installation_mode":"removed"}})", {}},
      {R"({")" + a + R"(":{"blocked_permissions":["x"]}})", {}},
      {R"({")" + a + R"(":"force_installed"})", {}},
      {"kein JSON", {}},
      {R"([")" + a + R"("])", {}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.json);
    EXPECT_EQ(KennungenAusEinstellungen(f.json), f.erwartet);
  }
}

TEST(Haltung, NurDieGelistetenRichtlinien) {
  std::vector<std::pair<std::string, std::string>> gelesen;
  const Werteleser lies = [&](std::string_view k, std::string_view w) -> std::optional<Richtlinienwert> {
    gelesen.emplace_back(k, w);
    if (w == "Zahl") return Richtlinienwert{2, std::nullopt};
    if (w == "Text") return Richtlinienwert{std::nullopt, "x"};
    return std::nullopt;
  };
  const std::vector<liste::Richtlinie> r = {
      {"z", "Z", "HKLM\\SOFTWARE\\Policies\\Test", "Zahl", {}, {}, "", ""},
      {"t", "T", "HKLM\\SOFTWARE\\Microsoft\\PolicyManager\\current\\device\\Test", "Text", {}, {}, "", ""},
      {"n", "N", "HKLM\\SOFTWARE\\Policies\\Test", "Fehlt", {}, {}, "", ""},
      // Refused by the list's check; not read even if it got this far.
      {"x", "X", "HKLM\\SYSTEM\\CurrentControlSet", "Zahl", {}, {}, "", ""},
  };
  const Richtlinienwerte w = LiesRichtlinien(r, lies);
  const Richtlinienwerte erwartet = {{"n", std::nullopt},
                                     {"t", Richtlinienwert{std::nullopt, "x"}},
                                     {"x", std::nullopt},
                                     {"z", Richtlinienwert{2, std::nullopt}}};
  EXPECT_EQ(w, erwartet);
  const std::vector<std::pair<std::string, std::string>> gefragt = {
      {"SOFTWARE\\Policies\\Test", "Zahl"},
      {"SOFTWARE\\Microsoft\\PolicyManager\\current\\device\\Test", "Text"},
      {"SOFTWARE\\Policies\\Test", "Fehlt"}};
  EXPECT_EQ(gelesen, gefragt);
}

// A text the office's intake would refuse is dropped alone: that policy
// reads as not set, the others are reported as read.
TEST(Haltung, UnmeldbarerTextGiltAlsNichtGesetzt) {
  struct Fall {
    std::optional<Richtlinienwert> gelesen;
    bool bleibt;
  };
  const Fall faelle[] = {
      {std::nullopt, true},
      {Richtlinienwert{0, std::nullopt}, true},
      {Richtlinienwert{4294967295, std::nullopt}, true},
      {Richtlinienwert{std::nullopt, ""}, true},
      {Richtlinienwert{std::nullopt, "1"}, true},
      {Richtlinienwert{std::nullopt, "Grüße €, \xf0\x9f\x98\x80 und ;{\"a\":1}"}, true},
      {Richtlinienwert{std::nullopt, std::string(3 * 1024, 'x')}, true},
      {Richtlinienwert{std::nullopt, "1\n"}, false},
      {Richtlinienwert{std::nullopt, "a\tb"}, false},
      {Richtlinienwert{std::nullopt, "\r"}, false},
      {Richtlinienwert{std::nullopt, "\x1b[31m"}, false},
      {Richtlinienwert{std::nullopt, "ende\x7f"}, false},
      {Richtlinienwert{std::nullopt, "c1 \xc2\x85 nel"}, false},
      {Richtlinienwert{std::nullopt, "\xc2\x9f"}, false},
      {Richtlinienwert{std::nullopt, "\xc2\xa0"}, true},  // no-break space is printable
      // An unpaired surrogate as the registry reader carries it (WTF-8).
      {Richtlinienwert{std::nullopt, "a\xed\xa0\x80"}, false},
      {Richtlinienwert{std::nullopt, "\xff"}, false},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.gelesen && f.gelesen->Text ? *f.gelesen->Text : "(Zahl oder keiner)");
    EXPECT_EQ(Meldbar(f.gelesen), f.bleibt ? f.gelesen : std::nullopt);
  }

  const Werteleser lies = [](std::string_view, std::string_view w) -> std::optional<Richtlinienwert> {
    if (w == "Zeile") return Richtlinienwert{std::nullopt, "1\r\n"};
    if (w == "Zahl") return Richtlinienwert{1, std::nullopt};
    return Richtlinienwert{std::nullopt, "an"};
  };
  const std::vector<liste::Richtlinie> r = {
      {"zeile", "", "HKLM\\SOFTWARE\\Policies\\Test", "Zeile", {}, {}, "", ""},
      {"zahl", "", "HKLM\\SOFTWARE\\Policies\\Test", "Zahl", {}, {}, "", ""},
      {"text", "", "HKLM\\SOFTWARE\\Policies\\Test", "Text", {}, {}, "", ""},
  };
  const Richtlinienwerte erwartet = {{"text", Richtlinienwert{std::nullopt, "an"}},
                                     {"zahl", Richtlinienwert{1, std::nullopt}},
                                     {"zeile", std::nullopt}};
  EXPECT_EQ(LiesRichtlinien(r, lies), erwartet);
}

// Extensions by policy and by profile folder, over a profile tree of the
// test's own.
TEST(Haltung, ErweiterungenAusRichtlinieUndProfil) {
  test::Baum baum;
  const std::string a(kA), b(kB), c(kC), p(kP);
  // Anna's second Chrome profile holds b; Bert's Edge profile holds c as a
  // file, not a folder; an "Extensions" folder outside a profile holds p.
  baum.Ordner("Users/Anna/AppData/Local/Google/Chrome/User Data/Profile 2/Extensions/" + b + "/1.0_0");
  baum.Datei("Users/Bert/AppData/Local/Microsoft/Edge/User Data/Default/Extensions/" + c);
  baum.Ordner("Users/Bert/AppData/Local/Microsoft/Edge/Extensions/" + p);
  const std::string lokal = baum.Pfad("Users") + "/*/AppData/Local";

  std::vector<std::string> listen;
  const Listenleser liste = [&](std::string_view k) {
    listen.emplace_back(k);
    if (k == "SOFTWARE\\Policies\\Microsoft\\Edge\\ExtensionInstallForcelist") {
      return std::vector<std::string>{a + ";https://edge.microsoft.com/extensionwebstorebase/v1/crx", "kaputt"};
    }
    return std::vector<std::string>{};
  };
  const Werteleser werte = [&](std::string_view k, std::string_view w) -> std::optional<Richtlinienwert> {
    if (k == "SOFTWARE\\Policies\\Google\\Chrome" && w == "ExtensionSettings") {
      return Richtlinienwert{std::nullopt, R"({")" + c + R"(":{"installation_mode":"blocked"}})"};
    }
    return std::nullopt;
  };
  EXPECT_EQ(FindeErweiterungen({a, b, c, p}, werte, liste, {lokal}), (std::set<std::string>{a, b}));
  EXPECT_EQ(listen, (std::vector<std::string>{"SOFTWARE\\Policies\\Google\\Chrome\\ExtensionInstallForcelist",
                                              "SOFTWARE\\Policies\\Microsoft\\Edge\\ExtensionInstallForcelist"}));
  // Only what was asked for is answered.
  EXPECT_EQ(FindeErweiterungen({c}, werte, liste, {lokal}), std::set<std::string>{});
  EXPECT_EQ(FindeErweiterungen({}, werte, liste, {lokal}), std::set<std::string>{});
}

#ifndef _WIN32
// The Linux build reads no registry and knows no profiles.
TEST(Haltung, LinuxLiestNichts) {
  EXPECT_EQ(LiesRegisterwert("SOFTWARE\\Policies\\Google\\Chrome", "GeminiSettings"), std::nullopt);
  EXPECT_TRUE(LiesRegisterliste("SOFTWARE\\Policies\\Google\\Chrome\\ExtensionInstallForcelist").empty());
  EXPECT_TRUE(LokaleOrdner().empty());
  EXPECT_TRUE(FindeErweiterungen({std::string(kA)}).empty());
}
#endif

}  // namespace
}  // namespace trovik::browser
