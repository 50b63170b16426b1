/*
 * Halves the hardware thread count within 1 to 8: 0 gives 1, 12 gives 6, 32 gives 8.
 */
#include "oracle/thread_count.h"

#include <algorithm>

namespace oracle {

int thread_count_for(unsigned hardware_threads) {
  return static_cast<int>(std::clamp(hardware_threads / 2, 1U, 8U));
}

}  // namespace oracle
