/*
 * Pulls bytes through two stacked readers: one limits, counts and hashes what it takes from its
 * source, the other unpacks a gzip member with zlib. Each call asks the layer below only for what
 * it needs, and zero bytes means the end at both levels.
 */
#include "cull/pack/hashing_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace marlun::cull::pack {

ReadResult HashingReader::read(std::span<std::uint8_t> dest) {
  // A used-up limit looks like the end of the source to the caller, which must compare the count
  // to notice a longer body.
  if (limit_ == 0 || dest.empty()) return std::size_t{0};
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(dest.size(), limit_));
  auto got = inner_.read(dest.first(want));
  if (!got) return got;
  // A source that claims more than it was asked for is clamped, never trusted.
  std::size_t n = std::min(*got, want);
  limit_ -= n;
  digest_.update(dest.first(n));
  count_ += n;
  return n;
}

// zlib keeps pointers to the stream, the header record and the field buffers between calls, so
// this state lives on the heap and must not move.
struct GzipReader::State {
  ByteSource& source;
  z_stream z{};
  gz_header head{};
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kBufferSize);
  // One byte beyond the accepted length: a field without its terminator inside is too long.
  std::vector<std::uint8_t> name = std::vector<std::uint8_t>(kMaxHeaderField + 1);
  std::vector<std::uint8_t> comment = std::vector<std::uint8_t>(kMaxHeaderField + 1);
  bool source_ended = false;
  bool finished = false;
  bool header_checked = false;
  explicit State(ByteSource& s) : source(s) {}
};

GzipReader::GzipReader(ByteSource& source) : state_(std::make_unique<State>(source)) {
  State& s = *state_;
  // 16 + 15: a gzip wrapper around a deflate stream with the largest window.
  if (inflateInit2(&s.z, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  s.head.name = s.name.data();
  s.head.name_max = static_cast<uInt>(s.name.size());
  s.head.comment = s.comment.data();
  s.head.comm_max = static_cast<uInt>(s.comment.size());
  // Must follow the initialisation and precede the first inflate, or the header fields would not
  // be captured.
  inflateGetHeader(&s.z, &s.head);
}

GzipReader::~GzipReader() { inflateEnd(&state_->z); }

namespace {
// zlib stores no more than max bytes and sets the pointer to null for an absent field. A name of
// 65535 characters still has its zero within the 65536 bytes; one character more leaves none.
bool field_too_long(Bytef* field, uInt max) { return field != nullptr && std::memchr(field, 0, max) == nullptr; }
}  // namespace

ReadResult GzipReader::read(std::span<std::uint8_t> dest) {
  State& s = *state_;
  if (s.finished || dest.empty()) return std::size_t{0};
  // zlib counts in 32-bit units.
  std::size_t room = std::min<std::size_t>(dest.size(), 1u << 30);
  s.z.next_out = dest.data();
  s.z.avail_out = static_cast<uInt>(room);
  // Runs until at least one byte is produced, because input such as the header yields no output
  // and returning zero would look like the end.
  while (s.z.avail_out == room) {
    if (s.z.avail_in == 0 && !s.source_ended) {
      ReadResult got;
      do got = s.source.read(s.buffer);
      while (!got && got.error().interrupted);
      if (!got) return got;
      if (*got == 0) s.source_ended = true;
      s.z.next_in = s.buffer.data();
      s.z.avail_in = static_cast<uInt>(*got);
    }
    int rc = inflate(&s.z, Z_NO_FLUSH);
    if (s.head.done == 1 && !s.header_checked) {
      s.header_checked = true;
      if (field_too_long(s.head.name, s.head.name_max) || field_too_long(s.head.comment, s.head.comm_max))
        return std::unexpected(ReadError{"gzip header field too long"});
    }
    if (rc == Z_STREAM_END) {
      s.finished = true;
      break;
    }
    if (rc == Z_DATA_ERROR) {
      // zlib uses one code for bad deflate data and for a failed trailer check; only its message
      // tells them apart.
      std::string_view msg = s.z.msg != nullptr ? s.z.msg : "";
      if (msg == "incorrect data check" || msg == "incorrect length check")
        return std::unexpected(ReadError{"corrupt gzip stream does not have a matching checksum"});
      if (s.head.done != 1) return std::unexpected(ReadError{"invalid gzip header"});
      return std::unexpected(ReadError{"corrupt deflate stream"});
    }
    if (rc == Z_MEM_ERROR) return std::unexpected(ReadError{"out of memory"});
    // Neither code is fatal: the decoder may just need more input. It is an error only once the
    // source has ended, the input is used up and nothing came out.
    if (rc == Z_BUF_ERROR || rc == Z_OK) {
      if (s.source_ended && s.z.avail_in == 0 && s.z.avail_out == room)
        return std::unexpected(ReadError{"incomplete deflate stream"});
      continue;
    }
    return std::unexpected(ReadError{"corrupt deflate stream"});
  }
  // If the member's end came with output, this returns that output and the next call returns zero.
  return room - s.z.avail_out;
}

}  // namespace marlun::cull::pack
