#include "decode/raw/raw_mosaic.hpp"

#include <libraw/libraw.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "decode/io/large_decode_gate.hpp"
#include "decode/io/orientation.hpp"
#include "decode/io/resample.hpp"
#include "decode/io/source_reader.hpp"
#include "decode/raw/demosaic.hpp"

namespace marlun::decode {

namespace {

// The same bounds as the DNG fast path: one copy of the file in memory.
constexpr std::uint64_t kMaxRawFileBytes = 256 * 1024 * 1024;
constexpr std::uint64_t kMaxRawSamples = 200'000'000;

ThumbError libraw_failure(int code) {
  const std::string text = std::string("raw: ") + libraw_strerror(code);
  if (code == LIBRAW_FILE_UNSUPPORTED) return ThumbError::unsupported(text);
  return ThumbError::decode(text);
}

// libraw's flip codes, as the EXIF orientations they stand for.
std::uint16_t orientation_of_flip(int flip) {
  static constexpr std::array<std::uint16_t, 8> kExif{1, 2, 4, 3, 5, 8, 6, 7};
  return flip >= 0 && flip < 8 ? kExif[std::size_t(flip)] : 1;
}

// Large (it holds a 64 Ki tone curve and more): never on a worker's stack.
// libraw's complaints about damaged data would go to stderr; the caller's
// error says enough.
std::unique_ptr<LibRaw> new_libraw() {
  auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
  raw->set_dataerror_handler([](void*, const char*, int) {}, nullptr);
  return raw;
}

// Cameras with oblong sensor cells (the Kodak DC120's are half as wide again
// as tall) would come out squeezed: stretched back along one side.
ThumbResult<Rgba8Image> square_pixels(Rgba8Image image, double aspect) {
  if (!std::isfinite(aspect) || aspect < 0.25 || aspect > 4 || std::abs(aspect - 1) < 0.01) return image;
  const double w = image.width * std::max(aspect, 1.0), h = image.height / std::min(aspect, 1.0);
  const auto tw = static_cast<std::uint32_t>(std::lround(w)), th = static_cast<std::uint32_t>(std::lround(h));
  Rgba8Image out = Rgba8Image::unfilled(tw, th);
  auto ok = thread_resampler().resample(image.pixels, image.width, image.height, out.pixels, tw, th,
                                        ResampleFilter::Triangle);
  if (!ok) return thumb_fail(ThumbError::decode("resize: " + ok.error()));
  return out;
}

}  // namespace

ThumbResult<Rgba8Image> decode_raw_mosaic_bytes(std::span<const std::uint8_t> bytes, const DecodeEnv& env) {
  if (bytes.empty() || bytes.size() > kMaxRawFileBytes) return thumb_fail(ThumbError::unsupported("raw: file size"));
  auto raw = new_libraw();
  // libraw only reads from the buffer it is given.
  if (int rc = raw->open_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size()); rc != LIBRAW_SUCCESS)
    return thumb_fail(libraw_failure(rc));
  const auto& sizes = raw->imgdata.sizes;
  const auto& idata = raw->imgdata.idata;
  if (idata.filters < 1000 || idata.colors != 3) return thumb_fail(ThumbError::unsupported("raw: no Bayer mosaic"));
  const std::size_t width = sizes.raw_width, height = sizes.raw_height;
  if (width < 16 || height < 16 || std::uint64_t{width} * height > kMaxRawSamples || sizes.width < 2 ||
      sizes.height < 2 || std::size_t{sizes.left_margin} + sizes.width > width ||
      std::size_t{sizes.top_margin} + sizes.height > height)
    return thumb_fail(ThumbError::unsupported("raw: bad size"));

  // libraw's unpacked mosaic and our copy of it.
  LargeDecodeSlot slot(std::uint64_t{width} * height * 4 + bytes.size());
  if (int rc = raw->unpack(); rc != LIBRAW_SUCCESS) return thumb_fail(libraw_failure(rc));
  const std::uint16_t* mosaic = raw->imgdata.rawdata.raw_image;
  const std::size_t pitch = raw->imgdata.sizes.raw_pitch / 2;
  if (mosaic == nullptr || pitch < width) return thumb_fail(ThumbError::unsupported("raw: no Bayer mosaic"));

  CfaImage cfa;
  cfa.width = width;
  cfa.height = height;
  cfa.samples = MosaicSamples(width * height);
  for (std::size_t y = 0; y < height; ++y) std::copy_n(mosaic + y * pitch, width, cfa.samples.data() + y * width);
  cfa.active_area = {sizes.top_margin, sizes.left_margin, std::size_t{sizes.top_margin} + sizes.height,
                     std::size_t{sizes.left_margin} + sizes.width};

  const auto& colour = raw->imgdata.color;
  std::array<int, 3> count{};
  for (int k = 0; k < 4; ++k) {
    int c = raw->COLOR(k / 2, k % 2);
    if (c == 3) c = 1;  // the second green
    if (c < 0 || c > 2) return thumb_fail(ThumbError::unsupported("raw: no Bayer mosaic"));
    cfa.cfa_pattern[std::size_t(k)] = static_cast<std::uint8_t>(c);
    ++count[std::size_t(c)];
    // The black of the colour, plus that of the position when libraw keeps a
    // pattern of at most 2×2 (cblack[4] rows by cblack[5] columns).
    float black = static_cast<float>(colour.black + colour.cblack[raw->COLOR(k / 2, k % 2)]);
    const unsigned rows = colour.cblack[4], cols = colour.cblack[5];
    if (rows > 0 && cols > 0 && rows <= 2 && cols <= 2)
      black += static_cast<float>(colour.cblack[6 + (unsigned(k / 2) % rows) * cols + unsigned(k % 2) % cols]);
    cfa.black_levels[std::size_t(k)] = black;
  }
  if (count != std::array<int, 3>{1, 2, 1}) return thumb_fail(ThumbError::unsupported("raw: no Bayer mosaic"));
  cfa.white_level = static_cast<float>(colour.maximum);
  const float top_black = *std::max_element(cfa.black_levels.begin(), cfa.black_levels.end());
  if (!(cfa.white_level > top_black)) return thumb_fail(ThumbError::decode("raw: white level below black level"));

  // The camera's own white balance, else daylight.
  const float* mul =
      colour.cam_mul[0] > 0 && colour.cam_mul[1] > 0 && colour.cam_mul[2] > 0 ? colour.cam_mul : colour.pre_mul;
  if (mul[0] > 0 && mul[1] > 0 && mul[2] > 0) cfa.as_shot_neutral = {1.0f / mul[0], 1.0f / mul[1], 1.0f / mul[2]};
  std::array<double, 9> matrix{};
  bool any = false;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      matrix[std::size_t(r * 3 + c)] = colour.cam_xyz[r][c];
      any = any || colour.cam_xyz[r][c] != 0.0f;
    }
  if (any) cfa.color_matrix = matrix;
  cfa.orientation = orientation_of_flip(sizes.flip);
  const double aspect = sizes.pixel_aspect;
  raw.reset();  // its copy of the mosaic is no longer needed

  auto image = demosaic_cfa(cfa, env);
  if (!image) return thumb_fail(image.error());
  auto square = square_pixels(std::move(*image), aspect);
  if (!square) return thumb_fail(square.error());
  return apply_exif_orientation(std::move(*square), cfa.orientation);
}

ThumbResult<RawPreviewPlace> find_raw_preview(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > kMaxRawFileBytes) return thumb_fail(ThumbError::unsupported("raw: file size"));
  auto raw = new_libraw();
  // libraw only reads from the buffer it is given.
  if (int rc = raw->open_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size()); rc != LIBRAW_SUCCESS)
    return thumb_fail(libraw_failure(rc));
  const INT64 offset = raw->get_internal_data_pointer()->internal_data.toffset;
  const std::uint64_t length = raw->imgdata.thumbnail.tlength;
  if (offset <= 0 || length == 0 || static_cast<std::uint64_t>(offset) >= bytes.size())
    return thumb_fail(ThumbError::unsupported("raw: no preview"));
  return RawPreviewPlace{static_cast<std::uint64_t>(offset), length, orientation_of_flip(raw->imgdata.sizes.flip)};
}

ThumbResult<Rgba8Image> decode_raw_mosaic_file(const std::filesystem::path& path, const DecodeEnv& env) {
  auto reader = open_source_file(path, env);
  if (!reader) return thumb_fail(reader.error());
  if (reader->file_size() > kMaxRawFileBytes) return thumb_fail(ThumbError::unsupported("raw: file size"));
  auto bytes = read_embedded_jpeg(*reader, 0, reader->file_size());
  if (!bytes) return thumb_fail(bytes.error());
  return decode_raw_mosaic_bytes(*bytes, env);
}

}  // namespace marlun::decode
