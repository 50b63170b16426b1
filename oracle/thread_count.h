#ifndef ORACLE_THREAD_COUNT_H_
#define ORACLE_THREAD_COUNT_H_

namespace oracle {

// Returns the number of compute threads for inference on a machine with
// `hardware_threads` hardware threads (0 when the platform cannot tell):
// half of them, rounded down, but at least 1 and at most 8.
int thread_count_for(unsigned hardware_threads);

}  // namespace oracle

#endif  // ORACLE_THREAD_COUNT_H_
