#ifndef ORACLE_CARD_DRAW_H_
#define ORACLE_CARD_DRAW_H_

#include <cstdint>

namespace oracle {

// One drawn card: the catalogue index is the code modulo 22, and a code of 22
// or more lies reversed. The host validates codes (0 to 43, three different
// cards); the engine only formats them.
using CardDraw = std::uint32_t;

}  // namespace oracle

#endif  // ORACLE_CARD_DRAW_H_
