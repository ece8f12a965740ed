// Checks on rendered pages that matter to people using them: every form
// field has a label, every table has header cells, every chart a text
// alternative. A small tag scanner, enough for the markup our code writes.
#pragma once

#include <string>
#include <vector>

namespace trovik::seiten::test {

struct Tag {
  std::string name;                                        // lower case
  std::vector<std::pair<std::string, std::string>> attr;   // as written, entities left
  std::size_t pos = 0;
  std::string Attr(const std::string& n) const {
    for (const auto& [a, w] : attr) {
      if (a == n) return w;
    }
    return {};
  }
  bool Hat(const std::string& n) const {
    for (const auto& [a, w] : attr) {
      if (a == n) return true;
    }
    return false;
  }
};

inline std::vector<Tag> Tags(const std::string& html) {
  std::vector<Tag> aus;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string::npos) {
    std::size_t j = i + 1;
    if (j < html.size() && (html[j] == '/' || html[j] == '!')) {
      i = j;
      continue;
    }
    Tag t;
    t.pos = i;
    while (j < html.size() && (std::isalnum(static_cast<unsigned char>(html[j])) || html[j] == '-')) {
      t.name += static_cast<char>(std::tolower(static_cast<unsigned char>(html[j])));
      ++j;
    }
    while (j < html.size() && html[j] != '>') {
      if (std::isspace(static_cast<unsigned char>(html[j])) || html[j] == '/') {
        ++j;
        continue;
      }
      std::string n;
      while (j < html.size() && html[j] != '=' && html[j] != '>' && !std::isspace(static_cast<unsigned char>(html[j]))) {
        n += html[j++];
      }
      std::string w;
      if (j < html.size() && html[j] == '=') {
        ++j;
        if (html[j] == '"') {
          const std::size_t e = html.find('"', j + 1);
          w = html.substr(j + 1, e - j - 1);
          j = e + 1;
        } else {
          while (j < html.size() && html[j] != '>' && !std::isspace(static_cast<unsigned char>(html[j]))) w += html[j++];
        }
      }
      t.attr.emplace_back(n, w);
    }
    aus.push_back(std::move(t));
    i = j;
  }
  return aus;
}

// Problems found, one text each; empty when the page is fine.
inline std::vector<std::string> Maengel(const std::string& html) {
  std::vector<std::string> m;
  const auto tags = Tags(html);
  std::vector<std::string> fuer;
  for (const auto& t : tags) {
    if (t.name == "label" && t.Hat("for")) fuer.push_back(t.Attr("for"));
  }
  for (const auto& t : tags) {
    const bool feld = t.name == "select" || t.name == "textarea" || (t.name == "input" && t.Attr("type") != "hidden");
    if (!feld) continue;
    const std::string id = t.Attr("id");
    if (id.empty() || std::find(fuer.begin(), fuer.end(), id) == fuer.end()) {
      m.push_back("Feld ohne Beschriftung: <" + t.name + " name=\"" + t.Attr("name") + "\">");
    }
  }
  for (std::size_t p = 0; (p = html.find("<table", p)) != std::string::npos; ++p) {
    const std::size_t e = html.find("</table>", p);
    if (html.substr(p, e - p).find("<th") == std::string::npos) m.push_back("Tabelle ohne Kopfzellen");
  }
  for (std::size_t p = 0; (p = html.find("<svg", p)) != std::string::npos; ++p) {
    const std::size_t e = html.find("</svg>", p);
    const std::string svg = html.substr(p, e - p);
    if (svg.find("role=\"img\"") == std::string::npos || svg.find("<title") == std::string::npos ||
        svg.find("aria-labelledby") == std::string::npos) {
      m.push_back("Diagramm ohne Textalternative");
    }
  }
  if (html.find("<html lang=\"de\">") == std::string::npos) m.push_back("Seite ohne lang=\"de\"");
  if (html.find(" style=") != std::string::npos || html.find("<style") != std::string::npos ||
      html.find("<script") != std::string::npos) {
    m.push_back("Inline-Stil oder Skript");
  }
  return m;
}

}  // namespace trovik::seiten::test
