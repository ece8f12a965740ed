// The server over real TLS on loopback, with a certificate made at test
// time and a raw client that can misbehave as needed.
#include "stelle/netz/server.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>
#include <thread>

#include "stelle/netz/drossel.h"
#include "stelle/netz/klient.h"

namespace trovik::netz {
namespace {

using test::Optionen;
using test::Verbindung;
using test::Zertifikate;

Einstellungen Grundeinstellungen() {
  Einstellungen e;
  e.ZertifikatPem = Zertifikate::Gemeinsam().kette;
  e.SchluesselPem = Zertifikate::Gemeinsam().schluessel;
  return e;
}

Wegweiser Echo() {
  Wegweiser w;
  w.Setze("GET", "/echo", [](const Anfrage& a) {
    return Antwort::Text(200, a.Methode + "|" + a.Pfad + "|" + a.Abfrage + "|" + a.Gegenstelle + "|" +
                                  (a.Tls ? "tls" : "klar") + "|" +
                                  (a.Kopf.contains("x-probe") ? a.Kopf.at("X-PROBE") : ""));
  });
  w.Setze("PUT", "/echo", [](const Anfrage& a) { return Antwort::Text(200, std::to_string(a.Koerper.size())); });
  w.Setze("GET", "/statisch/*", [](const Anfrage& a) { return Antwort::Text(200, "unten:" + a.Pfad); });
  w.Setze("GET", "/statisch/genau", [](const Anfrage&) { return Antwort::Text(200, "genau"); });
  w.Setze("GET", "/wirft", [](const Anfrage&) -> Antwort { throw std::runtime_error("geheim"); });
  return w;
}

std::unique_ptr<Server> Starte(Einstellungen e, Wegweiser w = Echo()) {
  auto s = Server::Starte(e, std::move(w));
  if (!s) {
    ADD_FAILURE() << s.error().Text();
    return nullptr;
  }
  return std::move(*s);
}

std::unique_ptr<Verbindung> Verbinde(std::uint16_t port, Optionen o = {}) {
  auto v = Verbindung::Oeffne(port, o);
  if (!v) {
    ADD_FAILURE() << v.error().Text();
    return nullptr;
  }
  return std::move(*v);
}

TEST(Server, KeepAliveServesTwoRequestsOnOneConnection) {
  auto s = Starte(Grundeinstellungen());
  ASSERT_TRUE(s);
  auto v = Verbinde(s->Port());
  ASSERT_TRUE(v);
  auto a1 = v->Frage("GET", "/echo?x=1&y=%41", "", "x-Probe: eins\r\n");
  ASSERT_TRUE(a1);
  EXPECT_EQ(a1->status, 200);
  EXPECT_EQ(a1->koerper, "GET|/echo|x=1&y=%41|127.0.0.1|tls|eins");
  EXPECT_EQ(a1->kopf["Content-Type"], "text/plain; charset=utf-8");
  auto a2 = v->Frage("PUT", "/echo", std::string(1000, 'x'));
  ASSERT_TRUE(a2);
  EXPECT_EQ(a2->koerper, "1000");
  EXPECT_EQ(s->Verbindungen(), 1u);
}

TEST(Server, PlainHttpWhenAsked) {
  auto e = Grundeinstellungen();
  e.Tls = false;
  e.ZertifikatPem.clear();
  auto s = Starte(e);
  ASSERT_TRUE(s);
  auto v = Verbinde(s->Port(), Optionen{.tls = false});
  ASSERT_TRUE(v);
  auto a = v->Frage("GET", "/echo");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->koerper, "GET|/echo||127.0.0.1|klar|");
}

TEST(Server, RoutesAnswer404And405AndPreferTheExactPath) {
  auto s = Starte(Grundeinstellungen());
  ASSERT_TRUE(s);
  auto v = Verbinde(s->Port());
  ASSERT_TRUE(v);
  struct Fall {
    const char* methode;
    const char* ziel;
    int status;
    const char* koerper;
    const char* erlaubt;
  } faelle[] = {
      {"GET", "/nirgends", 404, nullptr, nullptr},
      {"GET", "/echo/mehr", 404, nullptr, nullptr},
      {"DELETE", "/echo", 405, nullptr, "GET, PUT, HEAD"},
      {"GET", "/statisch/a/b", 200, "unten:/statisch/a/b", nullptr},
      {"GET", "/statisch/genau", 200, "genau", nullptr},
      {"GET", "/statischer", 404, nullptr, nullptr},
      {"POST", "/statisch/x", 405, nullptr, "GET, HEAD"},
      {"GET", "/wirft", 500, nullptr, nullptr},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(std::string(f.methode) + " " + f.ziel);
    auto a = v->Frage(f.methode, f.ziel);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, f.status);
    if (f.koerper) {
      EXPECT_EQ(a->koerper, f.koerper);
    }
    if (f.erlaubt) {
      EXPECT_EQ(a->kopf["Allow"], f.erlaubt);
    }
    // Error answers never carry the request back.
    if (f.status >= 400) {
      EXPECT_EQ(a->koerper.find(f.ziel), std::string::npos);
    }
    if (f.status == 500) {
      EXPECT_EQ(a->koerper.find("geheim"), std::string::npos);
    }
  }
}

TEST(Server, HeadAnswersTheGetRoutesHeadersWithoutABody) {
  // A body after a HEAD answer would be read as the start of the next
  // answer on a kept-alive connection.
  auto s = Starte(Grundeinstellungen());
  ASSERT_TRUE(s);
  auto v = Verbinde(s->Port());
  ASSERT_TRUE(v);
  auto voll = v->Frage("GET", "/statisch/genau");
  ASSERT_TRUE(voll);
  auto kopf = v->Frage("HEAD", "/statisch/genau");
  ASSERT_TRUE(kopf);
  EXPECT_EQ(kopf->status, 200);
  EXPECT_EQ(kopf->kopf["Content-Length"], std::to_string(voll->koerper.size()));
  auto nichts = v->Frage("HEAD", "/nirgends");
  ASSERT_TRUE(nichts);
  EXPECT_EQ(nichts->status, 404);
  auto danach = v->Frage("GET", "/statisch/genau");
  ASSERT_TRUE(danach);
  EXPECT_EQ(danach->status, 200);
  EXPECT_EQ(danach->koerper, "genau");
}

TEST(Server, OversizedHeadersGet431AndTheConnectionCloses) {
  auto s = Starte(Grundeinstellungen());
  ASSERT_TRUE(s);
  auto v = Verbinde(s->Port());
  ASSERT_TRUE(v);
  auto a = v->Frage("GET", "/echo", "", "X-Gross: " + std::string(9 * 1024, 'a') + "\r\n");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 431);
  EXPECT_EQ(a->koerper.find("aaaa"), std::string::npos);
  EXPECT_TRUE(v->WirdGeschlossen());
  // Just under the limit passes.
  auto w = Verbinde(s->Port());
  ASSERT_TRUE(w);
  auto b = w->Frage("GET", "/echo", "", "X-Gross: " + std::string(7 * 1024, 'a') + "\r\n");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->status, 200);
}

TEST(Server, BodiesOver8MiBGet413WhetherAnnouncedOrChunked) {
  auto s = Starte(Grundeinstellungen());
  ASSERT_TRUE(s);
  const std::size_t grenze = 8 * 1024 * 1024;
  {
    auto v = Verbinde(s->Port());
    ASSERT_TRUE(v);
    auto a = v->Frage("PUT", "/echo", std::string(grenze + 1, 'x'));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 413);
    EXPECT_TRUE(v->WirdGeschlossen());
  }
  {
    // Chunked: the size is only known while the body arrives.
    auto v = Verbinde(s->Port());
    ASSERT_TRUE(v);
    std::string stueck(1024 * 1024, 'y');
    std::string anfrage = "PUT /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 9; ++i) anfrage += "100000\r\n" + stueck + "\r\n";
    anfrage += "0\r\n\r\n";
    ASSERT_TRUE(v->Sende(anfrage));
    auto a = v->Lies();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 413);
  }
  {
    auto v = Verbinde(s->Port());
    ASSERT_TRUE(v);
    auto a = v->Frage("PUT", "/echo", std::string(grenze, 'x'));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->koerper, std::to_string(grenze));
  }
}

TEST(Server, GarbageGets400) {
  auto s = Starte(Grundeinstellungen());
  ASSERT_TRUE(s);
  auto v = Verbinde(s->Port());
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->Sende("GET /echo HTTP/1.1\r\nHost x\r\n\r\n"));
  auto a = v->Lies();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 400);
}

// A balancer in front and the office must read one request the same way
// (RFC 9112): the host and the framing unambiguous, or 400.
TEST(Server, AmbiguousHostOrFramingGets400) {
  auto s = Starte(Grundeinstellungen());
  ASSERT_TRUE(s);
  struct Fall {
    const char* was;
    std::string anfrage;
    int status;
  } faelle[] = {
      {"HTTP/1.1 ohne Host", "GET /echo HTTP/1.1\r\n\r\n", 400},
      {"zwei Host", "GET /echo HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"HTTP/1.0 ohne Host", "GET /echo HTTP/1.0\r\n\r\n", 200},
      {"gzip, chunked", "PUT /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 400},
      {"chunked zweimal", "PUT /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"chunked, chunked", "PUT /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", 400},
      {"chunked", "PUT /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 200},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    auto v = Verbinde(s->Port());
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->Sende(f.anfrage));
    auto a = v->Lies();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, f.status);
    if (f.status == 400) {
      EXPECT_TRUE(v->WirdGeschlossen());
    }
  }
}

// An unknown route, a refused credential and a body over the route's limit
// are answered from the headers: the announced body is never waited for
// (the client sends none here and reads the answer at once).
TEST(Server, RouteAndCredentialAreJudgedBeforeTheBody) {
  std::atomic<int> behandelt{0};
  Wegweiser w;
  w.Setze("PUT", "/geschuetzt", [&](const Anfrage&) { ++behandelt; return Antwort::Text(200, "ok"); },
          {.Sofort = false, .KoerperGrenze = 0, .Vorab = [](Anfrage& a) -> std::optional<Antwort> {
             if (a.Kopf.contains("Authorization")) return std::nullopt;
             return Antwort::Text(401, "Nicht angemeldet\n");
           }, .Bekannt = {}});
  w.Setze("PUT", "/klein", [&](const Anfrage&) { ++behandelt; return Antwort::Text(200, "ok"); },
          {.Sofort = false, .KoerperGrenze = 1024, .Vorab = {}, .Bekannt = {}});
  auto s = Starte(Grundeinstellungen(), std::move(w));
  ASSERT_TRUE(s);
  struct Fall {
    const char* methode;
    const char* ziel;
    std::size_t laenge;
    int status;
  } faelle[] = {
      {"PUT", "/nirgends", 8 * 1024 * 1024, 404},
      {"POST", "/geschuetzt", 8 * 1024 * 1024, 405},
      {"PUT", "/geschuetzt", 8 * 1024 * 1024, 401},
      {"PUT", "/klein", 1025, 413},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(std::string(f.methode) + " " + f.ziel);
    auto v = Verbinde(s->Port(), Optionen{.wartezeitMs = 3000});
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->Sende(std::string(f.methode) + " " + f.ziel + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                         std::to_string(f.laenge) + "\r\n\r\n"));
    auto a = v->Lies();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, f.status);
    EXPECT_TRUE(v->WirdGeschlossen());  // the unread body ends the connection
  }
  EXPECT_EQ(behandelt.load(), 0);
  // A client that waits for "100 Continue" gets it only once the headers
  // passed, and a refusal in its place.
  for (const char* traeger : {"", "Authorization: ja\r\n"}) {
    SCOPED_TRACE(traeger);
    auto v = Verbinde(s->Port(), Optionen{.wartezeitMs = 3000});
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->Sende(std::string("PUT /geschuetzt HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n") + traeger +
                         "Content-Length: 3\r\n\r\n"));
    auto a = v->Lies();
    ASSERT_TRUE(a);
    if (*traeger == '\0') {
      EXPECT_EQ(a->status, 401);
      continue;
    }
    EXPECT_EQ(a->status, 100);
    ASSERT_TRUE(v->Sende("abc"));
    auto b = v->Lies();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->status, 200);
  }
  behandelt = 0;
  // With the credential the body is read and the handler runs.
  auto v = Verbinde(s->Port());
  ASSERT_TRUE(v);
  auto a = v->Frage("PUT", "/geschuetzt", std::string(1000, 'x'), "Authorization: ja\r\n");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(behandelt.load(), 1);
}

// Headers the route knows from memory have their body read first; the
// header check still runs, then with the body there, and still decides.
// Unknown headers are judged before the body as always.
TEST(Server, KnownHeadersAreCheckedWithTheirHandler) {
  std::atomic<int> behandelt{0};
  std::mutex mu;
  std::vector<std::size_t> koerperBeimPruefen;
  Wegweiser w;
  w.Setze("PUT", "/geraet", [&](const Anfrage& a) { ++behandelt; return Antwort::Text(200, a.Koerper); },
          {.Sofort = false,
           .KoerperGrenze = 0,
           .Vorab = [&](Anfrage& a) -> std::optional<Antwort> {
             {
               std::lock_guard l(mu);
               koerperBeimPruefen.push_back(a.Koerper.size());
             }
             if (a.Kopf.contains("Gut")) return std::nullopt;
             return Antwort::Text(401, "Nicht angemeldet\n");
           },
           .Bekannt = [](const Anfrage& a) { return a.Kopf.contains("Bekannt"); }});
  auto s = Starte(Grundeinstellungen(), std::move(w));
  ASSERT_TRUE(s);
  struct Fall {
    const char* was;
    const char* kopf;
    int status;
    std::size_t koerperBeimPruefen;
  } faelle[] = {
      {"bekannt und gut", "Bekannt: 1\r\nGut: 1\r\n", 200, 5},
      {"bekannt, doch nicht mehr gut", "Bekannt: 1\r\n", 401, 5},
      {"unbekannt und gut", "Gut: 1\r\n", 200, 0},
      {"unbekannt, nicht gut", "", 401, 0},
  };
  int erwartetBehandelt = 0;
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    koerperBeimPruefen.clear();
    auto v = Verbinde(s->Port(), Optionen{.wartezeitMs = 3000});
    ASSERT_TRUE(v);
    auto a = v->Frage("PUT", "/geraet", "hallo", f.kopf);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, f.status);
    if (f.status == 200) {
      EXPECT_EQ(a->koerper, "hallo");
      ++erwartetBehandelt;
    }
    std::lock_guard l(mu);
    EXPECT_EQ(koerperBeimPruefen, std::vector<std::size_t>{f.koerperBeimPruefen});
  }
  EXPECT_EQ(behandelt.load(), erwartetBehandelt);
}

// The memory of bodies in flight is bounded over all connections: beyond
// it a request gets 503 with Retry-After before its body is read.
TEST(Server, BodiesInFlightAreBoundedTogether) {
  auto e = Grundeinstellungen();
  e.KoerperImFlug = 1024 * 1024;
  auto s = Starte(e);
  ASSERT_TRUE(s);
  const std::size_t laenge = 700 * 1024;
  auto erste = Verbinde(s->Port());
  ASSERT_TRUE(erste);
  const std::string kopf = "PUT /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(laenge) + "\r\n\r\n";
  ASSERT_TRUE(erste->Sende(kopf + std::string(1000, 'x')));  // holds its 700 KiB
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto zweite = Verbinde(s->Port(), Optionen{.wartezeitMs = 3000});
  ASSERT_TRUE(zweite);
  ASSERT_TRUE(zweite->Sende(kopf));
  auto a = zweite->Lies();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 503);
  EXPECT_FALSE(a->kopf["Retry-After"].empty());
  // The first completes, and its share is free again.
  ASSERT_TRUE(erste->Sende(std::string(laenge - 1000, 'x')));
  auto b = erste->Lies();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->koerper, std::to_string(laenge));
  auto dritte = Verbinde(s->Port());
  ASSERT_TRUE(dritte);
  auto c = dritte->Frage("PUT", "/echo", std::string(laenge, 'y'));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->status, 200);
}

// Handlers run on the workers: one that waits holds up neither the routes
// served on the I/O threads nor other workers, and what waits beyond the
// queue's bound gets 503 with Retry-After at once instead of queueing.
TEST(Server, BlockedWorkersLeaveTheNetworkFreeAndTheQueueIsBounded) {
  std::promise<void> frei;
  std::shared_future<void> weiter = frei.get_future().share();
  std::atomic<int> wartend{0};
  Wegweiser w;
  w.Setze("GET", "/haengt", [&](const Anfrage&) {
    ++wartend;
    weiter.wait();
    return Antwort::Text(200, "fertig");
  });
  w.Setze("GET", "/sofort", [](const Anfrage&) { return Antwort::Text(200, "da"); },
          {.Sofort = true, .KoerperGrenze = 0, .Vorab = {}, .Bekannt = {}});
  auto e = Grundeinstellungen();
  e.Threads = 1;
  e.Arbeiter = 2;
  e.Wartende = 1;
  auto s = Starte(e, std::move(w));
  ASSERT_TRUE(s);
  std::vector<std::unique_ptr<Verbindung>> haengend;
  for (int i = 0; i < 2; ++i) {
    haengend.push_back(Verbinde(s->Port()));
    ASSERT_TRUE(haengend.back());
    ASSERT_TRUE(haengend.back()->Sende("GET /haengt HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  for (int i = 0; i < 500 && wartend.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(wartend.load(), 2);
  // Both workers wait; the next request fills the queue, the one after is refused.
  haengend.push_back(Verbinde(s->Port()));
  ASSERT_TRUE(haengend.back());
  ASSERT_TRUE(haengend.back()->Sende("GET /haengt HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::optional<test::RohAntwort> abgewiesen;
  for (int i = 0; i < 50 && !abgewiesen; ++i) {
    auto v = Verbinde(s->Port(), Optionen{.wartezeitMs = 3000});
    ASSERT_TRUE(v);
    auto a = v->Frage("GET", "/haengt");
    ASSERT_TRUE(a) << "keine Antwort, obwohl die Warteschlange voll ist";
    if (a->status == 503) abgewiesen = a;
  }
  ASSERT_TRUE(abgewiesen);
  EXPECT_FALSE(abgewiesen->kopf["Retry-After"].empty());
  auto schnell = Verbinde(s->Port(), Optionen{.wartezeitMs = 3000});
  ASSERT_TRUE(schnell);
  auto da = schnell->Frage("GET", "/sofort");
  ASSERT_TRUE(da);
  EXPECT_EQ(da->koerper, "da");
  frei.set_value();
  for (auto& v : haengend) {
    auto a = v->Lies();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->koerper, "fertig");
  }
}

// A handler that throws gets 500 on a connection that stays usable, and a
// burst of them one line in the log, not one per request.
TEST(Server, ThrowingHandlersGive500AndOneLogLinePerBurst) {
  std::mutex mu;
  std::vector<std::string> zeilen;
  auto e = Grundeinstellungen();
  e.Protokolliere = [&](std::string_view z) {
    std::lock_guard l(mu);
    zeilen.emplace_back(z);
  };
  auto s = Starte(e);
  ASSERT_TRUE(s);
  auto v = Verbinde(s->Port());
  ASSERT_TRUE(v);
  for (int i = 0; i < 20; ++i) {
    auto a = v->Frage("GET", "/wirft");
    ASSERT_TRUE(a) << i;
    EXPECT_EQ(a->status, 500);
  }
  auto ok = v->Frage("GET", "/echo");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  s.reset();  // the held count is written at the end
  std::lock_guard l(mu);
  ASSERT_EQ(zeilen.size(), 2u) << ::testing::PrintToString(zeilen);
  EXPECT_NE(zeilen[0].find("warf eine Ausnahme: geheim"), std::string::npos) << zeilen[0];
  EXPECT_NE(zeilen[1].find("19 weitere"), std::string::npos) << zeilen[1];
}

// One host cannot take every connection: it is held to its own limit, the
// last places below the ceiling go to addresses with few connections, and
// near the ceiling idle kept-alive connections are closed first.
TEST(Server, ConnectionLimitsHoldPerSourceAddress) {
  auto e = Grundeinstellungen();
  e.HoechstVerbindungen = 6;
  e.VerbindungenProAdresse = 3;
  e.Vorbehalt = 2;
  e.VorbehaltProAdresse = 1;
  auto s = Starte(e);
  ASSERT_TRUE(s);
  auto von = [&](const char* quelle) { return Verbindung::Oeffne(s->Port(), Optionen{.wartezeitMs = 3000, .quelle = quelle}); };
  std::vector<std::unique_ptr<Verbindung>> offen;
  for (int i = 0; i < 3; ++i) {
    auto v = von("127.0.0.2");
    ASSERT_TRUE(v) << v.error().Text();
    offen.push_back(std::move(*v));
  }
  EXPECT_FALSE(von("127.0.0.2").has_value());  // its own limit
  for (int i = 0; i < 1; ++i) {
    auto v = von("127.0.0.3");
    ASSERT_TRUE(v) << v.error().Text();
    offen.push_back(std::move(*v));
  }
  // 4 of 6 open: the reserve of 2 takes only addresses holding none yet.
  EXPECT_FALSE(von("127.0.0.3").has_value());
  auto neu = von("127.0.0.4");
  ASSERT_TRUE(neu) << neu.error().Text();
  auto a = (*neu)->Frage("GET", "/echo");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  // Now idle kept-alive, as is the answered one of 127.0.0.2; a newcomer
  // makes the office close idle connections.
  ASSERT_TRUE(offen[0]->Frage("GET", "/echo"));
  auto spaeter = von("127.0.0.5");
  ASSERT_TRUE(spaeter) << spaeter.error().Text();
  EXPECT_TRUE(offen[0]->WirdGeschlossen());
  EXPECT_TRUE((*neu)->WirdGeschlossen());
  auto b = (*spaeter)->Frage("GET", "/echo");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->status, 200);
  // Connections that never sent a request are not idle kept-alive ones.
  EXPECT_GE(s->Verbindungen(), 4u);
}

TEST(Server, DeadlinesCloseSlowConnections) {
  auto e = Grundeinstellungen();
  e.KopfFristSekunden = 1;
  e.AnfrageFristSekunden = 2;
  e.LeerlaufSekunden = 1;
  auto s = Starte(e);
  ASSERT_TRUE(s);

  // Half a header, then silence.
  auto halb = Verbinde(s->Port());
  ASSERT_TRUE(halb);
  ASSERT_TRUE(halb->Sende("GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  EXPECT_TRUE(halb->WirdGeschlossen());

  // A header trickled a byte at a time: each byte must not restart the clock.
  auto tropf = Verbinde(s->Port());
  ASSERT_TRUE(tropf);
  bool offen = true;
  for (int i = 0; i < 40 && offen; ++i) {
    offen = tropf->Sende("X");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(!offen || tropf->WirdGeschlossen());

  // Headers in time, but the body never completes within the request deadline.
  auto koerper = Verbinde(s->Port());
  ASSERT_TRUE(koerper);
  ASSERT_TRUE(koerper->Sende("PUT /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n0123456789"));
  offen = true;
  for (int i = 0; i < 30 && offen; ++i) {
    offen = koerper->Sende("a");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(koerper->WirdGeschlossen());

  // A connection that never sends anything, and one idle after an answer.
  auto stumm = Verbinde(s->Port());
  ASSERT_TRUE(stumm);
  EXPECT_TRUE(stumm->WirdGeschlossen());
  auto leer = Verbinde(s->Port());
  ASSERT_TRUE(leer);
  ASSERT_TRUE(leer->Frage("GET", "/echo"));
  EXPECT_TRUE(leer->WirdGeschlossen());
}

TEST(Server, ConnectionsOverTheCeilingAreClosedAtOnce) {
  auto e = Grundeinstellungen();
  e.HoechstVerbindungen = 2;
  auto s = Starte(e);
  ASSERT_TRUE(s);
  auto v1 = Verbinde(s->Port());
  auto v2 = Verbinde(s->Port());
  ASSERT_TRUE(v1 && v2);
  auto zuviel = Verbindung::Oeffne(s->Port(), Optionen{.wartezeitMs = 5000});
  EXPECT_FALSE(zuviel.has_value());  // the handshake finds the connection closed
  EXPECT_EQ(s->Verbindungen(), 2u);
  // The two keep working, and once one is gone a new one is taken.
  ASSERT_TRUE(v1->Frage("GET", "/echo"));
  v2.reset();
  for (int i = 0; i < 100 && s->Verbindungen() > 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto v3 = Verbinde(s->Port());
  ASSERT_TRUE(v3);
  auto a = v3->Frage("GET", "/echo");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
}

TEST(Server, OnlyTls12AndNewerAreSpoken) {
  auto s = Starte(Grundeinstellungen());
  ASSERT_TRUE(s);
  for (int alt : {TLS1_VERSION, TLS1_1_VERSION}) {
    auto v = Verbindung::Oeffne(s->Port(), Optionen{.tlsVersion = alt});
    ASSERT_FALSE(v.has_value()) << alt;
    // Refused by the server's alert, not by the client's own settings.
    EXPECT_NE(v.error().Text().find("protocol version"), std::string::npos) << v.error().Text();
  }
  for (int neu : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    auto v = Verbindung::Oeffne(s->Port(), Optionen{.tlsVersion = neu});
    ASSERT_TRUE(v.has_value()) << v.error().Text();
    auto a = (*v)->Frage("GET", "/echo");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
  }
}

// The office's own order of key-exchange groups decides, not the client's
// nor the machine's OpenSSL configuration: P-384 costs several times the
// CPU of X25519 per handshake.
TEST(Server, KeyExchangeGroupsAreTheOfficesOwnOrder) {
  auto s = Starte(Grundeinstellungen());
  ASSERT_TRUE(s);
  struct Fall {
    const char* angeboten;
    int version;
    const char* gewaehlt;  // nullptr: refused
  } faelle[] = {
      {"P-384:X25519", TLS1_3_VERSION, "x25519"},
      {"P-384:P-256:X25519", TLS1_2_VERSION, "x25519"},
      {"P-384:P-256", TLS1_3_VERSION, "secp256r1"},
      {"P-384", TLS1_3_VERSION, nullptr},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.angeboten);
    auto v = Verbindung::Oeffne(s->Port(), Optionen{.tlsVersion = f.version, .gruppen = f.angeboten});
    if (f.gewaehlt == nullptr) {
      EXPECT_FALSE(v.has_value());
      continue;
    }
    ASSERT_TRUE(v.has_value()) << v.error().Text();
    EXPECT_EQ((*v)->Gruppe(), f.gewaehlt);
  }
}

TEST(Server, HalteFinishesTheRequestInFlightAndRefusesNewConnections) {
  std::promise<void> begonnen;
  std::atomic<bool> weiter{false};
  Wegweiser w;
  w.Setze("GET", "/langsam", [&](const Anfrage&) {
    begonnen.set_value();
    while (!weiter) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Antwort::Text(200, "fertig");
  });
  w.Setze("GET", "/schnell", [](const Anfrage&) { return Antwort::Text(200, "ok"); });
  auto s = Starte(Grundeinstellungen(), std::move(w));
  ASSERT_TRUE(s);
  auto port = s->Port();

  auto leerlauf = Verbinde(port);
  ASSERT_TRUE(leerlauf);
  ASSERT_TRUE(leerlauf->Frage("GET", "/schnell"));
  auto langsam = Verbinde(port);
  ASSERT_TRUE(langsam);
  ASSERT_TRUE(langsam->Sende("GET /langsam HTTP/1.1\r\nHost: x\r\n\r\n"));
  begonnen.get_future().wait();

  auto start = std::chrono::steady_clock::now();
  auto halt = std::async(std::launch::async, [&] { s->Halte(60); });
  // The idle keep-alive connection is closed right away; the port refuses.
  EXPECT_TRUE(leerlauf->WirdGeschlossen());
  bool abgewiesen = false;
  for (int i = 0; i < 100 && !abgewiesen; ++i) {
    abgewiesen = !Verbindung::Oeffne(port, Optionen{.wartezeitMs = 2000}).has_value();
    if (!abgewiesen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(abgewiesen);
  EXPECT_EQ(halt.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

  weiter = true;
  auto a = langsam->Lies();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->koerper, "fertig");
  EXPECT_EQ(a->kopf["Connection"], "close");
  halt.get();
  // Well within the 60 s allowed: nothing waited for the deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(s->Verbindungen(), 0u);
  s->Halte();  // again: nothing happens
}

// One line when a burst starts, one per interval while it lasts (with the
// count held back), a count when it has stopped; kinds apart.
TEST(Drossel, OneLinePerBurstAndKind) {
  std::vector<std::string> zeilen;
  Drossel d([&](std::string_view z) { zeilen.emplace_back(z); }, std::chrono::milliseconds(600));
  for (int i = 0; i < 5; ++i) d.Melde("503 /a", "a fehlt");
  d.Melde("500 /b", "b warf");
  EXPECT_EQ(zeilen, (std::vector<std::string>{"a fehlt", "b warf"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  d.Melde("503 /a", "a fehlt");
  ASSERT_EQ(zeilen.size(), 3u);
  EXPECT_NE(zeilen[2].find("a fehlt (dazu 4 gleiche in"), std::string::npos) << zeilen[2];
  d.Melde("503 /a", "a fehlt");
  d.Takt();  // still within the interval: nothing yet
  EXPECT_EQ(zeilen.size(), 3u);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  d.Takt();
  ASSERT_EQ(zeilen.size(), 4u);
  EXPECT_EQ(zeilen[3], "503 /a: 1 weitere gleiche Fehler, nicht einzeln protokolliert; seither keiner mehr");
  d.Melde("503 /a", "a fehlt");  // a new burst starts with its own line
  EXPECT_EQ(zeilen.back(), "a fehlt");
}

TEST(Server, StartErrorsNameTheFileOrAddress) {
  std::string ordner = Zertifikate::Gemeinsam().ordner;
  { std::ofstream(ordner + "/kaputt.pem") << "-----BEGIN CERTIFICATE-----\nnein\n"; }
  struct Fall {
    std::string zert, schluessel, erwartet;
  } faelle[] = {
      {ordner + "/fehlt.pem", Zertifikate::Gemeinsam().schluessel, "Zertifikatsdatei " + ordner + "/fehlt.pem nicht lesbar"},
      {Zertifikate::Gemeinsam().kette, ordner + "/fehlt.key", "Schlüsseldatei " + ordner + "/fehlt.key nicht lesbar"},
      {ordner + "/kaputt.pem", Zertifikate::Gemeinsam().schluessel, "Zertifikatsdatei " + ordner + "/kaputt.pem enthält kein gültiges Zertifikat"},
      {Zertifikate::Gemeinsam().kette, ordner + "/kaputt.pem", "Schlüsseldatei " + ordner + "/kaputt.pem enthält keinen gültigen privaten Schlüssel"},
      {Zertifikate::Gemeinsam().kette, ordner + "/ca.key", "passt nicht zum Zertifikat"},
  };
  for (const Fall& f : faelle) {
    auto e = Grundeinstellungen();
    e.ZertifikatPem = f.zert;
    e.SchluesselPem = f.schluessel;
    auto s = Server::Starte(e, Wegweiser());
    ASSERT_FALSE(s.has_value());
    EXPECT_NE(s.error().Text().find(f.erwartet), std::string::npos) << s.error().Text();
  }
  auto erster = Starte(Grundeinstellungen());
  ASSERT_TRUE(erster);
  auto e = Grundeinstellungen();
  e.Port = erster->Port();
  auto zweiter = Server::Starte(e, Wegweiser());
  ASSERT_FALSE(zweiter.has_value());
  EXPECT_NE(zweiter.error().Text().find("Adresse 127.0.0.1:" + std::to_string(e.Port) + " belegt"),
            std::string::npos)
      << zweiter.error().Text();
}

}  // namespace
}  // namespace trovik::netz
