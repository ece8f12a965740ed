// Host and Programm of the matcher, with a list built from the input.
//
// Input: a list in its JSON form, a zero byte, then host names and program
// paths separated by line breaks. Every name, every domain and program
// entry of the list, and variants of the domain entries (a label in front,
// "*" replaced) are asked of the matcher and of the plain reading of the rules
// in gemeinsam/vergleich.h; both must name the same service. Addresses
// made from each name's bytes (IPv4, IPv6, with brackets, zone, capitals,
// a trailing dot) must never match, whatever the list holds.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "hilfe/pruefe.h"
#include "hilfe/vergleich.h"
#include "gemeinsam/kern/json.h"
#include "gemeinsam/liste/liste.h"

namespace {

using namespace trovik;

std::string Zeige(const liste::Dienst* d) { return d == nullptr ? "(keiner)" : "\"" + d->ID + "\""; }

void Frage(const liste::Abgleich& a, const fuzz::Vergleich& v, std::string_view name) {
  const liste::Dienst* ist = a.Host(name);
  const liste::Dienst* soll = v.Host(name);
  TROVIK_PRUEFE(ist == soll, "Host(" + std::string(name) + "): " + Zeige(ist) + " statt " + Zeige(soll));
  ist = a.Programm(name);
  soll = v.Programm(name);
  TROVIK_PRUEFE(ist == soll, "Programm(" + std::string(name) + "): " + Zeige(ist) + " statt " + Zeige(soll));
}

// Addresses in several written forms, from a few bytes of the name.
void KeineAdresse(const liste::Abgleich& a, std::string_view name) {
  std::uint8_t b[16] = {};
  std::uint64_t h = 1469598103934665603ULL;
  for (std::size_t i = 0; i < 16; ++i) {
    for (char c : name) h = (h ^ static_cast<std::uint8_t>(c)) * 1099511628211ULL;
    h = (h ^ i) * 1099511628211ULL;
    b[i] = static_cast<std::uint8_t>(h >> 24);
  }
  char text[INET6_ADDRSTRLEN] = {};
  std::string formen[12];
  formen[0] = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
              std::to_string(b[3]);
  inet_ntop(AF_INET6, b, text, sizeof text);
  formen[1] = text;
  char voll[64];
  std::snprintf(voll, sizeof voll, "%X:%x:%x:%x:%x:%x:%x:%X", b[0] << 8 | b[1], b[2] << 8 | b[3],
                b[4] << 8 | b[5], b[6] << 8 | b[7], b[8] << 8 | b[9], b[10] << 8 | b[11],
                b[12] << 8 | b[13], b[14] << 8 | b[15]);
  formen[2] = voll;
  formen[3] = "::ffff:" + formen[0];
  formen[4] = "[" + formen[1] + "]";
  formen[5] = formen[1] + "%" + (name.empty() ? std::string("1") : std::string(name.substr(0, 8)));
  formen[6] = "[" + formen[5] + "]";
  formen[7] = " " + formen[0] + ". ";
  formen[8] = formen[2] + "..";
  formen[9] = "[" + formen[0] + "]";
  formen[10] = "]]" + formen[3] + "[";
  formen[11] = "64:ff9b::" + formen[0];
  for (const std::string& f : formen) {
    if (f.find('\0') != std::string::npos) continue;
    // A zone that itself holds "[" or "]" at the end stops being a zone
    // once the brackets go; such a form is not the address it looks like.
    if (!fuzz::IstAdresse(fuzz::Normal(f))) continue;
    TROVIK_PRUEFE(a.Host(f) == nullptr, "Adresse " + f + " hat einen Dienst: " + a.Host(f)->ID);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The plain reading of the address rule must itself be right.
  const char* ja[] = {"192.168.1.10", "0.0.0.0", "::1", "::", "2001:db8:0:0:0:0:0:1", "0001::",
                      "fe80::1%12", "[fe80::1%25eth0]", "::10.0.0.1", "64:ff9b::1.2.3.4",
                      "::ffff:1.2.3.4%eth0", "]::1[", "[::1", "[10.0.0.1]"};
  const char* nein[] = {"10.0.0.0.1", "01.2.3.4", "1.2.3.04", "2130706433", "1.2.3.4:80",
                        "1.2.3.4%eth0", "1:2:3:4:5:6:7:8:9", "1::2::3", "12345::", "::ffff:1.2.3",
                        "1.2.3.4::", "[]", "[::1]:443", "example.com", "", "fe80::1%"};
  for (const char* s : ja) TROVIK_PRUEFE(fuzz::IstAdresse(s), s);
  for (const char* s : nein) TROVIK_PRUEFE(!fuzz::IstAdresse(s), s);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t n) {
  const std::string_view eingabe = fuzz::Text(daten, n);
  const std::size_t null = eingabe.find('\0');
  if (null == std::string_view::npos) return 0;
  auto l = liste::Dekodiere(eingabe.substr(0, null));
  if (!l) return 0;
  auto liste = std::make_shared<const liste::Liste>(std::move(*l));
  const auto abgleich = liste::Abgleich::Neu(liste);
  const fuzz::Vergleich vergleich(*liste);

  std::string_view namen = eingabe.substr(null + 1);
  for (;;) {
    const std::size_t ende = namen.find('\n');
    const std::string_view name = namen.substr(0, ende);
    Frage(*abgleich, vergleich, name);
    KeineAdresse(*abgleich, name);
    if (ende == std::string_view::npos) break;
    namen.remove_prefix(ende + 1);
  }

  if (liste->Dienste) {
    for (const liste::Dienst& d : *liste->Dienste) {
      if (d.Domains) {
        for (const std::string& e : *d.Domains) {
          Frage(*abgleich, vergleich, e);
          Frage(*abgleich, vergleich, "x." + e);
          std::string ersetzt = e;
          for (char& c : ersetzt) c = c == '*' ? 'a' : c;
          Frage(*abgleich, vergleich, ersetzt);
        }
      }
      if (d.Programme) {
        for (const std::string& p : *d.Programme) Frage(*abgleich, vergleich, "C:\\Programme\\" + p);
      }
    }
  }
  const std::set<std::string> namenDerProgramme = abgleich->Programmnamen();
  for (const std::string& p : namenDerProgramme) {
    // An entry with a folder part can never match; every other one does.
    if (p.find_first_of("/\\") != std::string::npos) continue;
    TROVIK_PRUEFE(abgleich->Programm(p) != nullptr, p);
  }
  return 0;
}
