/*
 * Streams a GGUF model to disk in one pass. write_gguf_model builds the header in a gguf context
 * from the metadata keys plus one shape-only ggml tensor per Tensor. It writes the header bytes,
 * then, for each tensor, pads with zeros to the offset the context assigned before
 * write_tensor_data appends its rows. Output counts the bytes those offsets are measured against,
 * so tensors must be written in the order they were added. Everything goes to path plus
 * ".partial", which is removed on an exception and renamed to path only after the final flush
 * succeeds.
 */
#include "tools/modelkit/gguf_model_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "tools/modelkit/gguf_metadata.h"

namespace modelkit {
namespace {

// Deleters let the ggml context and the FILE be released on every exit path, throws included.
struct GgmlFree {
  void operator()(ggml_context* ctx) const { ggml_free(ctx); }
};
struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Values converted per step: bounds the memory a large tensor needs.
constexpr std::int64_t kChunkValues = std::int64_t{1} << 22;

// An output file that counts what it has written (ftell is 32-bit on some
// platforms, and a full-size model passes 2 GiB).
class Output {
 public:
  // "wb" truncates any earlier partial file; a failed open throws at once, so no other member ever
  // sees a null file.
  explicit Output(const std::filesystem::path& path)
      : path_(path), file_(std::fopen(path.string().c_str(), "wb")) {
    if (!file_) {
      throw std::runtime_error("cannot create " + path_.string());
    }
  }

  std::uint64_t written() const { return written_; }

  void write(const void* data, std::size_t size) {
    // A zero-size write skips fwrite, so pad_to with nothing to pad never touches the stream.
    if (size != 0 && std::fwrite(data, 1, size, file_.get()) != size) {
      throw std::runtime_error("cannot write " + path_.string());
    }
    // The count grows only after a complete write, so written_ matches the bytes handed to the
    // stream.
    written_ += size;
  }

  // Writes zeros up to `position`.
  void pad_to(std::uint64_t position) {
    // A position behind written_ means the previous tensor overran its slot in the header's
    // layout.
    if (position < written_) {
      throw std::runtime_error("tensor data out of place in " + path_.string());
    }
    const std::vector<char> zeros(static_cast<std::size_t>(position - written_), 0);
    write(zeros.data(), zeros.size());
  }

  void finish() {
    // fflush makes late write errors show up here, since the deleter discards fclose's result.
    if (std::fflush(file_.get()) != 0 || std::ferror(file_.get()) != 0) {
      throw std::runtime_error("cannot write " + path_.string());
    }
  }

 private:
  std::filesystem::path path_;
  std::unique_ptr<std::FILE, FileClose> file_;
  std::uint64_t written_ = 0;
};

// Converts the tensor's rows (or copies its stored rows) chunk by chunk and
// appends them.
void write_tensor_data(Output& out, const Tensor& entry) {
  // With row_length 64, chunk_rows = 4,194,304 / 64 = 65,536; a row longer than kChunkValues still
  // goes one row per step.
  const std::int64_t chunk_rows = std::max<std::int64_t>(1, kChunkValues / entry.row_length);
  // For Q8_0 each 32 values take a 34-byte block, so 64 values give a row_size of 68 and a buffer
  // of 65,536 × 68 bytes.
  const std::size_t row_size = ggml_row_size(entry.type, entry.row_length);
  std::vector<char> converted(static_cast<std::size_t>(chunk_rows) * row_size);
  if (entry.stored_row) {
    for (std::int64_t first = 0; first < entry.rows; first += chunk_rows) {
      const std::int64_t count = std::min(chunk_rows, entry.rows - first);
      for (std::int64_t r = 0; r < count; ++r) {
        std::memcpy(converted.data() + static_cast<std::size_t>(r) * row_size,
                    entry.stored_row(first + r), row_size);
      }
      out.write(converted.data(), static_cast<std::size_t>(count) * row_size);
    }
    return;
  }
  std::vector<float> values(static_cast<std::size_t>(chunk_rows * entry.row_length));
  for (std::int64_t first = 0; first < entry.rows; first += chunk_rows) {
    const std::int64_t count = std::min(chunk_rows, entry.rows - first);
    for (std::int64_t r = 0; r < count; ++r) {
      entry.fill(first + r, values.data() + r * entry.row_length);
    }
    // ggml_quantize_chunk converts count rows from values into converted and returns the bytes it
    // produced, which is exactly what is written; no importance matrix is passed, hence the
    // earlier refusal of types that need one.
    out.write(converted.data(), ggml_quantize_chunk(entry.type, values.data(), converted.data(), 0,
                                                    count, entry.row_length, nullptr));
  }
}

}  // namespace

void write_gguf_model(const gguf_context& metadata, const std::vector<Tensor>& tensors,
                      const std::filesystem::path& path) {
  GgufOwner gguf(gguf_init_empty());
  // The header begins with every key copied from metadata.
  gguf_set_kv(gguf.get(), &metadata);

  // no_alloc is true, so the context holds only tensor descriptors and needs one tensor overhead
  // per entry and no room for data.
  const ggml_init_params params = {tensors.size() * ggml_tensor_overhead(), nullptr, true};
  std::unique_ptr<ggml_context, GgmlFree> shapes(ggml_init(params));
  for (const Tensor& entry : tensors) {
    // A row must be whole blocks: 64 values fit Q8_0's 32-value blocks, 48 would not.
    if (entry.row_length <= 0 || entry.rows <= 0 ||
        entry.row_length % ggml_blck_size(entry.type) != 0) {
      throw std::runtime_error("tensor " + entry.name + ": a row of " +
                               std::to_string(entry.row_length) + " values cannot be stored as " +
                               ggml_type_name(entry.type));
    }
    if (ggml_quantize_requires_imatrix(entry.type)) {
      throw std::runtime_error("tensor " + entry.name + ": type " + ggml_type_name(entry.type) +
                               " needs an importance matrix");
    }
    ggml_tensor* tensor =
        ggml_new_tensor_2d(shapes.get(), entry.type, entry.row_length, entry.rows);
    ggml_set_name(tensor, entry.name.c_str());
    // gguf_add_tensor gives each tensor an aligned offset in the data section, in this order.
    gguf_add_tensor(gguf.get(), tensor);
  }

  std::filesystem::path partial = path;
  partial += ".partial";
  try {
    Output out(partial);
    std::vector<char> meta(gguf_get_meta_size(gguf.get()));
    gguf_get_meta_data(gguf.get(), meta.data());
    out.write(meta.data(), meta.size());
    // Tensor offsets from gguf_get_tensor_offset are relative to this point.
    const std::uint64_t data_start = out.written();
    const std::uint64_t alignment = gguf_get_alignment(gguf.get());
    for (std::size_t i = 0; i < tensors.size(); ++i) {
      out.pad_to(data_start + gguf_get_tensor_offset(gguf.get(), static_cast<std::int64_t>(i)));
      write_tensor_data(out, tensors[i]);
    }
    // Rounds the file length up to the alignment, e.g. 1000 bytes with alignment 32 pads to 1024.
    out.pad_to((out.written() + alignment - 1) / alignment * alignment);
    out.finish();
  } catch (...) {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from replacing the exception being rethrown.
    std::filesystem::remove(partial, ignored);
    throw;
  }
  std::filesystem::rename(partial, path);
}

}  // namespace modelkit
