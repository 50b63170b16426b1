#ifndef ORACLE_NEUTRALIZE_MARKERS_H_
#define ORACLE_NEUTRALIZE_MARKERS_H_

#include <string>

namespace oracle {

// Returns `text` with every "<|", and after that every "|>", replaced by two
// spaces, so that no chat-template marker can be smuggled into a prompt. The
// length and every other byte stay as they were; valid UTF-8 stays valid.
std::string neutralize_markers(std::string text);

}  // namespace oracle

#endif  // ORACLE_NEUTRALIZE_MARKERS_H_
