// The fixed errors of the core and of the storage interface. Their texts
// are what an adapter shows when it has nothing better; callers tell them
// apart by identity (Fehler::Ist), never by text.
#include "stelle/fach/speicher.h"
#include "stelle/fach/stelle.h"

namespace trovik::stelle {

const Fehler ErrNichtAngemeldet("nicht angemeldet");
const Fehler ErrUngueltig("ungültige Anfrage");
const Fehler ErrFalscherAuftrag("Auftrag ist nicht mehr aktiv");
const Fehler ErrKeinAuftrag("kein aktiver Auftrag");
const Fehler ErrNichtGefunden("nicht gefunden");
const Fehler ErrKonflikt("Konflikt");
const Fehler ErrSpeicher("Speicher nicht verfügbar");
const Fehler ErrIntern("interner Fehler");

}  // namespace trovik::stelle
