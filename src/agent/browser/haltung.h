// The machine's AI posture as the list asks for it: the values of machine
// policies, and which listed Chrome/Edge extensions are on the machine.
//
// Only what the list names is read, and only from the machine: a policy is
// one REG_DWORD or REG_SZ value below HKLM's two policy trees; an extension
// counts when a browser's machine policy forces or allows it
// (ExtensionInstallForcelist, ExtensionSettings) or when a folder of its
// identifier lies below some profile's "Extensions" folder. Of the profiles
// only folder names are looked at: no file is opened, and which profile or
// user holds an extension is neither kept nor told.
//
// Nothing here fails: what cannot be read is "not set" or "not there".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gemeinsam/liste/liste.h"
#include "gemeinsam/zaehler/zaehler.h"

namespace trovik::browser {

using Richtlinienwerte = zaehler::Karte<std::optional<zaehler::Richtlinienwert>>;

// Reads one value of a key below HKEY_LOCAL_MACHINE ("SOFTWARE\..."): a
// REG_DWORD as a number, a REG_SZ of at most kHoechstText characters as a
// text; none for a missing key or value, any other type, or a longer text.
using Werteleser = std::function<std::optional<zaehler::Richtlinienwert>(std::string_view schluessel,
                                                                        std::string_view wert)>;
// The REG_SZ values of a key below HKEY_LOCAL_MACHINE (at most
// kHoechstWerte of them, each at most kHoechstText characters).
using Listenleser = std::function<std::vector<std::string>(std::string_view schluessel)>;

inline constexpr std::size_t kHoechstText = 1024;
inline constexpr std::size_t kHoechstWerte = 1000;
// ExtensionSettings is one JSON text; it may be long.
inline constexpr std::size_t kHoechstEinstellungen = 256 * 1024;

// What of a value read goes into the report. A REG_SZ holding a control
// character (a line break, a tab, C1) would make the office refuse the
// whole report until the value changed; that one policy reads as not set
// and the rest of the report stands. So does a text with an unpaired
// surrogate (read as WTF-8): the report would carry a replacement for it,
// not what the registry holds, and three of them for each unit, past the
// office's bound. Numbers and other texts pass as read.
std::optional<zaehler::Richtlinienwert> Meldbar(std::optional<zaehler::Richtlinienwert> w);

// Per listed policy (by its identifier) the value read as Meldbar lets it
// pass, or none.
Richtlinienwerte LiesRichtlinien(const std::vector<liste::Richtlinie>& richtlinien, const Werteleser& lies);

// The extension identifier an ExtensionInstallForcelist entry names: the
// part before ";" (the update address follows there), when it is one.
std::optional<std::string> KennungAusEintrag(std::string_view eintrag);

// The identifiers an ExtensionSettings policy (its JSON text) installs or
// allows: keys (one identifier, or several separated by ",") whose
// "installation_mode" is "force_installed", "normal_installed" or
// "allowed". Not JSON, or not an object: none.
std::set<std::string> KennungenAusEinstellungen(std::string_view json);

// The browsers' machine policy keys below HKEY_LOCAL_MACHINE, and their
// profile folders ("User Data") below a profile's Local folder.
struct Browserorte {
  std::string_view richtlinie;
  std::string_view nutzerdaten;
};
const std::vector<Browserorte>& Orte();

// Which of the `gesucht` identifiers are on the machine: by the browsers'
// policies (through the two readers) or as a folder
// "<Local>\<nutzerdaten>\<profile>\Extensions\<id>" for one of the `lokal`
// patterns of profiles' Local folders (with "*" as programme::Erweitere
// takes it).
std::set<std::string> FindeErweiterungen(const std::set<std::string>& gesucht, const Werteleser& werte,
                                         const Listenleser& listen, const std::vector<std::string>& lokal);

// The platform's readers and profile patterns. Windows: the 64-bit
// registry view of HKEY_LOCAL_MACHINE, and every profile's Local folder
// below "SystemDrive". The Linux build reads no registry and has no
// profiles: no policy is set there and no extension is found.
std::optional<zaehler::Richtlinienwert> LiesRegisterwert(std::string_view schluessel, std::string_view wert);
std::vector<std::string> LiesRegisterliste(std::string_view schluessel);
std::vector<std::string> LokaleOrdner();

// The two with the platform's readers.
Richtlinienwerte LiesRichtlinien(const std::vector<liste::Richtlinie>& richtlinien);
std::set<std::string> FindeErweiterungen(const std::set<std::string>& gesucht);

}  // namespace trovik::browser
