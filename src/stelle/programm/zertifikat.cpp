// The office's first certificate: a self-signed pair made with OpenSSL's
// API, so that init needs no openssl program and no configuration file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "stelle/programm/befehle.h"

namespace trovik::stelle_main {
namespace {

template <class T, void (*F)(T*)>
struct Frei {
  void operator()(T* p) const { F(p); }
};
using Schluesselpaar = std::unique_ptr<EVP_PKEY, Frei<EVP_PKEY, EVP_PKEY_free>>;
using Zert = std::unique_ptr<X509, Frei<X509, X509_free>>;
using Erweiterung = std::unique_ptr<X509_EXTENSION, Frei<X509_EXTENSION, X509_EXTENSION_free>>;

struct DateiZu {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using Datei = std::unique_ptr<std::FILE, DateiZu>;

std::string OpensslFehler() {
  const unsigned long e = ERR_get_error();
  if (e == 0) return "unbekannter Fehler";
  char puffer[256];
  ERR_error_string_n(e, puffer, sizeof puffer);
  ERR_clear_error();
  return puffer;
}

Fehler Scheitern(std::string_view was) { return Fehler(std::string(was) + ": " + OpensslFehler()); }

// A new file with exactly this mode, never an existing one (nor a link).
Ergebnis<Datei> NeueDatei(const std::string& pfad, mode_t modus) {
  const int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modus);
  if (fd < 0) return Fehlschlag(pfad + " nicht angelegt: " + std::strerror(errno));
  ::fchmod(fd, modus);
  std::FILE* f = ::fdopen(fd, "w");
  if (f == nullptr) {
    ::close(fd);
    return Fehlschlag(pfad + " nicht geöffnet: " + std::strerror(errno));
  }
  return Datei(f);
}

Ergebnis<void> Schliesse(Datei f, const std::string& pfad) {
  const bool ok = std::fflush(f.get()) == 0 && ::fsync(::fileno(f.get())) == 0;
  if (std::fclose(f.release()) != 0 || !ok) return Fehlschlag(pfad + " nicht geschrieben: " + std::strerror(errno));
  return {};
}

}  // namespace

Ergebnis<void> MacheZertifikat(const std::string& zertifikatPfad, const std::string& schluesselPfad,
                               const std::string& hostname, int tage) {
  Schluesselpaar paar(EVP_EC_gen("P-256"));
  if (!paar) return Fehlschlag(Scheitern("Schlüssel nicht erzeugt"));

  Zert x(X509_new());
  if (!x) return Fehlschlag(Scheitern("Zertifikat nicht angelegt"));
  if (X509_set_version(x.get(), 2) != 1) return Fehlschlag(Scheitern("Zertifikatsversion"));
  // 128 random bits, the top one clear so that the serial stays positive.
  unsigned char serie[16];
  if (RAND_bytes(serie, sizeof serie) != 1) return Fehlschlag(Scheitern("Zufall"));
  serie[0] &= 0x7F;
  std::unique_ptr<BIGNUM, Frei<BIGNUM, BN_free>> bn(BN_bin2bn(serie, sizeof serie, nullptr));
  if (!bn || BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(x.get())) == nullptr) {
    return Fehlschlag(Scheitern("Seriennummer"));
  }
  // An hour back, for clocks of agents a little behind; the hour counts
  // against the lifetime, which browsers and Apple's clients cap at 825
  // days from the first to the last valid moment.
  const int gueltig = std::clamp(tage, 1, kHoechstTage);
  if (X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600) == nullptr ||
      X509_time_adj_ex(X509_getm_notAfter(x.get()), gueltig, -3600, nullptr) == nullptr) {
    return Fehlschlag(Scheitern("Gültigkeitszeitraum"));
  }
  X509_NAME* name = X509_get_subject_name(x.get());
  const std::string cn = hostname.empty() ? "localhost" : hostname.substr(0, 64);
  if (name == nullptr ||
      X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("trovik-stelle"),
                                 -1, -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                                 -1, 0) != 1 ||
      X509_set_issuer_name(x.get(), name) != 1) {
    return Fehlschlag(Scheitern("Name im Zertifikat"));
  }
  if (X509_set_pubkey(x.get(), paar.get()) != 1) return Fehlschlag(Scheitern("öffentlicher Schlüssel"));

  std::string san = "DNS:localhost,IP:127.0.0.1,IP:::1";
  if (!hostname.empty() && hostname != "localhost") san = "DNS:" + hostname + "," + san;
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
  const std::pair<int, std::string> erweiterungen[] = {
      {NID_basic_constraints, "critical,CA:FALSE"},
      {NID_ext_key_usage, "serverAuth"},
      {NID_subject_key_identifier, "hash"},
      {NID_subject_alt_name, san},
  };
  for (const auto& [nid, wert] : erweiterungen) {
    Erweiterung e(X509V3_EXT_conf_nid(nullptr, &ctx, nid, wert.c_str()));
    if (!e || X509_add_ext(x.get(), e.get(), -1) != 1) return Fehlschlag(Scheitern("Zertifikatserweiterung"));
  }
  if (X509_sign(x.get(), paar.get(), EVP_sha256()) == 0) return Fehlschlag(Scheitern("Zertifikat nicht signiert"));

  auto schluessel = NeueDatei(schluesselPfad, 0600);
  if (!schluessel) return Fehlschlag(schluessel.error());
  if (PEM_write_PrivateKey(schluessel->get(), paar.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Fehlschlag(Scheitern(schluesselPfad + " nicht geschrieben"));
  }
  if (auto s = Schliesse(std::move(*schluessel), schluesselPfad); !s) return s;

  auto zert = NeueDatei(zertifikatPfad, 0644);
  if (!zert) return Fehlschlag(zert.error());
  if (PEM_write_X509(zert->get(), x.get()) != 1) {
    return Fehlschlag(Scheitern(zertifikatPfad + " nicht geschrieben"));
  }
  return Schliesse(std::move(*zert), zertifikatPfad);
}

Ergebnis<std::string> Fingerabdruck(const std::string& zertifikatPfad) {
  Datei f(std::fopen(zertifikatPfad.c_str(), "r"));
  if (!f) return Fehlschlag(zertifikatPfad + " nicht lesbar: " + std::strerror(errno));
  Zert x(PEM_read_X509(f.get(), nullptr, nullptr, nullptr));
  if (!x) return Fehlschlag(Scheitern(zertifikatPfad + " enthält kein Zertifikat"));
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (X509_digest(x.get(), EVP_sha256(), d, &n) != 1) return Fehlschlag(Scheitern("Fingerabdruck"));
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string aus;
  for (unsigned int i = 0; i < n; ++i) {
    if (i > 0) aus += ':';
    aus += kHex[d[i] >> 4];
    aus += kHex[d[i] & 0x0F];
  }
  return aus;
}

}  // namespace trovik::stelle_main
