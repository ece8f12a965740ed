// Folder trees that a test builds in the system's temporary folder and
// removes again. Relative paths are written with "/".
#pragma once

#include <string>
#include <string_view>

namespace trovik::test {

class Baum {
 public:
  Baum();
  ~Baum();
  Baum(const Baum&) = delete;
  Baum& operator=(const Baum&) = delete;

  // The tree's own folder, in this system's path form (UTF-8).
  const std::string& Wurzel() const { return wurzel_; }
  // A path below the tree in this system's form ("" gives the tree itself).
  std::string Pfad(std::string_view relativ) const;

  // Creates a folder or an empty file, with the folders above it.
  void Ordner(std::string_view relativ) const;
  void Datei(std::string_view relativ) const;
  // A symbolic link to a folder. False where a program cannot make one (a
  // Windows test under Wine: such links are made from the Linux side).
  bool Verweis(std::string_view relativ, std::string_view ziel) const;

 private:
  std::string wurzel_;
};

}  // namespace trovik::test
