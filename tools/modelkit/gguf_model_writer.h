// Writes a model file in the GGUF format, one tensor at a time, so that a
// model far larger than memory can be written from row generators.

#ifndef TOOLS_MODELKIT_GGUF_MODEL_WRITER_H_
#define TOOLS_MODELKIT_GGUF_MODEL_WRITER_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <ggml.h>
#include <gguf.h>

namespace modelkit {

// One tensor of a model: its name, its shape as the library sees it (ne0 =
// row_length values per row, ne1 = rows; a vector has one row), the type it is
// stored as, and the source of its values. `fill(row, values)` writes the
// row_length single-precision values of one row; the writer converts them to
// `type`. When `stored_row` is set it is used instead: it returns one row
// already stored as `type` (ggml_row_size(type, row_length) bytes, valid until
// the writer returns), so that a large model can repeat a few converted rows
// instead of converting every row.
struct Tensor {
  std::string name;
  std::int64_t row_length = 0;
  std::int64_t rows = 1;
  ggml_type type = GGML_TYPE_F32;
  std::function<void(std::int64_t row, float* values)> fill;
  std::function<const void*(std::int64_t row)> stored_row = nullptr;
};

// Writes every key of `metadata` and then `tensors`, in order, to `path`.
// The file appears whole or not at all: it is written under a temporary name
// and renamed. Raises std::runtime_error when a row length does not fit the
// type's block size or the file cannot be written.
void write_gguf_model(const gguf_context& metadata, const std::vector<Tensor>& tensors,
                      const std::filesystem::path& path);

}  // namespace modelkit

#endif  // TOOLS_MODELKIT_GGUF_MODEL_WRITER_H_
