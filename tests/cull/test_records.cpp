// The stored and wired JSON form of a photo's measures and of the cull settings.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "cull/records.hpp"
#include "cull/settings_json.hpp"

namespace marlun::cull {
namespace {

// Written in the writer's own key order and number spelling, so a test can look for it unchanged
// in the output. The phash is 2^63, one past the largest signed 64-bit value, so a reader that
// goes through a signed integer fails. peak is 1.5, which shows that values above 1 are accepted.
constexpr std::string_view kMetrics =
    R"({"sharpness":{"global":0.42,"peak":1.5,"subject":null,"motionBlur":0.0,"score":0.55},)"
    R"("exposure":{"meanLuma":0.48,"medianLuma":0.45,"highlightsClipped":0.01,"shadowsClipped":0.0,"contrast":0.3,"score":0.8},)"
    R"("hashes":{"phash":9223372036854775808,"dhash":42}})";

// Holds the seven keys that a face is written with even when nothing else is known. leftEyeOpen is
// null to show that an empty value keeps its key, while pose, expression and bodyHash are simply
// absent.
constexpr std::string_view kFace =
    R"({"bbox":{"x":0.25,"y":0.125,"w":0.25,"h":0.5},"confidence":0.93,"landmarks":[{"x":0.3,"y":0.2},{"x":0.4,"y":0.2},)"
    R"({"x":0.35,"y":0.25},{"x":0.31,"y":0.3},{"x":0.39,"y":0.3}],"rightEyeOpen":0.98,"leftEyeOpen":null,"sharpness":0.6,"areaRatio":0.125})";

// Closes the metrics but not the outer object, so rest has to bring the last brace: either "}"
// alone or further members followed by it.
std::string with_metrics(std::string_view rest) {
  return std::string(R"({"metrics":)") + std::string(kMetrics) + std::string(rest);
}
// The face becomes the single element of the array and may be in object or array form.
std::string with_face(std::string_view face) {
  return with_metrics(std::string(R"(,"faces":[)") + std::string(face) + "]}");
}
// Changes the first match only. If from is not found, the check fails and std::string::replace
// then throws std::out_of_range, since npos lies past the end. A misspelt edit therefore cannot
// pass as a test of the unchanged text.
std::string replace(std::string s, std::string_view from, std::string_view to) {
  auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return s.replace(at, from.size(), to);
}

// ok speaks for the text as a whole: one bad member anywhere has to make the read fail, and no
// partly filled record comes back.
struct ReadCase {
  const char* name;
  std::string text;
  bool ok;
};

class MeasuresRead : public testing::TestWithParam<ReadCase> {};

TEST_P(MeasuresRead, AcceptsOrRefusesWhole) {
  const auto& c = GetParam();
  auto r = deserialize_photo_measures(c.text);
  EXPECT_EQ(r.has_value(), c.ok) << c.text << "\n" << (r ? std::string("read") : r.error());
}

// The array form goes by position, so all fifteen places are needed even though fourteen of them
// may be null. Orientation is the tenth and cannot be null. The fifteenth is fileSize, which the
// object form leaves out when it is empty.
const std::string kExifAll15 = R"({"exif":[null,null,null,null,null,null,null,null,null,1,null,null,null,null,null]})";

// An absent exif or metrics takes its defaults, but one that is given must be complete: "{}"
// reads, while an empty exif fails for want of orientation. Unknown keys are skipped and a
// repeated known key is refused. Integers must fit their type and have no fraction or exponent;
// beyond that there is no check of meaning, so orientation 9 passes and 256 does not. Arrays may
// replace objects. Some may stop early, as the measures do after three values, while sharpness
// takes exactly five.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeasuresRead,
    testing::Values(
        ReadCase{"empty", "{}", true}, ReadCase{"spaces around", " \n{}\t ", true},
        ReadCase{"junk after", "{} x", false}, ReadCase{"two values", "{}{}", false},
        ReadCase{"exif empty", R"({"exif":{}})", false},
        ReadCase{"exif orientation only", R"({"exif":{"orientation":1}})", true},
        ReadCase{"exif null", R"({"exif":null})", false}, ReadCase{"metrics empty", R"({"metrics":{}})", false},
        ReadCase{"metrics given", with_metrics("}"), true},
        ReadCase{"unknown member skipped", R"({"edge":1440,"zz":{"a":[1,{"b":null}]}})", true},
        ReadCase{"edge twice", R"({"edge":1,"edge":2})", false},
        ReadCase{"edge too big", R"({"edge":4294967296})", false}, ReadCase{"edge null", R"({"edge":null})", false},
        ReadCase{"phash negative", replace(with_metrics("}"), "9223372036854775808", "-1"), false},
        ReadCase{"phash fraction", replace(with_metrics("}"), "9223372036854775808", "1.5"), false},
        ReadCase{"phash exponent", replace(with_metrics("}"), "9223372036854775808", "1e3"), false},
        ReadCase{"phash string", replace(with_metrics("}"), "9223372036854775808", "\"7\""), false},
        ReadCase{"meanLuma null", replace(with_metrics("}"), "\"meanLuma\":0.48", "\"meanLuma\":null"), false},
        ReadCase{"exposure score twice", replace(with_metrics("}"), "\"score\":0.8", "\"score\":0.8,\"score\":1"),
                 false},
        ReadCase{"tilt null", replace(with_metrics("}"), "\"dhash\":42}", "\"dhash\":42},\"tilt\":null"), true},
        ReadCase{
            "sharpness array of five",
            replace(with_metrics("}"), R"({"global":0.42,"peak":1.5,"subject":null,"motionBlur":0.0,"score":0.55})",
                    "[0.42,1.5,null,0,0.55]"),
            true},
        ReadCase{
            "sharpness array of four",
            replace(with_metrics("}"), R"({"global":0.42,"peak":1.5,"subject":null,"motionBlur":0.0,"score":0.55})",
                    "[0.42,1.5,null,0]"),
            false},
        ReadCase{
            "sharpness array of six",
            replace(with_metrics("}"), R"({"global":0.42,"peak":1.5,"subject":null,"motionBlur":0.0,"score":0.55})",
                    "[0.42,1.5,null,0,0.55,1]"),
            false},
        ReadCase{"face given", with_face(kFace), true},
        ReadCase{"four landmarks", with_face(replace(std::string(kFace), R"(,{"x":0.39,"y":0.3}])", "]")), false},
        ReadCase{
            "six landmarks",
            with_face(replace(std::string(kFace), R"({"x":0.39,"y":0.3}])", R"({"x":0.39,"y":0.3},{"x":0,"y":0}])")),
            false},
        ReadCase{"landmarks null",
                 with_face(replace(std::string(kFace),
                                   std::string(kFace).substr(std::string(kFace).find("[{"),
                                                             std::string(kFace).find("}],") -
                                                                 std::string(kFace).find("[{") + 2),
                                   "null")),
                 false},
        ReadCase{"pose without mouthOpen",
                 with_face(replace(std::string(kFace), "\"areaRatio\":0.125}",
                                   R"("areaRatio":0.125,"pose":{"yaw":1,"pitch":2,"roll":3}})")),
                 false},
        ReadCase{"faces null", R"({"faces":null})", false}, ReadCase{"faces empty", R"({"faces":[]})", true},
        ReadCase{"subject null", R"({"subject":null})", true},
        ReadCase{"subject kind cased",
                 R"({"subject":{"kind":"Person","score":1,"bbox":{"x":0,"y":0,"w":1,"h":1},"areaRatio":1}})", false},
        ReadCase{"subject kind other",
                 R"({"subject":{"kind":"dog","score":1,"bbox":{"x":0,"y":0,"w":1,"h":1},"areaRatio":1}})", false},
        ReadCase{"subject kind object",
                 R"({"subject":{"kind":{"animal":null},"score":1,"bbox":[0,0,1,1],"areaRatio":1}})", true},
        ReadCase{"subject kind object with value",
                 R"({"subject":{"kind":{"animal":1},"score":1,"bbox":[0,0,1,1],"areaRatio":1}})", false},
        ReadCase{"subject array of four", R"({"subject":["person",1,[0,0,1,1],1]})", false},
        ReadCase{"subject array of six", R"({"subject":["person",1,[0,0,1,1],1,null,null]})", true},
        ReadCase{"iso fraction", R"({"exif":{"orientation":1,"iso":100.0}})", false},
        ReadCase{"iso negative", R"({"exif":{"orientation":1,"iso":-1}})", false},
        ReadCase{"iso too big", R"({"exif":{"orientation":1,"iso":4294967296}})", false},
        ReadCase{"iso largest", R"({"exif":{"orientation":1,"iso":4294967295}})", true},
        ReadCase{"rating -1", R"({"exif":{"orientation":1,"rating":-1}})", true},
        ReadCase{"rating 128", R"({"exif":{"orientation":1,"rating":128}})", false},
        ReadCase{"rating -129", R"({"exif":{"orientation":1,"rating":-129}})", false},
        ReadCase{"orientation 9", R"({"exif":{"orientation":9}})", true},
        ReadCase{"orientation 256", R"({"exif":{"orientation":256}})", false},
        ReadCase{"orientation null", R"({"exif":{"orientation":null}})", false},
        ReadCase{"capturedAtMs exponent", R"({"exif":{"orientation":1,"capturedAtMs":1.5e12}})", false},
        ReadCase{"capturedAtMs integer", R"({"exif":{"orientation":1,"capturedAtMs":1500000000000}})", true},
        ReadCase{"gps latitude only", R"({"exif":{"orientation":1,"gps":{"latitude":1}}})", false},
        ReadCase{"gps null", R"({"exif":{"orientation":1,"gps":null}})", true},
        ReadCase{"gps latitude null", R"({"exif":{"orientation":1,"gps":{"latitude":null,"longitude":1}}})", false},
        ReadCase{"exif array of fourteen",
                 R"({"exif":[null,null,null,null,null,null,null,null,null,1,null,null,null,null]})", false},
        ReadCase{"exif array of fifteen", kExifAll15, true},
        ReadCase{"measures array of three", std::string("[{\"orientation\":2},") + std::string(kMetrics) + ",[]]",
                 true},
        ReadCase{"unknown exif key", R"({"exif":{"orientation":1,"capturedAt":"x"}})", true}),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores here, and the names must be unique
      // within the suite. Two cases whose names differ only in punctuation would collide: "a-b"
      // and "a b" both become a_b.
      std::string n = info.param.name;
      // The cast to unsigned char is needed because std::isalnum is undefined for negative values,
      // which a plain char can hold.
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// Most empty optionals are written as null, but fileSize, tilt and warning are left out, which is
// why exif has fourteen keys and not fifteen. Comparing the full text also pins the key order and
// the ".0" on whole floats, so a new member that is written by default changes this text.
TEST(MeasuresRecord, EmptyObjectIsDefaultsAndWritesFourteenExifKeys) {
  auto r = deserialize_photo_measures("{}");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, PhotoMeasures{});
  EXPECT_EQ(r->exif.orientation, 0);
  auto text = serialize_photo_measures(*r);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            R"({"exif":{"capturedAtMs":null,"cameraMake":null,"cameraModel":null,"cameraSerial":null,"lens":null,)"
            R"("iso":null,"exposureTimeS":null,"fNumber":null,"focalLengthMm":null,"orientation":0,"width":null,)"
            R"("height":null,"rating":null,"gps":null},"metrics":{"sharpness":{"global":0.0,"peak":0.0,"subject":null,)"
            R"("motionBlur":0.0,"score":0.0},"exposure":{"meanLuma":0.0,"medianLuma":0.0,"highlightsClipped":0.0,)"
            R"("shadowsClipped":0.0,"contrast":0.0,"score":0.0},"hashes":{"phash":0,"dhash":0}},"faces":[],)"
            R"("aesthetic":null,"subject":null,"edge":0})");
}

// The values sit at the limits of their types so that a lossy step shows. Equality after the round
// trip cannot reveal a key that was renamed or moved in writer and reader alike, so the searches
// at the end check the text itself.
TEST(MeasuresRecord, RoundTripsEveryMemberInTableOrder) {
  PhotoMeasures m;
  m.exif.captured_at_ms = -5;
  // The quote inside the name has to be escaped, or it would end the JSON string early.
  m.exif.camera_make = "Ca\"non";
  m.exif.iso = 4294967295u;
  m.exif.exposure_time_s = 0.004f;
  m.exif.orientation = 6;
  m.exif.rating = -1;
  m.exif.gps = GpsPosition{10.5, -0.1};
  m.exif.file_size = std::numeric_limits<std::uint64_t>::max();
  // 2^53 + 1 is the first whole number that a double cannot hold: passing through one would turn
  // 9007199254740993 into 9007199254740992. The other hash is the largest unsigned 64-bit value.
  m.metrics.hashes = {std::numeric_limits<std::uint64_t>::max(), (1ull << 53) + 1};
  m.metrics.tilt = TiltMetrics{1.5f, 0.1f, 2, 0.5f};
  FaceObservation f;
  f.bbox = {0.25f, 0.125f, 0.25f, 0.5f};
  f.confidence = 0.93f;
  f.right_eye_open = 0.98f;
  f.pose = HeadPose{1, 2, 3, 0.5f};
  // One member is set and the others stay empty. Unlike an empty pose, an empty member inside an
  // expression is written as null, as the search for "expression" below expects.
  f.expression = FaceExpression{};
  f.expression->smile = 0.25f;
  f.body_hash = (1ull << 60) + 3;
  // The second face has only defaults, so values carried over from the first face while reading
  // would break the equality.
  m.faces = {f, FaceObservation{}};
  // The field order here is not the key order: the first value is areaRatio and the third evOver,
  // while the text starts with kind. The empty second value gets no key at all, so evOver follows
  // areaRatio directly.
  m.subject = SubjectObservation{0.5f, std::nullopt, 2.0f, SubjectKind::Animal, 0.9f, {0, 0, 1, 1}};
  m.aesthetic = 5.25f;
  m.edge = 1440;
  m.warning = "ml: x";
  auto text = serialize_photo_measures(m);
  ASSERT_TRUE(text) << text.error();
  auto back = deserialize_photo_measures(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);
  // The closing brace in the search pins fileSize as the last exif key, behind the fourteen that
  // are written even when empty.
  EXPECT_NE(text->find(R"("fileSize":18446744073709551615})"), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("phash":18446744073709551615,"dhash":9007199254740993})"), std::string::npos);
  EXPECT_NE(text->find(R"("expression":{"eyeBlinkRight":null,"eyeBlinkLeft":null,"eyeSquintRight":null,)"
                       R"("eyeSquintLeft":null,"smile":0.25,"jawOpen":null},"bodyHash":1152921504606846979})"),
            std::string::npos);
  // The search runs to the final brace, so edge and warning are pinned as the last two members.
  // warning appears only because it was set.
  EXPECT_NE(text->find(R"("subject":{"kind":"animal","score":0.9,"bbox":{"x":0.0,"y":0.0,"w":1.0,"h":1.0},)"
                       R"("areaRatio":0.5,"evOver":2.0},"edge":1440,"warning":"ml: x"})"),
            std::string::npos);
  // When present, tilt follows the hashes inside the metrics.
  EXPECT_NE(text->find(R"("hashes":{"phash":18446744073709551615,"dhash":9007199254740993},"tilt":{)"),
            std::string::npos);
}

// Reading kFace and kMetrics and writing them again has to give the same bytes. This holds only
// while the two constants keep the writer's key order and shortest float form, so an edit to
// either must keep to both.
TEST(MeasuresRecord, FaceOfRequiredMembersWritesSevenKeys) {
  auto r = deserialize_photo_measures(with_face(kFace));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->faces.size(), 1u);
  EXPECT_FALSE(r->faces[0].left_eye_open);
  EXPECT_FALSE(r->faces[0].pose);
  auto text = serialize_photo_measures(*r);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(std::string("\"faces\":[") + std::string(kFace) + "]"), std::string::npos) << *text;
  EXPECT_NE(text->find(std::string("\"metrics\":") + std::string(kMetrics)), std::string::npos) << *text;
}

// The places are bbox, confidence, landmarks, right eye, left eye, sharpness and area ratio. The
// right eye is null and the left 0.5, so swapping the two would be noticed.
TEST(MeasuresRecord, FaceArrayFormNeedsItsFirstSevenValues) {
  const std::string seven = R"([[0,0,0.5,0.5],0.9,[[0,0],[0,0],[0,0],[0,0],[0,0]],null,0.5,null,0.25])";
  auto r = deserialize_photo_measures(with_face(seven));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->faces[0].right_eye_open);
  EXPECT_EQ(r->faces[0].left_eye_open, 0.5f);
  // This array stops after the landmarks. The eye and sharpness values may be null, but their
  // places still have to be there.
  EXPECT_FALSE(deserialize_photo_measures(with_face(R"([[0,0,0.5,0.5],0.9,[[0,0],[0,0],[0,0],[0,0],[0,0]]])")));
  // An empty expression object is valid, because its members are all optional, and it stays
  // distinct from having no expression. An empty exif object is refused, since orientation is
  // required there.
  auto expression = deserialize_photo_measures(
      with_face(replace(std::string(kFace), "\"areaRatio\":0.125}", R"("areaRatio":0.125,"expression":{}})")));
  ASSERT_TRUE(expression);
  ASSERT_TRUE(expression->faces[0].expression);
  EXPECT_EQ(*expression->faces[0].expression, FaceExpression{});
}

// The shortest form has the fewest digits that still read back as the same float. The change to an
// exponent lies between 1e-6 and 1e-7 for small values and above 1234567 for large ones, with 1e13
// already past it. Whole numbers get ".0", and negative zero keeps its sign.
TEST(MeasuresRecord, FloatsTakeTheirShortestForm) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.1f, "0.1"},   {1e-6f, "0.000001"}, {1e-7f, "1e-7"},   {1e13f, "1e+13"},          {1.0f, "1.0"},
      {-0.0f, "-0.0"}, {0.0f, "0.0"},       {12.34f, "12.34"}, {1234567.0f, "1234567.0"}, {0.5f, "0.5"}};
  for (const auto& c : cases) {
    PhotoMeasures m;
    m.aesthetic = c.value;
    auto text = serialize_photo_measures(m);
    ASSERT_TRUE(text);
    // The comma marks the end of the number. Without it, "0.1" would also be found in
    // 0.10000000149, the long form that comes from widening the float to double.
    EXPECT_NE(text->find(std::string("\"aesthetic\":") + c.text + ","), std::string::npos) << c.text << " in " << *text;
  }
  // An integer in a float member reads as the float and is written with ".0".
  auto r = deserialize_photo_measures(replace(with_metrics("}"), "\"score\":0.55", "\"score\":1"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->metrics.sharpness.score, 1.0f);
  // The brace matters because score is the last key of its object. The exposure score also ends
  // its object but is 0.8, so only the sharpness score can match.
  EXPECT_NE(serialize_photo_measures(*r)->find("\"score\":1.0}"), std::string::npos);
}

// JSON has no spelling for NaN or infinity. An optional member can drop such a value and come back
// empty, while a required one has no empty state, so the whole write has to fail.
TEST(MeasuresRecord, NonFiniteOptionalBecomesAbsentButRequiredFails) {
  PhotoMeasures m;
  m.aesthetic = std::numeric_limits<float>::quiet_NaN();
  m.exif.f_number = std::numeric_limits<float>::infinity();
  auto text = serialize_photo_measures(m);
  ASSERT_TRUE(text) << text.error();
  auto back = deserialize_photo_measures(*text);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->aesthetic);
  EXPECT_FALSE(back->exif.f_number);

  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
  // Each record is valid except for one member, so the failure can come only from that member.
  for (float b : bad) {
    PhotoMeasures r1;
    r1.metrics.exposure.contrast = b;
    EXPECT_FALSE(serialize_photo_measures(r1));
    PhotoMeasures r2;
    r2.faces.push_back(FaceObservation{});
    r2.faces[0].area_ratio = b;
    EXPECT_FALSE(serialize_photo_measures(r2));
    PhotoMeasures r3;
    // The position as a whole is optional, but its coordinates are required once it is there. A
    // bad latitude therefore fails the write and does not turn the position into null.
    r3.exif.gps = GpsPosition{static_cast<double>(b), 0};
    EXPECT_FALSE(serialize_photo_measures(r3));
  }
}

// On reading, null means the same as a missing key. On writing, the key is left out, so this text
// does not come back in its original form.
TEST(MeasuresRecord, WarningNullReadsAsNone) {
  auto r = deserialize_photo_measures(R"({"warning":null})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->warning);
  EXPECT_EQ(serialize_photo_measures(*r)->find("warning"), std::string::npos);
}

// ---- Settings ----

constexpr std::string_view kDefaultsText =
    R"({"sensitivity":"balanced","detectBlur":true,"detectMotionBlur":true,"detectSubjectFocus":true,)"
    R"("artisticBlur":false,"detectEyesClosed":true,"detectUnderexposed":true,"detectOverexposed":true,)"
    R"("groupSimilar":true,"keepPerGroup":1,"keepRatio":null,"detectTilt":true,"detectExactDuplicates":true,)"
    R"("groupWindowS":45.0,"similarityThreshold":0.9,"sceneGapS":900.0})";

// The text is compared as a whole, so a changed default, a renamed key or a new setting fails
// here. Reading it back must give the default settings, which ties the two directions together.
TEST(CullSettingsJson, DefaultsWriteTheGoldenText) {
  EXPECT_EQ(write_cull_settings(CullSettings{}), kDefaultsText);
  auto r = read_cull_settings(kDefaultsText);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, CullSettings{});
  // These values differ from the defaults, so a member lost on the way would show as its default.
  // 255 is the largest keepPerGroup that can be read; the cases below refuse 256.
  CullSettings s;
  s.sensitivity = Sensitivity::Lenient;
  s.keep_ratio = 0.25f;
  s.keep_per_group = 255;
  EXPECT_EQ(read_cull_settings(write_cull_settings(s)), s);
}

// Each case makes one edit to a text that is known to read, so a refusal can come only from that
// edit.
struct SettingsCase {
  const char* name;
  std::string from;  // replaced in the golden text
  std::string to;
  bool ok;
};

class SettingsRead : public testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsRead, Reads) {
  const auto& c = GetParam();
  const std::string text = replace(std::string(kDefaultsText), c.from, c.to);
  auto r = read_cull_settings(text);
  EXPECT_EQ(r.has_value(), c.ok) << text << "\n" << (r ? std::string() : r.error());
}

// keepRatio and detectTilt may be missing, but detectBlur may not. keepPerGroup must be spelled as
// a plain integer, so 1.0 and 1e2 fail although both are whole. 1e39 is above the largest float,
// about 3.4e38, and is refused instead of becoming infinity. A window of -3 reads, so code that
// uses the settings cannot rely on the reader for sensible ranges. In "key twice" the golden text
// already holds groupWindowS, and the edit adds a second one.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRead,
    testing::Values(SettingsCase{"keepPerGroup 256", "\"keepPerGroup\":1", "\"keepPerGroup\":256", false},
                    SettingsCase{"keepPerGroup -1", "\"keepPerGroup\":1", "\"keepPerGroup\":-1", false},
                    SettingsCase{"keepPerGroup 1.5", "\"keepPerGroup\":1", "\"keepPerGroup\":1.5", false},
                    SettingsCase{"keepPerGroup 1.0", "\"keepPerGroup\":1", "\"keepPerGroup\":1.0", false},
                    SettingsCase{"keepPerGroup 1e2", "\"keepPerGroup\":1", "\"keepPerGroup\":1e2", false},
                    SettingsCase{"keepPerGroup 255", "\"keepPerGroup\":1", "\"keepPerGroup\":255", true},
                    SettingsCase{"capital sensitivity", "\"balanced\"", "\"Balanced\"", false},
                    SettingsCase{"sensitivity object", "\"balanced\"", "{\"lenient\":null}", true},
                    SettingsCase{"no keepRatio, no detectTilt", "\"keepRatio\":null,\"detectTilt\":true,", "", true},
                    SettingsCase{"no detectBlur", "\"detectBlur\":true,", "", false},
                    SettingsCase{"extra key", "\"sceneGapS\"", "\"extra\":[1],\"sceneGapS\"", true},
                    SettingsCase{"key twice", "\"sceneGapS\"", "\"groupWindowS\":1,\"sceneGapS\"", false},
                    SettingsCase{"bool as number", "\"detectBlur\":true", "\"detectBlur\":1", false},
                    SettingsCase{"window overflows f32", "\"groupWindowS\":45.0", "\"groupWindowS\":1e39", false},
                    SettingsCase{"threshold overflows f32", "\"similarityThreshold\":0.9",
                                 "\"similarityThreshold\":-1e39", false},
                    SettingsCase{"keepRatio overflows f32", "\"keepRatio\":null", "\"keepRatio\":1e39", false},
                    SettingsCase{"window null", "\"groupWindowS\":45.0", "\"groupWindowS\":null", false},
                    SettingsCase{"no range check", "\"groupWindowS\":45.0", "\"groupWindowS\":-3", true},
                    SettingsCase{"trailing junk", "900.0}", "900.0} x", false},
                    SettingsCase{"trailing space", "900.0}", "900.0} \n", true}),
    [](const auto& info) {
      // The same naming limits apply as for MeasuresRead: "keepPerGroup 1.5" becomes
      // keepPerGroup_1_5, which still differs from the name for 1.0.
      std::string n = info.param.name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// Unlike the measures, settings have required members, so "{}" does not stand for the defaults.
// The error has to name the missing member, here sensitivity, the first key of the golden text.
TEST(CullSettingsJson, EmptyObjectFailsOnSensitivity) {
  auto r = read_cull_settings("{}");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("sensitivity"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace marlun::cull
