// The administrators' pages of the agent office: a listener of its own,
// always HTTPS, German throughout, rendered on the server (charts as SVG),
// no script needed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gemeinsam/kern/fehler.h"
#include "stelle/netz/server.h"
#include "stelle/fach/modell.h"
#include "stelle/fach/apiklient.h"
#include "stelle/fach/oidc.h"
#include "stelle/fach/stelle.h"

namespace trovik::seiten {

// Sign-in through an OpenID Connect provider (authorisation code flow with
// PKCE), configured in stelle.json.
struct OidcEinstellungen {
  std::string Aussteller;            // issuer, exactly as the provider names itself
  std::string KlientId;
  std::string KlientGeheimnis;       // read from its file
  std::string Weiterleitung;         // this office's redirect address, as registered at the provider
  std::string Bereiche = "openid profile";  // the scope asked for
  std::string RollenClaim;           // claim with the groups; "": roles only by subject
  stelle::oidc::Rollenzuordnung Rollen;
  std::string CaDatei;               // PEM of the CA that signed the provider's certificate; "": the system's
  std::string Anzeige = "Anmelden über den Identitätsanbieter";  // the login page's button
};

struct Einstellungen {
  // The agents' address as deployed (for the msiexec line shown with a new
  // key), e.g. "https://agentenstelle.example:8443".
  std::string AgentenUrl;
  // One line for every answer with a status of 500 (a fault of ours, not
  // of the request or of the storage); none: no log.
  std::function<void(std::string_view)> Protokolliere;
  // The read-only API's clients; none: the pages serve no /api/.
  stelle::ApiKlienten* Api = nullptr;
  // Sign-in through the organisation's identity provider (needs Api, whose
  // store keeps the people added by subject); and whether local users may
  // still log in with their password.
  std::optional<OidcEinstellungen> Oidc = std::nullopt;
  bool LokaleAnmeldung = true;
  // The organisation's contact for employees ("kontakt" in stelle.json),
  // shown on the transparency page and in the documents.
  std::string Kontakt{};
};

// Every page and form, to be served by a netz::Server with TLS.
netz::Wegweiser Wege(stelle::Stelle& stelle, const Einstellungen& e);

// The transparency page as a whole document (no login, no figures), from
// the settings in force, and the style sheet it links at /seiten/stil.css:
// for the agents' listener, which serves them too.
std::string TransparenzDokument(const stelle::Stelle& stelle, const Einstellungen& e);
std::string_view Stilblatt();

}  // namespace trovik::seiten
