// Every file of the shared test corpus (real files from cameras and other
// programs, see its SOURCES.md) read with our metadata summary and compared
// with exiftool on the same file. Skipped when the corpus or exiftool is absent.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "decode/io/camera_names.hpp"
#include "decode/media/media_kind.hpp"
#include "decode/media/media_meta.hpp"
#include "tests/decode/corpus_files.hpp"

namespace fs = std::filesystem;
using namespace marlun;
using namespace marlun::decode;
using namespace marlun::testing;

namespace {

// Selects the kinds whose summary is compared with exiftool. A kind missing from this list falls
// to the default: its files are still read, but differences in them go unnoticed.
bool is_image_kind(MediaKind k) {
  switch (k) {
    case MediaKind::Raw:
    case MediaKind::Jpeg:
    case MediaKind::Heif:
    case MediaKind::Png:
    case MediaKind::Tiff:
    case MediaKind::Webp:
    case MediaKind::Gif:
    case MediaKind::Bmp:
    case MediaKind::Psd:
    case MediaKind::Exr:
    case MediaKind::Hdr:
      return true;
    default:
      return false;
  }
}

// exiftool writes text that looks like a number without quotes, so a model named 300 arrives as a
// JSON number and dump() turns it back into text. Missing, null and blank values become nullopt. A
// null reference works too, since find() on it returns end().
std::optional<std::string> text_of(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  std::string s = it->is_string() ? it->get<std::string>() : it->dump();
  s = trim_exif_text(s);
  if (s.empty()) return std::nullopt;
  return s;
}

// A value that exiftool gives as text instead of a number counts as absent.
std::optional<double> number_of(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::string show(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "absent"; }
std::string show(std::optional<double> v) { return v ? std::to_string(*v) : "absent"; }

// Differences the readers intend, by file name and field, with the reason.
struct Intended {
  const char* file;
  const char* field;
  const char* why;
};
// The file is matched by its bare name, so an entry covers files of that name in any directory.
// The field must be spelled as in the mismatch calls below.
const Intended kIntended[] = {
#include "tests/decode/corpus_intended.inc"
};

}  // namespace

// Runs exiftool once for the whole corpus, then compares file by file. Differences are collected
// and reported at the end, so one run shows them together instead of stopping at the first.
TEST(Corpus, MetadataMatchesExiftool) {
  const auto found = corpus_dir();
  if (!found) GTEST_SKIP() << "no corpus: ../shared/corpus beside the project, or $MARLUN_CORPUS";
  const fs::path dir = *found;
  if (!have_exiftool()) GTEST_SKIP() << "exiftool is not installed";
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().filename() != "SOURCES.md") files.push_back(e.path());
  // Directory iteration has no fixed order; sorting keeps the reports in the same order from run
  // to run.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  // The EXIF group only: the summary reads EXIF, not maker notes, CIFF or XMP.
  std::vector<std::string> args{"-j", "-n", "-q", "-q"};
  for (const char* tag : {"EXIF:Make", "EXIF:Model", "EXIF:LensModel", "ImageWidth", "ImageHeight", "EXIF:Orientation",
                          "EXIF:DateTimeOriginal", "EXIF:ModifyDate", "EXIF:ExposureTime", "EXIF:FNumber", "EXIF:ISO",
                          "EXIF:FocalLength"})
    args.push_back(std::string("-") + tag);
  for (const auto& f : files) args.push_back(f.string());
  auto out = run_exiftool(args);
  ASSERT_TRUE(out);
  std::map<std::string, nlohmann::json> reference;
  // SourceFile repeats the path as it was passed, which is why the lookup by f.string() below
  // finds the entry.
  for (const auto& j : nlohmann::json::parse(*out)) reference[j.at("SourceFile").get<std::string>()] = j;

  std::set<std::pair<std::string, std::string>> allowed;
  for (const auto& i : kIntended) allowed.insert({i.file, i.field});
  // Records which allowed differences really occurred, for the check for stale entries at the end.
  std::set<std::pair<std::string, std::string>> used;
  int read = 0;
  std::vector<std::string> faults;
  for (const auto& f : files) {
    const std::string name = f.filename().string();
    // Every file is read, whatever its kind: no crash, and an answer.
    auto meta = read_media_meta(f, {});
    if (!is_image_kind(media_kind_of_path(f.native()))) continue;
    auto mismatch = [&](const char* field, const std::string& ours, const std::string& theirs) {
      if (allowed.contains({name, field})) {
        used.insert({name, field});
        return;
      }
      faults.push_back(name + " " + field + ": ours " + ours + ", exiftool " + theirs);
    };
    // A failed read is itself a difference under the field "read", so the table can permit it. The
    // other fields are then skipped.
    if (!meta) {
      mismatch("read", meta.error().display(), "reads it");
      continue;
    }
    ++read;
    const nlohmann::json& ref = reference[f.string()];
    auto cmp_text = [&](const char* field, const std::optional<std::string>& ours, const char* key) {
      const auto theirs = text_of(ref, key);
      // Our text is trimmed as the reference was, but if it ends up empty it stays present and
      // differs from an absent one. The summary must therefore leave blank fields out.
      const auto o = ours ? std::optional(trim_exif_text(*ours)) : std::nullopt;
      if (o != theirs) mismatch(field, show(o), show(theirs));
    };
    // A PSD's summary is its 26-byte header: EXIF resources are not read.
    const bool header_only = media_kind_of_path(f.native()) == MediaKind::Psd;
    if (!header_only) {
      cmp_text("make", meta->make, "Make");
      cmp_text("model", meta->model, "Model");
      cmp_text("lens", meta->lens, "LensModel");

      // A missing orientation counts as 1, and so does a value outside 1 to 8.
      const std::uint16_t o = static_cast<std::uint16_t>(number_of(ref, "Orientation").value_or(1));
      if (meta->orientation != (o >= 1 && o <= 8 ? o : 1))
        mismatch("orientation", std::to_string(meta->orientation), std::to_string(o));
    }
    auto w = number_of(ref, "ImageWidth"), h = number_of(ref, "ImageHeight");
    std::uint32_t ow = meta->width, oh = meta->height;
    // Orientations 5 to 8 turn the picture on its side, and the summary gives the upright size. A
    // stored 6000 x 4000 with orientation 6 is reported as 4000 x 6000 and swapped back here.
    if (meta->orientation >= 5) std::swap(ow, oh);
    // When exiftool lacks either dimension, the summary must say 0 x 0.
    if (!w || !h ? (ow != 0 || oh != 0) : (ow != *w || oh != *h))
      mismatch("size", fmt::format("{}x{}", ow, oh), fmt::format("{}x{}", show(w), show(h)));

    if (header_only) continue;
    // Without a usable DateTimeOriginal the summary takes IFD0's DateTime.
    std::optional<std::string> date;
    if (auto d = text_of(ref, "DateTimeOriginal")) date = format_exif_date_time(*d, std::nullopt);
    // This also applies when DateTimeOriginal is present but cannot be formatted.
    if (!date)
      if (auto d = text_of(ref, "ModifyDate")) date = format_exif_date_time(*d, std::nullopt);
    std::optional<std::string> our_date;
    // The first 19 characters reach to the seconds; anything after them is left out of the
    // comparison.
    if (meta->date_taken) our_date = meta->date_taken->substr(0, 19);
    if (our_date != date) mismatch("date", show(our_date), show(date));

    std::optional<std::string> shutter;
    if (auto t = number_of(ref, "ExposureTime"); t && *t > 0) {
      // Rebuilds the display text: 0.004 becomes 1/250 and 0.25 becomes 1/4, while 0.5 becomes
      // 0.5s and 2 loses its .0 and becomes 2s.
      if (*t < 0.3) {
        shutter = fmt::format("1/{}", static_cast<long long>(std::round(1 / *t)));
      } else {
        shutter = fmt::format("{:.1f}", *t);
        if (shutter->ends_with(".0")) shutter->resize(shutter->size() - 2);
        *shutter += "s";
      }
    }
    if (meta->shutter != shutter) mismatch("exposure", show(meta->shutter), show(shutter));
    auto near = [&](const char* field, std::optional<float> ours, const char* key) {
      auto theirs = number_of(ref, key);
      if (theirs && *theirs <= 0) theirs.reset();
      // Rounding to one decimal moves a value by up to 0.05, so 0.051 accepts it with a little
      // room for float error. If either side is absent, both must be.
      const bool same = ours && theirs ? std::fabs(*ours - *theirs) <= 0.051 : ours.has_value() == theirs.has_value();
      if (!same) mismatch(field, show(ours ? std::optional<double>(*ours) : std::nullopt), show(theirs));
    };
    near("aperture", meta->aperture, "FNumber");
    near("focal", meta->focal_length, "FocalLength");
    auto iso = number_of(ref, "ISO");
    if (iso && (*iso == 0 || *iso == 65535)) iso.reset();  // placeholders, not sensitivities
    if ((meta->iso ? std::optional<double>(*meta->iso) : std::nullopt) != iso)
      mismatch("iso", show(meta->iso ? std::optional<double>(*meta->iso) : std::nullopt), show(iso));
  }
  // Fails a run in which no image could be read, which would otherwise pass without comparing
  // anything.
  EXPECT_GT(read, 0);
  for (const auto& f : faults) ADD_FAILURE() << f;
  // An entry that no longer matches a difference fails the test, so the table has to shrink when
  // the readers change.
  for (const auto& i : kIntended)
    if (!used.contains({i.file, i.field}))
      ADD_FAILURE() << "intended difference no longer seen: " << i.file << " " << i.field;
}
