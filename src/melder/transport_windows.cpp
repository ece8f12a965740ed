// The transport of the Windows build (WinHTTP); being written.

#include "melder/transport.h"

namespace trovik::melder {

namespace {

class Vorlaeufig final : public Transport {
 public:
  Ergebnis<HttpAntwort> Sende(const Kontext&, const HttpAnfrage&) override {
    return Fehlschlag("WinHTTP-Transport fehlt noch");
  }
};

}  // namespace

std::unique_ptr<Transport> NeuerTransport(std::string, Ergebnis<std::optional<Proxy>>,
                                          const Einstellungen&) {
  return std::make_unique<Vorlaeufig>();
}

}  // namespace trovik::melder
