#include "gemeinsam/kern/fehler.h"

namespace trovik {

Fehler::Fehler(std::string text)
    : knoten_(std::make_shared<const Knoten>(Knoten{std::move(text), nullptr})) {}

Fehler Fehler::Wickle(std::string_view phrase, const Fehler& ursache) {
  std::string text;
  text.reserve(phrase.size() + 2 + ursache.Text().size());
  text.append(phrase).append(": ").append(ursache.Text());
  return MitUrsache(std::move(text), ursache);
}

Fehler Fehler::MitUrsache(std::string text, const Fehler& ursache) {
  return Fehler(std::make_shared<const Knoten>(
      Knoten{std::move(text), std::make_shared<const Fehler>(ursache)}));
}

const Fehler* Fehler::Ursache() const { return knoten_->ursache.get(); }

bool Fehler::Ist(const Fehler& fest) const {
  for (const Fehler* f = this; f != nullptr; f = f->Ursache()) {
    if (f->knoten_ == fest.knoten_) return true;
  }
  return false;
}

}  // namespace trovik
