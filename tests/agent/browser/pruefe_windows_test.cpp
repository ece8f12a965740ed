// Under Wine: the check with policy values written into the test prefix's
// registry (64-bit view) and program files in trees that the environment
// variables point to. Keys this test creates are deleted again.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "agent/browser/browser.h"
#include "agent/programme/breit.h"
#include "agent/programme/testbaum.h"
#include "agent/programme/testumgebung.h"

namespace trovik::browser {
namespace {

using Karte = std::map<std::string, std::string>;
constexpr REGSAM kSicht = KEY_WOW64_64KEY;

// A policy key, made level by level; the levels it made are removed again,
// those that were there stay.
class Schluessel {
 public:
  explicit Schluessel(const std::wstring& pfad) {
    std::wstring teil;
    for (std::size_t i = 0; i <= pfad.size(); ++i) {
      if (i < pfad.size() && pfad[i] != L'\\') continue;
      teil = pfad.substr(0, i);
      HKEY k = nullptr;
      DWORD art = 0;
      if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, teil.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | kSicht, nullptr, &k,
                          &art) != ERROR_SUCCESS) {
        return;
      }
      if (art == REG_CREATED_NEW_KEY) neu_.push_back(teil);
      if (i == pfad.size()) {
        k_ = k;
      } else {
        RegCloseKey(k);
      }
    }
  }
  ~Schluessel() {
    if (k_ != nullptr) RegCloseKey(k_);
    for (auto it = neu_.rbegin(); it != neu_.rend(); ++it) {
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, it->c_str());
      RegDeleteKeyExW(HKEY_LOCAL_MACHINE, it->c_str(), kSicht, 0);
    }
  }
  Schluessel(const Schluessel&) = delete;
  Schluessel& operator=(const Schluessel&) = delete;

  bool Ok() const { return k_ != nullptr; }

  void Setze(const wchar_t* name, DWORD typ, const void* daten, std::size_t groesse) const {
    ASSERT_EQ(RegSetValueExW(k_, name, 0, typ, static_cast<const BYTE*>(daten), static_cast<DWORD>(groesse)),
              ERROR_SUCCESS);
  }
  void Leere() const {
    RegDeleteValueW(k_, L"BuiltInDnsClientEnabled");
    RegDeleteValueW(k_, L"DnsOverHttpsMode");
  }

 private:
  HKEY k_ = nullptr;
  std::vector<std::wstring> neu_;
};

// One registry value as a test writes it.
struct Wert {
  DWORD typ = REG_NONE;
  std::vector<unsigned char> daten;
  bool da = false;
};
Wert Dword(std::uint32_t d, std::size_t groesse = 4) {
  Wert w{REG_DWORD, std::vector<unsigned char>(4), true};
  std::memcpy(w.daten.data(), &d, 4);
  w.daten.resize(groesse);
  return w;
}
Wert Qword(std::uint64_t q) {
  Wert w{REG_QWORD, std::vector<unsigned char>(8), true};
  std::memcpy(w.daten.data(), &q, 8);
  return w;
}
Wert Text(DWORD typ, const std::wstring& s, bool mitNull = true) {
  const std::size_t n = (s.size() + (mitNull ? 1 : 0)) * sizeof(wchar_t);
  Wert w{typ, std::vector<unsigned char>(n), true};
  std::memcpy(w.daten.data(), s.c_str(), n);
  return w;
}
Wert Sz(const std::wstring& s) { return Text(REG_SZ, s); }
const Wert kFehlt{};

class PruefeUnterWine : public testing::Test {
 protected:
  PruefeUnterWine()
      : orte_(test::kOrtsvariablen, {{"ProgramFiles", pf_.Wurzel()},
                                     {"ProgramW6432", pf_.Wurzel()},
                                     // the profiles below a tree of our own
                                     {"SystemDrive", profile_.Wurzel()}}) {
    pf_.Datei("Microsoft/Edge/Application/msedge.exe");
    // Chrome only in one user's profile.
    profile_.Datei("Users/Anna/AppData/Local/Google/Chrome/Application/chrome.exe");
  }

  test::Baum pf_, profile_;
  test::Umgebung orte_;
};

TEST_F(PruefeUnterWine, JedeZeileDerEntscheidungstabelle) {
  struct {
    const char* was;
    Wert eingebaut, doh;
    std::string erwartet;
  } const faelle[] = {
      {"no values", kFehlt, kFehlt, "eigen"},
      {"own client on", Dword(1), Sz(L"off"), "eigen"},
      {"own client 2", Dword(2), kFehlt, "eigen"},
      {"off, DoH absent", Dword(0), kFehlt, "windows"},
      {"off, DoH empty", Dword(0), Sz(L""), "windows"},
      {"off, DoH off", Dword(0), Sz(L"off"), "windows"},
      {"off, DoH Off", Dword(0), Sz(L"Off"), "eigen"},
      {"off, DoH OFF", Dword(0), Sz(L"OFF"), "eigen"},
      {"off, DoH automatic", Dword(0), Sz(L"automatic"), "eigen"},
      {"off, DoH secure", Dword(0), Sz(L"secure"), "eigen"},
      {"client as text", Sz(L"0"), kFehlt, "eigen"},
      {"client as text, DoH off", Sz(L"0"), Sz(L"off"), "eigen"},
      {"client as QWORD 0", Qword(0), Sz(L"off"), "windows"},
      {"client as QWORD 2^32", Qword(0x100000000ULL), kFehlt, "eigen"},
      {"client as binary", Wert{REG_BINARY, {0, 0, 0, 0}, true}, kFehlt, "eigen"},
      {"client as DWORD of two bytes", Dword(0, 2), kFehlt, "eigen"},
      {"DoH as DWORD counts as absent", Dword(0), Dword(0), "windows"},
      {"DoH as DWORD 1 counts as absent", Dword(0), Dword(1), "windows"},
      {"DoH expandable off", Dword(0), Text(REG_EXPAND_SZ, L"off"), "windows"},
      {"DoH expandable, not expanded", Dword(0), Text(REG_EXPAND_SZ, L"%TROVIK_DOH%"), "eigen"},
      {"DoH without final NUL", Dword(0), Text(REG_SZ, L"off", false), "windows"},
      {"DoH multi-string", Dword(0), Text(REG_MULTI_SZ, std::wstring(L"off\0", 4)), "windows"},
      {"DoH long text", Dword(0), Sz(std::wstring(100000, L'o')), "eigen"},
  };
  SetEnvironmentVariableW(L"TROVIK_DOH", L"off");
  for (const auto& f : faelle) {
    const Schluessel edge(L"SOFTWARE\\Policies\\Microsoft\\Edge");
    ASSERT_TRUE(edge.Ok());
    if (f.eingebaut.da) {
      edge.Setze(L"BuiltInDnsClientEnabled", f.eingebaut.typ, f.eingebaut.daten.data(), f.eingebaut.daten.size());
    }
    if (f.doh.da) edge.Setze(L"DnsOverHttpsMode", f.doh.typ, f.doh.daten.data(), f.doh.daten.size());
    // Chrome has no policy key: always "eigen".
    EXPECT_EQ(Pruefe(), (Karte{{"chrome", "eigen"}, {"edge", f.erwartet}})) << f.was;
    edge.Leere();
  }
  SetEnvironmentVariableW(L"TROVIK_DOH", nullptr);
}

TEST_F(PruefeUnterWine, JederBrowserNachSeinemSchluessel) {
  const Schluessel edge(L"SOFTWARE\\Policies\\Microsoft\\Edge");
  const Schluessel chrome(L"SOFTWARE\\Policies\\Google\\Chrome");
  ASSERT_TRUE(edge.Ok() && chrome.Ok());
  const Wert null = Dword(0);
  chrome.Setze(L"BuiltInDnsClientEnabled", REG_DWORD, null.daten.data(), 4);
  EXPECT_EQ(Pruefe(), (Karte{{"chrome", "windows"}, {"edge", "eigen"}}));
  const Wert aus = Sz(L"off");
  edge.Setze(L"BuiltInDnsClientEnabled", REG_DWORD, null.daten.data(), 4);
  edge.Setze(L"DnsOverHttpsMode", REG_SZ, aus.daten.data(), aus.daten.size());
  EXPECT_EQ(Pruefe(), (Karte{{"chrome", "windows"}, {"edge", "windows"}}));
}

TEST_F(PruefeUnterWine, NichtInstallierteBrowserFehlen) {
  const Schluessel chrome(L"SOFTWARE\\Policies\\Google\\Chrome");
  const Wert null = Dword(0);
  chrome.Setze(L"BuiltInDnsClientEnabled", REG_DWORD, null.daten.data(), 4);
  // Without the profiles only Edge is installed; its key is missing.
  const test::Umgebung ohneProfile({"SystemDrive"}, {{"SystemDrive", pf_.Wurzel()}});
  EXPECT_EQ(Pruefe(), (Karte{{"edge", "eigen"}}));
}

TEST(PruefeImPraefix, OhneBrowserLeer) {
  // Wine's own program folders and profiles hold neither browser.
  EXPECT_EQ(Pruefe(), Karte{});
}

TEST(LiesRichtlinie, FehlenderSchluesselLiestNichts) {
  const Richtlinie r = LiesRichtlinie("SOFTWARE\\Policies\\trovik-gibt-es-nicht");
  EXPECT_FALSE(r.gelesen);
  EXPECT_EQ(r.text, "");
}

}  // namespace
}  // namespace trovik::browser
