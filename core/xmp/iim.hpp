#pragma once
// Keywords that other programs embedded in a photo: IPTC-IIM datasets inside
// Photoshop image resources (JPEG APP13, TIFF tags 33723 and 34377) and the
// `dc:subject` list of an embedded XMP packet (JPEG APP1, TIFF tag 700).
//
// Every reader here takes untrusted bytes and never fails: what cannot be
// read gives fewer or no keywords. Nothing here writes to a file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marlun {

// Per file: at most this many keywords are kept, each at most this many
// characters (Unicode scalar values).
inline constexpr std::size_t kMaxFileKeywords = 200;
inline constexpr std::size_t kMaxKeywordChars = 255;
// A JPEG is searched within its first 4 MiB; a TIFF entry's data is read up to 4 MiB.
inline constexpr std::size_t kKeywordReadLimit = 4u * 1024 * 1024;
// The first TIFF directory is read up to this many entries.
inline constexpr std::size_t kMaxTiffEntries = 1000;

// The IIM texts of every 0x0404 block of a run of "8BIM" resources, in order.
std::vector<std::string> read_photoshop_iptc_keywords(std::span<const std::uint8_t> bytes);

// The `rdf:li` texts of the first `dc:subject` (a plain text scan, not an XML
// parse: prefixes are matched as spelled, texts are entity-decoded, not trimmed).
std::vector<std::string> read_xmp_subject_keywords(std::span<const std::uint8_t> bytes);

// A readable, seekable file as the keyword reader sees it; tests stand in
// memory for it.
class KeywordSource {
 public:
  virtual ~KeywordSource() = default;
  // One read: bytes placed in `out` (0 at the end), none on an error.
  virtual std::optional<std::size_t> read_some(std::span<std::uint8_t> out) = 0;
  // To an absolute offset; a seek past the end succeeds, as on files.
  virtual bool seek(std::uint64_t offset) = 0;
};

// Bytes in memory as a source.
class MemoryKeywordSource final : public KeywordSource {
 public:
  explicit MemoryKeywordSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::optional<std::size_t> read_some(std::span<std::uint8_t> out) override;
  bool seek(std::uint64_t offset) override;

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t pos_ = 0;
};

// The raw keywords of a JPEG or TIFF-based file in the order they are met;
// any other file, and any failure to open or read, gives none.
std::vector<std::string> read_embedded_keywords(KeywordSource& source);
std::vector<std::string> read_file_keywords(const std::filesystem::path& path);

// Control characters removed, white space trimmed, cut to 255 characters;
// empty ones and repeats (by Unicode lower case) dropped; at most 200, the
// first forms met kept in order.
std::vector<std::string> clean_file_keywords(std::span<const std::string> raw);

}  // namespace marlun
