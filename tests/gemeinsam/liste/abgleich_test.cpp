// The matcher: host names and program files to services.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "hilfe/vektoren.h"
#include "gemeinsam/liste/liste.h"
#include "gemeinsam/liste/normal.h"

namespace trovik::liste {
namespace {

using json::Wert;

std::shared_ptr<const Liste> ListeAus(std::vector<Dienst> dienste) {
  auto l = std::make_shared<Liste>();
  l->Fingerabdruck = "fp";
  l->Dienste = std::move(dienste);
  return l;
}

Dienst MitDomains(std::string id, std::vector<std::string> domains) {
  return Dienst{id, "Name " + id, std::move(domains), std::nullopt, std::nullopt};
}

// The identifier of the service a host name belongs to, or "-".
std::string Id(const Abgleich& a, std::string_view host) {
  const Dienst* d = a.Host(host);
  return d ? d->ID : "-";
}

TEST(Normalisiere, NachVektoren) {
  for (const auto& f : test::LadeFaelle("trim.json", "normalisiere")) {
    EXPECT_EQ(normalisiere(test::Bytes(f.eingabe)), f.erwartet.text) << f.name;
  }
}

TEST(Normalisiere, LangeNamenUeberDenStapelHinaus) {
  // Longer than any name of a DNS event: the buffer moves to the heap.
  const std::string lang = "  " + std::string(3000, 'A') + ".COM...";
  EXPECT_EQ(normalisiere(lang), std::string(3000, 'a') + ".com");
  // Invalid bytes grow to three bytes each.
  const std::string kaputt(1000, '\xff');
  std::string erwartet;
  for (int i = 0; i < 1000; ++i) erwartet += "\xef\xbf\xbd";
  EXPECT_EQ(normalisiere(kaputt), erwartet);
}

TEST(Programmname, NachVektoren) {
  for (const auto& f : test::LadeFaelle("trim.json", "programmname")) {
    EXPECT_EQ(programmname(test::Bytes(f.eingabe)), f.erwartet.text) << f.name;
  }
}

TEST(IPAdresse, NachVektoren) {
  for (const auto& f : test::LadeFaelle("ip.json")) {
    EXPECT_EQ(istIPAdresse(f.eingabe.text), f.erwartet.wahr) << f.name << ": " << f.eingabe.text;
  }
}

TEST(IPAdresse, Grenzfaelle) {
  struct Fall {
    const char* text;
    bool ip;
  };
  const Fall faelle[] = {
      {"255.255.255.255", true}, {"256.1.1.1", false}, {"1.2.3.", false},
      {".1.2.3", false},         {"1..2.3", false},    {"1.2.3.4.", false},
      {"1:2:3:4:5:6:7:8", true}, {"1:2:3:4:5:6:7::", true}, {"::1:2:3:4:5:6:7", true},
      {"1:2:3:4:5:6:7:8::", false}, {"1:2:3:4:5:6::7:8", false}, {":1::", false},
      {"1:", false},             {"1::%", false},      {"::1.2.3.4", true},
      {"1:2:3:4:5:6:1.2.3.4", true}, {"1:2:3:4:5:1.2.3.4", false},
      {"1:2:3:4:5:6:7:1.2.3.4", false}, {"::g", false}, {"FE80::ABCD", true},
      {"a.b.c.d", false},        {":", false},         {"[[::1]]", true},
      {"[]1.2.3.4[", true},      {"[1.2.3.4]:80", false},
  };
  for (const Fall& f : faelle) EXPECT_EQ(istIPAdresse(f.text), f.ip) << f.text;
}

TEST(LabelGueltig, Zeichen) {
  EXPECT_TRUE(labelGueltig("a-0-z9"));
  EXPECT_TRUE(labelGueltig("-"));
  for (const char* label : {"", "A", "a_b", "m\xc3\xbc", "a.b", "a b", "*"}) {
    EXPECT_FALSE(labelGueltig(label)) << label;
  }
}

TEST(Abgleich, NachVektoren) {
  for (const auto& f : test::LadeFaelle("matcher.json")) {
    auto l = std::make_shared<Liste>();
    ASSERT_TRUE(LiesWert(test::Member(f.eingabe, "liste"), *l)) << f.name;
    const auto a = Abgleich::Neu(l);
    const Wert& anfragen = test::Member(f.eingabe, "anfragen");
    const Wert& treffer = test::Member(f.erwartet, "treffer");
    ASSERT_EQ(anfragen.elemente.size(), treffer.elemente.size()) << f.name;
    for (std::size_t i = 0; i < anfragen.elemente.size(); ++i) {
      const Wert& anfrage = anfragen.elemente[i];
      const Wert& host = test::Member(anfrage, "host");
      const Dienst* d = host.art == Wert::Art::Text
                            ? a->Host(host.text)
                            : a->Programm(test::Member(anfrage, "programm").text);
      const std::string erwartet =
          treffer.elemente[i].art == Wert::Art::Null ? "-" : treffer.elemente[i].text;
      EXPECT_EQ(d ? d->ID : "-", erwartet) << f.name << ": " << host.text
                                           << test::Member(anfrage, "programm").text;
    }
    std::set<std::string> namen;
    for (const Wert& n : test::Member(f.erwartet, "programmnamen").elemente) namen.insert(n.text);
    EXPECT_EQ(a->Programmnamen(), namen) << f.name;
  }
}

TEST(Abgleich, GleichstaendeUndReihenfolge) {
  const auto a = Abgleich::Neu(ListeAus({
      MitDomains("A", {"example.com"}),
      MitDomains("B", {"*.example.com"}),
      MitDomains("D", {"chat.example.com"}),
      MitDomains("P1", {"*.eu.example.net"}),
      MitDomains("P2", {"x.*.example.net", "*.eu.example.net"}),
      MitDomains("Q", {"doppelt.example"}),
      MitDomains("R", {"DOPPELT.example."}),
  }));
  struct Fall {
    const char* host;
    const char* id;
  };
  const Fall faelle[] = {
      {"chat.example.com", "D"},     // equal length: the plain domain wins
      {"x.chat.example.com", "D"},   // the plain suffix has three labels, the pattern too
      {"y.example.com", "B"},
      {"a.eu.example.net", "P1"},    // two patterns of P1 and P2 match: the earlier one wins
      {"x.eu.example.net", "P1"},    // three patterns match, all of four labels
      {"x.b.example.net", "P2"},
      {"doppelt.example", "R"},      // the same plain domain twice: the later service
      {"sub.doppelt.example", "R"},
  };
  for (const Fall& f : faelle) EXPECT_EQ(Id(*a, f.host), f.id) << f.host;
}

TEST(Abgleich, LaengererTrefferGewinnt) {
  const auto a = Abgleich::Neu(ListeAus({
      MitDomains("kurz", {"*.com"}),
      MitDomains("mittel", {"example.com"}),
      MitDomains("lang", {"*.*.example.com"}),
      MitDomains("mitte", {"api.*.example.com"}),
  }));
  struct Fall {
    const char* host;
    const char* id;
  };
  const Fall faelle[] = {
      {"other.com", "kurz"},
      {"example.com", "mittel"},      // equal length with *.com: plain wins
      {"a.example.com", "mittel"},    // no pattern of three labels; *.com is shorter
      {"a.b.example.com", "lang"},
      {"api.b.example.com", "lang"},  // both have four labels: the earlier pattern
      {"x.api.b.example.com", "lang"},
      {"_a.b.example.com", "mittel"},
  };
  for (const Fall& f : faelle) EXPECT_EQ(Id(*a, f.host), f.id) << f.host;
}

TEST(Abgleich, LeereUndUnbrauchbareEintraege) {
  const auto a = Abgleich::Neu(ListeAus({
      Dienst{"leer", "Leer", std::vector<std::string>{"", "   ", "...", "\t"},
             std::vector<std::string>{"", " "}, std::nullopt},
      MitDomains("ok", {"ok.example"}),
  }));
  EXPECT_EQ(Id(*a, ""), "-");
  EXPECT_EQ(Id(*a, " "), "-");
  EXPECT_EQ(Id(*a, "."), "-");
  EXPECT_EQ(Id(*a, "ok.example"), "ok");
  EXPECT_TRUE(a->Programmnamen().empty());
}

TEST(Abgleich, OhneListe) {
  for (auto liste : {std::shared_ptr<const Liste>(), std::make_shared<const Liste>()}) {
    const auto a = Abgleich::Neu(liste);
    EXPECT_EQ(a->Host("example.com"), nullptr);
    EXPECT_EQ(a->Programm("tool.exe"), nullptr);
    EXPECT_TRUE(a->Programmnamen().empty());
  }
}

TEST(Abgleich, HaeltDieListeAmLeben) {
  auto l = std::make_shared<Liste>();
  l->Dienste = std::vector<Dienst>{
      Dienst{"t", "Tool", std::vector<std::string>{"tool.example"},
             std::vector<std::string>{"Tool.exe"}, std::nullopt}};
  const auto a = Abgleich::Neu(l);
  l.reset();
  const Dienst* d = a->Host("www.tool.example");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Name, "Tool");
  EXPECT_EQ(a->Programm("C:\\x\\TOOL.EXE"), d);
}

TEST(Abgleich, VieleLabels) {
  // More labels than the matcher keeps on its stack, in names and patterns.
  std::string muster = "*";
  std::string name = "x";
  for (int i = 0; i < 200; ++i) {
    muster += ".l" + std::to_string(i);
    name += ".l" + std::to_string(i);
  }
  const auto a = Abgleich::Neu(ListeAus({MitDomains("tief", {muster}), MitDomains("n", {"l198.l199"})}));
  EXPECT_EQ(Id(*a, name), "tief");
  EXPECT_EQ(Id(*a, "y." + name), "tief");
  EXPECT_EQ(Id(*a, name.substr(2)), "n");  // one label short of the pattern
  // A name longer than the stack buffer of the normalisation.
  EXPECT_EQ(Id(*a, std::string(5000, 'A') + "." + name), "tief");
  EXPECT_EQ(Id(*a, std::string(5000, 'A') + ".l198.l199"), "n");
}

// The pattern step as the rule states it, one pattern after the other, to
// check the matcher's index against.
std::string Vorbild(const std::vector<Dienst>& dienste, std::string_view host) {
  const std::string n = normalisiere(host);
  if (n.empty()) return "-";
  if (istIPAdresse(n)) return "-";
  auto schneide = [](const std::string& s) {
    std::vector<std::string> t;
    std::size_t a = 0;
    for (;;) {
      const std::size_t p = s.find('.', a);
      t.push_back(s.substr(a, p - a));
      if (p == std::string::npos) return t;
      a = p + 1;
    }
  };
  std::map<std::string, std::string> exakt;
  std::vector<std::pair<std::vector<std::string>, std::string>> muster;
  for (const Dienst& d : dienste) {
    for (const std::string& e : d.Domains.value_or(std::vector<std::string>{})) {
      const std::string ne = normalisiere(e);
      if (ne.empty()) continue;
      if (ne.find('*') != std::string::npos) {
        muster.emplace_back(schneide(ne), d.ID);
      } else {
        exakt[ne] = d.ID;
      }
    }
  }
  const std::vector<std::string> labels = schneide(n);
  const std::size_t anzahl = labels.size();
  std::string best = "-";
  std::size_t laenge = 0;
  for (std::size_t i = 0; i + 1 < anzahl; ++i) {
    std::string s = labels[i];
    for (std::size_t k = i + 1; k < anzahl; ++k) s += "." + labels[k];
    if (auto t = exakt.find(s); t != exakt.end()) {
      best = t->second;
      laenge = anzahl - i;
      break;
    }
  }
  for (const auto& [m, id] : muster) {
    const std::size_t l = m.size();
    if (l <= laenge || l > anzahl) continue;
    bool passt = true;
    for (std::size_t k = 0; k < l && passt; ++k) {
      const std::string& nl = labels[anzahl - l + k];
      passt = m[k] == "*" ? labelGueltig(nl) : m[k] == nl;
    }
    if (passt) {
      best = id;
      laenge = l;
    }
  }
  return best;
}

TEST(Abgleich, StimmtMitDerRegelUeberein) {
  // Random lists and names over a small alphabet, so that ties, empty
  // labels, literal "*" labels and wildcards in every position occur often.
  const std::vector<std::string> bausteine = {"a", "b", "*", "c-1", "", "*", "a*", "x_y", "\xc3\xa4"};
  std::mt19937 zufall(20240212);
  auto wahl = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(zufall); };
  auto text = [&](bool mitStern) {
    std::string s;
    const std::size_t n = 1 + wahl(4);
    for (std::size_t i = 0; i < n; ++i) {
      std::string b = bausteine[wahl(bausteine.size())];
      if (!mitStern && b.find('*') != std::string::npos) b = "b";
      s += (i ? "." : "") + b;
    }
    return s;
  };
  for (int runde = 0; runde < 300; ++runde) {
    std::vector<Dienst> dienste;
    const std::size_t anzahl = 1 + wahl(6);
    for (std::size_t i = 0; i < anzahl; ++i) {
      std::vector<std::string> domains;
      for (std::size_t k = 0, m = 1 + wahl(3); k < m; ++k) domains.push_back(text(true));
      dienste.push_back(MitDomains("s" + std::to_string(i), domains));
    }
    const auto a = Abgleich::Neu(ListeAus(dienste));
    for (int q = 0; q < 40; ++q) {
      const std::string host = text(false);
      ASSERT_EQ(Id(*a, host), Vorbild(dienste, host)) << "Runde " << runde << ": " << host;
    }
  }
}

TEST(Abgleich, GrosseListe) {
  // Enough keys that the matcher's pre-filter has many bits set.
  std::vector<Dienst> dienste;
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    std::vector<std::string> domains = {"d" + n + ".ai", "*.d" + n + ".ai", "api.d" + n + ".io"};
    if (i % 7 == 0) domains.push_back("eu.*.d" + n + ".cloud");
    dienste.push_back(MitDomains(n, domains));
  }
  const auto a = Abgleich::Neu(ListeAus(dienste));
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(Id(*a, "D" + n + ".AI."), n);
    ASSERT_EQ(Id(*a, "chat.d" + n + ".ai"), n);
    ASSERT_EQ(Id(*a, "api.d" + n + ".io"), n);
    ASSERT_EQ(Id(*a, "x.api.d" + n + ".io"), n);
    ASSERT_EQ(Id(*a, "d" + n + ".io"), "-");
    ASSERT_EQ(Id(*a, "eu.west.d" + n + ".cloud"), i % 7 == 0 ? n : "-");
    ASSERT_EQ(Id(*a, "d" + n + ".ai.example"), "-");
  }
}

TEST(Abgleich, GleichzeitigAusVielenFaeden) {
  const auto a = Abgleich::Neu(ListeAus({
      MitDomains("A", {"example.com"}),
      MitDomains("B", {"*.example.com"}),
  }));
  std::vector<std::thread> faeden;
  std::vector<int> fehler(4, 0);
  for (int t = 0; t < 4; ++t) {
    faeden.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        if (Id(*a, "chat.example.com") != "B" || Id(*a, "EXAMPLE.com.") != "A" ||
            Id(*a, "example.org") != "-") {
          ++fehler[t];
        }
      }
    });
  }
  for (auto& f : faeden) f.join();
  EXPECT_EQ(fehler, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace trovik::liste
