// The server over real TLS on loopback, with a certificate made at test
// time and a raw client that can misbehave as needed.
#include "stelle/netz/server.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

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
