/*
 * Ties each C++ record to its JSON keys by one json_record overload, chosen by the type of a
 * pointer whose value is never used. The small records come first, and PhotoMeasures and
 * WireMeasured gather them into the larger ones. A table fixes three things at once: the key
 * names, the order of writing and the positions of the array form. The two functions at the end
 * run the PhotoMeasures table in both directions.
 */
#pragma once
// The JSON form of a photo's measures: stored as an analysis row's facts and
// sent by the cull helper in its result lines. One table per record serves
// both, read leniently (any key order, unknown keys skipped, the array form
// accepted) and written in table order.

#include <array>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/json/codec.hpp"
#include "cull/measures.hpp"

namespace marlun::cull {

// No enumerator stands beside a name, so the order of this list is its only link to SubjectKind. A
// new kind needs its name at the matching place.
inline constexpr std::array<std::string_view, 2> kSubjectKindNames = {"person", "animal"};
constexpr std::span<const std::string_view> json_enum_names(const SubjectKind*) { return kSubjectKindNames; }

using json::field;
using json::Missing;
using json::skip_none;

// The key strings are independent of the member names, so renaming a member leaves stored text
// readable. Changing a string does not: the old key would then be skipped as unknown. In the array
// form the order alone decides, so [48.5, 9.2] is latitude 48.5 and longitude 9.2.
constexpr auto json_record(const GpsPosition*) {
  return json::record<GpsPosition>("struct GpsPosition", field<&GpsPosition::latitude>("latitude"),
                                   field<&GpsPosition::longitude>("longitude"));
}

// Every optional member must still stand in the array form: fifteen values.
constexpr auto json_record(const ExifInfo*) {
  // Only fileSize has skip_none, so its key is left out when there is no value, while the other
  // keys are written regardless. A member inserted in the middle would shift every later position
  // of the array form.
  return json::record<ExifInfo>(
      "struct ExifInfo", field<&ExifInfo::captured_at_ms>("capturedAtMs"), field<&ExifInfo::camera_make>("cameraMake"),
      field<&ExifInfo::camera_model>("cameraModel"), field<&ExifInfo::camera_serial>("cameraSerial"),
      field<&ExifInfo::lens>("lens"), field<&ExifInfo::iso>("iso"), field<&ExifInfo::exposure_time_s>("exposureTimeS"),
      field<&ExifInfo::f_number>("fNumber"), field<&ExifInfo::focal_length_mm>("focalLengthMm"),
      field<&ExifInfo::orientation>("orientation"), field<&ExifInfo::width>("width"),
      field<&ExifInfo::height>("height"), field<&ExifInfo::rating>("rating"), field<&ExifInfo::gps>("gps"),
      field<&ExifInfo::file_size>("fileSize", skip_none));
}

// The key "score" also occurs in the exposure table. The two do not clash, since each belongs to
// its own object, but their places differ: fifth here, sixth there.
constexpr auto json_record(const SharpnessMetrics*) {
  return json::record<SharpnessMetrics>(
      "struct SharpnessMetrics", field<&SharpnessMetrics::global>("global"), field<&SharpnessMetrics::peak>("peak"),
      field<&SharpnessMetrics::subject>("subject"), field<&SharpnessMetrics::motion_blur>("motionBlur"),
      field<&SharpnessMetrics::score>("score"));
}

constexpr auto json_record(const ExposureMetrics*) {
  return json::record<ExposureMetrics>("struct ExposureMetrics", field<&ExposureMetrics::mean_luma>("meanLuma"),
                                       field<&ExposureMetrics::median_luma>("medianLuma"),
                                       field<&ExposureMetrics::highlights_clipped>("highlightsClipped"),
                                       field<&ExposureMetrics::shadows_clipped>("shadowsClipped"),
                                       field<&ExposureMetrics::contrast>("contrast"),
                                       field<&ExposureMetrics::score>("score"));
}

// An array carries no names, so swapping these two lines would exchange the hashes of data already
// stored in that form.
constexpr auto json_record(const ImageHashes*) {
  return json::record<ImageHashes>("struct ImageHashes", field<&ImageHashes::phash>("phash"),
                                   field<&ImageHashes::dhash>("dhash"));
}

constexpr auto json_record(const TiltMetrics*) {
  return json::record<TiltMetrics>("struct TiltMetrics", field<&TiltMetrics::degrees>("degrees"),
                                   field<&TiltMetrics::uncertainty>("uncertainty"),
                                   field<&TiltMetrics::support>("support"), field<&TiltMetrics::share>("share"));
}

// Of the four parts only tilt may be missing on reading, and it is left out on writing when there
// is none. A photo without a tilt measure therefore has no "tilt" key at all.
constexpr auto json_record(const TechnicalMetrics*) {
  return json::record<TechnicalMetrics>("struct TechnicalMetrics", field<&TechnicalMetrics::sharpness>("sharpness"),
                                        field<&TechnicalMetrics::exposure>("exposure"),
                                        field<&TechnicalMetrics::hashes>("hashes"),
                                        field<&TechnicalMetrics::tilt>("tilt", Missing::Default, skip_none));
}

// In the array form [0.1, 0.2, 0.3, 0.4] the last two numbers are w and h, not a second corner.
constexpr auto json_record(const NormRect*) {
  return json::record<NormRect>("struct NormRect", field<&NormRect::x>("x"), field<&NormRect::y>("y"),
                                field<&NormRect::w>("w"), field<&NormRect::h>("h"));
}

constexpr auto json_record(const NormPoint*) {
  return json::record<NormPoint>("struct NormPoint", field<&NormPoint::x>("x"), field<&NormPoint::y>("y"));
}

// None of the four angles and openings has a default of its own. A face without a pose leaves out
// the whole "pose" key in the FaceObservation table instead.
constexpr auto json_record(const HeadPose*) {
  return json::record<HeadPose>("struct HeadPose", field<&HeadPose::yaw>("yaw"), field<&HeadPose::pitch>("pitch"),
                                field<&HeadPose::roll>("roll"), field<&HeadPose::mouth_open>("mouthOpen"));
}

// Each value may be missing by itself and then keeps its member default, so {"smile":0.5} is a
// usable expression. Without skip_none the writer still puts out all six keys.
constexpr auto json_record(const FaceExpression*) {
  return json::record<FaceExpression>("struct FaceExpression",
                                      field<&FaceExpression::eye_blink_right>("eyeBlinkRight", Missing::Default),
                                      field<&FaceExpression::eye_blink_left>("eyeBlinkLeft", Missing::Default),
                                      field<&FaceExpression::eye_squint_right>("eyeSquintRight", Missing::Default),
                                      field<&FaceExpression::eye_squint_left>("eyeSquintLeft", Missing::Default),
                                      field<&FaceExpression::smile>("smile", Missing::Default),
                                      field<&FaceExpression::jaw_open>("jawOpen", Missing::Default));
}

// The first seven fields have no Missing::Default; the six after them have it together with
// skip_none, so a face may lack any of these in the text. Keeping them last leaves the positions
// of the first seven unchanged in the array form.
constexpr auto json_record(const FaceObservation*) {
  using F = FaceObservation;
  return json::record<F>("struct FaceObservation", field<&F::bbox>("bbox"), field<&F::confidence>("confidence"),
                         field<&F::landmarks>("landmarks"), field<&F::right_eye_open>("rightEyeOpen"),
                         field<&F::left_eye_open>("leftEyeOpen"), field<&F::sharpness>("sharpness"),
                         field<&F::area_ratio>("areaRatio"),
                         field<&F::mesh_presence>("meshPresence", Missing::Default, skip_none),
                         field<&F::pose>("pose", Missing::Default, skip_none),
                         field<&F::expression>("expression", Missing::Default, skip_none),
                         field<&F::skin_luma>("skinLuma", Missing::Default, skip_none),
                         field<&F::skin_clipped>("skinClipped", Missing::Default, skip_none),
                         field<&F::body_hash>("bodyHash", Missing::Default, skip_none));
}

// The last two fields have skip_none but no Missing::Default, like fileSize in the ExifInfo table.
// An object may lack them, but the array form still needs their places.
constexpr auto json_record(const SubjectObservation*) {
  using S = SubjectObservation;
  return json::record<S>("struct SubjectObservation", field<&S::kind>("kind"), field<&S::score>("score"),
                         field<&S::bbox>("bbox"), field<&S::area_ratio>("areaRatio"),
                         field<&S::sharpness>("sharpness", skip_none), field<&S::ev_over>("evOver", skip_none));
}

// Every member may be missing: an empty object is a record of defaults.
constexpr auto json_record(const PhotoMeasures*) {
  using P = PhotoMeasures;
  // The default covers an absent key only; a part that is present is still read by its own table
  // and its rules. Just "warning" disappears when there is none, while the other six keys are
  // written each time.
  return json::record<P>("struct PhotoMeasures", field<&P::exif>("exif", Missing::Default),
                         field<&P::metrics>("metrics", Missing::Default), field<&P::faces>("faces", Missing::Default),
                         field<&P::aesthetic>("aesthetic", Missing::Default),
                         field<&P::subject>("subject", Missing::Default), field<&P::edge>("edge", Missing::Default),
                         field<&P::warning>("warning", Missing::Default, skip_none));
}

// Unlike the members of PhotoMeasures, none of these three has Missing::Default. The object under
// "measures" may itself be empty, though, and then stands for a record of defaults.
constexpr auto json_record(const WireMeasured*) {
  return json::record<WireMeasured>("struct WireMeasured", field<&WireMeasured::measures>("measures"),
                                    field<&WireMeasured::embedding>("embedding"),
                                    field<&WireMeasured::models>("models"));
}

// The compact text of a record. Fails when the text would not read back (a
// measure that must be a number is not finite): such facts would be lost once
// stored, while their row looked up to date.
std::expected<std::string, std::string> serialize_photo_measures(const PhotoMeasures& m);
// One whole JSON text; white space around the object only.
std::expected<PhotoMeasures, std::string> deserialize_photo_measures(std::string_view text);

}  // namespace marlun::cull
