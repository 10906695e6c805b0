// The join rule between a photo and a group, and the grouping of a run.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "cull/analysis/group.hpp"
#include "cull/analysis/join.hpp"
#include "tests/cull/photo_builders.hpp"
#include "tests/support/float_limits.hpp"

namespace marlun::cull {
namespace {

using testing::plain_face;
using testing::plain_photo;

using marlun::testing::kInf;
using marlun::testing::kNaN;
// The two ends of the time range lie 2^64 - 1 apart, which does not fit in a signed 64-bit
// difference.
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

// The lowest `bits` bits set: a phash at that Hamming distance from 0.
constexpr std::uint64_t low_bits(int bits) { return bits >= 64 ? ~0ULL : (1ULL << bits) - 1; }

// A unit vector at the given cosine from (1, 0, 0).
std::vector<float> at_cosine(float c) { return {c, std::sqrt(1.0f - c * c), 0.0f}; }

// Area and box are set independently: the box stays 0.25 wide whatever `area` says. A test can
// thus move the centre by x alone, or change the size without moving the face.
FaceObservation face_at(float x, float area) {
  FaceObservation f = plain_face(area);
  f.bbox = NormRect{x, 0.25f, 0.25f, 0.25f};
  return f;
}

// Offers photo 1 to a group that holds photo 0; true when it joins.
bool joins(const CullPhoto& member, const CullPhoto& newcomer, const CullSettings& settings = {}) {
  // List order matters here: the member is photo 0 and the newcomer photo 1, and place_shot refers
  // to them by these positions.
  const std::vector<CullPhoto> photos{member, newcomer};
  ShotTables t = make_shot_tables(photos, settings);
  // Membership is stored twice, as the list of a group's members and as each photo's assignment.
  // Both are filled by hand, so the join rule is tested without the search for candidates.
  t.groups = {{0}};
  t.assignment[0] = 0;
  place_shot(t, 1, {0});
  // A photo is placed either way. If group 0 refuses it, it opens a group of its own, which is why
  // the group count below must be 2 after a refusal.
  EXPECT_EQ(t.assignment[1].has_value(), true);
  const bool joined = t.assignment[1] == std::optional<std::size_t>(0);
  EXPECT_EQ(t.groups.size(), joined ? 1u : 2u);
  return joined;
}

// One pair of photos for the join rule: `setup` changes two matching photos, or the settings, and
// `joined` is the expected answer.
struct PairCase {
  const char* name;
  std::function<void(CullPhoto& m, CullPhoto& d, CullSettings& s)> setup;
  bool joined;
};

TEST(PlaceShot, PairTable) {
  // Unless a setup says otherwise, the photos are 1.5 s apart and match in every respect, so the
  // property that a row changes is what decides it. Most limits are covered by two rows, one that
  // still joins and one just past it.
  const std::vector<PairCase> cases = {
      {"identical timed photos", [](CullPhoto&, CullPhoto&, CullSettings&) {}, true},
      {"30 s apart under 45 s", [](CullPhoto&, CullPhoto& d, CullSettings&) { d.measures.exif.captured_at_ms = 30000; },
       true},
      {"exactly the window apart",
       [](CullPhoto&, CullPhoto& d, CullSettings&) { d.measures.exif.captured_at_ms = 45000; }, true},
      {"one ms past the window",
       [](CullPhoto&, CullPhoto& d, CullSettings&) { d.measures.exif.captured_at_ms = 45001; }, false},
      {"50 s apart", [](CullPhoto&, CullPhoto& d, CullSettings&) { d.measures.exif.captured_at_ms = 50000; }, false},
      {"newcomer earlier than member",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         // Here the newcomer is 40 s earlier, so the distance in time must count without its sign.
         m.measures.exif.captured_at_ms = 40000;
         d.measures.exif.captured_at_ms = 0;
       },
       true},
      {"times at both ends of the range",
       [](CullPhoto& m, CullPhoto& d, CullSettings& s) {
         // A wrapped difference of these two times would be -1 and look like neighbours. Even the
         // huge window set below must not let them join.
         m.measures.exif.captured_at_ms = kMin64;
         d.measures.exif.captured_at_ms = kMax64;
         s.group_window_s = 1e30f;
       },
       false},
      // Time or hash: an untimed side needs phashes within 16 bits; usable
      // embeddings carry the content test past its own 10-bit limit.
      {"untimed newcomer at phash distance 16",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         d.measures.exif.captured_at_ms.reset();
         m.measures.metrics.hashes.phash = 0;
         d.measures.metrics.hashes.phash = low_bits(16);
         // Equal embeddings make the content test pass, so the 16-bit phash limit that stands in
         // for time is what this row measures.
         m.embedding = d.embedding = at_cosine(1.0f);
       },
       true},
      {"untimed newcomer at phash distance 17",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         d.measures.exif.captured_at_ms.reset();
         m.measures.metrics.hashes.phash = 0;
         d.measures.metrics.hashes.phash = low_bits(17);
         m.embedding = d.embedding = at_cosine(1.0f);
       },
       false},
      {"both untimed at phash distance 17",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         // With both times missing the same 16-bit limit holds. The photos are neighbours in the
         // list, so the limit on untimed positions plays no part.
         m.measures.exif.captured_at_ms.reset();
         d.measures.exif.captured_at_ms.reset();
         m.measures.metrics.hashes.phash = 0;
         d.measures.metrics.hashes.phash = low_bits(17);
         m.embedding = d.embedding = at_cosine(1.0f);
       },
       false},
      // Faces.
      {"lone main face of 0.004",
       [](CullPhoto& m, CullPhoto&, CullSettings&) { m.measures.faces = {face_at(0.25f, 0.004f)}; }, true},
      {"lone main face of 0.006",
       [](CullPhoto& m, CullPhoto&, CullSettings&) { m.measures.faces = {face_at(0.25f, 0.006f)}; }, false},
      {"lone main face of 0.005, newcomer's side",
       [](CullPhoto&, CullPhoto& d, CullSettings&) { d.measures.faces = {face_at(0.25f, 0.005f)}; }, false},
      {"a face that is no main face counts as none",
       [](CullPhoto& m, CullPhoto&, CullSettings&) { m.measures.faces = {plain_face(0.2f, 0.7f)}; }, true},
      {"centres 0.75 box widths apart",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         m.measures.faces = {face_at(0.0f, 0.02f)};
         // The boxes are 0.25 wide, so a shift of 0.1875 is 0.75 widths and joins. The next row
         // shifts by 0.21875, or 0.875 widths, and is refused. Both shifts are exact in binary, so
         // rounding cannot tip the result.
         d.measures.faces = {face_at(0.1875f, 0.02f)};
       },
       true},
      {"centres 0.875 box widths apart",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         m.measures.faces = {face_at(0.0f, 0.02f)};
         d.measures.faces = {face_at(0.21875f, 0.02f)};
       },
       false},
      {"NaN box: the centre test passes",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         // A centre distance that is NaN does not count as too far. Turning the comparison round,
         // so that only a distance within the limit passes, would break this row.
         m.measures.faces = {face_at(kNaN, 0.02f)};
         d.measures.faces = {face_at(0.9f, 0.02f)};
       },
       true},
      {"sizes 1.26 apart",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         // Size is the square root of area: sqrt(0.016 / 0.01) is about 1.26 and joins, while
         // 0.018 in the next row gives about 1.34 and is refused.
         m.measures.faces = {face_at(0.25f, 0.01f)};
         d.measures.faces = {face_at(0.25f, 0.016f)};
       },
       true},
      {"sizes 1.34 apart",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         m.measures.faces = {face_at(0.25f, 0.01f)};
         d.measures.faces = {face_at(0.25f, 0.018f)};
       },
       false},
      {"yaw 12 apart",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         m.measures.faces = {face_at(0.25f, 0.02f)};
         // Copying the member's faces keeps position and size equal, so only the pose set
         // afterwards can refuse the pair. The rows below do the same.
         d.measures.faces = m.measures.faces;
         // The angles lie on both sides of zero: 10 and -2 are 12 degrees apart. Comparing them
         // without their signs would give 8 and let the 13-degree row pass as well.
         m.measures.faces[0].pose = HeadPose{10, 0, 0, 0};
         d.measures.faces[0].pose = HeadPose{-2, 0, 0, 0};
       },
       true},
      {"yaw 13 apart",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         m.measures.faces = {face_at(0.25f, 0.02f)};
         d.measures.faces = m.measures.faces;
         m.measures.faces[0].pose = HeadPose{10, 0, 0, 0};
         d.measures.faces[0].pose = HeadPose{-3, 0, 0, 0};
       },
       false},
      {"pitch 13 apart",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         m.measures.faces = {face_at(0.25f, 0.02f)};
         d.measures.faces = m.measures.faces;
         // Pitch is refused at 13 degrees just as yaw is.
         m.measures.faces[0].pose = HeadPose{0, 13, 0, 0};
         d.measures.faces[0].pose = HeadPose{0, 0, 0, 0};
       },
       false},
      {"roll 15 apart",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         m.measures.faces = {face_at(0.25f, 0.02f)};
         d.measures.faces = m.measures.faces;
         // Roll has a wider limit than yaw and pitch: 15 degrees still joins and 16 does not.
         m.measures.faces[0].pose = HeadPose{0, 0, 15, 0};
         d.measures.faces[0].pose = HeadPose{0, 0, 0, 0};
       },
       true},
      {"roll 16 apart",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         m.measures.faces = {face_at(0.25f, 0.02f)};
         d.measures.faces = m.measures.faces;
         m.measures.faces[0].pose = HeadPose{0, 0, 16, 0};
         d.measures.faces[0].pose = HeadPose{0, 0, 0, 0};
       },
       false},
      {"mouth 0.15 apart",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         m.measures.faces = {face_at(0.25f, 0.02f)};
         d.measures.faces = m.measures.faces;
         // The fourth pose value is the mouth opening; a difference of exactly 0.15 is still
         // allowed.
         m.measures.faces[0].pose = HeadPose{0, 0, 0, 0.15f};
         d.measures.faces[0].pose = HeadPose{0, 0, 0, 0};
       },
       true},
      {"mouth 0.16 apart",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         m.measures.faces = {face_at(0.25f, 0.02f)};
         d.measures.faces = m.measures.faces;
         m.measures.faces[0].pose = HeadPose{0, 0, 0, 0.16f};
         d.measures.faces[0].pose = HeadPose{0, 0, 0, 0};
       },
       false},
      {"pose on one side only: skipped",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         m.measures.faces = {face_at(0.25f, 0.02f)};
         d.measures.faces = m.measures.faces;
         // These values are far past every pose limit, but with no pose to compare them with they
         // must not count against the pair.
         m.measures.faces[0].pose = HeadPose{60, 40, 30, 1};
       },
       true},
      {"NaN angles pass",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         m.measures.faces = {face_at(0.25f, 0.02f)};
         d.measures.faces = m.measures.faces;
         // The equal infinities in the roll matter as well, since their difference is NaN. Like a
         // NaN distance, a NaN angle does not refuse.
         m.measures.faces[0].pose = HeadPose{kNaN, kNaN, kInf, kNaN};
         d.measures.faces[0].pose = HeadPose{40, 40, kInf, 1};
       },
       true},
      {"body hashes 20 bits apart",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         m.measures.faces = {face_at(0.25f, 0.02f)};
         d.measures.faces = m.measures.faces;
         m.measures.faces[0].body_hash = 0;
         // Body hashes are compared by differing bits, with 20 as the last distance that joins.
         d.measures.faces[0].body_hash = low_bits(20);
       },
       true},
      {"body hashes 21 bits apart",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         m.measures.faces = {face_at(0.25f, 0.02f)};
         d.measures.faces = m.measures.faces;
         m.measures.faces[0].body_hash = 0;
         d.measures.faces[0].body_hash = low_bits(21);
       },
       false},
      {"body hash on one side only",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         m.measures.faces = {face_at(0.25f, 0.02f)};
         d.measures.faces = m.measures.faces;
         // All 64 bits are set here. If a missing hash were read as 0, the pair would be 64 bits
         // apart and refused, so absence has to be told apart from a value.
         m.measures.faces[0].body_hash = ~0ULL;
       },
       true},
      // Camera.
      {"serials differ in case",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         // Serials are compared with their case, unlike makes and models, where ASCII case is
         // ignored.
         m.measures.exif.camera_serial = "AB12";
         d.measures.exif.camera_serial = "ab12";
       },
       false},
      {"serials equal after trimming, makes differ",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         m.measures.exif.camera_serial = " AB12\t";
         d.measures.exif.camera_serial = "AB12";
         // Equal serials settle the question, so this different make is not consulted.
         d.measures.exif.camera_make = "Other";
       },
       true},
      {"serial on one side: keys decide (equal)",
       [](CullPhoto& m, CullPhoto&, CullSettings&) { m.measures.exif.camera_serial = "AB12"; }, true},
      {"serial on one side: keys decide (different)",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         // One serial alone proves nothing, so make and model decide; here the models differ.
         m.measures.exif.camera_serial = "AB12";
         d.measures.exif.camera_model = "M2";
       },
       false},
      {"blank serials fall back to keys",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         // Both serials are blank, the second by an ideographic space. If they were compared as
         // text after trimming they would be equal and join the pair despite the different makes.
         m.measures.exif.camera_serial = "  ";
         d.measures.exif.camera_serial = "\u3000";
         d.measures.exif.camera_make = "Other";
       },
       false},
      {"makes and models differ in ASCII case and blanks",
       [](CullPhoto& m, CullPhoto&, CullSettings&) {
         m.measures.exif.camera_make = "  MAKER ";
         // The blanks around the model are a no-break space and an em space, so trimming has to
         // know Unicode blanks and not just ASCII ones.
         m.measures.exif.camera_model = "\u00a0m1\u2003";
       },
       true},
      {"non-ASCII letters keep their case",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         // The two spellings differ only in the case of an accented letter. Lower-casing stops at
         // ASCII, so they count as different makes.
         m.measures.exif.camera_make = "\u00c9clair";
         d.measures.exif.camera_make = "\u00e9clair";
       },
       false},
      {"key on one side only",
       [](CullPhoto& m, CullPhoto&, CullSettings&) {
         // A missing make and a blank model leave this side without any key. An unknown camera
         // does not match a known one.
         m.measures.exif.camera_make.reset();
         m.measures.exif.camera_model = " ";
       },
       false},
      {"no key on either side",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         // Neither side yields a key here, and two unknown cameras are taken as the same one.
         m.measures.exif.camera_make = "";
         m.measures.exif.camera_model.reset();
         d.measures.exif.camera_make.reset();
         d.measures.exif.camera_model = "\t";
       },
       true},
      {"model on one side only", [](CullPhoto&, CullPhoto& d, CullSettings&) { d.measures.exif.camera_model.reset(); },
       false},
      // Content by embedding.
      {"cos 0.93, dhash 20 apart",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         m.embedding = at_cosine(1.0f);
         // A cosine of 0.93 is above the threshold of 0.9 but not enough on its own: the dhashes
         // must then be within 14 bits. At 20 bits the pair is refused, while 0.97 in the next row
         // passes with the same hashes.
         d.embedding = at_cosine(0.93f);
         m.measures.metrics.hashes.dhash = 0;
         d.measures.metrics.hashes.dhash = low_bits(20);
       },
       false},
      {"cos 0.97, dhash 20 apart",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         m.embedding = at_cosine(1.0f);
         d.embedding = at_cosine(0.97f);
         m.measures.metrics.hashes.dhash = 0;
         d.measures.metrics.hashes.dhash = low_bits(20);
       },
       true},
      {"cos 0.93, dhash 14 apart",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         m.embedding = at_cosine(1.0f);
         d.embedding = at_cosine(0.93f);
         m.measures.metrics.hashes.dhash = 0;
         d.measures.metrics.hashes.dhash = low_bits(14);
       },
       true},
      {"cos 0.93, dhash 15 apart",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         m.embedding = at_cosine(1.0f);
         d.embedding = at_cosine(0.93f);
         m.measures.metrics.hashes.dhash = 0;
         d.measures.metrics.hashes.dhash = low_bits(15);
       },
       false},
      {"cos 0.88 under t = 0.9, equal dhashes",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         m.embedding = at_cosine(1.0f);
         d.embedding = at_cosine(0.88f);
         // Equal dhashes support a cosine above the threshold but do not replace it, so 0.88 stays
         // refused.
         d.measures.metrics.hashes.dhash = m.measures.metrics.hashes.dhash;
       },
       false},
      {"t = 0.8 lets cos 0.88 pass with near dhashes",
       [](CullPhoto& m, CullPhoto& d, CullSettings& s) {
         m.embedding = at_cosine(1.0f);
         d.embedding = at_cosine(0.88f);
         d.measures.metrics.hashes.dhash = m.measures.metrics.hashes.dhash;
         // The lower threshold brings 0.88 into the range where near dhashes are enough.
         s.similarity_threshold = 0.8f;
       },
       true},
      {"t = 1 with equal embeddings",
       [](CullPhoto& m, CullPhoto& d, CullSettings& s) {
         m.embedding = d.embedding = std::vector<float>{1, 0};
         // Equal embeddings have a cosine of 1, which must meet a threshold of 1; a strict
         // comparison would refuse them.
         s.similarity_threshold = 1.0f;
       },
       true},
      {"t = 2: nothing passes",
       [](CullPhoto& m, CullPhoto& d, CullSettings& s) {
         m.embedding = d.embedding = std::vector<float>{1, 0};
         d.measures.metrics.hashes.dhash = m.measures.metrics.hashes.dhash;
         // No cosine exceeds 1, so this threshold cannot be reached. It must not be pulled back to
         // 1, where these equal embeddings would join.
         s.similarity_threshold = 2.0f;
       },
       false},
      {"NaN threshold: nothing passes",
       [](CullPhoto& m, CullPhoto& d, CullSettings& s) {
         m.embedding = d.embedding = std::vector<float>{1, 0};
         // NaN works the other way here than for faces: a cosine does not reach a NaN threshold,
         // so the pair is refused.
         s.similarity_threshold = kNaN;
       },
       false},
      // A NaN norm is not greater than 0: the phash decides.
      {"NaN in an embedding, equal phashes",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         m.embedding = std::vector<float>{1, kNaN};
         d.embedding = std::vector<float>{1, 0};
       },
       true},
      {"NaN in an embedding, phash 11 apart",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         m.embedding = std::vector<float>{1, kNaN};
         d.embedding = std::vector<float>{1, 0};
         m.measures.metrics.hashes.phash = 0;
         // For content the phash limit is 10 bits, tighter than the 16 that stand in for a missing
         // time.
         d.measures.metrics.hashes.phash = low_bits(11);
       },
       false},
      {"overflowing norms refuse",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         // The square of 3e38 is past the largest float. Infinite norms are still greater than 0,
         // so the embeddings count as usable, and the phash is not asked to rescue a cosine that
         // is no number.
         m.embedding = d.embedding = std::vector<float>{3e38f, 3e38f};
       },
       false},
      {"orthogonal embeddings beat equal phashes",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         // Usable embeddings have the last word: a cosine of 0 refuses the pair although the
         // phashes are equal.
         m.embedding = std::vector<float>{1, 0};
         d.embedding = std::vector<float>{0, 1};
       },
       false},
      // Content by phash when the embeddings are not usable.
      {"unequal lengths, phash 10 apart",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         m.embedding = std::vector<float>{1, 0};
         // Vectors of different lengths have no common cosine, so the phash takes over with its
         // limit of 10 bits.
         d.embedding = std::vector<float>{1, 0, 0};
         m.measures.metrics.hashes.phash = 0;
         d.measures.metrics.hashes.phash = low_bits(10);
       },
       true},
      {"unequal lengths, phash 11 apart",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         m.embedding = std::vector<float>{1, 0};
         d.embedding = std::vector<float>{1, 0, 0};
         m.measures.metrics.hashes.phash = 0;
         d.measures.metrics.hashes.phash = low_bits(11);
       },
       false},
      {"all-zero embedding, phash 10 apart",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         // A vector of zeros has no direction and its norm is not greater than 0. Dividing by it
         // would give NaN, so the phash decides instead.
         m.embedding = std::vector<float>{0, 0};
         d.embedding = std::vector<float>{0, 1};
         m.measures.metrics.hashes.phash = 0;
         d.measures.metrics.hashes.phash = low_bits(10);
       },
       true},
      {"all-zero embedding, phash 11 apart",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         m.embedding = std::vector<float>{0, 0};
         d.embedding = std::vector<float>{0, 1};
         m.measures.metrics.hashes.phash = 0;
         d.measures.metrics.hashes.phash = low_bits(11);
       },
       false},
      {"empty embeddings on both sides",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) { m.embedding = d.embedding = std::vector<float>{}; }, true},
      {"embedding on one side, phash 11 apart",
       [](CullPhoto& m, CullPhoto& d, CullSettings&) {
         // One embedding has nothing to be compared with, so this pair too is judged by phash and
         // fails at 11 bits.
         m.embedding = std::vector<float>{1, 0};
         m.measures.metrics.hashes.phash = 0;
         d.measures.metrics.hashes.phash = low_bits(11);
       },
       false},
  };
  for (const auto& c : cases) {
    // Photos and settings are built anew for each row, because the setup changes them in place and
    // nothing may leak into the next one.
    CullPhoto m = plain_photo("1", 0);
    CullPhoto d = plain_photo("2", 1500);
    CullSettings s;
    c.setup(m, d, s);
    EXPECT_EQ(joins(m, d, s), c.joined) << c.name;
  }
}

TEST(PlaceShot, GroupSpanIsLimitedToOneMinute) {
  CullSettings s;
  // The window is wider than the one-minute span, so the span is what refuses a newcomer here.
  s.group_window_s = 120;
  struct Case {
    std::int64_t newcomer_ms;
    bool joined;
  };
  // The members are at 0 and 50000 ms. A newcomer at 65000 is only 15 s from the second but would
  // stretch the group to 65 s. At -10000 the span is 50000 + 10000 = 60000, which is still
  // allowed; one millisecond earlier is too much.
  for (const Case c : {Case{65000, false}, Case{60000, true}, Case{-10001, false}, Case{-10000, true}}) {
    const std::vector<CullPhoto> photos{plain_photo("1", 0), plain_photo("2", 50000), plain_photo("3", c.newcomer_ms)};
    ShotTables t = make_shot_tables(photos, s);
    t.groups = {{0, 1}};
    t.assignment[0] = t.assignment[1] = 0;
    place_shot(t, 2, {0});
    EXPECT_EQ(t.assignment[2] == std::optional<std::size_t>(0), c.joined) << c.newcomer_ms;
  }
}

TEST(PlaceShot, UntimedPhotosAtMost24PositionsApart) {
  for (const std::size_t gap : {24u, 25u}) {
    std::vector<CullPhoto> photos;
    // Photos 0 to gap are needed because the distance is measured in list positions. Those in
    // between stay unplaced and only fill the list.
    for (std::size_t i = 0; i <= gap; ++i) photos.push_back(plain_photo(std::to_string(i), std::nullopt));
    ShotTables t = make_shot_tables(photos, CullSettings{});
    t.groups = {{0}};
    t.assignment[0] = 0;
    place_shot(t, gap, {0});
    EXPECT_EQ(t.assignment[gap] == std::optional<std::size_t>(0), gap == 24) << gap;
    // A timed member does not count towards the spread.
    photos[0].measures.exif.captured_at_ms = 0;
    // The tables are built again after photo 0 got its time, so that they describe the changed
    // photo.
    ShotTables timed = make_shot_tables(photos, CullSettings{});
    timed.groups = {{0}};
    timed.assignment[0] = 0;
    place_shot(timed, gap, {0});
    // At a gap of 25 this join succeeds because the newcomer is the only untimed photo in the
    // group, which leaves no spread to measure.
    EXPECT_EQ(timed.assignment[gap], std::optional<std::size_t>(0)) << gap;
  }
}

TEST(PlaceShot, FirstAcceptingCandidateWinsAndEveryMemberIsTested) {
  std::vector<CullPhoto> photos{plain_photo("1", 0), plain_photo("2", 100), plain_photo("3", 200),
                                plain_photo("4", 300)};
  // Photo 0 gets another camera, so it refuses photo 3, while photos 1 and 2 would both accept it.
  photos[0].measures.exif.camera_make = "Other";
  // place_shot changes the tables, so each step below starts from three fresh groups of one photo.
  auto fresh = [&] {
    ShotTables t = make_shot_tables(photos, CullSettings{});
    t.groups = {{0}, {1}, {2}};
    t.assignment[0] = 0;
    t.assignment[1] = 1;
    t.assignment[2] = 2;
    return t;
  };
  ShotTables t = fresh();
  // Group 1 would accept as well, but it comes later in the candidate list. The order of
  // candidates is a preference, and no best match is sought.
  place_shot(t, 3, {0, 2, 1});  // the first refuses (camera), the second accepts
  EXPECT_EQ(t.assignment[3], std::optional<std::size_t>(2));
  EXPECT_EQ(t.groups[2], (std::vector<std::size_t>{2, 3}));

  t = fresh();
  place_shot(t, 3, {});
  // Without candidates the photo opens a new group, whose index is the former group count, 3.
  EXPECT_EQ(t.assignment[3], std::optional<std::size_t>(3));
  EXPECT_EQ(t.groups.size(), 4u);

  // A group with one refusing member refuses as a whole.
  t = fresh();
  t.groups = {{1, 0}};
  // Photo 1 comes first in this group and would accept; photo 0 refuses because of its camera.
  // Stopping at the first match would let the newcomer in.
  place_shot(t, 3, {0});
  // The tables held one group, so the newly opened one has index 1.
  EXPECT_EQ(t.assignment[3], std::optional<std::size_t>(1));
}

TEST(CameraKey, TrimsAndLowerCasesAscii) {
  struct Case {
    std::optional<std::string> make, model;
    std::optional<CameraKey> key;
  };
  // A blank part becomes absent rather than empty, and a key exists as soon as one part remains.
  // The line separator counts as a blank, and the accented capital keeps its case while the ASCII
  // letters around it are lowered.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {" ", "\u2028\u00a0", std::nullopt},
      {" Canon ", std::nullopt, CameraKey{"canon", std::nullopt}},
      {std::nullopt, "EOS R5", CameraKey{std::nullopt, "eos r5"}},
      {"\u00c9CLAIR", "X\u00c9", CameraKey{"\u00c9clair", "x\u00c9"}},
  };
  for (const Case& c : cases) {
    ExifInfo e;
    e.camera_make = c.make;
    e.camera_model = c.model;
    EXPECT_EQ(camera_key(e), c.key);
  }
}

TEST(JoinWindow, SaturatesAndTruncates) {
  struct Case {
    float seconds;
    std::int64_t ms;
  };
  // The window becomes whole milliseconds between 0 and 10^15. Negative values and NaN give 0, and
  // fractions are cut: 0.0015 s is 1.5 ms and gives 1. The 1e12f row stays just below the upper
  // limit, and its product does not fit a float exactly, so the multiplication needs more
  // precision.
  const Case cases[] = {
      {45, 45000},
      {0, 0},
      {-0.0f, 0},
      {-5, 0},
      {kNaN, 0},
      {-kInf, 0},
      {kInf, 1000000000000000},
      {1e30f, 1000000000000000},
      {1e13f, 1000000000000000},
      // 1e12 is 999999995904 in single precision.
      {1e12f, 999999995904000},
      {0.0015f, 1},
      {2.9999f, 2999},
      {120, 120000},
  };
  for (const Case c : cases) EXPECT_EQ(join_window_ms(c.seconds), c.ms) << c.seconds;
}

// ---- group_shots ----

std::vector<std::vector<std::string>> ids_of(const std::vector<ShotGroup>& groups) {
  // Both orders are kept, that of the groups and that of the members by rank, so comparing the
  // result checks them together.
  std::vector<std::vector<std::string>> out;
  for (const auto& g : groups) out.push_back(g.item_ids);
  return out;
}

TEST(GroupShots, NothingToGroup) {
  EXPECT_TRUE(group_shots({}, CullSettings{}).empty());
  // A photo without a partner does not make a group in the result.
  const std::vector<CullPhoto> one{plain_photo("1", 0)};
  EXPECT_TRUE(group_shots(one, CullSettings{}).empty());
  // These two do not match, so each is left alone, and groups of one are dropped.
  const std::vector<CullPhoto> unlike{plain_photo("1", 0), plain_photo("2", 1000, 0xffff)};
  EXPECT_TRUE(group_shots(unlike, CullSettings{}).empty());
}

TEST(GroupShots, KindFromTheGapsBetweenCaptureTimes) {
  struct Case {
    std::vector<std::optional<std::int64_t>> times;
    GroupKind kind;
  };
  // A burst needs every gap between neighbouring captures, sorted by time, to be at most 2000 ms.
  // Four photos over 5700 ms qualify with gaps of 1900, but 0, 1900, 4000 does not, as its second
  // gap is 2100. A single untimed member makes the group Similar.
  const Case cases[] = {
      {{0, 1500}, GroupKind::Burst},
      {{0, 2500}, GroupKind::Similar},
      {{0, 2000}, GroupKind::Burst},
      {{0, 2001}, GroupKind::Similar},
      {{0, 1900, 3800, 5700}, GroupKind::Burst},
      {{5700, 0, 3800, 1900}, GroupKind::Burst},
      {{0, 1900, 4000}, GroupKind::Similar},
      {{kMax64 - 1000, kMax64}, GroupKind::Burst},
      {{0, std::nullopt}, GroupKind::Similar},
      {{std::nullopt, std::nullopt}, GroupKind::Similar},
  };
  for (const Case& c : cases) {
    std::vector<CullPhoto> photos;
    for (std::size_t i = 0; i < c.times.size(); ++i) photos.push_back(plain_photo(std::to_string(i), c.times[i]));
    const auto groups = group_shots(photos, CullSettings{});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].kind, c.kind);
    EXPECT_EQ(groups[0].item_ids.size(), c.times.size());
    // Group ids start at 1, not 0.
    EXPECT_EQ(groups[0].id, 1u);
  }
}

TEST(GroupShots, WindowSettingDecidesWhoIsOffered) {
  struct Case {
    float window_s;
    std::int64_t gap_ms;
    bool grouped;
  };
  // A window that is zero, negative or NaN still joins photos with equal times, but not those 1 ms
  // apart. With a huge window the one-minute span takes over: 60000 ms joins and 60001 does not.
  const Case cases[] = {
      {0, 0, true},         {0, 1, false},         {-3, 0, true},       {-3, 1, false},      {kNaN, 0, true},
      {kNaN, 1, false},     {45, 45000, true},     {45, 45001, false},  {120, 90000, false},  // span limit
      {1e30f, 60000, true}, {1e30f, 60001, false}, {kInf, 30000, true},
  };
  for (const Case c : cases) {
    CullSettings s;
    s.group_window_s = c.window_s;
    const std::vector<CullPhoto> photos{plain_photo("1", 1000), plain_photo("2", 1000 + c.gap_ms)};
    EXPECT_EQ(group_shots(photos, s).size(), c.grouped ? 1u : 0u) << c.window_s << " " << c.gap_ms;
  }
}

// X, then `between` photos of other cameras inside the window, then Y like X.
std::vector<CullPhoto> look_back_run(std::size_t between, bool timed) {
  std::vector<CullPhoto> photos{plain_photo("x", timed ? std::optional<std::int64_t>(0) : std::nullopt)};
  for (std::size_t i = 0; i < between; ++i) {
    // Timed fillers are 1 ms apart, so the whole run fits well inside the window and only the
    // number of entries can put "x" out of reach.
    CullPhoto filler = plain_photo("f" + std::to_string(i), timed ? std::optional<std::int64_t>(1 + i) : std::nullopt);
    // Each filler has a camera make of its own, so it joins neither "x" nor another filler and
    // stays out of the results.
    filler.measures.exif.camera_make = "Other " + std::to_string(i);
    photos.push_back(filler);
  }
  photos.push_back(plain_photo("y", timed ? std::optional<std::int64_t>(1 + between) : std::nullopt));
  return photos;
}

TEST(GroupShots, TimedLookBackCovers256Entries) {
  // With 255 fillers "x" lies exactly 256 entries before "y" and is still offered. One more filler
  // puts it at 257, and nothing is grouped.
  const auto reached = group_shots(look_back_run(255, true), CullSettings{});
  EXPECT_EQ(ids_of(reached), (std::vector<std::vector<std::string>>{{"x", "y"}}));
  EXPECT_TRUE(group_shots(look_back_run(256, true), CullSettings{}).empty());
}

TEST(GroupShots, UntimedLookBackCovers8Positions) {
  // With 7 fillers "x" is 8 positions back. This look-back is much shorter than the 24 positions
  // that an untimed group may spread over, so it is the limit being tested.
  const auto reached = group_shots(look_back_run(7, false), CullSettings{});
  EXPECT_EQ(ids_of(reached), (std::vector<std::vector<std::string>>{{"x", "y"}}));
  EXPECT_TRUE(group_shots(look_back_run(8, false), CullSettings{}).empty());
}

TEST(GroupShots, UntimedPhotoJoinsATimedGroupNearItInTheList) {
  // The untimed photo has no time gap to test; its equal phash and nearby position bring it in. It
  // also turns what would be a burst into a Similar group.
  std::vector<CullPhoto> photos{plain_photo("1", 0), plain_photo("2", 1000), plain_photo("3", std::nullopt)};
  const auto groups = group_shots(photos, CullSettings{});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].item_ids.size(), 3u);
  EXPECT_EQ(groups[0].kind, GroupKind::Similar);
}

TEST(GroupShots, MostRecentGroupIsOfferedFirst) {
  // A and B differ by 20 bits; C lies 10 bits from each.
  std::vector<CullPhoto> photos{plain_photo("a", 0, 0), plain_photo("b", 1000, low_bits(20)),
                                plain_photo("c", 2000, low_bits(10))};
  // With a content limit of 10 bits "a" and "b" stay apart, while "c" could join either. It goes
  // to "b", the later capture, and "a" is left alone.
  EXPECT_EQ(ids_of(group_shots(photos, CullSettings{})), (std::vector<std::vector<std::string>>{{"b", "c"}}));
  // In shot order, not list order.
  std::swap(photos[0], photos[1]);
  EXPECT_EQ(ids_of(group_shots(photos, CullSettings{})), (std::vector<std::vector<std::string>>{{"b", "c"}}));
  // Untimed, the nearest earlier position comes first.
  for (auto& p : photos) p.measures.exif.captured_at_ms.reset();
  // After the swap the list reads b, a, c, so "a" is now the neighbour of "c" and wins.
  EXPECT_EQ(ids_of(group_shots(photos, CullSettings{})), (std::vector<std::vector<std::string>>{{"a", "c"}}));
}

// Everything but the id is copied, including capture time and hashes, so the result is an exact
// duplicate unless a test changes more.
CullPhoto copy_of(const CullPhoto& p, std::string id) {
  CullPhoto c = p;
  c.id = std::move(id);
  return c;
}

TEST(GroupShots, ExactDuplicates) {
  const CullPhoto a = plain_photo("1", 5000);
  struct Case {
    bool detect;
    bool third;
    GroupKind kind;
  };
  // The kind is Exact only when detection is on and the group holds nothing but copies. A third
  // photo one second later makes it a Burst. With detection off the copies still join by the
  // normal rule, 0 ms apart.
  for (const Case c : {Case{true, false, GroupKind::Exact}, Case{false, false, GroupKind::Burst},
                       Case{true, true, GroupKind::Burst}, Case{false, true, GroupKind::Burst}}) {
    std::vector<CullPhoto> photos{a, copy_of(a, "2")};
    if (c.third) photos.push_back(plain_photo("3", 6000));
    CullSettings s;
    s.detect_exact_duplicates = c.detect;
    const auto groups = group_shots(photos, s);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].kind, c.kind) << c.detect << c.third;
    EXPECT_EQ(groups[0].item_ids.size(), c.third ? 3u : 2u);
  }
}

TEST(GroupShots, DuplicatesFollowTheirRepresentative) {
  // The copy would fail the join test itself (another camera, far in the
  // list), yet it shares its original's group; copies never join on their own.
  CullPhoto a = plain_photo("1", 5000);
  CullPhoto b = plain_photo("2", 6000);
  CullPhoto dup = copy_of(a, "9");
  // The duplicate check does not look at the camera, but the join rule does, so this photo can
  // reach the group only through its original.
  dup.measures.exif.camera_make = "Other";
  std::vector<CullPhoto> photos{a, b};
  // These photos push the copy to position 32. Their phash sets them apart from the scene under
  // test.
  for (int i = 0; i < 30; ++i) photos.push_back(plain_photo("u" + std::to_string(i), std::nullopt, 0xdead00000000));
  photos.push_back(dup);
  const auto groups = group_shots(photos, CullSettings{});
  std::vector<std::vector<std::string>> found;
  for (const auto& g : groups) {
    // The fillers form groups as well, so the wanted group is picked out by its size of three.
    if (g.item_ids.size() == 3) found.push_back(g.item_ids);
  }
  ASSERT_EQ(found.size(), 1u);
  std::vector<std::string> sorted = found[0];
  // Rank within the group is not the subject here, so the ids are compared in sorted order.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"1", "2", "9"}));
}

TEST(GroupShots, RepresentativeIsFirstInShotOrderNotInTheList) {
  // Untimed copies at positions 0 (id "9") and 20 (id "1"): "1" comes first
  // in shot order and stands for both, so a like photo at position 27 lies 7
  // positions from it; measured from position 0 it would lie 27 away.
  std::vector<CullPhoto> photos;
  // Every position starts as a filler with its own camera; positions 0, 20 and 27 are replaced
  // below.
  for (int i = 0; i < 28; ++i) {
    CullPhoto filler = plain_photo("f" + std::to_string(i), std::nullopt);
    filler.measures.exif.camera_make = "Other " + std::to_string(i);
    photos.push_back(filler);
  }
  const CullPhoto original = plain_photo("9", std::nullopt);
  photos[0] = original;
  // The copies are both untimed and otherwise equal, so only the ids can put "1" before "9".
  photos[20] = copy_of(original, "1");
  // At 7 positions this photo is within the look-back of 8 and the spread of 24. At 27 it would
  // fail both, so joining shows which copy was measured.
  photos[27] = plain_photo("c", std::nullopt);
  const auto groups = group_shots(photos, CullSettings{});
  ASSERT_EQ(groups.size(), 1u);
  std::vector<std::string> ids = groups[0].item_ids;
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "9", "c"}));
  EXPECT_EQ(groups[0].kind, GroupKind::Similar);
}

TEST(GroupShots, MembersRankedByScoreThenTimeThenId) {
  // The photo is taken by value, so the helper returns a changed copy and its argument can be
  // built in place.
  auto with_sharpness = [](CullPhoto p, float s) {
    p.measures.metrics.sharpness.score = s;
    return p;
  };
  // Scores: sharper first.
  std::vector<CullPhoto> photos{with_sharpness(plain_photo("1", 0), 0.5f), with_sharpness(plain_photo("2", 500), 0.9f),
                                with_sharpness(plain_photo("3", 1000), 0.7f)};
  // Capture order is 1, 2, 3, so this result can only come from the sharpness values 0.9, 0.7 and
  // 0.5.
  EXPECT_EQ(ids_of(group_shots(photos, CullSettings{})), (std::vector<std::vector<std::string>>{{"2", "3", "1"}}));
  // Equal scores: timed first, then earlier, then id bytewise ("10" before "9").
  std::vector<CullPhoto> ties{plain_photo("9", 1000), plain_photo("10", 1000), plain_photo("5", 2000),
                              plain_photo("4", std::nullopt)};
  EXPECT_EQ(ids_of(group_shots(ties, CullSettings{})), (std::vector<std::vector<std::string>>{{"10", "9", "5", "4"}}));
  // The untimed photo stays last in the list: it is only offered groups of earlier positions.
  ties = {ties[2], ties[1], ties[0], ties[3]};
  EXPECT_EQ(ids_of(group_shots(ties, CullSettings{})), (std::vector<std::vector<std::string>>{{"10", "9", "5", "4"}}));
}

TEST(GroupShots, GroupsOrderedByEarliestTimeThenPosition) {
  // Three scenes told apart by phash; the untimed pair comes last.
  const std::uint64_t s1 = 0, s2 = low_bits(32), s3 = ~0ULL;
  // "lone" shares its phash with the untimed pair but stands after it in the list, so the pair is
  // not offered its group. Had they joined, the capture time 20000 would put that group before the
  // later scene.
  std::vector<CullPhoto> photos{
      plain_photo("u1", std::nullopt, s3), plain_photo("u2", std::nullopt, s3),  // untimed pair
      plain_photo("late1", 90000, s1),     plain_photo("late2", 91000, s1),      // later scene
      plain_photo("early1", 10000, s2),    plain_photo("early2", 10500, s2),     // earlier scene
      plain_photo("lone", 20000, s3),
  };
  const auto groups = group_shots(photos, CullSettings{});
  ASSERT_EQ(groups.size(), 3u);
  // Ids are given out after the groups are ordered, so they match the positions in the result.
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(groups[i].id, i + 1);
  // Only the scene name is compared, because rank within the pair is not what this test is about.
  EXPECT_EQ(groups[0].item_ids.front().substr(0, 5), "early");
  EXPECT_EQ(groups[1].item_ids.front().substr(0, 4), "late");
  EXPECT_EQ(groups[2].item_ids.front().substr(0, 1), "u");
  EXPECT_EQ(groups[2].kind, GroupKind::Similar);
}

TEST(GroupShots, EqualEarliestTimesFallBackToPosition) {
  // Two scenes with the same first capture time: the one earlier in the list comes first.
  std::vector<CullPhoto> photos{plain_photo("b1", 1000, ~0ULL), plain_photo("a1", 1000, 0), plain_photo("a2", 1500, 0),
                                plain_photo("b2", 1500, ~0ULL)};
  const auto groups = group_shots(photos, CullSettings{});
  ASSERT_EQ(groups.size(), 2u);
  // "b1" is at position 0 and "a1" at position 1. A tie broken by id would put the "a" scene
  // first.
  EXPECT_EQ(groups[0].item_ids, (std::vector<std::string>{"b1", "b2"}));
  EXPECT_EQ(groups[1].item_ids, (std::vector<std::string>{"a1", "a2"}));
}

TEST(GroupShots, TimedRunDoesNotDependOnListOrder) {
  // With every photo timed at a time of its own, positions decide nothing:
  // three interleaved scenes, scores that tie often.
  std::vector<CullPhoto> photos;
  // The 40 photos are one second apart and span 39 s, inside both the default window and the
  // one-minute limit, so neither splits a scene.
  for (int i = 0; i < 40; ++i) {
    const std::uint64_t scene = (i % 3 == 0) ? 0 : (i % 3 == 1 ? low_bits(32) : ~0ULL);
    CullPhoto p = plain_photo("p" + std::to_string(i), 1000 * i, scene);
    // Sharpness repeats every 7 photos, so many scores tie and the capture time has to settle the
    // rank.
    p.measures.metrics.sharpness.score = 0.5f + 0.01f * static_cast<float>(i % 7);
    photos.push_back(p);
  }
  const auto expected = group_shots(photos, CullSettings{});
  ASSERT_EQ(expected.size(), 3u);
  for (const auto& g : expected) {
    // The scenes hold 14, 13 and 13 photos. Within a scene the captures are 3000 ms apart, more
    // than a burst allows, hence Similar.
    EXPECT_GE(g.item_ids.size(), 13u);
    EXPECT_EQ(g.kind, GroupKind::Similar);
  }
  std::vector<CullPhoto> reversed(photos.rbegin(), photos.rend());
  // Whole groups are compared: ids, kinds, members and both orders. Any step that fell back on
  // list position would show up here, since every position has changed.
  EXPECT_EQ(group_shots(reversed, CullSettings{}), expected);
}

}  // namespace
}  // namespace marlun::cull
