// GIF through giflib: the first frame, placed on a transparent canvas of the
// logical screen's size, its transparent colour clear.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "decode/io/codec_decoders.hpp"

namespace marlun::decode::codec {

namespace {

// UserData is the CodecInput given to DGifOpen. giflib takes a count below n as a failed read, so
// the end of the data and a read error both reach the decoder as giflib errors.
int on_read(GifFileType* gif, GifByteType* out, int n) {
  auto* in = static_cast<CodecInput*>(gif->UserData);
  return n <= 0 ? 0 : static_cast<int>(in->read(out, static_cast<std::size_t>(n)));
}

// GifErrorString returns null for a code it does not know, and a std::string must not be built
// from null.
std::string gif_error(int code) {
  const char* text = GifErrorString(code);
  return text != nullptr ? text : "GIF error";
}

// Owns the giflib handle but only borrows the input, which must outlive it. open() has to succeed
// before decode(), and decode() is good for one call: giflib reads forward, so a second call would
// carry on after the first frame.
class GifDecoder final : public CodecDecoder {
 public:
  explicit GifDecoder(CodecInput& in) : in_(in) {}
  ~GifDecoder() override {
    int err = 0;
    if (gif_ != nullptr) DGifCloseFile(gif_, &err);
  }
  // A copy would close the same handle a second time.
  GifDecoder(const GifDecoder&) = delete;
  GifDecoder& operator=(const GifDecoder&) = delete;

  ThumbResult<void> open() {
    int err = 0;
    gif_ = DGifOpen(&in_, on_read, &err);
    if (gif_ == nullptr) return thumb_fail(codec_failure(in_, gif_error(err)));
    header_.width = static_cast<std::uint32_t>(std::max(gif_->SWidth, 0));
    header_.height = static_cast<std::uint32_t>(std::max(gif_->SHeight, 0));
    header_.has_alpha = true;
    header_.native_bytes = std::uint64_t{header_.width} * header_.height * 4;
    return {};
  }

  ThumbResult<void> decode(std::span<std::uint8_t> rgba) override {
    // The first frame may cover only part of the canvas; what it leaves out stays transparent.
    std::memset(rgba.data(), 0, rgba.size());
    // This constant is -1, which no colour index equals, so nothing is clear until a graphics
    // control block names an index.
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
      GifRecordType type = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif_, &type) == GIF_ERROR) return fail();
      if (type == TERMINATE_RECORD_TYPE) return thumb_fail(ThumbError::decode("GIF: no image in the file"));
      if (type == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR) return fail();
        // giflib puts the block's length in block[0] and its data from block[1] on.
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
          GraphicsControlBlock gcb;
          if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
        }
        // The remaining sub-blocks have to be consumed before the next record type can be read;
        // giflib sets block to null after the last one.
        while (block != nullptr)
          if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR) return fail();
        continue;
      }
      if (type == IMAGE_DESC_RECORD_TYPE) return first_image(rgba, transparent);
    }
  }

 private:
  ThumbResult<void> first_image(std::span<std::uint8_t> rgba, int transparent) {
    if (DGifGetImageDesc(gif_) == GIF_ERROR) return fail();
    const GifImageDesc& d = gif_->Image;
    // The frame's own colour table takes precedence over the global one. A file may have neither,
    // which leaves map null.
    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif_->SColorMap;
    if (d.Width <= 0 || d.Height <= 0) return thumb_fail(ThumbError::decode("GIF: empty frame"));
    const auto fw = static_cast<std::size_t>(d.Width);
    const auto fh = static_cast<std::size_t>(d.Height);
    std::vector<GifPixelType> line(fw);
    // Interlaced frames store rows in four passes.
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    const int passes = d.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      // A 10-row interlaced frame delivers rows 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7 and
      // 9.
      const std::size_t start = d.Interlace ? kStart[pass] : 0;
      const std::size_t step = d.Interlace ? kStep[pass] : 1;
      for (std::size_t row = start; row < fh; row += step) {
        // Rows that fall off the canvas are read as well, because giflib hands out lines strictly
        // in order; only their copying is skipped.
        if (DGifGetLine(gif_, line.data(), static_cast<int>(fw)) == GIF_ERROR) return fail();
        const std::int64_t y = std::int64_t{d.Top} + std::int64_t(row);
        if (y < 0 || y >= header_.height) continue;
        std::uint8_t* out = rgba.data() + std::size_t(y) * header_.width * 4;
        for (std::size_t col = 0; col < fw; ++col) {
          const std::int64_t x = std::int64_t{d.Left} + std::int64_t(col);
          if (x < 0 || x >= header_.width) continue;
          std::uint8_t* p = out + std::size_t(x) * 4;
          const int index = line[col];
          // Tested before the colour table, so the transparent index is clear even when the table
          // has no entry for it.
          if (index == transparent) {
            p[0] = p[1] = p[2] = p[3] = 0;
          } else if (map != nullptr && index < map->ColorCount) {
            const GifColorType& c = map->Colors[index];
            p[0] = c.Red;
            p[1] = c.Green;
            p[2] = c.Blue;
            p[3] = 255;
          } else {
            // An index without a colour becomes opaque black instead of failing the image.
            p[0] = p[1] = p[2] = 0;
            p[3] = 255;
          }
        }
      }
    }
    return {};
  }

  // Reads the error code from the handle, so it may be used only after open() has succeeded.
  std::unexpected<ThumbError> fail() { return thumb_fail(codec_failure(in_, gif_error(gif_->Error))); }

  CodecInput& in_;
  GifFileType* gif_ = nullptr;
};

}  // namespace

DecoderResult open_gif_decoder(CodecInput& in, const CodecLimits&) {
  auto d = std::make_unique<GifDecoder>(in);
  if (auto ok = d->open(); !ok) return thumb_fail(ok.error());
  return std::unique_ptr<CodecDecoder>(std::move(d));
}

}  // namespace marlun::decode::codec
