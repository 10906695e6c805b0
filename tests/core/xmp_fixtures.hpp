#pragma once
// XMP packets, sidecars and files holding packets at chosen places, for the
// tests of the sidecar scan and the sync.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tests/support/temp_dir.hpp"

namespace marlun::testing {

inline std::string xml_text(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// What a packet says; absent fields are left out of it.
struct XmpFields {
  std::optional<std::string> rating = std::nullopt;  // as written, e.g. "3" or "-1"
  std::optional<std::string> label = std::nullopt;
  std::optional<std::vector<std::string>> subjects = std::nullopt;
  std::optional<std::vector<std::string>> hierarchical = std::nullopt;
};

inline std::string xmp_bag(std::string_view element, const std::vector<std::string>& items) {
  std::string out = fmt::format("<{}><rdf:Bag>", element);
  for (const auto& i : items) out += fmt::format("<rdf:li>{}</rdf:li>", xml_text(i));
  return out + fmt::format("</rdf:Bag></{}>", element);
}

// The packet alone, from <x:xmpmeta to </x:xmpmeta>.
inline std::string xmp_meta(const XmpFields& f) {
  std::string attrs;
  if (f.rating) attrs += fmt::format(" xmp:Rating=\"{}\"", xml_text(*f.rating));
  if (f.label) attrs += fmt::format(" xmp:Label=\"{}\"", xml_text(*f.label));
  std::string body;
  if (f.subjects) body += xmp_bag("dc:subject", *f.subjects);
  if (f.hierarchical) body += xmp_bag("lr:hierarchicalSubject", *f.hierarchical);
  return fmt::format(
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\"{}>{}"
      "</rdf:Description></rdf:RDF></x:xmpmeta>",
      attrs, body);
}

// A sidecar file's whole text.
inline std::string xmp_sidecar(const XmpFields& f) {
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n" + xmp_meta(f) +
         "\n<?xpacket end=\"w\"?>\n";
}

inline void set_mtime_ms(const std::filesystem::path& p, std::int64_t ms) {
  struct timespec times[2];
  times[0].tv_sec = ms / 1000;
  times[0].tv_nsec = (ms % 1000) * 1000000;
  times[1] = times[0];
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

inline std::int64_t mtime_ms_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// A file of `size` filler bytes with `packet` written at `at` (none when at is npos).
inline void write_file_with_packet(const std::filesystem::path& p, std::size_t size, std::size_t at,
                                   std::string_view packet, std::string_view head = {}) {
  std::string bytes(size, '\x5a');
  bytes.replace(0, head.size(), head);
  if (at != std::string::npos) bytes.replace(at, packet.size(), packet);
  write_file(p, bytes);
}

}  // namespace marlun::testing
