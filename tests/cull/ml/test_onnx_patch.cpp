// The wire-format walker and the face detector's shape patch.
#include <gtest/gtest.h>

#include "cull/ml/onnx_patch.hpp"
#include "tests/cull/ml/ml_fixtures.hpp"

namespace marlun::cull::ml {
namespace {

using namespace testing;

// Takes text(), the bare message. display() puts the kind in front of it ("onnx runtime error:
// ..."), so the expected reasons would not match it.
std::string patch_reason(const MlError& e) { return e.text(); }

// A tag is the field number times eight plus the wire type: 0x08 is field 1 as a varint, 0x11
// field 2 as 8 bytes, 0x1a field 3 with a length, 0x25 field 4 as 4 bytes.
TEST(ProtoFields, ListsEachWireTypeWithItsValueRange) {
  // varint 150 in field 1, 8 bytes in field 2, "hi" in field 3, 4 bytes in field 4.
  const Bytes msg = {0x08, 0x96, 0x01, 0x11, 1, 2, 3, 4, 5, 6, 7, 8, 0x1a, 0x02, 'h', 'i', 0x25, 9, 9, 9, 9};
  auto fields = parse_proto_fields(msg);
  ASSERT_TRUE(fields) << fields.error().display();
  ASSERT_EQ(fields->size(), 4u);
  struct Want {
    std::size_t start, end, vstart, vend;
    std::uint64_t number;
    std::uint8_t wire;
  };
  // Offsets are half-open and count from the start of the message. "hi" shows the parts: tag at
  // 12, length at 13, value from 14 to 16. A varint gets an empty value range at the field's end,
  // here 3 to 3.
  const Want want[] = {{0, 3, 3, 3, 1, 0}, {3, 12, 4, 12, 2, 1}, {12, 16, 14, 16, 3, 2}, {16, 21, 17, 21, 4, 5}};
  for (std::size_t i = 0; i < 4; ++i) {
    const ProtoField& f = (*fields)[i];
    EXPECT_EQ(f.field_start, want[i].start) << i;
    EXPECT_EQ(f.field_end, want[i].end) << i;
    EXPECT_EQ(f.value_start, want[i].vstart) << i;
    EXPECT_EQ(f.value_end, want[i].vend) << i;
    EXPECT_EQ(f.field_number, want[i].number) << i;
    EXPECT_EQ(f.wire_type, want[i].wire) << i;
  }
}

TEST(ProtoFields, EmptyMessageHasNoFieldsAndCopiesToEmpty) {
  auto fields = parse_proto_fields({});
  ASSERT_TRUE(fields);
  EXPECT_TRUE(fields->empty());
  // The rewrite must succeed without ever calling back, so the callback itself reports a failure.
  auto copy = rewrite_proto_field({}, 7, [](std::size_t, ByteView) -> std::expected<Bytes, MlError> {
    ADD_FAILURE() << "no field to rewrite";
    return Bytes{};
  });
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->empty());
}

TEST(ProtoFields, MalformedBytesGiveTheWalkersReasons) {
  struct Case {
    Bytes bytes;
    std::string reason;
  };
  // The second case has 0x80 as its tenth byte: the continuation bit alone breaks the ten-byte
  // limit, although an eleventh byte would end the number. Tags 0x0b, 0x0c, 0x0e and 0x0f are
  // field 1 with wire types 3, 4, 6 and 7. In the last case the value would start at offset 11
  // with length 2^64 - 1; a plain sum wraps to 10 and would look as if it fitted.
  const Case cases[] = {
      {Bytes(10, 0xff), "onnx patch: varint too long"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x80, 0x00}, "onnx patch: varint too long"},
      {{0x80}, "onnx patch: truncated varint"},
      {{0x08, 0x80}, "onnx patch: truncated varint"},
      {{0x0a, 0x05, 'a', 'b'}, "onnx patch: truncated field"},
      {{0x09, 1, 2, 3}, "onnx patch: truncated field"},
      {{0x0d, 1, 2}, "onnx patch: truncated field"},
      {{0x0b}, "onnx patch: unsupported wire type"},
      {{0x0c}, "onnx patch: unsupported wire type"},
      {{0x0e}, "onnx patch: unsupported wire type"},
      {{0x0f}, "onnx patch: unsupported wire type"},
      // A length near 2^64 cannot be added to the offset.
      {{0x0a, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, "onnx patch: length overflow"},
  };
  for (const Case& c : cases) {
    auto fields = parse_proto_fields(c.bytes);
    ASSERT_FALSE(fields) << c.reason;
    EXPECT_EQ(fields.error().kind(), MlError::Kind::Runtime);
    EXPECT_EQ(patch_reason(fields.error()), c.reason);
  }
}

TEST(ProtoFields, TenByteVarintKeepsOnlyBit63FromItsLastByte) {
  // Tag of field 1 varint, then a ten-byte value whose last byte is 0x7f: only its low bit counts.
  Bytes msg = {0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0x10, 0x01};
  auto fields = parse_proto_fields(msg);
  ASSERT_TRUE(fields) << fields.error().display();
  ASSERT_EQ(fields->size(), 2u);
  // Nine bytes carry 63 bits, which leaves one bit for the tenth. The tag and ten value bytes end
  // at 11, and reading must go on there with 0x10, the tag of field 2.
  EXPECT_EQ((*fields)[0].field_end, 11u);
  EXPECT_EQ((*fields)[1].field_number, 2u);
}

TEST(RewriteField, ReplacesEachOccurrenceInPlaceWithItsIndex) {
  const Bytes msg = cat({varint_field(1, 5), len_field(7, text("a")), varint_field(7, 3), len_field(2, text("x")),
                         len_field(7, text("bb"))});
  std::vector<std::pair<std::size_t, std::string>> seen;
  // The index counts length-delimited matches: the varint field 7 between the two does not advance
  // it, so "bb" arrives with index 1. The replacement's length follows the index ("z", then "zz"),
  // which shows that each result lands in its own place.
  auto out = rewrite_proto_field(msg, 7, [&](std::size_t i, ByteView v) -> std::expected<Bytes, MlError> {
    seen.emplace_back(i, std::string(v.begin(), v.end()));
    return text(std::string(i + 1, 'z'));
  });
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::string>>{{0, "a"}, {1, "bb"}}));
  // The varint field 7 is copied unchanged; fields keep their order.
  EXPECT_EQ(*out, cat({varint_field(1, 5), len_field(7, text("z")), varint_field(7, 3), len_field(2, text("x")),
                       len_field(7, text("zz"))}));
}

TEST(RewriteField, TheCallbacksErrorEndsTheCopy) {
  const Bytes msg = cat({len_field(7, text("a")), len_field(7, text("b"))});
  int calls = 0;
  // Two fields would match, but the first error is handed back unaltered and the second field is
  // not offered, hence one call.
  auto out = rewrite_proto_field(msg, 7, [&](std::size_t, ByteView) -> std::expected<Bytes, MlError> {
    ++calls;
    return std::unexpected(MlError::runtime("onnx patch: inner"));
  });
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "onnx patch: inner");
  EXPECT_EQ(calls, 1);
}

TEST(RewriteField, LongPayloadsGetMultiByteLengths) {
  const Bytes big(300, 'q');
  Bytes out;
  // 300 is 2 * 128 + 44. The low seven bits come first with the continuation bit set, 0x2c + 0x80
  // = 0xac, then 0x02. The tag 0x1a is 3 * 8 + 2.
  write_length_delimited_field(out, 3, big);
  EXPECT_EQ(out, len_field(3, big));
  EXPECT_EQ(out[0], 0x1a);
  EXPECT_EQ(out[1], 0xac);
  EXPECT_EQ(out[2], 0x02);
  // Field 16 needs a two-byte tag.
  Bytes high;
  // 16 * 8 + 2 = 130 is more than the 127 one varint byte can hold, so the tag is 0x82 0x01,
  // followed by length 1.
  write_length_delimited_field(high, 16, text("x"));
  EXPECT_EQ(high, (Bytes{0x82, 0x01, 0x01, 'x'}));
}

// Wraps the inputs as field 11 and the outputs as field 12 of a graph, and the graph as field 7 of
// a model. The other fields around them are there so that a comparison of whole models also shows
// that unrelated bytes and the field order are kept.
Bytes model_with(const std::vector<Bytes>& inputs, const std::vector<Bytes>& outputs) {
  Bytes graph = len_field(2, text("g"));
  for (const Bytes& i : inputs) {
    const Bytes f = len_field(11, i);
    graph.insert(graph.end(), f.begin(), f.end());
  }
  for (const Bytes& o : outputs) {
    const Bytes f = len_field(12, o);
    graph.insert(graph.end(), f.begin(), f.end());
  }
  return cat({varint_field(1, 8), len_field(7, graph), len_field(2, text("producer"))});
}

TEST(YunetPatch, NamesInputHeightWidthAndOutputAnchors) {
  const Bytes model = model_with({value_info("input", {dim_value(1), dim_value(3), dim_value(640), dim_value(640)})},
                                 {value_info("cls_8", {dim_value(1), dim_value(6400), dim_value(1)}),
                                  value_info("bbox_8", {dim_value(1), dim_value(6400), dim_value(4)})});
  YunetPatch patch;
  auto out = patch_yunet_io(model, patch);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(patch.inputs_found, 1u);
  // Dimensions are chosen by position: 2 and 3 of the input, 1 of each output. Names and numbers
  // differ in encoded size, so the bytes can match only if the length of every enclosing message
  // is written anew.
  EXPECT_EQ(*out,
            model_with({value_info("input", {dim_value(1), dim_value(3), dim_param("height"), dim_param("width")})},
                       {value_info("cls_8", {dim_value(1), dim_param("anchors"), dim_value(1)}),
                        value_info("bbox_8", {dim_value(1), dim_param("anchors"), dim_value(4)})}));
}

TEST(YunetPatch, DimensionsTheRulesDoNotNameKeepTheirBytes) {
  // A denotation (field 3) on an unnamed dimension survives; one on a named dimension goes.
  const Bytes with_note = cat({dim_value(3), len_field(3, text("DATA_CHANNEL"))});
  // The last two dimensions hold 480 and an existing name "w", not 640: the old content plays no
  // part in what gets renamed.
  const Bytes model = model_with(
      {value_info("input", {dim_value(1), with_note, cat({dim_value(480), len_field(3, text("H"))}), dim_param("w")})},
      {});
  YunetPatch patch;
  auto out = patch_yunet_io(model, patch);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(*out,
            model_with({value_info("input", {dim_value(1), with_note, dim_param("height"), dim_param("width")})}, {}));
}

TEST(YunetPatch, CountsOnlyInputsWithExactlyTheWantedName) {
  struct Case {
    std::vector<Bytes> inputs;
    std::size_t found;
    bool changed;
  };
  const std::vector<Bytes> four = {dim_value(1), dim_value(3), dim_value(640), dim_value(640)};
  // The byte 0xff never occurs in valid UTF-8, so this name cannot equal "input". Such an input is
  // passed over and is not an error.
  Bytes bad_utf8 = len_field(1, Bytes{'i', 'n', 0xff});
  const Case cases[] = {
      {{value_info("image", four)}, 0, false},
      {{value_info("Input", four)}, 0, false},
      {{value_info("input", four), value_info("input", four)}, 2, true},
      // Two dimensions only: counted, nothing to rename.
      {{value_info("input", {dim_value(1), dim_value(3)})}, 1, false},
      {{bad_utf8}, 0, false},
      // An input without a name field, and one whose bytes are no message.
      {{len_field(2, tensor_type(four))}, 0, false},
      {{Bytes{0x0b, 0x0c}}, 0, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Bytes model = model_with(cases[i].inputs, {});
    YunetPatch patch;
    auto out = patch_yunet_io(model, patch);
    ASSERT_TRUE(out) << i << ": " << out.error().display();
    EXPECT_EQ(patch.inputs_found, cases[i].found) << i;
    // An input that does not match, or has nothing to rename, must leave the model byte for byte
    // as it was.
    EXPECT_EQ(*out != model, cases[i].changed) << i;
  }
}

TEST(YunetPatch, EveryGraphFieldIsPatchedInOrder) {
  const Bytes graph =
      cat({len_field(11, value_info("input", {dim_value(1), dim_value(3), dim_value(9), dim_value(9)}))});
  // The graph field appears twice with another field between. Both are rewritten, and the count
  // adds up over them: one input in each gives 2.
  const Bytes model = cat({len_field(7, graph), varint_field(1, 8), len_field(7, graph)});
  YunetPatch patch;
  auto out = patch_yunet_io(model, patch);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(patch.inputs_found, 2u);
  const Bytes patched =
      len_field(11, value_info("input", {dim_value(1), dim_value(3), dim_param("height"), dim_param("width")}));
  EXPECT_EQ(*out, cat({len_field(7, patched), varint_field(1, 8), len_field(7, patched)}));
}

TEST(YunetPatch, MalformedMessagesOnThePathEndThePatch) {
  struct Case {
    Bytes model;
    std::string reason;
  };
  // Each case breaks one level deeper: the model's graph field (0x3a, length 5 with one byte
  // left), an input field in the graph (0x5a), an output's type, and the shape inside its tensor
  // type. Unlike an input whose name cannot be read, which is skipped, these stop the patch with
  // the walker's reason.
  const Case cases[] = {
      {{0x3a, 0x05, 0x01}, "onnx patch: truncated field"},
      {len_field(7, Bytes{0x5a, 0x03, 'x'}), "onnx patch: truncated field"},
      {len_field(7, len_field(12, Bytes{0x12, 0x01, 0x0b})), "onnx patch: unsupported wire type"},
      {len_field(7, len_field(12, len_field(2, len_field(1, Bytes{0x12, 0x80})))), "onnx patch: truncated varint"},
  };
  for (const Case& c : cases) {
    YunetPatch patch;
    auto out = patch_yunet_io(c.model, patch);
    ASSERT_FALSE(out) << c.reason;
    EXPECT_EQ(out.error().text(), c.reason);
  }
}

TEST(YunetPatch, OnnxAcceptsThePatchedDetector) {
  marlun::testing::TempDir dir;
  const Bytes model = make_detector(dir);
  YunetPatch patch;
  auto out = patch_yunet_io(model, patch);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(patch.inputs_found, 1u);
  // The patched bytes are judged here by what describe reports about them, one line for each input
  // and output, and not by comparison with bytes built in the test.
  const auto [text_out, status] = describe(dir, *out);
  EXPECT_EQ(status, 0) << text_out;
  EXPECT_EQ(text_out,
            "input input 1,3,height,width\n"
            "output cls_8 1,anchors,1\n"
            "output bbox_8 1,anchors,3\n");
}

}  // namespace
}  // namespace marlun::cull::ml
