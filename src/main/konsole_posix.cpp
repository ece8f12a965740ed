#include "main/befehle.h"

namespace trovik::befehle {

void RichteStandardStroemeEin() {}

}  // namespace trovik::befehle
