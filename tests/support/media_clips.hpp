#pragma once
// Short videos and sounds made by GStreamer pipelines (gst-launch-1.0 from
// gstreamer1.0-tools, with the encoders of the good and libav plug-in sets),
// for tests of the decoders that read them back.

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "tests/support/processes.hpp"

namespace marlun::testing {

// Runs one gst-launch-1.0 pipeline; its error output when it fails, else "".
inline std::string run_gst_pipeline(const std::string& pipeline) {
  auto [out, status] = run_shell("gst-launch-1.0 -q " + pipeline + " 2>&1");
  return status == 0 ? std::string() : (out.empty() ? std::string("gst-launch-1.0 failed") : out);
}

struct VideoClip {
  const char* name;     // the file name; its extension is the container's
  const char* encoder;  // encoder and muxer, after the raw video
};

// The encoders and containers tests make videos with.
inline constexpr VideoClip kVideoClips[] = {
    {"mpeg4.mp4", "avenc_mpeg4 ! mp4mux"},
    {"mjpeg.mov", "jpegenc ! qtmux"},
    {"vp8.webm", "vp8enc ! webmmux"},
    {"theora.mkv", "theoraenc ! matroskamux"},
};

// `frames` frames of one colour (0xRRGGBB) at 25 per second.
inline std::string make_video(const std::filesystem::path& path, const std::string& encoder, int width, int height,
                              unsigned rgb, int frames = 25, const std::string& tags = "") {
  return run_gst_pipeline(
      fmt::format("videotestsrc pattern=solid-color foreground-color=0x{:08x} num-buffers={} ! "
                  "video/x-raw,width={},height={},framerate=25/1 ! videoconvert ! {}{} ! filesink location='{}'",
                  0xff000000u | rgb, frames, width, height, tags.empty() ? "" : "taginject tags=\"" + tags + "\" ! ",
                  encoder, path.string()));
}

struct AudioClip {
  const char* name;
  const char* encoder;  // encoder and muxer, after the raw sound
};

inline constexpr AudioClip kAudioClips[] = {
    {"tone.mp3", "lamemp3enc ! id3v2mux"},
    {"tone.flac", "flacenc"},
    {"tone.m4a", "avenc_aac ! mp4mux"},
    {"tone.aac", "avenc_aac ! aacparse ! audio/mpeg,stream-format=adts"},
};

// A sine of `seconds` at `rate` Hz with `channels` channels, peaking at `volume`.
inline std::string make_audio(const std::filesystem::path& path, const std::string& encoder, int seconds, int rate,
                              int channels, double volume = 0.5) {
  constexpr int kFramesPerBuffer = 1000;
  return run_gst_pipeline(
      fmt::format("audiotestsrc wave=sine freq=440 volume={} samplesperbuffer={} num-buffers={} ! "
                  "audio/x-raw,rate={},channels={} ! audioconvert ! {} ! filesink location='{}'",
                  volume, kFramesPerBuffer, seconds * rate / kFramesPerBuffer, rate, channels, encoder, path.string()));
}

}  // namespace marlun::testing
