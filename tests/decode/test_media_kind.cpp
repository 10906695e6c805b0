#include <gtest/gtest.h>

#include "decode/media_kind.hpp"

using namespace marlun::decode;

TEST(MediaKind, ClassifiesByTheFinalNamesExtension) {
  const struct {
    const char* path;
    MediaKind kind;
  } cases[] = {
      {"/p/a.CR3", MediaKind::Raw},
      {"a.NEF", MediaKind::Raw},
      {"x.3FR", MediaKind::Raw},
      {"x.IIQ", MediaKind::Raw},
      {"a.JPEG", MediaKind::Jpeg},
      {"a.Jfif", MediaKind::Jpeg},
      {"a.JPE", MediaKind::Jpeg},
      {"a.TIF", MediaKind::Tiff},
      {"a.tiff", MediaKind::Tiff},
      {"a.AVIF", MediaKind::Heif},
      {"a.hif", MediaKind::Heif},
      {"a.psb", MediaKind::Psd},
      {"a.M2TS", MediaKind::Video},
      {"a.webm", MediaKind::Video},
      {"a.mxf", MediaKind::Video},
      {"a.flac", MediaKind::Audio},
      {"a.m4a", MediaKind::Audio},
      {"a.WOFF2", MediaKind::Font},
      {"a.ttc", MediaKind::Font},
      {"a.pdf", MediaKind::Pdf},
      {"a.exr", MediaKind::Exr},
      {"a.hdr", MediaKind::Hdr},
      {"a.tar.gz", MediaKind::Other},
      {"README", MediaKind::Other},
      {"name.", MediaKind::Other},
      {".jpg", MediaKind::Other},
      {"/p/..", MediaKind::Other},
      {"", MediaKind::Other},
      {"/", MediaKind::Other},
      {"/photos/dir.jpg/image", MediaKind::Other},
      {"//server/share/DSC_1.NEF", MediaKind::Raw},
      {"/p/a.jpg/", MediaKind::Jpeg},
      {"/p/a.jpg/.", MediaKind::Jpeg},
      // A backslash is part of the name on Linux, not a separator.
      {"/p/dir.jpg\\image", MediaKind::Other},
      {"/p/dir\\image.png", MediaKind::Png},
      {"/p/a.j\xffg", MediaKind::Other},
      {"/p/a.\xc3\xa9", MediaKind::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(media_kind_of_path(c.path), c.kind) << c.path;
}

TEST(MediaKind, NamesAreTheValueNames) {
  EXPECT_EQ(media_kind_name(MediaKind::Raw), "Raw");
  EXPECT_EQ(media_kind_name(MediaKind::Png), "Png");
  EXPECT_EQ(media_kind_name(MediaKind::Other), "Other");
}
