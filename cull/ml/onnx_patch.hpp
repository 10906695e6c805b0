#pragma once
// Edits of ONNX model files on the protocol-buffer wire format itself,
// without a protobuf library: only the messages on the edited path are
// decoded, everything else is copied as opaque bytes. The face detector's
// patch makes its input height and width and its outputs' anchor count
// symbolic, so it runs on every photo's own padded size.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "cull/errors.hpp"

namespace marlun::cull::ml {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

struct ProtoField {
  std::size_t field_start = 0;
  std::size_t field_end = 0;
  // The payload of a length-delimited field, the 4 or 8 bytes of a fixed one,
  // an empty range at `field_end` for a varint.
  std::size_t value_start = 0;
  std::size_t value_end = 0;
  std::uint64_t field_number = 0;
  std::uint8_t wire_type = 0;
};

// The fields of one message in byte order. Errors are `Runtime`
// "onnx patch: {}" with "varint too long", "truncated varint",
// "length overflow", "truncated field" or "unsupported wire type".
std::expected<std::vector<ProtoField>, MlError> parse_proto_fields(ByteView message);

// Calls `rewrite` with the running index and value of each length-delimited
// field `number` of `message`, and writes its result in the field's place;
// every other field is copied unchanged, in order.
using FieldRewrite = std::function<std::expected<Bytes, MlError>(std::size_t index, ByteView value)>;
std::expected<Bytes, MlError> rewrite_proto_field(ByteView message, std::uint32_t number, const FieldRewrite& rewrite);

// Appends field `number` with `value` as its payload (tags past 15 take more bytes).
void write_length_delimited_field(Bytes& out, std::uint32_t number, ByteView value);

struct YunetPatch {
  std::string input_name = "input";
  std::size_t inputs_found = 0;  // graph inputs named `input_name`
};

// Makes dimensions 2 and 3 of the input named `patch.input_name` "height" and
// "width", and dimension 1 of every output "anchors", in every graph of the
// ModelProto `model`. The caller checks that exactly one input matched.
std::expected<Bytes, MlError> patch_yunet_io(ByteView model, YunetPatch& patch);

}  // namespace marlun::cull::ml
