// exiftool writes IPTC keywords and XMP subjects into photos we generate; the
// keyword readers must find what exiftool itself reads back.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <algorithm>

#include "core/json/value.hpp"
#include "core/xmp/iim.hpp"
#include "tests/support/exiftool.hpp"
#include "tests/support/keyword_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun {
namespace {

using testing::Bytes;
using Names = std::vector<std::string>;

// A list of exiftool's JSON: one value is written bare.
Names names_of(const json::Value* v) {
  Names out;
  // exiftool's JSON leaves out a tag the file lacks, so the lookup gives null. That reads as an
  // empty list and not as a failure.
  if (v == nullptr) return out;
  if (v->is_string()) return {v->as_string()};
  // An element that isn't a string, such as a keyword made of digits that exiftool writes as a
  // number, becomes "?", so the comparison fails visibly.
  for (const auto& e : v->as_array()) out.push_back(e.is_string() ? e.as_string() : "?");
  return out;
}

// Kept as two lists because the test later sorts our keywords by which of the two they came from.
struct ExiftoolReading {
  Names iptc;
  Names xmp;
};

std::optional<ExiftoolReading> exiftool_reading(const std::filesystem::path& file) {
  auto out = testing::run_exiftool({"-j", "-IPTC:Keywords", "-XMP-dc:Subject", file.string()});
  if (!out) return std::nullopt;
  auto doc = json::parse_value(*out);
  // With -j exiftool prints an array holding one object per file. One file was asked for, so any
  // other size counts as a failed reading.
  if (!doc || !doc->is_array() || doc->as_array().size() != 1) return std::nullopt;
  const json::Value& v = doc->as_array()[0];
  return ExiftoolReading{names_of(v.find("Keywords")), names_of(v.find("Subject"))};
}

// Takes a copy, so the caller's order survives. Comparing two sorted lists ignores order but still
// counts repeats.
Names sorted(Names n) {
  std::sort(n.begin(), n.end());
  return n;
}

struct Container {
  const char* name;
  Bytes bytes;
};

TEST(ExiftoolKeywords, WhatExiftoolWritesIsRead) {
  if (!testing::have_exiftool()) GTEST_SKIP() << "exiftool is not installed";
  struct Case {
    const char* what;
    Names iptc;
    Names xmp;
    bool utf8;      // 1:90 declares UTF-8
    Names cleaned;  // when the IPTC keywords come first
  };
  // The cleaned column shows the rules: blanks at the ends go, and a name differing only in case
  // from an earlier one is dropped. From "Hue", "Huế", "hue" the first two stay, since an accent
  // makes a different name.
  const Case cases[] = {
      {"Latin-1 accents, no declaration", {"Café", "Zoë", "Ångström"}, {}, false, {"Café", "Zoë", "Ångström"}},
      {"Vietnamese, declared UTF-8",
       {"Hà Nội", "Phở bò", "Café"},
       {"Đà Lạt"},
       true,
       {"Hà Nội", "Phở bò", "Café", "Đà Lạt"}},
      {"Vietnamese beyond Latin-1 in XMP only", {"Hue"}, {"Huế", "hue"}, false, {"Hue", "Huế"}},
      {"markup characters",
       {"Rock & Roll", "<tag>", "a > b"},
       {"rock & roll", "<TAG>", "x < y"},
       true,
       {"Rock & Roll", "<tag>", "a > b", "x < y"}},
      {"blanks around", {" Beach ", "\tSea"}, {"  Sky  "}, false, {"Beach", "Sea", "Sky"}},
      {"pipes are not hierarchy here", {"a|b|c"}, {"x|y"}, false, {"a|b|c", "x|y"}},
      {"no keywords at all", {}, {}, false, {}},
  };
  const Container containers[] = {
      {"jpg", testing::jpeg_with({})},
      {"tif", testing::tiff_with(true, {})},
      {"tiff", testing::tiff_with(false, {})},
  };
  testing::TempDir dir;
  // Runs on across both loops, so no two files share a name: the second case starts at 4.jpg.
  int n = 0;
  for (const auto& c : cases) {
    for (const auto& box : containers) {
      const auto file = dir / fmt::format("{}.{}", ++n, box.name);
      testing::write_file(file, std::string(box.bytes.begin(), box.bytes.end()));
      std::vector<std::string> args = {"-q", "-overwrite_original"};
      // Without this declaration exiftool writes IPTC text as Latin-1, which has no room for
      // letters such as "ở".
      if (c.utf8) args.push_back("-IPTC:CodedCharacterSet=UTF8");
      for (const auto& k : c.iptc) args.push_back("-IPTC:Keywords=" + k);
      for (const auto& k : c.xmp) args.push_back("-XMP-dc:Subject=" + k);
      // An empty assignment deletes the tag. With no assignment at all, exiftool would take the
      // command as a request to read the file.
      if (c.iptc.empty() && c.xmp.empty()) args.push_back("-IPTC:Keywords=");
      args.push_back(file.string());
      ASSERT_TRUE(testing::run_exiftool(args)) << c.what;

      const auto theirs = exiftool_reading(file);
      ASSERT_TRUE(theirs) << c.what << " " << box.name;
      const Names ours = read_file_keywords(file);
      // Repeats stay in: a keyword found in both places is expected twice from read_file_keywords,
      // and clean_file_keywords alone merges them.
      Names both = theirs->iptc;
      both.insert(both.end(), theirs->xmp.begin(), theirs->xmp.end());
      EXPECT_EQ(sorted(ours), sorted(both)) << c.what << " " << box.name;
      // What exiftool reads back equals the input only if the encoding could hold it. UTF-8 lead
      // bytes up to 0xC3 cover Latin-1 ("é" is C3 A9), while 0xC4 starts at U+0100. The cast
      // matters where char is signed, as such bytes would be negative and pass the test.
      if (c.utf8 || std::all_of(c.iptc.begin(), c.iptc.end(), [](const std::string& k) {
            return std::all_of(k.begin(), k.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0xC4; });
          })) {
        EXPECT_EQ(theirs->iptc, c.iptc) << c.what << " " << box.name;
      }

      // The cleaned list, with the IPTC keywords put first as in the table.
      Names iptc_first;
      // Two passes keep our order within each group. Cleaning keeps the first spelling it meets,
      // so the order decides whether "Rock & Roll" or "rock & roll" remains.
      for (const auto& k : ours)
        if (std::find(theirs->iptc.begin(), theirs->iptc.end(), k) != theirs->iptc.end()) iptc_first.push_back(k);
      for (const auto& k : ours)
        if (std::find(theirs->iptc.begin(), theirs->iptc.end(), k) == theirs->iptc.end()) iptc_first.push_back(k);
      EXPECT_EQ(clean_file_keywords(iptc_first), c.cleaned) << c.what << " " << box.name;
    }
  }
}

TEST(ExiftoolKeywords, LatinOneWithoutDeclarationIsReadAsLatinOne) {
  if (!testing::have_exiftool()) GTEST_SKIP() << "exiftool is not installed";
  testing::TempDir dir;
  const Bytes jpeg = testing::jpeg_with({});
  const auto file = dir / "a.jpg";
  testing::write_file(file, std::string(jpeg.begin(), jpeg.end()));
  ASSERT_TRUE(testing::run_exiftool({"-q", "-overwrite_original", "-IPTC:Keywords=Café", file.string()}));
  // exiftool stored one byte for the "é": the file holds no UTF-8 for it.
  const std::string bytes = testing::read_file(file);
  // In UTF-8 "Caf" would be followed by C3 A9, so finding E9 proves that the reader below has to
  // convert.
  ASSERT_NE(bytes.find("Caf\xE9"), std::string::npos);
  EXPECT_EQ(read_file_keywords(file), (Names{"Café"}));
}

}  // namespace
}  // namespace marlun
