/*
 * Serves positioned reads of one source from a preloaded head, a table of blocks loaded on demand,
 * or the file itself. Opening picks the sizes from the path kind and fills the head before a
 * reader exists. Small ranges then go through read_source_range and get_block, while large copies
 * take what the head has and read the rest directly. Both routes share the failure latch, so one
 * failed read stops later file access on either of them.
 */
#include "decode/io/source_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/base/diag.hpp"

namespace marlun::decode {

namespace {

IoError short_read() {
  return IoError{IoError::Kind::UnexpectedEof, 0, "file is shorter than expected (truncated while reading?)"};
}

}  // namespace

FileReadAt::~FileReadAt() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, IoError> FileReadAt::read_at(std::span<std::uint8_t> buf, std::uint64_t offset) {
  // An offset past off_t's range would turn negative in the cast; it counts as end of file
  // instead, which read_exact_at reports as UnexpectedEof.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
  const ssize_t n = ::pread(fd_, buf.data(), buf.size(), static_cast<off_t>(offset));
  if (n < 0) return std::unexpected(IoError::last());
  return static_cast<std::size_t>(n);
}

std::expected<void, IoError> read_exact_at(ReadAt& file, std::span<std::uint8_t> buf, std::uint64_t offset) {
  // A read may return fewer bytes than asked, so buf and offset advance together until nothing is
  // left. An empty buffer succeeds without touching the file.
  while (!buf.empty()) {
    auto got = file.read_at(buf, offset);
    if (!got) {
      if (got.error().kind == IoError::Kind::Os && got.error().code == EINTR) continue;
      return std::unexpected(got.error());
    }
    // Without this stop, a file that shrank after its size was taken would keep the loop running
    // forever.
    if (*got == 0) return std::unexpected(short_read());
    const std::size_t n = std::min(*got, buf.size());
    buf = buf.subspan(n);
    offset += n;
  }
  return {};
}

SourceSizes source_sizes(PathKind kind, std::uint64_t file_size) {
  SourceSizes s;
  if (kind == PathKind::Local) {
    s.head = std::min(file_size, kLocalHeadBytes);
    s.block = kLocalBlockBytes;
  } else if (file_size <= kNetworkWholeFileMax) {
    s.head = file_size;
    s.block = kNetworkBlockBytes;
  } else {
    s.head = kNetworkHeadBytes;
    s.block = kNetworkBlockBytes;
  }
  // Slots exist only when bytes remain beyond the head. A local file of 100 KiB fits its head and
  // gets 0; one of 1 MiB gets 8 MiB / 64 KiB = 128.
  s.slots = s.head < file_size ? static_cast<std::size_t>(kBlockCacheBytes / s.block) : 0;
  return s;
}

// The head equals the whole source and there is neither file nor slot, so each range inside
// file_size_ is answered from memory.
SourceReader SourceReader::from_bytes(std::vector<std::uint8_t> bytes) {
  SourceReader r;
  r.file_size_ = bytes.size();
  r.head_ = std::move(bytes);
  return r;
}

ThumbResult<SourceReader> new_source_reader(std::unique_ptr<ReadAt> file, std::uint64_t file_size, PathKind kind) {
  const SourceSizes sizes = source_sizes(kind, file_size);
  SourceReader r;
  r.head_.resize(static_cast<std::size_t>(sizes.head));
  // The head is read before the reader takes the file over; on failure the caller gets the error
  // and file closes with this call's argument.
  if (auto read = read_exact_at(*file, r.head_, 0); !read) return thumb_fail(ThumbError::io(read.error()));
  r.file_ = std::move(file);
  r.file_size_ = file_size;
  r.block_size_ = sizes.block;
  r.slots_.resize(sizes.slots);
  return r;
}

ThumbResult<SourceReader> open_source_file(const std::filesystem::path& path, const DecodeEnv& env) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return thumb_fail(ThumbError::io(IoError::last()));
  // From here the object owns the descriptor, so the error returns below close it too.
  auto file = std::make_unique<FileReadAt>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return thumb_fail(ThumbError::io(IoError::last()));
  // st_size is signed: testing it first keeps a negative value from becoming a huge unsigned size.
  if (st.st_size <= 0) return thumb_fail(ThumbError::corrupt("empty file"));
  const PathKind kind = env.volumes && env.volumes->is_on_network(path) ? PathKind::Network : PathKind::Local;
  return new_source_reader(std::move(file), static_cast<std::uint64_t>(st.st_size), kind);
}

// Finds a block by linear search over the filled slots, or loads it into the next free one. Blocks
// are counted from the end of the head, not from the start of the file.
std::optional<std::span<const std::uint8_t>> SourceReader::get_block(std::uint64_t index) {
  for (std::size_t i = 0; i < blocks_used_; ++i)
    if (slots_[i]->index == index) return std::span<const std::uint8_t>(slots_[i]->bytes);
  // A full table evicts nothing: blocks not cached by now stay out of reach.
  if (blocks_used_ >= slots_.size() || failed_ || !file_) return std::nullopt;
  std::uint64_t start = 0;
  // With a local head of 131072 bytes, block 1 starts at 131072 + 65536 = 196608. In a file of
  // 200000 bytes it holds the remaining 3392, and block 2 would start past the end.
  if (__builtin_mul_overflow(index, block_size_, &start) || __builtin_add_overflow(start, head_.size(), &start) ||
      start >= file_size_)
    return std::nullopt;
  auto block = std::make_unique<Block>();
  block->index = index;
  block->bytes.resize(static_cast<std::size_t>(std::min(block_size_, file_size_ - start)));
  if (auto read = read_exact_at(*file_, block->bytes, start); !read) {
    latch_source_failure(*this, read.error());
    return std::nullopt;
  }
  // The slot is filled only after a complete read, so the search never meets a partial block. The
  // bytes belong to a separately allocated Block, so views of them survive a move of the reader.
  slots_[blocks_used_] = std::move(block);
  return std::span<const std::uint8_t>(slots_[blocks_used_++]->bytes);
}

std::optional<SourceBytes> read_source_range(SourceReader& r, std::uint64_t offset, std::uint64_t len) {
  std::uint64_t end = 0;
  if (__builtin_add_overflow(offset, len, &end) || len > kMaxRangeBytes || end > r.file_size_) return std::nullopt;
  const std::uint64_t head_len = r.head_.size();
  if (end <= head_len) return SourceBytes::view(std::span<const std::uint8_t>(r.head_).subspan(offset, len));
  const std::uint64_t bs = r.block_size_;
  if (offset >= head_len) {
    const std::uint64_t rel = offset - head_len;
    const std::uint64_t k = rel % bs;
    // The range lies in one block and can be a view. Offset 200000 in a larger local file gives
    // rel 68928, so block 1 with k = 3392; up to 62144 bytes fit from there.
    if (k + len <= bs) {
      auto block = r.get_block(rel / bs);
      if (!block || block->size() < k + len) return std::nullopt;
      return SourceBytes::view(block->subspan(k, len));
    }
  }
  // Crosses the end of the head or a block boundary: copied piece by piece.
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(len));
  std::uint64_t pos = offset;
  // Each turn copies up to the nearest boundary. For 2000 bytes at 130000 of a local file, the
  // head gives 1072 and block 0 the other 928.
  while (pos < end) {
    if (pos < head_len) {
      const std::uint64_t stop = std::min(end, head_len);
      out.insert(out.end(), r.head_.begin() + static_cast<std::ptrdiff_t>(pos),
                 r.head_.begin() + static_cast<std::ptrdiff_t>(stop));
      pos = stop;
      continue;
    }
    const std::uint64_t rel = pos - head_len;
    const std::uint64_t k = rel % bs;
    auto block = r.get_block(rel / bs);
    // Requiring a byte past k makes n at least 1, so the loop always advances and the subtraction
    // cannot wrap.
    if (!block || block->size() <= k) return std::nullopt;
    const std::uint64_t n = std::min<std::uint64_t>(block->size() - k, end - pos);
    out.insert(out.end(), block->begin() + static_cast<std::ptrdiff_t>(k),
               block->begin() + static_cast<std::ptrdiff_t>(k + n));
    pos += n;
  }
  return SourceBytes::copy(std::move(out));
}

namespace {

std::expected<void, ThumbError> check_copy_range(SourceReader& r, std::uint64_t offset, std::uint64_t len,
                                                 std::uint64_t file_size) {
  // Asking for the latched failure also consumes it, so the first refused copy reports the real
  // error and later ones the general text.
  if (auto healthy = take_source_failure(r); !healthy) return thumb_fail(healthy.error());
  std::uint64_t end = 0;
  if (__builtin_add_overflow(offset, len, &end) || end > file_size)
    return thumb_fail(ThumbError::corrupt("embedded JPEG outside the file"));
  if (len > kMaxEmbeddedJpegBytes)
    return thumb_fail(ThumbError::unsupported(fmt::format("embedded JPEG of {} bytes is too large", len)));
  return {};
}

}  // namespace

// Takes the leading part from the head and the rest straight from the file, using no block slots.
// An error may leave out partly written.
std::expected<void, ThumbError> read_embedded_jpeg_into(SourceReader& r, std::uint64_t offset,
                                                        std::span<std::uint8_t> out) {
  if (auto ok = check_copy_range(r, offset, out.size(), r.file_size_); !ok) return ok;
  const std::uint64_t head_len = r.head_.size();
  std::uint64_t done = 0;
  if (offset < head_len) {
    done = std::min<std::uint64_t>(head_len - offset, out.size());
    std::memcpy(out.data(), r.head_.data() + offset, static_cast<std::size_t>(done));
  }
  if (done == out.size()) return {};
  if (!r.file_) return thumb_fail(ThumbError::io(short_read()));
  auto read = read_exact_at(*r.file_, out.subspan(static_cast<std::size_t>(done)), offset + done);
  if (!read) {
    // The check above found the reader healthy, so the error latched here is the one taken back at
    // once. The reader stays failed with only the general text left to report.
    latch_source_failure(r, read.error());
    return thumb_fail(take_source_failure(r).error());
  }
  return {};
}

ThumbResult<std::vector<std::uint8_t>> read_embedded_jpeg(SourceReader& r, std::uint64_t offset, std::uint64_t len) {
  // Checked before the buffer is allocated, so a bad length from the file's own data cannot cause
  // a huge allocation. The call below checks again for callers that bring their own buffer.
  if (auto ok = check_copy_range(r, offset, len, r.file_size()); !ok) return thumb_fail(ok.error());
  std::vector<std::uint8_t> out(static_cast<std::size_t>(len));
  if (auto ok = read_embedded_jpeg_into(r, offset, out); !ok) return thumb_fail(ok.error());
  return out;
}

std::expected<void, ThumbError> take_source_failure(SourceReader& r) {
  if (!r.failed_) return {};
  // Taking the error empties failure_ but leaves failed_ set: reporting it does not make the
  // reader usable for new reads.
  if (r.failure_) {
    IoError e = std::move(*r.failure_);
    r.failure_.reset();
    return std::unexpected(ThumbError::io(std::move(e)));
  }
  return std::unexpected(ThumbError::io(IoError::other("an earlier read from this file failed")));
}

void latch_source_failure(SourceReader& r, IoError error) {
  diag::emit(diag::Level::Debug, "read failed; no further reads from this file e=" + error.display());
  r.failed_ = true;
  // An error not yet taken is kept, so a later one cannot hide the first cause.
  if (!r.failure_) r.failure_ = std::move(error);
}

}  // namespace marlun::decode
