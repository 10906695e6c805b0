#pragma once
// The measures of one photo as the cull job stores them: capture facts, the
// technical measures of the pixels, the faces the models found and what the
// analysis added to them. Plain values; the JSON forms live elsewhere.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace marlun::cull {

// Fractions of the photo's width and height.
struct NormRect {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  bool operator==(const NormRect&) const = default;
};

struct NormPoint {
  float x = 0;
  float y = 0;
  bool operator==(const NormPoint&) const = default;
};

struct GpsPosition {
  double latitude = 0;
  double longitude = 0;

  bool operator==(const GpsPosition&) const = default;
};

struct ExifInfo {
  std::optional<std::int64_t> captured_at_ms;  // wall clock read as UTC
  std::optional<std::string> camera_make;
  std::optional<std::string> camera_model;
  std::optional<std::string> camera_serial;
  std::optional<std::string> lens;
  std::optional<std::uint32_t> iso;
  std::optional<float> exposure_time_s;
  std::optional<float> f_number;
  std::optional<float> focal_length_mm;
  std::uint8_t orientation = 0;        // 1 to 8 when read; 0 when nothing could be read
  std::optional<std::uint32_t> width;  // after orientation
  std::optional<std::uint32_t> height;
  std::optional<std::int8_t> rating;
  std::optional<GpsPosition> gps;
  std::optional<std::uint64_t> file_size;

  bool operator==(const ExifInfo&) const = default;
};

struct HeadPose {
  float yaw = 0;  // degrees
  float pitch = 0;
  float roll = 0;
  float mouth_open = 0;  // ratio
  bool operator==(const HeadPose&) const = default;
};

struct FaceExpression {
  std::optional<float> eye_blink_right;
  std::optional<float> eye_blink_left;
  std::optional<float> eye_squint_right;
  std::optional<float> eye_squint_left;
  std::optional<float> smile;
  std::optional<float> jaw_open;
  bool operator==(const FaceExpression&) const = default;
};

struct FaceObservation {
  NormRect bbox{};
  float confidence = 0;
  std::array<NormPoint, 5> landmarks{};  // eyes, nose tip, mouth corners
  std::optional<float> right_eye_open;
  std::optional<float> left_eye_open;
  std::optional<float> sharpness;
  float area_ratio = 0;
  std::optional<float> mesh_presence;
  std::optional<HeadPose> pose;
  std::optional<FaceExpression> expression;
  std::optional<float> skin_luma;
  std::optional<float> skin_clipped;
  std::optional<std::uint64_t> body_hash;
  bool operator==(const FaceObservation&) const = default;
};

enum class SubjectKind : std::uint8_t { Person, Animal };

// Only a helper finds subjects; the in-process models leave kind, score and
// bbox at their defaults.
struct SubjectObservation {
  float area_ratio = 0;
  std::optional<float> sharpness;
  std::optional<float> ev_over;  // stops of overexposure
  SubjectKind kind = SubjectKind::Person;
  float score = 0;
  NormRect bbox{};
  bool operator==(const SubjectObservation&) const = default;
};

struct SharpnessMetrics {
  float global = 0;
  float peak = 0;
  std::optional<float> subject;
  float motion_blur = 0;  // 0..1
  float score = 0;        // 0..1; 0.6 where nothing can be judged
  bool operator==(const SharpnessMetrics&) const = default;
};

struct ExposureMetrics {
  float mean_luma = 0;  // 0..1 throughout, contrast excepted
  float median_luma = 0;
  float highlights_clipped = 0;
  float shadows_clipped = 0;
  float contrast = 0;
  float score = 0;
  bool operator==(const ExposureMetrics&) const = default;
};

// 0 stands for no hash.
struct ImageHashes {
  std::uint64_t phash = 0;
  std::uint64_t dhash = 0;
  bool operator==(const ImageHashes&) const = default;
};

struct TiltMetrics {
  float degrees = 0;  // positive: lines fall to the right
  float uncertainty = 0;
  float support = 0;
  float share = 0;
  bool operator==(const TiltMetrics&) const = default;
};

struct TechnicalMetrics {
  SharpnessMetrics sharpness;
  ExposureMetrics exposure;
  ImageHashes hashes;
  std::optional<TiltMetrics> tilt;
  bool operator==(const TechnicalMetrics&) const = default;
};

struct PhotoMeasures {
  ExifInfo exif;
  TechnicalMetrics metrics;
  std::vector<FaceObservation> faces;
  std::optional<SubjectObservation> subject;
  std::optional<float> aesthetic;
  std::uint32_t edge = 0;  // long side of the working copy
  std::optional<std::string> warning;
  bool operator==(const PhotoMeasures&) const = default;
};

struct WireMeasured {
  PhotoMeasures measures;
  std::optional<std::vector<float>> embedding;
  std::string models;
  bool operator==(const WireMeasured&) const = default;
};

}  // namespace marlun::cull
