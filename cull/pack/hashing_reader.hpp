#pragma once
// The packed bytes of a pack download pass through a HashingReader, which
// hashes and counts them and never asks the body for more than its limit,
// then through a buffered gzip decoder.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cull/pack/sha256.hpp"

namespace marlun::cull::pack {

struct ReadError {
  std::string message;
  bool interrupted = false;  // worth retrying at once
};
using ReadResult = std::expected<std::size_t, ReadError>;

// A pull source of bytes: the number placed in `dest`, 0 at the end.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual ReadResult read(std::span<std::uint8_t> dest) = 0;
};

class HashingReader final : public ByteSource {
 public:
  HashingReader(ByteSource& inner, std::uint64_t limit) : inner_(inner), limit_(limit) {}
  ReadResult read(std::span<std::uint8_t> dest) override;
  std::uint64_t count() const { return count_; }
  Digest digest() const { return digest_.finish(); }

 private:
  ByteSource& inner_;
  std::uint64_t limit_;
  Sha256 digest_;
  std::uint64_t count_ = 0;
};

// A gzip member (RFC 1952) read through a 32,768-byte buffer. Reading stops
// at the member's end; what follows stays unread in the buffer or the source.
class GzipReader final : public ByteSource {
 public:
  static constexpr std::size_t kBufferSize = 32768;
  // The longest name or comment field of the header that is accepted.
  static constexpr std::size_t kMaxHeaderField = 65535;

  explicit GzipReader(ByteSource& source);
  ~GzipReader() override;
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;
  // Unpacked bytes; the decoder's faults are "corrupt deflate stream",
  // "incomplete deflate stream", "corrupt gzip stream does not have a matching
  // checksum", "invalid gzip header" and "gzip header field too long".
  ReadResult read(std::span<std::uint8_t> dest) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct PackProgress {
  std::string file;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
using ProgressFn = std::function<void(const PackProgress&)>;

// Turns the packed count of the file being fetched into progress reports.
struct PackProgressRelay {
  ProgressFn sink;
  std::string name;
  std::uint64_t base = 0;   // packed bytes of the files already fetched
  std::uint64_t total = 0;  // packed bytes of the whole operation
  void operator()(std::uint64_t count) const {
    if (sink) sink(PackProgress{name, base + count, total});
  }
};

}  // namespace marlun::cull::pack
