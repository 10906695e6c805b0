/*
 * Reads and rewrites protocol-buffer messages as flat byte ranges, and builds the detector's shape
 * patch on top. Parsing yields the fields of one level; the rewrite copies that level and passes
 * chosen payloads to a callback, which may rewrite the next level the same way. Nesting these
 * calls reaches a dimension deep in the graph, and each enclosing length is written anew on the
 * way out. No state is kept between calls except the match counter in the caller's patch object.
 */
#include "cull/ml/onnx_patch.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

namespace marlun::cull::ml {

namespace {

// Field numbers of the published ONNX messages.
constexpr std::uint32_t kModelGraph = 7;
constexpr std::uint32_t kGraphInput = 11;
constexpr std::uint32_t kGraphOutput = 12;
// Field numbers count per message, which is why several constants share a value: 1 is the name
// here, the tensor type one level down and the dimension in a shape.
constexpr std::uint32_t kValueInfoName = 1;
constexpr std::uint32_t kValueInfoType = 2;
constexpr std::uint32_t kTypeTensorType = 1;
constexpr std::uint32_t kTensorShape = 2;
constexpr std::uint32_t kShapeDim = 1;
constexpr std::uint32_t kDimParam = 2;

MlError patch_error(std::string_view why) { return MlError::runtime("onnx patch: " + std::string(why)); }

// Seven bits per byte, lowest group first; the high bit says that more follow. AC 02 gives 0x2C +
// (2 << 7) = 44 + 256 = 300. The position moves past each byte read, also when the call then
// fails.
std::expected<std::uint64_t, MlError> read_varint(ByteView bytes, std::size_t& pos) {
  std::uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos >= bytes.size()) return std::unexpected(patch_error("truncated varint"));
    const std::uint8_t b = bytes[pos++];
    // Nine bytes carry 63 bits, so the tenth supplies only bit 63 and must be the last.
    if (i == 9) {
      if (b & 0x80) return std::unexpected(patch_error("varint too long"));
      value |= static_cast<std::uint64_t>(b & 1) << 63;
      return value;
    }
    value |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
    if (!(b & 0x80)) return value;
  }
  return value;
}

// The inverse of the reader: 300 is written as AC 02. The cast keeps the low eight bits, so the
// higher ones need no masking, and 0 still produces one byte.
void write_varint(Bytes& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

// Decodes each sequence to its code point: E2 82 AC gives 0x20AC. C1 81 decodes to 65, which fits
// in one byte, and is refused as overlong.
bool valid_utf8(ByteView s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t c = s[i];
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      n = 1;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      n = 2;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + n, so this keeps the loop below inside the view when
    // a sequence is cut short.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;
    if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n + 1;
  }
  return true;
}

using DimName = std::optional<std::string_view> (*)(std::size_t index);

// Indexes count from 0, and nullopt leaves a dimension as it is: a shape of 1, 3, 640, 640 becomes
// 1, 3, height, width.
std::optional<std::string_view> input_dim_name(std::size_t index) {
  if (index == 2) return "height";
  if (index == 3) return "width";
  return std::nullopt;
}

std::optional<std::string_view> output_dim_name(std::size_t index) {
  if (index == 1) return "anchors";
  return std::nullopt;
}

// TypeProto -> tensor_type -> shape -> dim: the named dimensions become a
// Dimension holding only the dim_param, so a fixed dim_value is dropped.
std::expected<Bytes, MlError> rename_dims(ByteView type, DimName rule) {
  // A level that is absent, such as a tensor type without a shape, is simply not visited, and the
  // message comes back with its fields unchanged.
  return rewrite_proto_field(type, kTypeTensorType, [rule](std::size_t, ByteView tensor_type) {
    return rewrite_proto_field(tensor_type, kTensorShape, [rule](std::size_t, ByteView shape) {
      return rewrite_proto_field(
          shape, kShapeDim, [rule](std::size_t index, ByteView dim) -> std::expected<Bytes, MlError> {
            const std::optional<std::string_view> name = rule(index);
            if (!name) return Bytes(dim.begin(), dim.end());
            Bytes out;
            write_length_delimited_field(out, kDimParam,
                                         ByteView(reinterpret_cast<const std::uint8_t*>(name->data()), name->size()));
            return out;
          });
    });
  });
}

}  // namespace

// Works on one level; payloads are not looked into. For 08 05 12 03 61 62 63 it returns field 1 as
// a varint over bytes 0 to 2 and field 2 with its value at 4 to 7, ends exclusive. An empty
// message gives an empty list.
std::expected<std::vector<ProtoField>, MlError> parse_proto_fields(ByteView message) {
  std::vector<ProtoField> fields;
  std::size_t pos = 0;
  while (pos < message.size()) {
    ProtoField f;
    f.field_start = pos;
    auto tag = read_varint(message, pos);
    if (!tag) return std::unexpected(tag.error());
    // Kept at 64 bits, so an oversized number cannot be truncated into one that callers look for.
    f.field_number = *tag >> 3;
    f.wire_type = static_cast<std::uint8_t>(*tag & 7);
    std::uint64_t length = 0;
    switch (f.wire_type) {
      case 0: {
        auto skipped = read_varint(message, pos);
        if (!skipped) return std::unexpected(skipped.error());
        f.value_start = f.value_end = f.field_end = pos;
        fields.push_back(f);
        // Continues the outer loop: a varint has no payload length, so the shared bounds check
        // below does not apply.
        continue;
      }
      case 1:
        length = 8;
        break;
      case 5:
        length = 4;
        break;
      case 2: {
        auto len = read_varint(message, pos);
        if (!len) return std::unexpected(len.error());
        length = *len;
        if (length > SIZE_MAX - pos) return std::unexpected(patch_error("length overflow"));
        break;
      }
      default:
        return std::unexpected(patch_error("unsupported wire type"));
    }
    // Compares against the bytes left instead of adding to the position, which cannot wrap because
    // the position does not pass the message's end.
    if (length > message.size() - pos) return std::unexpected(patch_error("truncated field"));
    f.value_start = pos;
    f.value_end = pos + static_cast<std::size_t>(length);
    f.field_end = f.value_end;
    pos = f.field_end;
    fields.push_back(f);
  }
  return fields;
}

std::expected<Bytes, MlError> rewrite_proto_field(ByteView message, std::uint32_t number, const FieldRewrite& rewrite) {
  Bytes out;
  // Room for a few names that are longer than the values they replace; a larger result still grows
  // as needed.
  out.reserve(message.size() + 64);
  auto fields = parse_proto_fields(message);
  if (!fields) return std::unexpected(fields.error());
  std::size_t index = 0;
  for (const ProtoField& f : *fields) {
    // The index counts matching fields only, so for a shape it is the dimension's number. A field
    // with this number but another wire type is copied and not counted.
    if (f.field_number == number && f.wire_type == 2) {
      auto value = rewrite(index, message.subspan(f.value_start, f.value_end - f.value_start));
      if (!value) return std::unexpected(value.error());
      write_length_delimited_field(out, number, *value);
      ++index;
    } else {
      // Copies from the tag's first byte, so an untouched field keeps its exact encoding.
      out.insert(out.end(), message.begin() + static_cast<std::ptrdiff_t>(f.field_start),
                 message.begin() + static_cast<std::ptrdiff_t>(f.field_end));
    }
  }
  return out;
}

void write_length_delimited_field(Bytes& out, std::uint32_t number, ByteView value) {
  // The low three bits hold wire type 2: field 11 gives 90, one byte 5A, while field 16 gives 130,
  // two bytes 82 01.
  write_varint(out, static_cast<std::uint64_t>(number) * 8 + 2);
  write_varint(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

// Inputs are patched first and the outputs then in that result, since each pass produces a whole
// new graph. Outputs are renamed even if no input matched, so the counter has to be tested before
// the bytes are used.
std::expected<Bytes, MlError> patch_yunet_io(ByteView model, YunetPatch& patch) {
  return rewrite_proto_field(
      model, kModelGraph, [&patch](std::size_t, ByteView graph) -> std::expected<Bytes, MlError> {
        auto inputs = rewrite_proto_field(
            graph, kGraphInput, [&patch](std::size_t, ByteView input) -> std::expected<Bytes, MlError> {
              Bytes unchanged(input.begin(), input.end());
              auto fields = parse_proto_fields(input);
              if (!fields) return unchanged;  // not a message we can read: left as it is
              for (const ProtoField& f : *fields) {
                if (f.field_number != kValueInfoName || f.wire_type != 2) continue;
                const ByteView name = input.subspan(f.value_start, f.value_end - f.value_start);
                const std::string_view wanted = patch.input_name;
                // Names are compared byte for byte, and the first name field decides: a different
                // one returns the input as it came.
                if (!valid_utf8(name) || name.size() != wanted.size() ||
                    !std::equal(name.begin(), name.end(), reinterpret_cast<const std::uint8_t*>(wanted.data())))
                  return unchanged;
                // Adds to what the caller passed in and is not reset here, so a patch object
                // should start at zero for each model.
                ++patch.inputs_found;
                return rewrite_proto_field(input, kValueInfoType, [](std::size_t, ByteView type) {
                  return rename_dims(type, input_dim_name);
                });
              }
              return unchanged;
            });
        if (!inputs) return std::unexpected(inputs.error());
        return rewrite_proto_field(*inputs, kGraphOutput, [](std::size_t, ByteView output) {
          return rewrite_proto_field(output, kValueInfoType,
                                     [](std::size_t, ByteView type) { return rename_dims(type, output_dim_name); });
        });
      });
}

}  // namespace marlun::cull::ml
