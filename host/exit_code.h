#ifndef HOST_EXIT_CODE_H_
#define HOST_EXIT_CODE_H_

namespace host {

// The exit codes of the process.
inline constexpr int kExitChannelClosed = 0;     // input ended or failed, or a reply failed
inline constexpr int kExitStartupFailed = 1;     // refused to start, or an unhandled failure
inline constexpr int kExitMalformedRequest = 2;  // a request frame failed validation

}  // namespace host

#endif  // HOST_EXIT_CODE_H_
