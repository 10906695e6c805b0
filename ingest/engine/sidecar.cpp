/*
 * Builds the XMP text for a photo and puts it on disk as a sidecar. build_ingest_xmp gathers the
 * simple values as attributes and the structured ones as elements, then sets both into a fixed
 * frame; a field that holds only white space is left out. Text fields pass through
 * escape_xml_text, which keeps them from breaking the markup. write_ingest_sidecar builds the text
 * only once its temporary file is open, and then has to write, flush, close and rename in that
 * order. No state is kept between calls.
 */
#include "ingest/engine/sidecar.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "core/base/civil_date.hpp"
#include "core/text/text_util.hpp"

namespace marlun::ingest {
namespace {

// Rounds down where C++ division rounds towards zero: -1 / 1000 gives 0, but this gives -1. Times
// before 1970 need that to fall on the right day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Splits the time into days and seconds of the day, which floor_div keeps within 0 to 86399. For
// -1 ms, secs is -1, days is -1 and sod is 86399, giving 1969-12-31T23:59:59+00:00. Milliseconds
// are dropped.
std::string xmp_date(std::int64_t ms) {
  const std::int64_t secs = floor_div(ms, 1000);
  const std::int64_t days = floor_div(secs, 86400);
  const std::int64_t sod = secs - days * 86400;
  const CivilDate date = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", date.year, date.month, date.day, sod / 3600,
                     (sod / 60) % 60, sod % 60);
}

bool blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

// The name goes into the tags unescaped, so it must be a fixed element name; only the text is
// escaped.
void append_alt(std::string& out, std::string_view name, std::string_view text) {
  out +=
      fmt::format("   <{}>\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">{}</rdf:li>\n    </rdf:Alt>\n   </{}>\n",
                  name, escape_xml_text(text), name);
}

}  // namespace

std::string escape_xml_text(std::string_view text) {
  return xml_escape(trim_unicode_white_space(text),
                    {.apostrophe_entity = false, .kept_controls = "", .c1_controls = false});
}

std::string build_ingest_xmp(const XmpFields& fields, bool write_dates, std::int64_t capturedMs, std::uint8_t rating) {
  std::string attrs;
  // A rating of 0 writes no attribute at all, and anything above 5 is written as 5.
  if (rating != 0) attrs += fmt::format("\n    xmp:Rating=\"{}\"", rating > 5 ? 5 : rating);
  if (write_dates) {
    const std::string date = xmp_date(capturedMs);
    attrs += fmt::format("\n    photoshop:DateCreated=\"{}\"\n    exif:DateTimeOriginal=\"{}\"", date, date);
  }
  if (!blank(fields.copyright)) attrs += "\n    xmpRights:Marked=\"True\"";
  if (!blank(fields.show)) attrs += fmt::format("\n    photoshop:Headline=\"{}\"", escape_xml_text(fields.show));

  std::string elements;
  if (!blank(fields.studio))
    elements +=
        fmt::format("   <dc:creator>\n    <rdf:Seq>\n     <rdf:li>{}</rdf:li>\n    </rdf:Seq>\n   </dc:creator>\n",
                    escape_xml_text(fields.studio));
  if (!blank(fields.copyright)) append_alt(elements, "dc:rights", fields.copyright);
  if (!blank(fields.client)) append_alt(elements, "dc:description", fields.client);

  // Each namespace prefix used in the attributes and elements has to be declared here. The opening
  // tag stays unclosed until the attributes have been added.
  std::string out =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Marlun\">\n"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "<rdf:Description rdf:about=\"\"\n"
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
      "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
      "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
      "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
      "xmlns:xmpRights=\"http://ns.adobe.com/xap/1.0/rights/\"";
  out += attrs;
  out += ">\n";
  out += elements;
  out += "  </rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>\n";
  return out;
}

std::expected<SidecarWrite, int> write_ingest_sidecar(FileOps& ops, const std::filesystem::path& path,
                                                      const XmpFields& fields, bool write_dates,
                                                      std::int64_t capturedMs, std::uint8_t rating) {
  // Spares the work when a sidecar is there already. One that appears after this check is caught
  // by the rename below.
  if (auto meta = ops.stat(path, false); meta) return SidecarWrite::PresentAlready;
  std::filesystem::path temp = path;
  temp += ".marlun-part";
  // A temporary file that a crash left behind holds nothing anyone relies on.
  if (const int e = ops.remove(temp); e != 0 && e != ENOENT) return std::unexpected(e);
  auto fd = ops.create_new(temp);
  if (!fd) return std::unexpected(fd.error());
  const std::string text = build_ingest_xmp(fields, write_dates, capturedMs, rating);
  int e = write_all(ops, *fd, std::as_bytes(std::span(text.data(), text.size())));
  if (e == 0) e = ops.fsync(*fd);
  // The file is closed even after a failed write, so the descriptor doesn't leak. The close error
  // counts only if nothing failed before it.
  const int close_error = ops.close(*fd);
  if (e == 0) e = close_error;
  if (e == 0) {
    e = ops.rename_no_replace(temp, path);
    // Somebody else created the sidecar in the meantime: theirs stays, and this is not an error.
    if (e == EEXIST) {
      ops.remove(temp);
      return SidecarWrite::PresentAlready;
    }
  }
  if (e != 0) {
    // The result of this removal is ignored, so that the caller gets the error that came first.
    ops.remove(temp);
    return std::unexpected(e);
  }
  return SidecarWrite::Written;
}

}  // namespace marlun::ingest
