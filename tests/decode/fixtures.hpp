#pragma once
// Writers for the small files the decode tests read: TIFF structures, ISO-BMFF
// boxes and JPEG marker streams, and an in-memory file for SourceReader.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/threads.hpp"
#include "decode/io/decode_env.hpp"
#include "decode/io/source_reader.hpp"
#include "decode/io/thumb_error.hpp"
#include "tests/support/tiff_writer.hpp"

namespace marlun::testing {

// A file held in memory behind the ReadAt interface. It can be cut short
// after open (`truncate_to`), fail with an errno, or answer EINTR first.
struct MemoryFile final : decode::ReadAt {
  struct Control {
    Bytes bytes;
    std::optional<std::size_t> truncate_to;
    int fail_errno = 0;
    int interrupts = 0;
    int reads = 0;
  };
  explicit MemoryFile(std::shared_ptr<Control> c) : control(std::move(c)) {}
  std::expected<std::size_t, IoError> read_at(std::span<std::uint8_t> buf, std::uint64_t offset) override {
    ++control->reads;
    if (control->interrupts > 0) {
      --control->interrupts;
      return std::unexpected(IoError::from_errno(EINTR));
    }
    if (control->fail_errno != 0) return std::unexpected(IoError::from_errno(control->fail_errno));
    const std::size_t size = control->truncate_to.value_or(control->bytes.size());
    if (offset >= size) return 0;
    const std::size_t n = std::min<std::size_t>(buf.size(), size - offset);
    std::memcpy(buf.data(), control->bytes.data() + offset, n);
    return n;
  }
  std::shared_ptr<Control> control;
};

inline decode::SourceReader memory_reader(Bytes bytes, decode::PathKind kind = decode::PathKind::Local,
                                          std::shared_ptr<MemoryFile::Control>* control_out = nullptr) {
  auto control = std::make_shared<MemoryFile::Control>();
  const std::uint64_t size = bytes.size();
  control->bytes = std::move(bytes);
  if (control_out) *control_out = control;
  return decode::new_source_reader(std::make_unique<MemoryFile>(control), size, kind).value();
}

// ---- ISO-BMFF ----

inline Bytes box(std::string_view type, const Bytes& payload) {
  Bytes out;
  put_u32(out, static_cast<std::uint32_t>(8 + payload.size()), false);
  append(out, type.substr(0, 4));
  append(out, payload);
  return out;
}
inline Bytes uuid_box(const std::array<std::uint8_t, 16>& ext, const Bytes& payload) {
  Bytes p(ext.begin(), ext.end());
  append(p, payload);
  return box("uuid", p);
}
inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) append(out, p);
  return out;
}

// ---- JPEG ----

struct JpegSpec {
  std::uint32_t width = 64;
  std::uint32_t height = 48;
  std::uint8_t components = 3;
  std::uint8_t sof = 0xC0;
  std::uint8_t precision = 8;
  std::vector<std::pair<std::uint8_t, Bytes>> segments{};  // (marker, data) before the frame header
  std::size_t scan_bytes = 16;                             // entropy-coded filler after SOS
};

inline Bytes segment(std::uint8_t marker, const Bytes& data) {
  Bytes out{0xFF, marker};
  put_u16(out, static_cast<std::uint32_t>(data.size() + 2), false);
  append(out, data);
  return out;
}
inline Bytes exif_app1(const Bytes& tiff) {
  Bytes d = bytes_of(std::string_view("Exif\0\0", 6));
  append(d, tiff);
  return d;
}

// A marker stream with a frame header and a scan; not decodable pixels.
inline Bytes jpeg_bytes(const JpegSpec& spec) {
  Bytes out{0xFF, 0xD8};
  for (const auto& [m, d] : spec.segments) append(out, segment(m, d));
  Bytes sof{spec.precision};
  put_u16(sof, spec.height, false);
  put_u16(sof, spec.width, false);
  sof.push_back(spec.components);
  for (std::uint8_t c = 0; c < spec.components; ++c) sof.insert(sof.end(), {std::uint8_t(c + 1), 0x11, 0});
  append(out, segment(spec.sof, sof));
  Bytes sos{spec.components};
  for (std::uint8_t c = 0; c < spec.components; ++c) sos.insert(sos.end(), {std::uint8_t(c + 1), 0});
  sos.insert(sos.end(), {0, 63, 0});
  append(out, segment(0xDA, sos));
  out.insert(out.end(), spec.scan_bytes, 0x55);
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// A decode environment of n processors without a volume provider (every file
// local), its bands on threads of its own, all joined when it goes.
struct BandEnv {
  explicit BandEnv(unsigned n) : env{nullptr, n, nullptr, &threads} {}
  operator const decode::DecodeEnv&() const { return env; }

  Threads threads;
  decode::DecodeEnv env;
};
inline BandEnv workers(unsigned n) { return BandEnv(n); }

// What a decode's error says: the file's own words for a read that failed.
inline std::string thumb_error_text(const decode::ThumbError& e) {
  return e.is(decode::ThumbError::Kind::Io) ? e.io_error().display() : e.text();
}

}  // namespace marlun::testing
