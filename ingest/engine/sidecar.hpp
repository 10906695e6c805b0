#pragma once
// The XMP sidecar that an ingest run gives each photo group without one of
// its own: creator, rights, description, headline, rating and, when the
// camera clock was corrected, the corrected capture time.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "ingest/engine/file_ops.hpp"
#include "ingest/engine/job.hpp"

namespace marlun::ingest {

// Trimmed of Unicode white space, the four XML specials escaped, C0 and C1
// controls and what XML cannot hold dropped (xml_escape); the apostrophe stays.
std::string escape_xml_text(std::string_view text);

std::string build_ingest_xmp(const XmpFields& fields, bool write_dates, std::int64_t capturedMs, std::uint8_t rating);

enum class SidecarWrite { Written, PresentAlready };

// Writes the sidecar under a temporary name, flushes it and only then gives
// it its name without replacing anything: an existing sidecar is left as it
// is, and a crash never leaves a half-written one under the final name.
// The error is an errno.
std::expected<SidecarWrite, int> write_ingest_sidecar(FileOps& ops, const std::filesystem::path& path,
                                                      const XmpFields& fields, bool write_dates,
                                                      std::int64_t capturedMs, std::uint8_t rating);

}  // namespace marlun::ingest
