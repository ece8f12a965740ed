// The question of a query as read off the wire: what is delivered, and each
// way a message is refused.
#include "agent/dnsmsg/paket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/pcap/bau.h"

namespace trovik::dnsmsg {
namespace {

using namespace trovik::test::bau;

struct Fall {
  const char* was;
  Bytes nachricht;
  bool ok;
  std::string name = "";
  std::uint16_t typ = 0;
};

Bytes Ohne(Bytes b, std::size_t hinten) {
  b.resize(b.size() - hinten);
  return b;
}

Bytes MitFlags(std::uint16_t flags) {
  Kopf k;
  k.flags = flags;
  return Anfrage("chatgpt.com", 1, 1, k);
}

Bytes MitFragen(std::uint16_t fragen) {
  Kopf k;
  k.fragen = fragen;
  Bytes b = Anfrage("chatgpt.com", 1, 1, k);
  if (fragen > 1) {
    Haenge(b, Name("claude.ai"));
    Haenge(b, {0, 1, 0, 1});
  }
  return b;
}

std::string Mal(char c, std::size_t n) { return std::string(n, c); }

// Labels of 63 bytes and one shorter label, making `oktette` bytes on the
// wire in all (length bytes and closing zero included).
std::vector<std::string> LabelsMitOktetten(std::size_t oktette) {
  std::vector<std::string> labels;
  std::size_t rest = oktette - 1;
  while (rest > 0) {
    const std::size_t l = std::min<std::size_t>(63, rest - 1);
    labels.push_back(Mal('a', l));
    rest -= l + 1;
  }
  return labels;
}

std::string Verbunden(const std::vector<std::string>& labels) {
  std::string s;
  for (const auto& l : labels) s += (s.empty() ? "" : ".") + l;
  return s;
}

std::vector<Fall> Faelle() {
  const auto lang255 = LabelsMitOktetten(255);
  const auto lang256 = LabelsMitOktetten(256);
  Bytes zeiger = Kopfteil({});
  Haenge(zeiger, {7, 'c', 'h', 'a', 't', 'g', 'p', 't', 0xC0, 12, 0, 1, 0, 1});
  Bytes schleife = Kopfteil({});
  Haenge(schleife, {0xC0, 12, 0, 1, 0, 1});
  Bytes erweitert = Kopfteil({});
  Haenge(erweitert, {0x41, 'a', 0, 0, 1, 0, 1});
  return {
      {"A", Anfrage("chatgpt.com", 1), true, "chatgpt.com", 1},
      {"AAAA", Anfrage("api.openai.com", 28), true, "api.openai.com", 28},
      {"HTTPS", Anfrage("claude.ai", 65), true, "claude.ai", 65},
      {"TXT is read; counting is decided later", Anfrage("claude.ai", 16), true, "claude.ai", 16},
      {"case is the matcher's business", Anfrage("ChatGPT.COM", 1), true, "ChatGPT.COM", 1},
      {"one label", Anfrage("localhost", 1), true, "localhost", 1},
      {"EDNS record after the question", MitEdns(Anfrage("claude.ai", 1)), true, "claude.ai", 1},
      {"recursion not desired", MitFlags(0x0000), true, "chatgpt.com", 1},
      {"labels of 63 bytes", Anfrage(Mal('b', 63) + ".example", 1), true, Mal('b', 63) + ".example", 1},
      {"name of 255 bytes on the wire", AnfrageRoh(Labels(lang255), 1), true, Verbunden(lang255), 1},
      {"UTF-8 in a label stays", AnfrageRoh(Labels({"b\xC3\xBC" "cher", "example"}), 1), true,
       "b\xC3\xBC" "cher.example", 1},
      {"an invalid byte becomes U+FFFD", AnfrageRoh(Labels({"a\xFF" "b", "example"}), 1), true,
       "a\xEF\xBF\xBD" "b.example", 1},
      {"hyphen and underscore", Anfrage("_dns.my-host.example", 64), true, "_dns.my-host.example", 64},

      {"an answer (QR set)", MitFlags(0x8180), false},
      {"opcode NOTIFY", MitFlags(0x2000), false},
      {"opcode UPDATE", MitFlags(0x2800), false},
      {"no question", MitFragen(0), false},
      {"two questions", MitFragen(2), false},
      {"empty message", {}, false},
      {"header only", Kopfteil({}), false},
      {"11 bytes of header", Ohne(Kopfteil({}), 1), false},
      {"root name", AnfrageRoh(Labels({}), 1), false},
      {"name of 256 bytes on the wire", AnfrageRoh(Labels(lang256), 1), false},
      {"compression pointer", zeiger, false},
      {"pointer to itself", schleife, false},
      {"extended label type", erweitert, false},
      {"class CH", Anfrage("version.bind", 16, 3), false},
      {"class ANY", Anfrage("chatgpt.com", 1, 255), false},
      {"class missing", Ohne(Anfrage("chatgpt.com", 1), 2), false},
      {"class cut in half", Ohne(Anfrage("chatgpt.com", 1), 1), false},
      {"type and class missing", Ohne(Anfrage("chatgpt.com", 1), 4), false},
      {"closing zero missing", Ohne(Anfrage("chatgpt.com", 1), 5), false},
      {"label cut short", Ohne(Anfrage("chatgpt.com", 1), 7), false},
      {"a dot inside a label", AnfrageRoh(Labels({"chatgpt.com"}), 1), false},
      {"a blank at the end of a label", AnfrageRoh(Labels({"chatgpt", "com "}), 1), false},
      {"a tab", AnfrageRoh(Labels({"chat\tgpt", "com"}), 1), false},
      {"a zero byte", AnfrageRoh(Labels({std::string("chat\0gpt", 8), "com"}), 1), false},
      {"DEL", AnfrageRoh(Labels({"chat\x7F", "com"}), 1), false},
      {"a C1 control", AnfrageRoh(Labels({"chat\xC2\x85", "com"}), 1), false},
      {"no-break space", AnfrageRoh(Labels({"chat\xC2\xA0", "com"}), 1), false},
  };
}

TEST(Frage, Tabelle) {
  for (const auto& f : Faelle()) {
    SCOPED_TRACE(f.was);
    const Frage q = LiesFrage(f.nachricht);
    EXPECT_EQ(q.Ok, f.ok);
    EXPECT_EQ(q.Name(), f.name);
    EXPECT_EQ(q.Typ, f.typ);
  }
}

// A query cut anywhere before the end of its question is never read.
TEST(Frage, JedeAbgeschnitteneFrage) {
  const Bytes ganz = MitEdns(Anfrage("gemini.google.com", 28));
  const std::size_t frageEnde = ganz.size() - 11;
  for (std::size_t n = 0; n < ganz.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes teil(ganz.begin(), ganz.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(LiesFrage(teil).Ok, n >= frageEnde);
  }
}

struct StromFall {
  const char* was;
  Bytes segment;
  std::vector<std::string> namen;
};

TEST(Strom, Tabelle) {
  const Bytes a = Anfrage("chatgpt.com", 1);
  const Bytes b = Anfrage("claude.ai", 28);
  const Bytes antwort = MitFlags(0x8180);
  Bytes nurLaenge;
  Be16(nurLaenge, static_cast<std::uint32_t>(a.size()));
  Bytes abgeschnitten = Strom({a, b});
  abgeschnitten.pop_back();
  Bytes nullLaenge = {0, 0};
  Haenge(nullLaenge, Strom({a}));
  Bytes zuLang = Strom({a});
  zuLang[1] = static_cast<std::uint8_t>(zuLang[1] + 1);

  const std::vector<StromFall> faelle = {
      {"one message", Strom({a}), {"chatgpt.com"}},
      {"two messages in one segment", Strom({a, b}), {"chatgpt.com", "claude.ai"}},
      {"the second one cut off", abgeschnitten, {"chatgpt.com"}},
      {"an answer between two queries", Strom({a, antwort, b}), {"chatgpt.com", "claude.ai"}},
      {"only the length", nurLaenge, {}},
      {"a message without its length", a, {}},
      {"length 0 ends the segment", nullLaenge, {}},
      {"a length past the segment", zuLang, {}},
      {"one byte", {0}, {}},
      {"empty", {}, {}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.was);
    std::vector<std::string> namen;
    const std::size_t n = LiesStrom(f.segment, [&](const Frage& q) { namen.emplace_back(q.Name()); });
    EXPECT_EQ(namen, f.namen);
    EXPECT_EQ(n, f.namen.size());
  }
}

}  // namespace
}  // namespace trovik::dnsmsg
