#pragma once
// One source file exported into a folder: a byte copy (`original`) or the
// decoded, cropped, resized, watermarked and re-encoded picture, written
// under the first free name. The export job, the conversions and the drive
// upload all write through here.

#include <filesystem>
#include <string>

#include "decode/export/export_options.hpp"
#include "decode/io/decode_env.hpp"
#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

// The written path. Touches neither the library nor any event; a failure
// leaves no file behind. Without an environment it decodes on the calling
// thread alone, every file local.
ThumbResult<std::filesystem::path> export_one_file(const std::filesystem::path& source,
                                                   const records::ExportOptions& options,
                                                   const std::filesystem::path& destination, const DecodeEnv& env);
ThumbResult<std::filesystem::path> export_one_file(const std::filesystem::path& source,
                                                   const records::ExportOptions& options,
                                                   const std::filesystem::path& destination);

// A failed export or conversion as a person reads it: an unsupported file's
// own sentence ("Video can only be exported as Original", "this format needs
// the OS decoder"), without the kind's "unsupported: " and the step's
// "export: "; any other failure's display text.
std::string export_failure_text(const ThumbError& error);

}  // namespace marlun::decode
