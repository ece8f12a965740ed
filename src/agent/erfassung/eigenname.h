// The one host name the agent knows must pass this machine's resolver: the
// host its own requests to the agent office resolve (the office's, or the
// proxy's when a proxy is used). When the capture sees a query for it after
// the agent has just connected, the capture demonstrably sees the machine's
// queries; when it does not, the capture is blind although it runs.
//
// Ist is the one extra test every query name of the machine passes: a
// length comparison first, so that nearly every name is turned away before
// a single character is compared. Names from the capture keep their case
// and may end with a dot (the matcher normalises them for the count); the
// comparison here ignores ASCII case and one trailing dot, and nothing else.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace trovik::erfassung {

class Eigenname {
 public:
  Eigenname() = default;
  // The name in lower case without a trailing dot; empty: nothing to check.
  explicit Eigenname(std::string name) : name_(std::move(name)) {}

  bool Pruefbar() const { return !name_.empty(); }
  const std::string& Name() const { return name_; }

  bool Ist(std::string_view anfrage) const {
    const std::size_t n = name_.size();
    if (anfrage.size() != n && anfrage.size() != n + 1) return false;
    if (n == 0) return false;
    if (anfrage.size() == n + 1 && anfrage.back() != '.') return false;
    for (std::size_t i = 0; i < n; ++i) {
      char c = anfrage[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != name_[i]) return false;
    }
    return true;
  }

 private:
  std::string name_;
};

}  // namespace trovik::erfassung
