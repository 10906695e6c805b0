/*
 * Checks how develop settings, a sorted map of key to text plus the program they came from, are
 * classed, selected, listed and exported. The tests build small maps with make, and the expected
 * results rest on two facts: a key's section depends on the source, and results follow the key
 * order of the map rather than the order of insertion. Classification comes first because
 * selection by switches, walking a group, the named groups and the exported style are all expected
 * to agree with it.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/sidecars/develop_settings.hpp"
#include "tests/core/develop_options.hpp"

using namespace marlun;
using S = DevelopSection;

namespace {

DevelopSettings make(DevelopSource source, std::map<std::string, std::string> kv) {
  DevelopSettings d;
  d.source = source;
  d.settings = std::move(kv);
  return d;
}

using marlun::testing::all_off;

// Copies the keys out of the entries so that a selection can be compared with a plain list of
// strings, in the order it was returned.
std::vector<std::string> keys_of(const std::vector<DevelopEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& [k, v] : entries) out.emplace_back(k);
  return out;
}

}  // namespace

// The table mixes whole names, prefixes and a suffix. CropAngle belongs to rotation although it
// starts like the crop keys, and BasedCorrections counts as a mask key even with nothing before
// it. Matching is case-sensitive, so "exposure" is excluded, and so are the empty key and "IC",
// which falls one letter short of ICC.
TEST(ClassifyDevelopKey, CameraRawExactNamesPrefixesAndSuffix) {
  const std::vector<std::pair<const char*, S>> cases = {
      {"ProcessVersion", S::always},
      {"Version", S::always},
      {"Exposure2012", S::tone},
      {"Temperature", S::whiteBalance},
      {"Vibrance", S::color},
      {"HueAdjustmentRed", S::color},
      {"ColorGradeMidtoneHue", S::color},
      {"ToneCurve", S::curve},
      {"ToneCurvePV2012", S::curve},
      {"ParametricShadows", S::curve},
      {"Clarity2012", S::presence},
      {"ColorNoiseReductionDetail", S::sharpenNoise},
      {"PostCropVignetteAmount", S::grainVignette},
      {"GrayMixerRed", S::blackWhite},
      {"HasCrop", S::crop},
      {"CropLeft", S::crop},
      {"Crop", S::crop},
      {"CropAngle", S::rotation},
      {"PerspectiveVertical", S::geometry},
      {"UprightVersion", S::geometry},
      {"LensManualDistortionAmount", S::geometry},
      {"LensProfileEnable", S::lensProfile},
      {"CameraProfile", S::lensProfile},
      {"Rating", S::ratingLabel},
      {"Label", S::ratingLabel},
      {"GradientBasedCorrections", S::masks},
      {"PaintBasedCorrections", S::masks},
      {"BasedCorrections", S::masks},
      {"RetouchInfo", S::masks},
      {"MaskGroupBasedCorrections", S::masks},
      {"ICC", S::icc},
      {"ICCProfileName", S::icc},
      {"IC", S::excluded},
      {"exposure", S::excluded},
      {"", S::excluded},
      {"Flip", S::excluded},
      {"Orientation", S::excluded},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(classify_develop_key(DevelopSource::Lightroom, key), want) << key;
}

// The same key can land elsewhere for this source: Flip has its own section here but is excluded
// for Lightroom, while ICC and ProcessVersion are excluded here and accepted there. FilmCurve
// counts as lens profile, not as curve, which the group tests below depend on.
TEST(ClassifyDevelopKey, CaptureOneVocabulary) {
  const std::vector<std::pair<const char*, S>> cases = {
      {"Exposure", S::tone},
      {"HighlightRecoveryEx", S::tone},
      {"WhiteBalance", S::whiteBalance},
      {"Saturation", S::color},
      {"ClarityStructure", S::presence},
      {"UsmAmount", S::sharpenNoise},
      {"Vignetting", S::grainVignette},
      {"FilmGrainAmount", S::grainVignette},
      {"BwEnabled", S::blackWhite},
      {"GradationCurveRgb", S::curve},
      {"Crop", S::crop},
      {"CropOutsideImage", S::crop},
      {"Rotation", S::rotation},
      {"Flip", S::flip},
      {"LensShiftX", S::geometry},
      {"LensTilt", S::geometry},
      {"GeometryKeystoneAmount", S::geometry},
      {"LensDistortion", S::lensProfile},
      {"FilmCurve", S::lensProfile},
      {"Basic_Rating", S::ratingLabel},
      {"LayerOpacity", S::masks},
      {"SpotRemoval", S::masks},
      {"ICCProfile", S::icc},
      {"ICC", S::excluded},
      {"ProcessVersion", S::excluded},
      {"exposure", S::excluded},
      {"Temperature", S::excluded},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(classify_develop_key(DevelopSource::CaptureOne, key), want) << key;
}

TEST(SelectDevelopEntries, FollowsSwitchesInKeyOrder) {
  // The entries are written out of order on purpose. Orientation belongs to no section, so none of
  // the selections below may contain it.
  auto d = make(DevelopSource::Lightroom, {{"Vibrance", "10"},
                                           {"ProcessVersion", "11.0"},
                                           {"CropLeft", "0.1"},
                                           {"CropAngle", "2"},
                                           {"HasCrop", "True"},
                                           {"Exposure2012", "+0.5"},
                                           {"Orientation", "1"}});
  auto off = all_off();
  // ProcessVersion is in the section that no switch controls, so it remains when every switch is
  // off.
  EXPECT_EQ(keys_of(select_develop_entries(d, off)), (std::vector<std::string>{"ProcessVersion"}));
  auto crop_only = all_off();
  crop_only.crop = true;
  // The crop switch brings in CropLeft and HasCrop but not CropAngle, which follows the rotation
  // switch.
  EXPECT_EQ(keys_of(select_develop_entries(d, crop_only)),
            (std::vector<std::string>{"CropLeft", "HasCrop", "ProcessVersion"}));
  // Default options have tone and color on, crop and rotation off.
  EXPECT_EQ(keys_of(select_develop_entries(d, DevelopPresetOptions{})),
            (std::vector<std::string>{"Exposure2012", "ProcessVersion", "Vibrance"}));
  auto sel = select_develop_entries(d, DevelopPresetOptions{});
  // An equal data pointer means that the value refers to the text inside d.settings, so the
  // settings must outlive the selection and must not be changed while it is in use.
  EXPECT_EQ(sel[0].second.data(), d.settings.at("Exposure2012").data());  // views, not copies
  // Without settings nothing is added, not even a version entry. The temporary settings live until
  // the end of this statement, long enough for the call to empty().
  EXPECT_TRUE(select_develop_entries(make(DevelopSource::Lightroom, {}), DevelopPresetOptions{}).empty());
}

TEST(NewPresetUuid, UpperCaseVersion4LayoutAndFresh) {
  // The third block must start with 4, the version, and the fourth with 8, 9, A or B, the variant
  // bits. Lower-case hex digits do not match.
  const std::regex layout("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto u = new_preset_uuid("Look");
    EXPECT_TRUE(std::regex_match(u, layout)) << u;
    seen.insert(u);
  }
  // A set drops repeats, so 200 entries mean that all 200 calls gave different ids although the
  // name was the same each time.
  EXPECT_EQ(seen.size(), 200u);
}

// Every row of one group, walked with next_group_item.
static std::vector<std::pair<std::string, std::string>> rows_of(const DevelopSettings& d, std::span<const S> sections) {
  std::vector<std::pair<std::string, std::string>> out;
  // next_group_item moves this iterator past the item it returns, so it has to live outside the
  // loop. Starting again from cbegin in each round would return the first row forever.
  auto pos = d.settings.cbegin();
  while (auto item = next_group_item(pos, d.settings.cend(), sections, d.source))
    out.emplace_back(item->key, item->value);
  return out;
}

TEST(NextGroupItem, WalksGroupInKeyOrderWithDisplayTexts) {
  // Covers the display forms: plain text is shown as it is, an empty value stays empty, and markup
  // is replaced by the number of its rdf:li items. "<weird" has the opening bracket but no item
  // and therefore shows "0 items".
  auto d = make(DevelopSource::Lightroom, {{"ToneCurvePV2012",
                                            "<rdf:Seq><rdf:li>0, 0</rdf:li><rdf:li>128, 140</rdf:li>"
                                            "<rdf:li>255, 255</rdf:li></rdf:Seq>"},
                                           {"ToneCurve", ""},
                                           {"ParametricShadows", "-5"},
                                           {"ToneCurveName", "<weird"},
                                           {"Exposure2012", "+0.5"}});
  const S curve[] = {S::curve};
  auto rows = rows_of(d, curve);
  // ToneCurve sorts before the longer keys that begin with it, and ToneCurveName before
  // ToneCurvePV2012 because N comes before P.
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"ParametricShadows", "-5"},
                                                                    {"ToneCurve", ""},
                                                                    {"ToneCurveName", "0 items"},
                                                                    {"ToneCurvePV2012", "3 items"}}));
  const S tone_and_curve[] = {S::tone, S::curve};
  auto pos = d.settings.cbegin();
  const auto end = d.settings.cend();
  // Two sections walked together still come in key order, not section by section. Both calls share
  // pos, so the second one goes on where the first stopped.
  EXPECT_EQ(next_group_item(pos, end, tone_and_curve, d.source)->key, "Exposure2012");
  EXPECT_EQ(next_group_item(pos, end, tone_and_curve, d.source)->key, "ParametricShadows");
  // Uses up the three ToneCurve keys, the last of the five matches in the map.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(next_group_item(pos, end, tone_and_curve, d.source));
  EXPECT_FALSE(next_group_item(pos, end, tone_and_curve, d.source));
  // Asking again after the end gives an empty result once more, so a caller may repeat the call
  // without harm.
  EXPECT_FALSE(next_group_item(pos, end, tone_and_curve, d.source));
  const S masks[] = {S::masks};
  EXPECT_TRUE(rows_of(d, masks).empty());
}

TEST(NextGroupItem, UsesTheVocabularyOfTheSource) {
  // FilmCurve is lens profile for this source and must show up in neither of the two walks.
  auto d = make(DevelopSource::CaptureOne, {{"Exposure", "1"}, {"FilmCurve", "x"}, {"Saturation", "3"}});
  const S tone[] = {S::tone};
  const S color[] = {S::color};
  EXPECT_EQ(rows_of(d, tone), (std::vector<std::pair<std::string, std::string>>{{"Exposure", "1"}}));
  EXPECT_EQ(rows_of(d, color), (std::vector<std::pair<std::string, std::string>>{{"Saturation", "3"}}));
}

TEST(GroupDevelopSettings, SixGroupsInFixedOrderEmptyOnesLeftOut) {
  // Twelve settings, of which CropLeft, RedEyeInfo and ProcessVersion reach no group.
  auto d = make(DevelopSource::Lightroom, {{"Exposure2012", "+0.50"},
                                           {"Contrast2012", "10"},
                                           {"Temperature", "5500"},
                                           {"ToneCurvePV2012",
                                            "<rdf:Seq><rdf:li>0, 0</rdf:li><rdf:li>64, 60</rdf:li>"
                                            "<rdf:li>128, 128</rdf:li><rdf:li>255, 255</rdf:li></rdf:Seq>"},
                                           {"GrayMixerRed", "-10"},
                                           {"Vibrance", "5"},
                                           {"Sharpness", "40"},
                                           {"Texture", "3"},
                                           {"GrainAmount", "20"},
                                           {"CropLeft", "0.1"},
                                           {"RedEyeInfo", "x"},
                                           {"ProcessVersion", "11.0"}});
  // A group may join several sections: GrayMixerRed is a black and white key but is listed under
  // Color beside Vibrance. Inside a group the rows keep key order, so Contrast2012 precedes
  // Exposure2012 although it was given later.
  const std::vector<DevelopGroup> want = {
      {"Tone", {{"Contrast2012", "10"}, {"Exposure2012", "+0.50"}}}, {"WhiteBalance", {{"Temperature", "5500"}}},
      {"Color", {{"GrayMixerRed", "-10"}, {"Vibrance", "5"}}},       {"Curve", {{"ToneCurvePV2012", "4 items"}}},
      {"Detail", {{"Sharpness", "40"}, {"Texture", "3"}}},           {"Effects", {{"GrainAmount", "20"}}},
  };
  EXPECT_EQ(group_develop_settings(d), want);
  // Crop, rotation and mask keys have no group of their own. The result is then an empty list, not
  // six groups without rows.
  EXPECT_TRUE(group_develop_settings(make(DevelopSource::Lightroom,
                                          {{"CropLeft", "1"}, {"CropAngle", "2"}, {"MaskGroupBasedCorrections", "x"}}))
                  .empty());
  auto c1 = make(DevelopSource::CaptureOne,
                 {{"Exposure", "1"}, {"WhiteBalance", "2"}, {"Saturation", "3"}, {"FilmCurve", "4"}});
  // No Curve group appears, because FilmCurve is classed as lens profile here.
  const std::vector<DevelopGroup> want_c1 = {
      {"Tone", {{"Exposure", "1"}}}, {"WhiteBalance", {{"WhiteBalance", "2"}}}, {"Color", {{"Saturation", "3"}}}};
  EXPECT_EQ(group_develop_settings(c1), want_c1);
}

TEST(DefaultDevelopExportOpts, FirstSevenOnGroupMarlun) {
  const DevelopPresetOptions o = default_develop_export_opts();
  EXPECT_EQ(o.group, "Marlun");
  // The two arrays together name sixteen switches. A switch added to the options has to be entered
  // in one of them, or its default goes unchecked.
  const bool on[] = {o.tone, o.whiteBalance, o.color, o.curve, o.presence, o.grainVignette, o.blackWhite};
  const bool off[] = {o.sharpenNoise, o.crop,        o.rotation, o.flip, o.geometry,
                      o.lensProfile,  o.ratingLabel, o.masks,    o.icc};
  for (bool b : on) EXPECT_TRUE(b);
  for (bool b : off) EXPECT_FALSE(b);
}

TEST(CaptureOneStyle, RefusesOtherSources) {
  auto r = write_capture_one_style(make(DevelopSource::Lightroom, {{"Exposure2012", "1"}}), "Look", {});
  // Stops the test here if the call succeeded, since the lines below read the error.
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(CoreError::Kind::InvalidArgument));
  EXPECT_EQ(r.error().text(), "settings are not CaptureOne; no cross-format export");
}

TEST(CaptureOneStyle, WritesEscapedEntriesOfTheChosenSections) {
  // Crop is a known key whose switch is off by default, and Unknown has no section. Both must be
  // missing from the output, for different reasons.
  auto d = make(DevelopSource::CaptureOne,
                {{"Exposure", "0.5"}, {"Saturation", "a<b>c"}, {"Crop", "1;2;3;4"}, {"Unknown", "x"}});
  auto r = write_capture_one_style(d, "Tom & \"Jerry's\"", DevelopPresetOptions{});
  ASSERT_TRUE(r) << r.error().display();
  // A pattern is needed because the UUID is new on each call. The whole text has to match, so an
  // extra entry, a changed order or a missing final line break fails the test.
  const std::regex doc(
      "<\\?xml version=\"1.0\"\\?>\n"
      "<SL Engine=\"1300\" Name=\"Tom &amp; &quot;Jerry&apos;s&quot;\" UUID=\"[0-9A-F-]{36}\">\n"
      "\t<E K=\"Exposure\" V=\"0.5\" />\n"
      "\t<E K=\"Saturation\" V=\"a&lt;b&gt;c\" />\n"
      "</SL>\n");
  EXPECT_TRUE(std::regex_match(*r, doc)) << *r;
}

TEST(CaptureOneStyle, AllSwitchesOffKeepsOnlyTheFrame) {
  // Both keys are known to this source, so it is the switches that keep them out.
  auto d = make(DevelopSource::CaptureOne, {{"Exposure", "0.5"}, {"Flip", "1"}});
  auto r = write_capture_one_style(d, "Empty", all_off());
  // A style without entries is still a success, not an error.
  ASSERT_TRUE(r);
  // No Capture One key is always exported, so the style is empty between its start and end lines.
  const std::regex doc(
      "<\\?xml version=\"1.0\"\\?>\n<SL Engine=\"1300\" Name=\"Empty\" UUID=\"[0-9A-F-]{36}\">\n</SL>\n");
  EXPECT_TRUE(std::regex_match(*r, doc)) << *r;
}
