#pragma once
// The export decoder and the watermark, in the form the proof web copies
// borrow them (they sit below this folder and cannot call it directly).

#include "decode/io/decode_env.hpp"
#include "decode/thumbs/web_variants.hpp"

namespace marlun::decode {

// Both members filled: decode_for_export with `env`, and apply_watermark.
ExportServices web_copy_export_services(const DecodeEnv& env);

}  // namespace marlun::decode
