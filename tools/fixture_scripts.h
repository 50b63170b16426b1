// The answers that the generated fixture models give, byte for byte (UTF-8),
// so that tests can compare exact texts. The fixture tool tokenizes each text
// with the model's own tokenizer and builds a model that writes it back token
// by token, whatever the prompt and under any sampler.

#ifndef TOOLS_FIXTURE_SCRIPTS_H_
#define TOOLS_FIXTURE_SCRIPTS_H_

#include <string_view>

#include "oracle/engine_settings.h"

namespace fixture {

// english.gguf and no-template.gguf: this text, then end of generation.
inline constexpr std::string_view kEnglishAnswer =
    "The Tower warns of sudden change, yet the Star promises healing. "
    "Trust your path and release every fear!";

// russian.gguf: this text, then end of generation. Its em dash and guillemets
// are folded to ASCII on the way into code page 1251.
inline constexpr std::string_view kRussianAnswer =
    "Башня — знак внезапных перемен, но Звезда обещает исцеление. "
    "Доверьтесь «пути» сердца!";

// cycle.gguf: this text over and over, with no end of generation. It is
// kCyclePeriodTokens tokens long, a divisor of the 512-token answer limit, so
// an answer cut at the limit is exactly 512 / kCyclePeriodTokens periods.
inline constexpr std::string_view kCyclePeriod = " The wheel turns, and fortune follows.";
inline constexpr int kCyclePeriodTokens = 8;

// markers.gguf: this text, then end of generation. It holds both chat
// markers, which the engine returns as generated but stores neutralised.
inline constexpr std::string_view kMarkersAnswer = "The <|veil|> lifts: trust it.";

// long-token.gguf: the answer reaches a token whose text is this many bytes
// long, one more than the engine's piece buffer holds.
inline constexpr int kLongTokenBytes = oracle::kPieceBytes + 1;

}  // namespace fixture

#endif  // TOOLS_FIXTURE_SCRIPTS_H_
