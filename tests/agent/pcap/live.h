// Helpers of the tests that capture real packets (Linux): the process's
// rights, a network of its own, a child without CAP_NET_RAW, and a sender
// of DNS queries to loopback port 53. Nothing is ever sent anywhere but to
// 127.0.0.1 or ::1.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <string_view>

#include "agent/pcap/bau.h"

namespace trovik::test::live {

// True when this process may open packet sockets (CAP_NET_RAW in effect).
bool HatNetRaw();

// Moves the process into a network namespace of its own, with only the
// loopback device, switched on: no query of any other program reaches the
// capture. Call it before any thread starts. False (and nothing changed)
// when the process may not.
bool EigenesNetz();

// Set in the environment of a child run by LaufeOhneNetRaw.
bool IstKindOhneRecht();

// Runs this test program again with `--gtest_filter=<filter>`, under
// setpriv without CAP_NET_RAW in its bounding set (root stays root
// otherwise), in the same network namespace. The child's exit status, or -1
// when it could not be run (then `fehler` says why).
int LaufeOhneNetRaw(std::string_view filter, std::string& fehler);

// Sends one UDP datagram to port `port` of 127.0.0.1 (or ::1).
bool SendeUdp(const bau::Bytes& daten, bool v6 = false, std::uint16_t port = 53);

// A TCP port 53 on loopback that takes connections and data without ever
// answering (the kernel completes the handshakes; nobody accepts). Binding
// it needs root.
class TcpZiel {
 public:
  static std::optional<TcpZiel> Neu(bool v6 = false);
  TcpZiel(TcpZiel&& o) noexcept : fd_(o.fd_), v6_(o.v6_) { o.fd_ = -1; }
  TcpZiel& operator=(TcpZiel&&) = delete;
  ~TcpZiel();

  // Connects, sends the bytes (length-prefixed messages) in one segment
  // and closes.
  bool Sende(const bau::Bytes& strom) const;

 private:
  TcpZiel(int fd, bool v6) : fd_(fd), v6_(v6) {}
  int fd_;
  bool v6_;
};

// A label no other program would ask for.
std::string Zufallslabel();

// Makes this process resolve names through a DNS server at 127.0.0.1
// (port 53 of the test's own network): a mount namespace of its own with a
// resolv.conf naming only that server bind-mounted over /etc/resolv.conf.
// Call it after EigenesNetz and before any thread starts. False (with the
// reason in `fehler`) when the process may not.
bool EigenerResolver(std::string& fehler);

// A DNS server on 127.0.0.1 port 53 (UDP) that answers A queries for one
// name with 127.0.0.1, any other query for that name with no records, and
// every other name with NXDOMAIN. It counts the queries for its name. Runs
// on a thread of its own until it goes away.
class Namensdienst {
 public:
  static std::unique_ptr<Namensdienst> Neu(std::string name);
  ~Namensdienst();
  Namensdienst(const Namensdienst&) = delete;
  Namensdienst& operator=(const Namensdienst&) = delete;

  int Anfragen() const { return anfragen_.load(); }

 private:
  Namensdienst(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  void bediene();
  int fd_;
  std::string name_;
  std::atomic<int> anfragen_{0};
  std::atomic<bool> ende_{false};
  std::thread faden_;
};

}  // namespace trovik::test::live
