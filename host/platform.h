#ifndef HOST_PLATFORM_H_
#define HOST_PLATFORM_H_

// The operating-system layer of the host link. Exactly one implementation is
// built: platform_windows.cc on Windows; elsewhere platform_posix.cc, with the
// code page conversion in code_page_codec.cc, which needs no system call. The
// platform files are the program's only files that include an
// operating-system header; the rest of the program reaches the system through
// the functions declared here.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace host {

// Prepares the process for the channel; main calls it first, before anything
// else of ours runs and before the first frame. It sets the failure modes
// (set_failure_modes) and makes the frames the only bytes that reach the
// game's standard output: write_stdout goes on writing there, while everything
// else that writes to standard output (the library, or a process that it
// starts, such as a debugger when it fails hard) writes to standard error
// instead. Where the system hands out the lowest free descriptor, each of the
// three standard streams that is closed at start is first pointed at the null
// device, so that no file opened later takes its place; frames to a standard
// output that was closed fail, as they do where the game closed its end. When standard output
// cannot be set aside for the frames, the frames and everything else keep going there.
void prepare_process();

// Sets how the process meets system failures: the operating system shows no
// error dialog for this process, and a write to a pipe whose reader is gone
// fails instead of ending the process. Part of prepare_process.
void set_failure_modes();

// Blocking read of up to `count` bytes from standard input into `buffer`.
// Returns false when the read fails; otherwise stores the number of bytes
// read in `*transferred`, 0 meaning that the input has ended. Nothing is
// buffered inside the process. On POSIX systems it blocks even on a
// descriptor handed over in non-blocking mode, and so does write_stdout; on
// Windows both need synchronous, blocking handles.
bool read_stdin(void* buffer, std::uint32_t count, std::uint32_t* transferred);

// Blocking write of up to `count` bytes from `buffer` to standard output.
// Returns false when the write fails; otherwise stores the number of bytes
// taken in `*transferred`. Nothing is buffered inside the process.
bool write_stdout(const void* buffer, std::uint32_t count, std::uint32_t* transferred);

// Returns the folder that holds the running executable, or nullopt when the
// system gives no path for the executable. May raise std::bad_alloc.
std::optional<std::filesystem::path> executable_directory();

// Converts `input_length` bytes (0 or more) of text in `code_page` to UTF-16,
// replacing what cannot be decoded. With `output_length` 0, `output` is not
// touched and the result is the number of UTF-16 code units needed; otherwise
// the text is written to `output` and the result is the number of units
// written. Returns 0 when the code page is unknown or `output_length` is too
// small. Code pages: 1251 and 65001 (UTF-8).
int multi_byte_to_wide(std::uint32_t code_page, const char* input, int input_length,
                       char16_t* output, int output_length);

// Converts `input_length` UTF-16 code units (0 or more) to text in
// `code_page`, replacing what the code page cannot hold by a best-fit
// character where the system has one, else by the code page's default
// character. Counting and results as for multi_byte_to_wide, in bytes.
int wide_to_multi_byte(std::uint32_t code_page, const char16_t* input, int input_length,
                       char* output, int output_length);

}  // namespace host

#endif  // HOST_PLATFORM_H_
