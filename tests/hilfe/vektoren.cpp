#include "hilfe/vektoren.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace trovik::test {

std::string LiesTestdatei(const std::string& relativ) {
  std::ifstream f(std::string(TROVIK_TESTDATEN) + "/" + relativ, std::ios::binary);
  if (!f) throw std::runtime_error("Testdatei fehlt: " + relativ);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

const json::Wert& Member(const json::Wert& w, std::string_view name) {
  static const json::Wert kNull;
  for (const auto& [k, v] : w.member) {
    if (k == name) return v;
  }
  return kNull;
}

std::vector<Fall> LadeFaelle(const std::string& datei, const std::string& art) {
  auto dok = json::Parse(LiesTestdatei("vektoren/" + datei));
  if (!dok) throw std::runtime_error("Vektordatei unlesbar: " + datei);
  std::vector<Fall> faelle;
  for (const json::Wert& e : dok->elemente) {
    Fall f;
    f.name = Member(e, "name").text;
    f.art = Member(e, "kind").text;
    f.eingabe = Member(e, "input");
    f.erwartet = Member(e, "expected");
    if (art.empty() || f.art == art) faelle.push_back(std::move(f));
  }
  if (faelle.empty()) throw std::runtime_error("keine Fälle in " + datei + " " + art);
  return faelle;
}

std::string Bytes(const json::Wert& w) {
  if (w.art == json::Wert::Art::Text) return w.text;
  const std::string& hex = Member(w, "hex").text;
  std::string aus;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    aus.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return aus;
}

}  // namespace trovik::test
