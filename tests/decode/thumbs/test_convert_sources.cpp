/*
 * Checks which source paths each conversion preset accepts, judged by the path text alone, as none
 * of these files is created.
 */
#include "decode/thumbs/convert_sources.hpp"

#include <gtest/gtest.h>

namespace marlun::decode {
namespace {

using P = ConvertPreset;

TEST(ConvertSources, ExtensionsByPreset) {
  struct Case {
    P preset;
    const char* path;
    bool accepted;
  };
  // What follows the last dot of the final component is compared whole and without regard to ASCII
  // case. "a..png" splits into "a." and "png", and "..png" into "." and "png"; in ".png" the only
  // dot comes first, so nothing counts as an extension. "IMG_1.heic.xmp" is judged by "xmp" alone.
  const Case cases[] = {
      {P::HeicToJpg, "/p/IMG_1.HEIC", true},
      {P::HeicToJpg, "/p/IMG_1.heic.xmp", false},
      {P::HeicToJpg, "IMG_2.hif", true},
      {P::HeicToJpg, "IMG_2.Heif", true},
      {P::CompressJpg, "/p/photo.JFIF", true},
      {P::CompressJpg, "/p/photo.jpe", true},
      {P::CompressJpg, "/p/photo.jpeg", true},
      {P::CompressJpg, "/p/photo.jp", false},  // equal length required
      {P::CompressJpg, "/p/photo.jpegx", false},
      {P::PngToWebp, "/p/photo.jpg", false},
      {P::PngToWebp, "/p/.png", false},  // a hidden file has no extension
      {P::PngToWebp, "/p/a..png", true},
      {P::PngToWebp, "/p/..png", true},
      {P::PngToWebp, "/p/png", false},
      {P::PngToWebp, "/p/photo.", false},  // empty extension
      {P::PngToWebp, "/p/x.png/", true},   // a trailing separator is no component
      {P::PngToWebp, "/p/x.png/.", true},
      {P::PngToWebp, "/p.png/x", false},  // only the final component counts
      {P::PngToWebp, "/p/..", false},
      {P::PngToWebp, "/", false},
      {P::PngToWebp, "", false},
      {P::PngToWebp, "/p/x.p\xC3\xA9g", false},
      {P::PngToWebp, "/p/x.\xFFng", false},  // not UTF-8
      {P::MovToMp4, "/v/clip.MOV", true},
      {P::MovToMp4, "/v/clip.mp4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(preset_accepts_path(c.preset, c.path), c.accepted);
  }
}

}  // namespace
}  // namespace marlun::decode
