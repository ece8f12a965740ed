#include "agent/melder/entpacker.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

namespace trovik::melder {
namespace {

// `roh` packed as one gzip member.
std::string Gzip(const std::string& roh) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string aus(deflateBound(&z, static_cast<uLong>(roh.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(roh.data()));
  z.avail_in = static_cast<uInt>(roh.size());
  z.next_out = reinterpret_cast<Bytef*>(aus.data());
  z.avail_out = static_cast<uInt>(aus.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  aus.resize(z.total_out);
  deflateEnd(&z);
  return aus;
}

struct Ergebnis {
  bool ok = true;
  bool voll = false;
  bool fertig = false;
  std::string aus;
};

// Feeds `gepackt` in pieces of `stueck` bytes, as the transport does, and
// stops where the transport stops: at an error or at the limit.
Ergebnis Entpacke(const std::string& gepackt, std::size_t stueck, std::size_t grenze) {
  Entpacker e(grenze);
  Ergebnis r;
  for (std::size_t i = 0; i < gepackt.size() && r.ok && !r.voll; i += stueck) {
    r.ok = e.Gib(std::string_view(gepackt).substr(i, stueck), r.aus, r.voll);
  }
  r.fertig = e.Fertig();
  return r;
}

std::string Zufall(std::size_t n, unsigned saat) {
  std::mt19937 g(saat);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(g() % 7 == 0 ? g() : 'a' + g() % 4);
  return s;
}

TEST(Entpacker, UnpacksWhateverThePiecesAre) {
  const std::string roh = Zufall(300'000, 1);
  const std::string gepackt = Gzip(roh);
  for (std::size_t stueck : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, gepackt.size()}) {
    const Ergebnis r = Entpacke(gepackt, stueck, kKoerperGrenze);
    EXPECT_TRUE(r.ok) << stueck;
    EXPECT_FALSE(r.voll) << stueck;
    EXPECT_TRUE(r.fertig) << stueck;
    EXPECT_EQ(r.aus, roh) << stueck;
  }
}

// When the last byte of a piece leaves zlib with more output than the
// buffer took, that output must come out before the call returns: a body cut
// short gives as much in one piece as in many.
TEST(Entpacker, NothingStaysInsideWhenThePieceEnds) {
  const std::string gepackt = Gzip(std::string(1u << 18, 'a'));
  for (std::size_t schnitt = 10; schnitt < gepackt.size(); ++schnitt) {
    const std::string kurz = gepackt.substr(0, schnitt);
    const Ergebnis ganz = Entpacke(kurz, kurz.size(), kKoerperGrenze);
    const Ergebnis teile = Entpacke(kurz, 1, kKoerperGrenze);
    EXPECT_TRUE(ganz.ok && teile.ok) << schnitt;
    EXPECT_EQ(ganz.aus.size(), teile.aus.size()) << "cut after " << schnitt << " bytes";
  }
}

TEST(Entpacker, CutsAtTheLimit) {
  // A small bomb: 9 MiB of zeros pack into about 9 KiB.
  const std::string roh(9u << 20, '\0');
  const Ergebnis r = Entpacke(Gzip(roh), 8192, kKoerperGrenze);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.voll);
  EXPECT_EQ(r.aus.size(), kKoerperGrenze);

  // Exactly the limit is whole; one byte more is cut.
  const std::string genau = Zufall(1000, 2);
  EXPECT_EQ(Entpacke(Gzip(genau), 100, 1000).aus, genau);
  const Ergebnis mehr = Entpacke(Gzip(genau + "x"), 100, 1000);
  EXPECT_TRUE(mehr.voll);
  EXPECT_EQ(mehr.aus, genau);

  // Broken only after the limit (here: the check sum): cut, like a plain
  // body that is too long, in whatever pieces it comes.
  std::string spaet = Gzip(genau + Zufall(100, 4));
  spaet[spaet.size() - 6] ^= char{0x55};
  for (std::size_t stueck : {std::size_t{1}, spaet.size()}) {
    const Ergebnis s = Entpacke(spaet, stueck, 1000);
    EXPECT_TRUE(s.ok && s.voll) << stueck;
    EXPECT_EQ(s.aus, genau) << stueck;
  }
}

TEST(Entpacker, BrokenCutAndTrailingData) {
  const std::string roh = Zufall(5000, 3);
  const std::string gepackt = Gzip(roh);

  struct Fall {
    const char* name;
    std::string daten;
    bool ok;
    bool fertig;
  };
  std::string kaputteSumme = gepackt;
  kaputteSumme[kaputteSumme.size() - 6] ^= char{0x55};  // the CRC-32 in the trailer
  std::string kaputteDaten = gepackt;
  kaputteDaten[gepackt.size() / 2] ^= char{0x7F};
  const Fall faelle[] = {
      {"not gzip at all", "{\"auftrag\":\"\"}", false, false},
      {"plain deflate without gzip header", gepackt.substr(10), false, false},
      {"wrong check sum", kaputteSumme, false, false},
      {"cut before the trailer", gepackt.substr(0, gepackt.size() - 4), true, false},
      {"only the header", gepackt.substr(0, 10), true, false},
      {"bytes after the end", gepackt + "Müll", true, true},
      {"nothing", "", true, false},
  };
  for (const Fall& f : faelle) {
    for (std::size_t stueck : {std::size_t{1}, std::size_t{512}, std::size_t{1} << 20}) {
      const Ergebnis r = Entpacke(f.daten, stueck, kKoerperGrenze);
      EXPECT_EQ(r.ok, f.ok) << f.name << ", pieces of " << stueck;
      if (r.ok) {
        EXPECT_EQ(r.fertig, f.fertig) << f.name << ", pieces of " << stueck;
      }
      if (r.fertig) {
        EXPECT_EQ(r.aus, roh) << f.name;
      }
    }
  }
  // A corrupted middle is refused or, where the damage still inflates,
  // caught by the check sum: never a whole, wrong body.
  const Ergebnis r = Entpacke(kaputteDaten, 512, kKoerperGrenze);
  EXPECT_FALSE(r.ok && r.fertig && r.aus != roh);
  EXPECT_FALSE(r.ok && r.fertig);
}

}  // namespace
}  // namespace trovik::melder
