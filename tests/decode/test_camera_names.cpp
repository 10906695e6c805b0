/*
 * Checks how a maker and model pair becomes one display name and how stray NULs and blanks are
 * trimmed. A table drives the first test: missing or blank parts drop out, company suffixes go,
 * and a brand repeated at the start of the model is not doubled.
 */
#include <gtest/gtest.h>

#include "decode/io/camera_names.hpp"

using namespace marlun::decode;

TEST(CameraNames, DisplayNames) {
  using O = std::optional<std::string_view>;
  // Built by count because a plain literal would end at its first NUL. The table holds
  // string_views, so these strings must outlive it.
  const std::string nul3(3, '\0');
  const std::string canon_nul = "Canon" + nul3;
  const std::string x100v = "  X100V" + nul3;
  const struct {
    O maker, model;
    std::optional<std::string> name;
  } cases[] = {
      {"NIKON CORPORATION", "NIKON D850", "Nikon D850"},
      {"NIKON", "NIKON_D90", "Nikon D90"},
      {"NIKON", "NIKONOS V", "Nikon NIKONOS V"},
      {canon_nul, "Canon EOS R5", "Canon EOS R5"},
      {"Canon", "Canon", "Canon"},
      {"SONY", "ILCE-7M3", "Sony ILCE-7M3"},
      {"FUJIFILM", "X-T4", "Fujifilm X-T4"},
      {"FUJI PHOTO FILM CO., LTD.", "FinePix S5Pro", "Fujifilm FinePix S5Pro"},
      {"OLYMPUS IMAGING CORP.", "E-M1", "Olympus E-M1"},
      // A brand prefix followed by a hyphen is part of the model name: the
      // rule as first written gave "OM System -1".
      {"OM Digital Solutions", "OM-1", "OM System OM-1"},
      {"OLYMPUS CORPORATION", "E-M1", "Olympus E-M1"},
      {"KONICA MINOLTA", "KONICA MINOLTA DYNAX 7D", "Konica Minolta DYNAX 7D"},
      {"LEICA CAMERA AG", "LEICA Q2", "Leica Q2"},
      {"Phase One A/S", "IQ4 150MP", "Phase One IQ4 150MP"},
      {"SEIKO EPSON CORP.", "R-D1", "SEIKO EPSON R-D1"},
      {"ACME Imaging Inc.", std::nullopt, "ACME"},
      {"Foo Corp. Inc.", "Bar", "Foo Bar"},
      {std::nullopt, x100v, "X100V"},
      {"   ", "EOS", "EOS"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"Apple", "   ", "Apple"},
      {"Nikonos", "V", "Nikonos V"},
      {"ABC CORP. Europe", std::nullopt, "ABC"},
  };
  // With both parts absent the expected result is nullopt, not an empty string.
  for (const auto& c : cases)
    EXPECT_EQ(camera_display_name(c.maker, c.model), c.name) << c.maker.value_or("-") << " / " << c.model.value_or("-");
}

TEST(CameraNames, TrimsNulAndUnicodeSpaces) {
  // The explicit length keeps the leading NUL, at which a C string constructor would stop.
  EXPECT_EQ(trim_exif_text(std::string("\0 \u3000Leica\u00a0\0", 12)), "Leica");
}
