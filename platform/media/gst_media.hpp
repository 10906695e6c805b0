#pragma once
// Video posters and compressed audio through GStreamer (playbin with an
// appsink), which the web views already use for playback. GStreamer runs its
// own streaming threads; the caller's thread only waits, at most `wait` per
// step, and a pipeline that has not answered by then is stopped.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/os/media_decoder.hpp"

namespace marlun::platform {

struct GstMediaOptions {
  // The longest the caller waits for a picture, for the first samples, or
  // for the samples after a seek.
  std::chrono::milliseconds wait{15000};
  // Where a path is read from; empty means the file itself. Tests hand in a
  // source that never delivers.
  std::function<std::string(const std::filesystem::path&)> source_uri;
};

// GStreamer is set up on first use, on the caller's thread.
std::shared_ptr<const MediaDecoder> make_gstreamer_media_decoder(GstMediaOptions options = {});

}  // namespace marlun::platform
