/*
 * Writes the drive mode, share and finals records as JSON objects; a kind field tells the
 * alternatives of the first two apart.
 */
#include "app/commands/drive/drive_records.hpp"

#include "core/json/writer.hpp"

namespace marlun::json {

// A JPEG mode of edge 2048 and quality 85 becomes {"kind":"jpeg","maxEdge":2048,"quality":85}.
void Codec<records::Mode>::write(Writer& w, const records::Mode& m) {
  w.begin_object();
  if (const auto* jpeg = std::get_if<records::Mode::Jpeg>(&m.value)) {
    w.field("kind", std::string_view("jpeg"));
    w.field("maxEdge", static_cast<std::uint64_t>(jpeg->max_edge));
    w.field("quality", static_cast<std::uint64_t>(jpeg->quality));
  } else {
    w.field("kind", std::string_view("original"));
  }
  w.end_object();
}

void Codec<records::Share>::write(Writer& w, const records::Share& m) {
  w.begin_object();
  if (const auto* emails = std::get_if<records::Share::Emails>(&m.value)) {
    w.field("kind", std::string_view("emails"));
    w.field("emails", emails->emails);
  } else {
    // The emails key is left out here, which ts() permits by declaring it optional for this kind.
    w.field("kind", std::string_view("anyone_with_link"));
  }
  w.end_object();
}

void Codec<records::Finals>::write(Writer& w, const records::Finals& f) {
  w.begin_object();
  w.field("albumId", f.album_id);
  w.field("withOriginals", f.with_originals);
  w.end_object();
}

}  // namespace marlun::json
