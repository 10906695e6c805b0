/*
 * Checks how JSON text becomes export, rename, conflict, destination and drive upload records, and
 * pins the exact wording of failures. Good input goes through accepted() and is compared with a
 * record built in C++; bad input is paired with its message and goes through expect_failures() or
 * failure_of(). Records may arrive as keyed objects or as arrays in declared order, and both are
 * covered because they treat absent members differently. The *_arg readers pick one key out of a
 * command's arguments and put key and command name before the reader's message. Tests share no
 * mutable state, so their order does not matter.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/args.hpp"
#include "core/json/codec.hpp"
#include "core/records/drive_options.hpp"
#include "core/records/export_options.hpp"
#include "tests/support/json_cases.hpp"

namespace json = marlun::json;
using namespace marlun::records;
using marlun::testing::accepted;
using marlun::testing::expect_failures;
using marlun::testing::parse_json;

namespace {

// Expected record for the smallest valid keyed input. The members not set here (max_edge, size,
// watermark, file_name, crop) keep their defaults, so comparing with this record also proves that
// the reader left them empty.
ExportOptions jpeg_90() {
  ExportOptions o;
  o.format = ExportFormat::jpeg;
  o.quality = 90;
  o.keep_metadata = true;
  o.strip_gps = false;
  return o;
}

}  // namespace

// ---- Export options ----

TEST(ExportOptionsRecord, KeyedFormWithAndWithoutNulls) {
  // Four keys are enough: format, quality, keepMetadata and stripGps have no default, while the
  // other five may be left out.
  EXPECT_EQ(
      accepted(deserialize_export_options, R"({"format":"jpeg","quality":90,"keepMetadata":true,"stripGps":false})"),
      jpeg_90());
  // An explicit null in an optional member gives the same record as leaving the key out.
  EXPECT_EQ(accepted(deserialize_export_options,
                     R"({"format":"jpeg","quality":90,"keepMetadata":true,"stripGps":false,"maxEdge":null,
                         "size":null,"watermark":null,"fileName":null,"crop":null})"),
            jpeg_90());

  // Goes to the edges on purpose: 4294967295 is the largest u32, quality 0 is accepted, and the
  // format is given as a map with one key whose value is null instead of as a plain string.
  ExportOptions full = accepted(deserialize_export_options, R"({
      "format":{"webp":null}, "maxEdge":4294967295, "size":{"mode":"maxLongEdge","px":2048}, "quality":0,
      "watermark":{"text":"©","pos":"bottomRight","opacity":0.5,"scale":1,"margin":8,"color":[255,255,255]},
      "keepMetadata":false, "stripGps":true, "fileName":" name ", "crop":[0,0,1,1]})");
  EXPECT_EQ(full.format, ExportFormat::webp);
  EXPECT_EQ(full.max_edge, 4294967295u);
  EXPECT_EQ(full.size, (Size{SizeMode::maxLongEdge, 2048}));
  // ASSERT rather than EXPECT, because the lines below dereference the optional; going on with an
  // empty watermark would be undefined behaviour.
  ASSERT_TRUE(full.watermark.has_value());
  EXPECT_EQ(full.watermark->text, "©");
  // The input has text but no image. Both are optional in a watermark, so the absent one must stay
  // nullopt and not become an empty string.
  EXPECT_EQ(full.watermark->image, std::nullopt);
  EXPECT_EQ(full.watermark->pos, WatermarkPos::bottomRight);
  EXPECT_EQ(full.watermark->scale, 1.0f);
  EXPECT_EQ(full.watermark->color, (std::array<std::uint8_t, 3>{255, 255, 255}));
  // The surrounding spaces must survive: the reader hands the name over as it came, without
  // trimming.
  EXPECT_EQ(full.file_name, " name ");
  EXPECT_EQ(full.crop, (std::array<float, 4>{0, 0, 1, 1}));
}

TEST(ExportOptionsRecord, WrittenOptionsReadBackEqual) {
  // Pins the text itself, not just its meaning: all nine keys are written in declared order, and
  // empty optionals appear as null instead of being dropped. The round trips below could not
  // notice a change here, since the reader accepts both forms.
  EXPECT_EQ(json::to_json(jpeg_90()),
            R"({"format":"jpeg","maxEdge":null,"size":null,"quality":90,"watermark":null,"keepMetadata":true,)"
            R"("stripGps":false,"fileName":null,"crop":null})");
  // Between them these texts use a plain and a map format, a text and an image watermark, and set
  // and absent optionals. A scale of 0.1 has no exact float value, so the writer must emit enough
  // digits for the reader to arrive at the same float again.
  const char* texts[] = {
      R"({"format":"original","quality":90,"keepMetadata":true,"stripGps":false})",
      R"({"format":{"webp":null},"maxEdge":4294967295,"size":{"mode":"maxLongEdge","px":2048},"quality":0,
          "watermark":{"text":"©","pos":"bottomRight","opacity":0.5,"scale":1,"margin":8,"color":[255,255,255]},
          "keepMetadata":false,"stripGps":true,"fileName":" name ","crop":[0,0.25,1,1]})",
      R"({"format":"tiff","quality":1,"keepMetadata":true,"stripGps":true,
          "watermark":{"image":"/logo.png","pos":"tile","opacity":1,"scale":0.1,"margin":0,"color":[0,0,0]}})",
  };
  for (const char* text : texts) {
    const ExportOptions o = accepted(deserialize_export_options, text);
    const std::string written = json::to_json(o);
    // Compares records and not texts, because the input may use shorthand that the writer does not
    // repeat, such as a format map or left-out keys. The written text is printed when the
    // comparison fails.
    EXPECT_EQ(accepted(deserialize_export_options, written), o) << written;
  }
  // Characters such as $ and % have no special meaning to the reader or writer; the pattern must
  // come through unchanged.
  const ExportRename rename{"$O-%NN", 7};
  EXPECT_EQ(json::to_json(rename), R"({"pattern":"$O-%NN","start":7})");
  EXPECT_EQ(accepted(deserialize_export_rename, json::to_json(rename)), rename);
}

TEST(ExportOptionsRecord, PositionalForm) {
  // Eight elements suffice because crop, the ninth and last member, may be absent. The optional
  // members in between need an explicit null to hold their place, so that 90 lands on quality at
  // index 3.
  EXPECT_EQ(accepted(deserialize_export_options, R"(["jpeg",null,null,90,null,true,false,null])"), jpeg_90());
  ExportOptions cropped = jpeg_90();
  cropped.crop = std::array<float, 4>{0, 0, 1, 1};
  EXPECT_EQ(accepted(deserialize_export_options, R"(["jpeg",null,null,90,null,true,false,null,[0,0,1,1]])"), cropped);
  // The length in a too-short message is the index of the first member that cannot be left out,
  // not always the number of elements. For ["jpeg"], maxEdge (1) and size (2) fall back to empty
  // and quality (3) fails, hence "length 3". With four elements watermark at index 4 fails: an
  // array may not omit it, though an object may. Surplus elements are counted in full, giving 10,
  // but only after the elements themselves were read, so the bad `gif` wins over the length.
  expect_failures(
      deserialize_export_options,
      {
          {"[]", "invalid length 0, expected struct ExportOptions with 9 elements"},
          {R"(["jpeg"])", "invalid length 3, expected struct ExportOptions with 9 elements"},
          {R"(["jpeg",null])", "invalid length 3, expected struct ExportOptions with 9 elements"},
          {R"(["jpeg",null,null])", "invalid length 3, expected struct ExportOptions with 9 elements"},
          {R"(["jpeg",null,null,90])", "invalid length 4, expected struct ExportOptions with 9 elements"},
          {R"(["jpeg",null,null,90,null])", "invalid length 5, expected struct ExportOptions with 9 elements"},
          {R"(["jpeg",null,null,90,null,true,false])",
           "invalid length 7, expected struct ExportOptions with 9 elements"},
          {R"(["jpeg",null,null,90,null,true,false,null,null,1])",
           "invalid length 10, expected fewer elements in array"},
          {R"(["gif",null,null,90,null,true,false,null,null,1])",
           "unknown variant `gif`, expected one of `jpeg`, `png`, `webp`, `tiff`, `original`"},
      });
}

TEST(ExportOptionsRecord, Failures) {
  // The four required members without braces, so that a case can add one more member to an
  // otherwise valid object.
  const char* base = R"("format":"jpeg","quality":90,"keepMetadata":true,"stripGps":false)";
  // Builds a whole object around one extra member: with(R"("size":5)") gives the base members
  // followed by "size":5. As the required members are all there, the failure must come from the
  // extra one.
  auto with = [&](const std::string& extra) { return "{" + std::string(base) + "," + extra + "}"; };
  // Holds std::string and not const char*, because with() returns temporaries that are gone once
  // the list is built. Many rows leave out required members and still expect a type or range
  // error: members that are present are read first, and absent ones are noticed afterwards in
  // declared order. So {"quality":true} complains about the boolean and not about `format`. Out of
  // range is "invalid value" (256 for u8), while a wrong kind is "invalid type" (90.0 is a float
  // even though it is whole).
  std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"quality":true})", "invalid type: boolean `true`, expected u8"},
      {"{}", "missing field `format`"},
      {R"({"format":"png"})", "missing field `quality`"},
      {R"({"format":"png","quality":1})", "missing field `keepMetadata`"},
      {R"({"format":"png","quality":1,"keepMetadata":false})", "missing field `stripGps`"},
      {R"({"format":"JPEG"})", "unknown variant `JPEG`, expected one of `jpeg`, `png`, `webp`, `tiff`, `original`"},
      {R"({"format":{}})", "invalid value: map, expected map with a single key"},
      {R"({"format":{"png":0}})", "invalid type: integer `0`, expected unit"},
      // Read straight from the text, not set aside: only null is no content.
      {R"({"format":{"png":{}}})", "invalid type: map, expected unit"},
      {R"({"format":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"format":"jpeg","quality":256})", "invalid value: integer `256`, expected u8"},
      {R"({"format":"jpeg","quality":90.0})", "invalid type: floating point `90.0`, expected u8"},
      {R"({"format":"jpeg","quality":null})", "invalid type: null, expected u8"},
      {R"({"maxEdge":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"maxEdge":2048.5})", "invalid type: floating point `2048.5`, expected u32"},
      {R"({"keepMetadata":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"stripGps":null})", "invalid type: null, expected a boolean"},
      {R"({"fileName":3})", "invalid type: integer `3`, expected a string"},
      {R"({"crop":[0.1,0.2,0.5]})", "invalid length 3, expected an array of length 4"},
      {R"({"crop":[0,0,1,1,0]})", "invalid length 5, expected fewer elements in array"},
      {R"({"crop":[0,0,true,1]})", "invalid type: boolean `true`, expected f32"},
      {R"({"crop":"all"})", "invalid type: string \"all\", expected an array of length 4"},
      {with(R"("size":{"mode":"fit","px":1})"),
       "unknown variant `fit`, expected one of `maxWidth`, `maxHeight`, `maxLongEdge`, `maxShortEdge`, `minWidth`, "
       "`minHeight`"},
      {with(R"("size":{"mode":"maxWidth"})"), "missing field `px`"},
      {with(R"("size":{"px":1})"), "missing field `mode`"},
      {with(R"("size":["maxWidth"])"), "invalid length 1, expected struct Size with 2 elements"},
      {with(R"("size":["maxWidth",1,2])"), "invalid length 3, expected fewer elements in array"},
      {with(R"("size":5)"), "invalid type: integer `5`, expected struct Size"},
      {with(R"("watermark":{"pos":"center","opacity":1,"scale":1,"margin":1})"), "missing field `color`"},
      {with(R"("watermark":{"text":1})"), "invalid type: integer `1`, expected a string"},
      {with(R"("watermark":{"opacity":"x"})"), "invalid type: string \"x\", expected f32"},
      {with(R"("watermark":{})"), "missing field `pos`"},
      {with(R"("watermark":[null,null,"tile",1,1,1])"), "invalid length 6, expected struct Watermark with 7 elements"},
      {with(R"("watermark":[null,null,"tile",1,1,1,[0,0,0],1])"), "invalid length 8, expected fewer elements in array"},
      {with(R"("watermark":true)"), "invalid type: boolean `true`, expected struct Watermark"},
      {"null", "invalid type: null, expected struct ExportOptions"},
      {"\"jpeg\"", "invalid type: string \"jpeg\", expected struct ExportOptions"},
  };
  // Prints the input on a mismatch, as many rows expect similar messages.
  for (const auto& [input, failure] : cases)
    EXPECT_EQ(marlun::testing::failure_of(deserialize_export_options, input), failure) << input;
  // The seven watermark elements are text, image, pos, opacity, scale, margin and color. The null
  // holds the place of text, so the path must land in image.
  EXPECT_EQ(accepted(deserialize_export_options, with(R"("watermark":[null,"/w.png","tile",1,1,1,[0,0,0]])"))
                .watermark->image,
            "/w.png");
}

TEST(ExportOptionsRecord, RenameConflictAndArguments) {
  // All three arguments are bad in different ways. Each is read on its own from the same call, so
  // one failure does not hide the others.
  json::Value args = parse_json(R"({"options":null,"rename":{"pattern":"x"},"onConflict":"overwrite"})");
  json::CommandArgs call(args);
  // A required argument that is present but null is passed to the record reader, which reports the
  // wrong type. That differs from an absent key, which is tested further down.
  EXPECT_EQ(deserialize_export_options_arg(call, "export_items").error(),
            "invalid args `options` for command `export_items`: invalid type: null, expected struct ExportOptions");
  EXPECT_EQ(deserialize_export_rename_arg(call, "export_items").error(),
            "invalid args `rename` for command `export_items`: missing field `start`");
  EXPECT_EQ(deserialize_conflict_mode_arg(call, "export_items").error(),
            "invalid args `onConflict` for command `export_items`: unknown variant `overwrite`, expected `keepBoth` or "
            "`skip`");

  // Here `options` is absent while the two optional arguments are null.
  json::Value empty = parse_json(R"({"rename":null,"onConflict":null})");
  json::CommandArgs none(empty);
  // With no value to read, the reason comes from the argument lookup and names the command a
  // second time.
  EXPECT_EQ(deserialize_export_options_arg(none, "export_items").error(),
            "invalid args `options` for command `export_items`: command export_items missing required key options");
  // The value is an optional: null is a success holding nullopt, not a failure. A caller must
  // check for the error first and for the empty optional second.
  EXPECT_EQ(deserialize_export_rename_arg(none, "export_conflicts").value(), std::nullopt);
  EXPECT_EQ(deserialize_conflict_mode_arg(none, "export_items").value(), std::nullopt);
  // An array has no keys at all, so the optional argument counts as absent and also gives nullopt.
  EXPECT_EQ(deserialize_conflict_mode_arg(json::CommandArgs(parse_json("[]")), "export_items").value(), std::nullopt);

  // Enums without content are accepted as a plain string or as a map with one key and a null
  // value.
  EXPECT_EQ(accepted(deserialize_conflict_mode, "\"skip\""), ConflictMode::skip);
  EXPECT_EQ(accepted(deserialize_conflict_mode, R"({"keepBoth":null})"), ConflictMode::keepBoth);
  // The reader does not interpret the braces in the pattern, and start may be 0.
  EXPECT_EQ(accepted(deserialize_export_rename, R"({"pattern":"{name}-{n}","start":0})"),
            (ExportRename{"{name}-{n}", 0}));
  EXPECT_EQ(accepted(deserialize_export_rename, R"(["p",7])"), (ExportRename{"p", 7}));
  expect_failures(deserialize_conflict_mode, {{"1", "invalid type: integer `1`, expected string or map"}});
  // Both members are required, so neither null nor absence is accepted. In the array form the
  // reported length is the number of elements found, as no member before the missing one can be
  // skipped.
  expect_failures(deserialize_export_rename,
                  {
                      {R"({"start":1})", "missing field `pattern`"},
                      {R"({"pattern":null,"start":1})", "invalid type: null, expected a string"},
                      {R"({"pattern":"p","start":-1})", "invalid value: integer `-1`, expected u32"},
                      {R"({"pattern":"p","start":null})", "invalid type: null, expected u32"},
                      {"[]", "invalid length 0, expected struct ExportRename with 2 elements"},
                      {R"(["p"])", "invalid length 1, expected struct ExportRename with 2 elements"},
                      {R"(["p",1,2])", "invalid length 3, expected fewer elements in array"},
                      {"\"p\"", "invalid type: string \"p\", expected struct ExportRename"},
                  });
}

TEST(ExportOptionsRecord, ConversionDestination) {
  // The `kind` member picks the variant, and members which that variant does not use are ignored,
  // here a path given to app.
  EXPECT_EQ(accepted(deserialize_dest, R"({"kind":"app","path":"/ignored"})"), Dest{Dest::App{}});
  EXPECT_EQ(accepted(deserialize_dest, R"({"kind":"beside"})"), Dest{Dest::Beside{}});
  // `kind` may come after the variant's own members, so the reader cannot depend on the order in
  // the text.
  EXPECT_EQ(accepted(deserialize_dest, R"({"path":"/out","kind":"folder","x":1})"), Dest{Dest::Folder{"/out"}});
  // In an array the kind comes first and the variant's members follow in order.
  EXPECT_EQ(accepted(deserialize_dest, R"(["folder","/out"])"), Dest{Dest::Folder{"/out"}});
  EXPECT_EQ(accepted(deserialize_dest, R"(["beside"])"), Dest{Dest::Beside{}});
  // Array lengths here leave out the leading kind: ["folder"] is length 0, ["folder","/a","/b"] is
  // length 2 and ["beside",1] is length 1. Surplus elements are an error, although surplus keys in
  // an object are not. An empty array is reported as a missing `kind`, the same as an object
  // without one.
  expect_failures(deserialize_dest,
                  {
                      {R"({"kind":"folder"})", "missing field `path`"},
                      {R"({"kind":"folder","path":null})", "invalid type: null, expected a string"},
                      {R"({"kind":"Folder"})", "unknown variant `Folder`, expected one of `app`, `beside`, `folder`"},
                      {R"({"kind":2})", "invalid type: integer `2`, expected variant identifier"},
                      {R"({"path":"/x"})", "missing field `kind`"},
                      {R"(["folder"])", "invalid length 0, expected struct variant Dest::Folder with 1 element"},
                      {R"(["folder","/a","/b"])", "invalid length 2, expected 1 element in sequence"},
                      {R"(["beside",1])", "invalid length 1, expected 0 elements in sequence"},
                      {"[]", "missing field `kind`"},
                      {"null", "invalid type: null, expected internally tagged enum Dest"},
                  });
  // The destination has no fallback: a call without the key is an error, unlike the optional
  // rename and conflict arguments.
  json::Value no_dest = parse_json("{}");
  EXPECT_EQ(deserialize_convert_dest_arg(json::CommandArgs(no_dest), "convert_start").error(),
            "invalid args `dest` for command `convert_start`: command convert_start missing required key dest");
}

// ---- Drive upload options ----

TEST(DriveOptionsRecord, Mode) {
  // The original variant has no members, so maxEdge and quality are ignored rather than rejected.
  EXPECT_EQ(accepted(deserialize_drive_mode, R"({"kind":"original","maxEdge":1,"quality":2})"), Mode{Mode::Original{}});
  EXPECT_EQ(accepted(deserialize_drive_mode, R"({"kind":"jpeg","maxEdge":2048,"quality":85})"),
            (Mode{Mode::Jpeg{2048, 85}}));
  // The reader checks only that numbers fit their type. An edge of 0 and a quality of 101 both
  // pass, so code that uses them cannot take a narrower range for granted.
  EXPECT_EQ(accepted(deserialize_drive_mode, R"({"kind":"jpeg","maxEdge":0,"quality":101})"),
            (Mode{Mode::Jpeg{0, 101}}));
  EXPECT_EQ(accepted(deserialize_drive_mode, R"(["jpeg",2048,85])"), (Mode{Mode::Jpeg{2048, 85}}));
  EXPECT_EQ(accepted(deserialize_drive_mode, R"(["original"])"), Mode{Mode::Original{}});
  // For jpeg, maxEdge is read and missed before quality, so when both are bad (true and 300) the
  // boolean is reported. With just two variants the message lists them as "`original` or `jpeg`",
  // without the "one of" used for longer lists. As with the destination, lengths do not count the
  // leading kind.
  expect_failures(
      deserialize_drive_mode,
      {
          {R"({"kind":"jpeg"})", "missing field `maxEdge`"},
          {R"({"kind":"jpeg","maxEdge":2048})", "missing field `quality`"},
          {R"({"kind":"jpeg","maxEdge":2048,"quality":300})", "invalid value: integer `300`, expected u8"},
          {R"({"kind":"jpeg","maxEdge":2048.5,"quality":1})", "invalid type: floating point `2048.5`, expected u32"},
          {R"({"kind":"jpeg","maxEdge":true,"quality":300})", "invalid type: boolean `true`, expected u32"},
          {R"({"kind":"jpeg","maxEdge":null,"quality":1})", "invalid type: null, expected u32"},
          {R"({"kind":"png"})", "unknown variant `png`, expected `original` or `jpeg`"},
          {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
          {R"({"maxEdge":1})", "missing field `kind`"},
          {"null", "invalid type: null, expected internally tagged enum Mode"},
          {"[]", "missing field `kind`"},
          {R"(["jpeg",2048])", "invalid length 1, expected struct variant Mode::Jpeg with 2 elements"},
          {R"(["jpeg"])", "invalid length 0, expected struct variant Mode::Jpeg with 2 elements"},
          {R"(["jpeg",2048,85,1])", "invalid length 3, expected 2 elements in sequence"},
          {R"(["original",1,2])", "invalid length 2, expected 0 elements in sequence"},
      });
}

TEST(DriveOptionsRecord, Share) {
  // Share keeps its content in a separate `emails` member beside `kind`. A variant without content
  // accepts that member being absent or null, and other keys are ignored.
  EXPECT_EQ(accepted(deserialize_drive_share, R"({"kind":"anyone_with_link"})"), Share{Share::AnyoneWithLink{}});
  EXPECT_EQ(accepted(deserialize_drive_share, R"({"kind":"anyone_with_link","emails":null,"x":[]})"),
            Share{Share::AnyoneWithLink{}});
  // The addresses keep the order of the input; they are neither sorted nor checked for form.
  EXPECT_EQ(accepted(deserialize_drive_share, R"({"kind":"emails","emails":["b@x","a@x"]})"),
            (Share{Share::Emails{{"b@x", "a@x"}}}));
  // An empty list is valid content, whereas a missing or null list is an error in the table below.
  EXPECT_EQ(accepted(deserialize_drive_share, R"({"kind":"emails","emails":[]})"), (Share{Share::Emails{}}));
  // In the keyed form the kind may itself be a map with a null value. The array form refuses this,
  // as the table below shows.
  EXPECT_EQ(accepted(deserialize_drive_share, R"({"kind":{"emails":null},"emails":["a"]})"),
            (Share{Share::Emails{{"a"}}}));
  // The array form needs two elements even for the variant without content, so null has to be
  // written out.
  EXPECT_EQ(accepted(deserialize_drive_share, R"(["anyone_with_link",null])"), Share{Share::AnyoneWithLink{}});
  EXPECT_EQ(accepted(deserialize_drive_share, R"(["emails",["a"]])"), (Share{Share::Emails{{"a"}}}));
  // An empty list is still a sequence, so anyone_with_link rejects it where null would pass. Array
  // lengths count the kind as well, so ["anyone_with_link"] is length 1, and [] is a length error
  // rather than a missing `kind`. The elements are read before surplus ones are counted:
  // ["emails",null,1] fails on the null, not on length 3.
  expect_failures(
      deserialize_drive_share,
      {
          {R"({"kind":"anyone_with_link","emails":[]})",
           "invalid type: sequence, expected unit variant Share::AnyoneWithLink"},
          {R"({"kind":"emails"})", "missing field `emails`"},
          {R"({"kind":"emails","emails":5})", "invalid type: integer `5`, expected a sequence"},
          {R"({"kind":"emails","emails":null})", "invalid type: null, expected a sequence"},
          {R"({"kind":"emails","emails":[1]})", "invalid type: integer `1`, expected a string"},
          {R"({"kind":"Emails"})", "unknown variant `Emails`, expected `anyone_with_link` or `emails`"},
          // the content waits for the kind, so a bad kind is reported first
          {R"({"kind":"Emails","emails":5})", "unknown variant `Emails`, expected `anyone_with_link` or `emails`"},
          {R"({"kind":{"emails":1}})", "invalid type: integer `1`, expected unit"},
          {R"({"kind":{}})", "invalid value: map, expected map with a single key"},
          {R"({"kind":3})", "invalid type: integer `3`, expected string or map"},
          {R"({"emails":[]})", "missing field `kind`"},
          {"{}", "missing field `kind`"},
          {R"(["anyone_with_link"])", "invalid length 1, expected adjacently tagged enum Share"},
          {"[]", "invalid length 0, expected adjacently tagged enum Share"},
          {R"([{"emails":null},[]])", "invalid type: map, expected variant identifier"},
          {R"(["x",[]])", "unknown variant `x`, expected `anyone_with_link` or `emails`"},
          {R"(["emails",["a"],1])", "invalid length 3, expected fewer elements in array"},
          {R"(["emails",null,1])", "invalid type: null, expected a sequence"},
          {"null", "invalid type: null, expected adjacently tagged enum Share"},
      });
}

TEST(DriveOptionsRecord, FinalsAndArguments) {
  EXPECT_EQ(accepted(deserialize_finals, R"({"albumId":12,"withOriginals":false})"), (Finals{12, false}));
  EXPECT_EQ(accepted(deserialize_finals, R"([12,true])"), (Finals{12, true}));
  // Integers must be written as integers: 12.0 is refused for an i64. A null albumId is reported
  // before the absent withOriginals, because present members are read before gaps are noticed.
  expect_failures(deserialize_finals,
                  {
                      {R"({"withOriginals":true})", "missing field `albumId`"},
                      {R"({"albumId":1})", "missing field `withOriginals`"},
                      {R"({"albumId":12,"withOriginals":1})", "invalid type: integer `1`, expected a boolean"},
                      {R"({"albumId":12.0,"withOriginals":true})", "invalid type: floating point `12.0`, expected i64"},
                      {R"({"albumId":null})", "invalid type: null, expected i64"},
                      {"[12]", "invalid length 1, expected struct Finals with 2 elements"},
                      {"[]", "invalid length 0, expected struct Finals with 2 elements"},
                      {"[12,true,1]", "invalid length 3, expected fewer elements in array"},
                      {"12", "invalid type: integer `12`, expected struct Finals"},
                  });

  // One call with three outcomes: mode is absent, share is present but incomplete, and finals is
  // null.
  json::Value args = parse_json(R"({"share":{"kind":"emails"},"finals":null})");
  json::CommandArgs call(args);
  EXPECT_EQ(deserialize_drive_mode_arg(call, "drive_upload").error(),
            "invalid args `mode` for command `drive_upload`: command drive_upload missing required key mode");
  EXPECT_EQ(deserialize_drive_share_arg(call, "drive_upload").error(),
            "invalid args `share` for command `drive_upload`: missing field `emails`");
  // finals is optional, so null succeeds with nullopt instead of reaching the record reader.
  EXPECT_EQ(deserialize_finals_arg(call, "drive_summary").value(), std::nullopt);
  // A bytes payload has no keys to look up, and even an optional argument then fails instead of
  // becoming nullopt.
  EXPECT_EQ(deserialize_finals_arg(json::CommandArgs::bytes_payload(), "drive_summary").error(),
            "invalid args `finals` for command `drive_summary`: command drive_summary expected a value for key finals "
            "but the IPC call used a bytes payload");
}
