#ifndef ORACLE_CARD_DRAW_H_
#define ORACLE_CARD_DRAW_H_

#include <cstdint>

namespace oracle {

// The number of cards in the catalogue.
inline constexpr std::uint32_t kCatalogueSize = 22;

// Card codes run from 0 to kCardCodeCount - 1: each card upright, then each
// card reversed.
inline constexpr std::uint32_t kCardCodeCount = 2 * kCatalogueSize;

// One drawn card, as a code. The host validates codes (below kCardCodeCount,
// three different cards); the engine only formats them.
using CardDraw = std::uint32_t;

// Returns the catalogue index of the card that `code` names.
constexpr std::uint32_t card_index(CardDraw code) { return code % kCatalogueSize; }

// Returns true when the card that `code` names lies reversed.
constexpr bool card_reversed(CardDraw code) { return code >= kCatalogueSize; }

}  // namespace oracle

#endif  // ORACLE_CARD_DRAW_H_
