/*
 * Exports one source photo into a folder, either as an exact copy or as a newly encoded picture.
 * Both paths are checked first, then the output name is worked out, and the original format leaves
 * early through a byte copy. Otherwise a single image passes through decode, crop, resize,
 * watermark and encode in that order, each step taking what the previous one left. The first
 * failing step ends the run with its error, and the new picture reaches the destination only in
 * the last call, once it is fully encoded.
 */
#include "decode/export/export_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>

#include "core/base/fd.hpp"
#include "decode/export/export_decode.hpp"
#include "decode/export/export_encode.hpp"
#include "decode/export/export_names.hpp"
#include "decode/export/watermark.hpp"
#include "decode/media/media_kind.hpp"

namespace marlun::decode {

namespace {

ThumbError io_of(const std::error_code& ec) { return ThumbError::io(IoError::from_error_code(ec)); }

// Equal canonical paths, compared component by component.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  // The two-range form also compares lengths, so /a/b equals neither /a nor /a/b/c.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The result only borrows the vector's bytes, so the optional passed in must outlive the span.
OptionalBytes bytes_of(const std::optional<ByteVec>& v) {
  if (!v) return std::nullopt;
  return std::span<const std::uint8_t>(*v);
}

}  // namespace

ThumbResult<std::filesystem::path> export_one_file(const std::filesystem::path& source,
                                                   const records::ExportOptions& options,
                                                   const std::filesystem::path& destination, const DecodeEnv& env) {
  std::error_code ec;
  const auto source_status = std::filesystem::status(source, ec);
  if (ec) return thumb_fail(io_of(ec));
  if (!std::filesystem::is_regular_file(source_status))
    return thumb_fail(ThumbError::unsupported("export: source is not a file"));
  const auto dest_status = std::filesystem::status(destination, ec);
  if (ec) return thumb_fail(io_of(ec));
  if (!std::filesystem::is_directory(dest_status))
    return thumb_fail(ThumbError::unsupported("export: destination is not a folder"));
  const std::filesystem::path canonical_dest = std::filesystem::canonical(destination, ec);
  if (ec) return thumb_fail(io_of(ec));
  if (source.has_parent_path()) {
    // A parent that cannot be resolved does not fail the export, hence an error code apart from
    // ec.
    std::error_code pec;
    const auto parent = std::filesystem::canonical(source.parent_path(), pec);
    if (!pec && same_folder(parent, canonical_dest))
      return thumb_fail(ThumbError::unsupported("export: destination is the photo's own folder"));
  }
  const ExportNameParts name = export_name_parts(source, options);

  if (options.format == ExportFormat::original) {
    // fd keeps ownership and closes the file on return; OpenSourceFile carries just the number, so
    // fd must live through the copy.
    Fd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return thumb_fail(ThumbError::io(IoError::last()));
    return write_to_free_name(destination, name.stem, name.extension, source, OpenSourceFile(fd.get()));
  }

  const MediaKind kind = media_kind_of_path(source.native());
  const SizeTarget target = export_size_target(options);
  // With a crop the mode is withheld from the decoder, because the target applies to the cropped
  // picture and not to the whole photo; resize_for_export meets it after the cut.
  const std::optional<records::SizeMode> decode_mode = options.crop ? std::nullopt : target.mode;
  // Without a crop, a shrinking target is met while decoding.
  auto shrunk = options.crop ? std::nullopt : decode_shrunk_for_export(source, kind, target.px, decode_mode, env);
  // An empty shrunk means that path was not taken and the regular decode runs; a shrunk holding an
  // error is final and is returned without a second attempt.
  auto decoded = shrunk ? std::move(*shrunk) : decode_for_export(source, kind, target.px, decode_mode, env);
  if (!decoded) return thumb_fail(decoded.error());
  Rgba8Image image = std::move(decoded->image);
  if (options.crop) {
    auto cut = crop_rgba(std::move(image), *options.crop);
    if (!cut) return thumb_fail(cut.error());
    image = std::move(*cut);
  }
  auto sized = resize_for_export(std::move(image), target.px, target.mode);
  if (!sized) return thumb_fail(sized.error());
  image = std::move(*sized);
  if (options.watermark) {
    if (auto drawn = apply_watermark(image, *options.watermark); !drawn) return thumb_fail(drawn.error());
  }
  std::optional<std::vector<std::uint8_t>> exif;
  // Runs after crop and resize, since the block records the final width and height.
  if (options.keep_metadata)
    exif =
        rewrite_export_exif(source, kind, bytes_of(decoded->jpeg), options.strip_gps, image.width, image.height, env);
  // A picture that holds a large decode's slot is counted with what its
  // encoder adds until it is written; a smaller one takes no slot for it.
  if (image.hold.holds_slot())
    image.hold.recount(image.pixels.size() + export_encoder_bytes(options.format, image.width, image.height));
  auto encoded =
      encode_export_image(image, options.format, options.quality, bytes_of(decoded->icc), bytes_of(exif), env);
  if (!encoded) return thumb_fail(encoded.error());
  return write_to_free_name(destination, name.stem, name.extension, source, *encoded);
}

ThumbResult<std::filesystem::path> export_one_file(const std::filesystem::path& source,
                                                   const records::ExportOptions& options,
                                                   const std::filesystem::path& destination) {
  return export_one_file(source, options, destination, DecodeEnv{});
}

std::string export_failure_text(const ThumbError& error) {
  if (!error.is(ThumbError::Kind::Unsupported)) return error.display();
  std::string_view text = error.text();
  // Eight is the length of "export: ", so "export: no free file name" is shown as "no free file
  // name".
  if (text.starts_with("export: ")) text.remove_prefix(8);
  return std::string(text);
}

}  // namespace marlun::decode
