/*
 * Decodes Radiance pictures in two calls: one checks the text header and finds where the scanlines
 * start, the other takes that size and offset and expands row after row. The rows pull from one
 * buffered stream, so each must consume exactly its own bytes or the next would start in the wrong
 * place. Whatever its encoding, a row is first rebuilt as interleaved RGBE bytes in a reused line
 * buffer and then converted to floats. Read failures are reported as decode errors too.
 */
#include "decode/hdr/radiance.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

namespace marlun::decode {

namespace {

// The text header and the resolution line must both end within this many bytes, or the file is
// refused as having no end.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;

std::unexpected<ThumbError> bad(const std::string& reason) {
  return thumb_fail(ThumbError::decode("Radiance HDR: " + reason));
}

// The whole word must be a number: from_chars stops at the first other character, so "512x" fails
// the end check. A sign, a zero or a value above 32 bits fails too.
bool parse_side(std::string_view s, std::uint32_t& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && out > 0;
}

// Sequential reads of the pixel data through a buffer.
class ByteStream {
 public:
  ByteStream(ReadAt& file, std::uint64_t size, std::uint64_t pos) : file_(file), size_(size), pos_(pos) {}

  // False at the end of the data; `error` says when a read failed.
  bool next(std::uint8_t& out) {
    if (at_ == buf_.size() && !fill()) return false;
    out = buf_[at_++];
    return true;
  }
  bool read(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
      if (at_ == buf_.size() && !fill()) return false;
      const std::size_t k = std::min(n, buf_.size() - at_);
      std::memcpy(out, buf_.data() + at_, k);
      at_ += k;
      out += k;
      n -= k;
    }
    return true;
  }
  const std::optional<IoError>& error() const { return error_; }

 private:
  // Runs when the buffer is used up, which includes the first read, as the buffer starts empty.
  // The block is cut to what is left of the file, so read_exact_at is not asked to go past the
  // end. After a failure the emptied buffer sends later reads back here, where error_ stops them.
  bool fill() {
    if (pos_ >= size_ || error_) return false;
    buf_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, size_ - pos_)));
    at_ = 0;
    if (auto r = read_exact_at(file_, buf_, pos_); !r) {
      error_ = r.error();
      buf_.clear();
      return false;
    }
    pos_ += buf_.size();
    return true;
  }

  ReadAt& file_;
  std::uint64_t size_;
  std::uint64_t pos_;
  std::vector<std::uint8_t> buf_;
  std::size_t at_ = 0;
  std::optional<IoError> error_;
};

// Call it only after next() or read() has returned false: with no stored error it takes the cause
// to be the end of the data.
std::unexpected<ThumbError> stream_end(const ByteStream& in) {
  if (in.error()) return bad(in.error()->display());
  return bad("truncated pixel data");
}

// The newer form: "2 2 hi lo" already read; four runs of `width` bytes, one per component.
std::expected<void, ThumbError> read_component_runs(ByteStream& in, std::uint32_t width, std::uint8_t* line) {
  for (int c = 0; c < 4; ++c) {
    std::uint32_t x = 0;
    while (x < width) {
      std::uint8_t code = 0;
      if (!in.next(code)) return stream_end(in);
      // A code of 133 means 5 copies of the next byte, while a code of 5 means that 5 literal
      // bytes follow.
      if (code > 128) {
        const std::uint32_t n = code - 128u;
        std::uint8_t v = 0;
        if (n > width - x) return bad("run past the end of the scanline");
        if (!in.next(v)) return stream_end(in);
        for (std::uint32_t i = 0; i < n; ++i) line[std::size_t(x++) * 4 + c] = v;
      } else {
        // A count of zero would make no progress. Runs may not cross into the next component, and
        // checking before writing keeps x inside the line.
        if (code == 0 || code > width - x) return bad("run past the end of the scanline");
        for (std::uint32_t i = 0; i < code; ++i)
          if (!in.next(line[std::size_t(x++) * 4 + c])) return stream_end(in);
      }
    }
  }
  return {};
}

// Flat pixels, where (1, 1, 1, n) repeats the pixel before it n times and
// consecutive repeats count in higher bytes. The first pixel is in place.
std::expected<void, ThumbError> read_old_pixels(ByteStream& in, std::uint32_t width, std::uint8_t* line) {
  unsigned shift = 0;
  std::uint32_t x = 0;  // the pixel just read
  while (true) {
    std::uint8_t* p = line + std::size_t(x) * 4;
    if (p[0] == 1 && p[1] == 1 && p[2] == 1) {
      if (x == 0) return bad("repeat without a pixel before it");
      if (shift > 16) return bad("run past the end of the scanline");
      // Consecutive counts act as bytes of one number, lowest first: repeats of 44 and then 1 give
      // 44 + (1 << 8) = 300 copies. The shift check caps n at 255 << 16, which fits the 32-bit x.
      const std::uint64_t n = std::uint64_t(p[3]) << shift;
      if (n > width - x) return bad("run past the end of the scanline");
      // The first copy overwrites the repeat marker itself. p - 4 is the last finished pixel, and
      // the x == 0 check above keeps it inside the line.
      for (std::uint64_t i = 0; i < n; ++i) std::memcpy(p + i * 4, p - 4, 4);
      x += static_cast<std::uint32_t>(n);
      shift += 8;
    } else {
      shift = 0;
      ++x;
    }
    if (x >= width) return {};
    if (!in.read(line + std::size_t(x) * 4, 4)) return stream_end(in);
  }
}

}  // namespace

void rgbe_to_float(const std::uint8_t rgbe[4], float out[3]) {
  if (rgbe[3] == 0) {
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  // 128 is the exponent's bias and 8 makes each byte a fraction of 256. For (128, 64, 32, 129), f
  // is 2^-7 and the result is (1.0, 0.5, 0.25).
  const float f = std::ldexp(1.0f, int(rgbe[3]) - (128 + 8));
  for (int c = 0; c < 3; ++c) out[c] = float(rgbe[c]) * f;
}

ThumbResult<RadianceHeader> read_radiance_header(ReadAt& file, std::uint64_t size) {
  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(size, kMaxHeaderBytes)));
  if (auto r = read_exact_at(file, head, 0); !r) return bad(r.error().display());
  const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  if (!text.starts_with("#?")) return bad("missing #? signature");
  std::size_t at = 0;
  bool blank = false;
  while (!blank) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return bad("header has no end");
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      blank = true;
    } else if (line.starts_with("FORMAT=")) {
      // A header without a FORMAT line is accepted, and other variables are passed over.
      const std::string_view format = line.substr(7);
      if (format != "32-bit_rle_rgbe") return bad("unsupported format " + std::string(format));
    }
  }
  const std::size_t end = text.find('\n', at);
  if (end == std::string_view::npos) return bad("header has no end");
  std::string_view line = text.substr(at, end - at);
  std::string_view words[4];
  std::size_t n = 0;
  for (std::size_t i = 0; i < line.size();) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) {
      if (n == 4) return bad("unsupported resolution line");
      words[n++] = line.substr(start, i - start);
    }
  }
  RadianceHeader h;
  // Only rows from top to bottom, each from left to right, are taken, so the decoder can store
  // them as they come without flipping.
  if (n != 4 || words[0] != "-Y" || words[2] != "+X") return bad("unsupported resolution line");
  if (!parse_side(words[1], h.height) || !parse_side(words[3], h.width)) return bad("bad image size");
  // The header was read from offset 0, so an index in the text is also a file offset.
  h.data_offset = end + 1;
  return h;
}

ThumbResult<std::vector<float>> decode_radiance_pixels(ReadAt& file, std::uint64_t size, const RadianceHeader& h) {
  std::vector<float> out(std::size_t(h.width) * h.height * 3);
  std::vector<std::uint8_t> line(std::size_t(h.width) * 4);
  ByteStream in(file, size, h.data_offset);
  // The newer form keeps the width in 15 bits, hence 0x7FFF. Outside this range a leading 2 2 is
  // an ordinary pixel.
  const bool runs_allowed = h.width >= 8 && h.width <= 0x7FFF;
  for (std::uint32_t y = 0; y < h.height; ++y) {
    std::uint8_t* px = line.data();
    // These four bytes are either the marker of the newer form or the first pixel of the older
    // one. For width 1000 the marker is 2 2 3 232, as 3 * 256 + 232 = 1000; the component runs
    // then overwrite it in the line.
    if (!in.read(px, 4)) return stream_end(in);
    if (runs_allowed && px[0] == 2 && px[1] == 2 && (px[2] & 0x80) == 0) {
      if ((std::uint32_t(px[2]) << 8 | px[3]) != h.width) return bad("scanline width mismatch");
      if (auto r = read_component_runs(in, h.width, px); !r) return thumb_fail(r.error());
    } else if (auto r = read_old_pixels(in, h.width, px); !r) {
      return thumb_fail(r.error());
    }
    float* row = out.data() + std::size_t(y) * h.width * 3;
    for (std::uint32_t x = 0; x < h.width; ++x) rgbe_to_float(px + std::size_t(x) * 4, row + std::size_t(x) * 3);
  }
  return out;
}

}  // namespace marlun::decode
