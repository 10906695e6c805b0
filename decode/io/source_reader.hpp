#pragma once
// One source file, read for one job (a thumbnail, a preview, a metadata read)
// by one thread at a time.
//
// The start of the file (the head) is read once at open. Later small reads
// come from the head or from fixed-size blocks loaded on demand into a
// bounded, append-only table: a filled slot is never replaced, so every view
// handed out stays valid for the reader's life, and a reader never holds more
// than its head and 8 MiB of blocks. Larger copies (embedded JPEGs, whole
// files) go straight to the file.
//
// The first failed read latches the reader: the head and the blocks already
// loaded still serve, nothing new is read, and take_source_failure hands the
// first error out once ("an earlier read from this file failed" after that).
//
// Sizes by path kind:
//   local:                   head 128 KiB, blocks of 64 KiB, 128 slots
//   network, up to 4 MiB:    the whole file in the head, no blocks
//   network, larger:         head 512 KiB, blocks of 256 KiB, 32 slots

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/base/error.hpp"
#include "decode/io/decode_env.hpp"
#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

inline constexpr std::uint64_t kLocalHeadBytes = 128 * 1024;
inline constexpr std::uint64_t kLocalBlockBytes = 64 * 1024;
inline constexpr std::uint64_t kNetworkWholeFileMax = 4 * 1024 * 1024;
inline constexpr std::uint64_t kNetworkHeadBytes = 512 * 1024;
inline constexpr std::uint64_t kNetworkBlockBytes = 256 * 1024;
inline constexpr std::uint64_t kBlockCacheBytes = 8 * 1024 * 1024;
inline constexpr std::uint64_t kMaxRangeBytes = 1024 * 1024;
inline constexpr std::uint64_t kMaxEmbeddedJpegBytes = 256 * 1024 * 1024;

// Positioned reads of one open file; independent of any file position.
class ReadAt {
 public:
  virtual ~ReadAt() = default;
  // Up to buf.size() bytes at `offset`; 0 at or beyond the end of the file.
  virtual std::expected<std::size_t, IoError> read_at(std::span<std::uint8_t> buf, std::uint64_t offset) = 0;
};

// pread on a descriptor this object owns and closes.
class FileReadAt final : public ReadAt {
 public:
  explicit FileReadAt(int fd) : fd_(fd) {}
  ~FileReadAt() override;
  FileReadAt(const FileReadAt&) = delete;
  FileReadAt& operator=(const FileReadAt&) = delete;
  std::expected<std::size_t, IoError> read_at(std::span<std::uint8_t> buf, std::uint64_t offset) override;

 private:
  int fd_;
};

// Fills all of `buf` from `offset`: an interrupted read (EINTR) is repeated,
// a read of 0 bytes is an unexpected end of file, any other error is returned.
std::expected<void, IoError> read_exact_at(ReadAt& file, std::span<std::uint8_t> buf, std::uint64_t offset);

// The result of a range read: a view of bytes the reader owns (valid while it
// lives) or an owned copy. Callers treat both alike.
class SourceBytes {
 public:
  static SourceBytes view(std::span<const std::uint8_t> bytes) { return SourceBytes(bytes); }
  static SourceBytes copy(std::vector<std::uint8_t> bytes) { return SourceBytes(std::move(bytes)); }

  std::span<const std::uint8_t> bytes() const { return owned_ ? std::span<const std::uint8_t>(copy_) : view_; }
  const std::uint8_t* data() const { return bytes().data(); }
  std::size_t size() const { return bytes().size(); }
  std::uint8_t operator[](std::size_t i) const { return bytes()[i]; }
  bool is_view() const { return !owned_; }

 private:
  explicit SourceBytes(std::span<const std::uint8_t> v) : view_(v) {}
  explicit SourceBytes(std::vector<std::uint8_t> c) : copy_(std::move(c)), owned_(true) {}
  std::span<const std::uint8_t> view_;
  std::vector<std::uint8_t> copy_;
  bool owned_ = false;
};

enum class PathKind { Local, Network };

// Head, block and slot counts for a file of a path kind.
struct SourceSizes {
  std::uint64_t head = 0;
  std::uint64_t block = 0;
  std::size_t slots = 0;
};
SourceSizes source_sizes(PathKind kind, std::uint64_t file_size);

class SourceReader {
 public:
  SourceReader(SourceReader&&) noexcept = default;
  SourceReader& operator=(SourceReader&&) noexcept = default;

  // A reader over bytes already in memory (an EXIF block cut out of a
  // container): the head holds them all and offsets count from their first byte.
  static SourceReader from_bytes(std::vector<std::uint8_t> bytes);

  std::uint64_t file_size() const { return file_size_; }
  // Bytes 0 to head length - 1 of the file.
  std::span<const std::uint8_t> head() const { return head_; }
  std::uint64_t block_size() const { return block_size_; }
  std::size_t slot_count() const { return slots_.size(); }
  std::size_t blocks_used() const { return blocks_used_; }
  bool failed() const { return failed_; }

 private:
  friend ThumbResult<SourceReader> new_source_reader(std::unique_ptr<ReadAt>, std::uint64_t, PathKind);
  friend std::optional<SourceBytes> read_source_range(SourceReader&, std::uint64_t, std::uint64_t);
  friend ThumbResult<std::vector<std::uint8_t>> read_embedded_jpeg(SourceReader&, std::uint64_t, std::uint64_t);
  friend std::expected<void, ThumbError> read_embedded_jpeg_into(SourceReader&, std::uint64_t, std::span<std::uint8_t>);
  friend std::expected<void, ThumbError> take_source_failure(SourceReader&);
  friend void latch_source_failure(SourceReader&, IoError);

  struct Block {
    std::uint64_t index = 0;
    std::vector<std::uint8_t> bytes;
  };

  SourceReader() = default;
  std::optional<std::span<const std::uint8_t>> get_block(std::uint64_t index);

  std::vector<std::uint8_t> head_;
  std::vector<std::unique_ptr<Block>> slots_;  // fixed size; filled in order
  std::unique_ptr<ReadAt> file_;
  std::uint64_t file_size_ = 0;
  std::size_t blocks_used_ = 0;
  std::uint64_t block_size_ = kLocalBlockBytes;
  std::optional<IoError> failure_;
  bool failed_ = false;
};

// Opens a file for one job. Errors: io (the system's error), corrupt "empty
// file". The path kind comes from env.volumes (network volumes read bigger pieces).
ThumbResult<SourceReader> open_source_file(const std::filesystem::path& path, const DecodeEnv& env);

// A reader over an already open file of `file_size` bytes; reads the head.
ThumbResult<SourceReader> new_source_reader(std::unique_ptr<ReadAt> file, std::uint64_t file_size, PathKind kind);

// Exactly `len` bytes at `offset`, or nothing: the range overflows, is longer
// than 1 MiB, ends beyond the file, or needs a block that cannot be had (the
// table is full, the reader has failed, or the read fails and latches it).
std::optional<SourceBytes> read_source_range(SourceReader& reader, std::uint64_t offset, std::uint64_t len);

// Copies any range of up to 256 MiB straight from the file (the name is the
// common use). Errors: the latched failure first; corrupt "embedded JPEG
// outside the file"; unsupported "embedded JPEG of {} bytes is too large";
// a failed read latches the reader and is returned.
ThumbResult<std::vector<std::uint8_t>> read_embedded_jpeg(SourceReader& reader, std::uint64_t offset,
                                                          std::uint64_t len);
// The same into the caller's buffer (out.size() bytes), for copies big enough
// that the caller picks their memory.
std::expected<void, ThumbError> read_embedded_jpeg_into(SourceReader& reader, std::uint64_t offset,
                                                        std::span<std::uint8_t> out);

// Success while the reader is healthy; else the first error, once, then io
// "an earlier read from this file failed".
std::expected<void, ThumbError> take_source_failure(SourceReader& reader);

// Marks the reader failed and keeps the first error.
void latch_source_failure(SourceReader& reader, IoError error);

}  // namespace marlun::decode
