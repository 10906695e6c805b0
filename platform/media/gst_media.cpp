/*
 * Turns a media file into one poster picture or a readable run of float samples by running a
 * playbin into an appsink. Both public calls of the decoder go through prerolled, which builds a
 * pipeline, pauses it and waits for its first sample. The poster path then seeks a little way in
 * and copies a picture out, while the audio path switches to playing and gives the pipeline to an
 * object that pulls blocks on demand. Failures posted on the pipeline's bus are sorted by take and
 * classify, and waits run against a deadline set when the call begins.
 */
#include "platform/media/gst_media.hpp"

#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gst/pbutils/missing-plugins.h>
#include <gst/video/video.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

namespace marlun::platform {

namespace {

using Clock = std::chrono::steady_clock;
using Kind = MediaDecodeError::Kind;

// pull_block copies the sink's bytes straight into floats, so the machine's byte order has to
// match the caps.
static_assert(std::endian::native == std::endian::little, "the audio sink asks for F32LE samples");

// playbin's GstPlayFlags, which no public header declares.
constexpr guint kPlayVideo = 1u << 0;
// open sets just one of the two flags, which replaces playbin's defaults and keeps it from
// decoding the other kind of stream.
constexpr guint kPlayAudio = 1u << 1;

// The poster is taken this far into the video, at most kPosterLatest in.
constexpr gint64 kPosterFraction = 10;
constexpr gint64 kPosterLatest = 10 * GST_SECOND;
// Blocks read ahead at most to learn the length of a sound that does not state it.
constexpr std::size_t kLengthSearchBlocks = 256;

// `os_errno` stays 0 unless a system call failed, as with stat in start.
std::unexpected<MediaDecodeError> fail(Kind kind, std::string message, int os_errno = 0) {
  return std::unexpected(MediaDecodeError{kind, std::move(message), os_errno});
}

// A failed set-up is not tried again: the text stays in `failure` and each later call answers with
// it. call_once also makes the string safe to read from several threads, since it is written
// before any caller gets past.
MediaResult<void> start_gstreamer() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) failure = error != nullptr ? error->message : "cannot start";
    g_clear_error(&error);
  });
  if (!failure.empty()) return fail(Kind::NoDecoder, "GStreamer: " + failure);
  return {};
}

// A deadline already past gives 0. Without that test a negative count would turn into a huge
// unsigned wait.
GstClockTime nanoseconds_until(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<GstClockTime>(std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
}

std::string waited_text(std::chrono::milliseconds wait) { return std::to_string(wait.count()) + " ms"; }

// Takes a gpointer so that one deleter serves both elements and the bus.
struct ObjectUnref {
  void operator()(gpointer object) const { gst_object_unref(object); }
};
struct SampleUnref {
  void operator()(GstSample* sample) const { gst_sample_unref(sample); }
};
using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;

// libav's decoders take a thread for each processor by default, and with
// frame threading a picture in flight for each thread: one poster of a
// 1440 × 1080 HEVC clip held some 170 MB on 15 processors, several posters
// at once (the grid's) far more. The pipeline wants one picture, a little way
// in.
constexpr int kDecoderThreads = 2;

// Runs for each element playbin sets up, before that element starts. The property is looked up
// first because g_object_set on an object without it logs a warning.
void few_decoder_threads(GstElement*, GstElement* element, gpointer) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads") != nullptr)
    g_object_set(element, "max-threads", kDecoderThreads, nullptr);
}

// One playbin that plays only video or only audio into an appsink.
class Pipeline {
 public:
  Pipeline() = default;
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  // The body runs before the members drop their references, as GStreamer wants an element back in
  // the NULL state before its last reference goes. playbin_ is still null when open could not make
  // one.
  ~Pipeline() {
    // Stopping joins GStreamer's streaming threads; a flushed appsink lets them go.
    if (playbin_ != nullptr) gst_element_set_state(playbin_.get(), GST_STATE_NULL);
  }

  // Builds the pipeline without starting it; prerolled does that. An early return destroys `self`,
  // which also releases whatever was made so far.
  static MediaResult<std::unique_ptr<Pipeline>> open(const std::string& uri, bool video) {
    auto self = std::make_unique<Pipeline>();
    self->video_ = video;
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    if (playbin == nullptr) return fail(Kind::NoDecoder, "GStreamer has no playbin");
    // A new element comes with a floating reference. ref_sink turns it into a real one that
    // playbin_ can own and drop.
    self->playbin_.reset(GST_ELEMENT(gst_object_ref_sink(playbin)));
    // sync=false hands buffers over as fast as they are decoded instead of at playing speed, and
    // max-buffers makes the decoder wait once the queue is full, which bounds memory. The video
    // caps force what frame_of copies, four bytes a pixel, and square pixels; videoflip applies
    // the rotation stored in the stream. The audio caps leave rate and channels open, so those
    // stay the source's own.
    const char* description =
        video ? "videoconvert ! videoflip video-direction=auto ! videoconvert ! videoscale ! "
                "video/x-raw,format=RGBA,pixel-aspect-ratio=1/1 ! appsink name=sink sync=false max-buffers=1"
              : "audioconvert ! audio/x-raw,format=F32LE,layout=interleaved ! "
                "appsink name=sink sync=false max-buffers=8";
    GError* error = nullptr;
    // TRUE gives the bin a ghost pad for its unlinked input, which playbin needs to connect to it
    // as a sink.
    GstElement* bin = gst_parse_bin_from_description(description, TRUE, &error);
    if (bin == nullptr) {
      std::string why = error != nullptr ? error->message : "cannot build the sink";
      g_clear_error(&error);
      return fail(Kind::NoDecoder, "GStreamer: " + why);
    }
    // The parser can report a problem and still return a bin, so the error is freed on this path
    // too.
    g_clear_error(&error);
    // The lookup returns a reference of its own, which sink_ releases.
    self->sink_.reset(gst_bin_get_by_name(GST_BIN(bin), "sink"));
    // playbin takes over the bin's floating reference here, so the bin is not released separately.
    g_object_set(playbin, "uri", uri.c_str(), video ? "video-sink" : "audio-sink", bin, "flags",
                 video ? kPlayVideo : kPlayAudio, nullptr);
    g_signal_connect(playbin, "element-setup", G_CALLBACK(few_decoder_threads), nullptr);
    self->bus_.reset(gst_element_get_bus(playbin));
    return self;
  }

  GstAppSink* sink() const { return GST_APP_SINK(sink_.get()); }
  GstElement* element() const { return playbin_.get(); }

  // Starts the pipeline towards `state` and waits, until `deadline`, for it to
  // hold its first buffer (or its first one after a flushing seek).
  MediaResult<void> settle(Clock::time_point deadline, std::chrono::milliseconds wait) {
    for (;;) {
      // Worked out afresh each round, so a run of messages that decide nothing cannot stretch the
      // wait past the deadline.
      const GstClockTime left = nanoseconds_until(deadline);
      if (left == 0) return fail(Kind::TimedOut, "no answer from the decoder within " + waited_text(wait));
      GstMessage* message =
          gst_bus_timed_pop_filtered(bus_.get(), left,
                                     static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR |
                                                                 GST_MESSAGE_EOS | GST_MESSAGE_ELEMENT));
      // The pop ran out of time; the next round finds nothing left and reports the timeout.
      if (message == nullptr) continue;
      auto outcome = take(message);
      gst_message_unref(message);
      // An outcome here is either success or a failure. An empty one means the message decided
      // nothing, and the loop waits on.
      if (outcome) return *outcome;
    }
  }

  // Looks at what the pipeline said so far without waiting: the first error, if any.
  MediaResult<void> drain() {
    while (GstMessage* message = gst_bus_pop(bus_.get())) {
      // Element messages go through take as well, so that missing_ is filled before a following
      // error is classified. Other messages are dropped.
      auto outcome = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT
                         ? take(message)
                         : std::nullopt;
      gst_message_unref(message);
      // The first test asks whether the message decided anything, the second whether it decided on
      // a failure.
      if (outcome && !*outcome) return *outcome;
    }
    return {};
  }

  // Why nothing came: a file without a stream of the kind asked for, or none in it.
  std::unexpected<MediaDecodeError> nothing_came(const char* what) const {
    // Only a definite 0 blames a missing stream; the -1 of an unknown count falls through to the
    // caller's text.
    if (streams() == 0) return fail(Kind::Failed, video_ ? "no video stream" : "no audio stream");
    return fail(Kind::Failed, what);
  }

  // A change still under way counts as success here; settle is what waits for it to finish.
  bool set_state(GstState state) { return gst_element_set_state(playbin_.get(), state) != GST_STATE_CHANGE_FAILURE; }

 private:
  // What a message decides: nothing yet, done, or a failure.
  std::optional<MediaResult<void>> take(GstMessage* message) {
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_ASYNC_DONE:
        // An async-done from an element inside does not mean the whole pipeline holds its buffer,
        // so only playbin's own counts.
        if (GST_MESSAGE_SRC(message) == GST_OBJECT(playbin_.get())) return MediaResult<void>{};
        return std::nullopt;
      case GST_MESSAGE_EOS:
        // The sink prerolls on an end too; the pull that follows finds nothing.
        return MediaResult<void>{};
      case GST_MESSAGE_ELEMENT:
        // Not a failure by itself: the name is only remembered, and classify uses it if an error
        // comes later.
        if (gst_is_missing_plugin_message(message)) {
          gchar* what = gst_missing_plugin_message_get_description(message);
          missing_ = what != nullptr ? what : "a plug-in";
          g_free(what);
        }
        return std::nullopt;
      case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        // classify copies the text it needs, so the error can be freed right after.
        auto failure = classify(error);
        g_clear_error(&error);
        return MediaResult<void>(std::move(failure));
      }
      default:
        return std::nullopt;
    }
  }

  // The order matters. A remembered missing plug-in wins over the error's own text, since the
  // error that follows is often a general one. Then come the codes that name a missing decoder,
  // then resource errors as Io, and what is left is Failed.
  std::unexpected<MediaDecodeError> classify(const GError* error) const {
    const std::string text = error != nullptr && error->message != nullptr ? error->message : "decoder error";
    if (!missing_.empty()) return fail(Kind::NoDecoder, "no decoder for " + missing_);
    if (error != nullptr && (g_error_matches(error, GST_CORE_ERROR, GST_CORE_ERROR_MISSING_PLUGIN) ||
                             g_error_matches(error, GST_STREAM_ERROR, GST_STREAM_ERROR_CODEC_NOT_FOUND)))
      return fail(Kind::NoDecoder, text);
    if (error != nullptr && error->domain == GST_RESOURCE_ERROR) return fail(Kind::Io, text);
    // A stream of the other kind only: playbin links nothing and says "internal data stream error".
    if (g_error_matches(error, GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED) && streams() == 0)
      return fail(Kind::Failed, video_ ? "no video stream" : "no audio stream");
    return fail(Kind::Failed, text);
  }

  // Streams of the kind asked for; -1 when playbin cannot say.
  gint streams() const {
    gint n = -1;
    g_object_get(playbin_.get(), video_ ? "n-video" : "n-audio", &n, nullptr);
    return n;
  }

  std::unique_ptr<GstElement, ObjectUnref> playbin_;
  std::unique_ptr<GstElement, ObjectUnref> sink_;
  std::unique_ptr<GstBus, ObjectUnref> bus_;
  // Written by take, read by classify, and kept for the life of the pipeline.
  std::string missing_;
  bool video_ = false;
};

// Copies the picture out, so the result does not depend on the sample. Caps and buffer are
// borrowed from the sample, which must outlive this call.
MediaResult<VideoFrame> frame_of(GstSample* sample) {
  GstVideoInfo info;
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (caps == nullptr || buffer == nullptr || !gst_video_info_from_caps(&info, caps))
    return fail(Kind::Failed, "the decoder gave no picture");
  GstVideoFrame mapped;
  if (!gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READ)) return fail(Kind::Failed, "unreadable picture");
  VideoFrame frame;
  frame.width = static_cast<std::uint32_t>(GST_VIDEO_FRAME_WIDTH(&mapped));
  frame.height = static_cast<std::uint32_t>(GST_VIDEO_FRAME_HEIGHT(&mapped));
  // Rows in the buffer may be padded. With a width of 3, a row has 12 bytes; if the stride is 16,
  // the second row is read at 16 and written at 12, so the result is tightly packed.
  const auto stride = static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 0));
  const auto* rows = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 0));
  // Widened before the multiplication so that it is not done in 32 bits.
  const std::size_t row_bytes = std::size_t(frame.width) * 4;
  frame.rgba.resize(row_bytes * frame.height);
  for (std::uint32_t y = 0; y < frame.height; ++y)
    std::memcpy(frame.rgba.data() + y * row_bytes, rows + y * stride, row_bytes);
  gst_video_frame_unmap(&mapped);
  // A poster is opaque, whatever alpha the stream carried.
  for (std::size_t i = 3; i < frame.rgba.size(); i += 4) frame.rgba[i] = 255;
  // Tested after the unmap, so this return leaves nothing mapped.
  if (frame.width == 0 || frame.height == 0) return fail(Kind::Failed, "the decoder gave an empty picture");
  return frame;
}

// Serves samples from a playing pipeline. Blocks rarely match the size a caller asks for, so the
// unread part of the last one waits in held_. Both held_.size() and held_at_ stay multiples of
// channels_, which keeps reads on whole frames; channels_ must not be 0, as it is a divisor.
class GstDecodedAudio final : public DecodedAudio {
 public:
  GstDecodedAudio(std::unique_ptr<Pipeline> pipeline, std::chrono::milliseconds wait, double rate,
                  std::uint32_t channels, std::uint64_t frames)
      : pipeline_(std::move(pipeline)), wait_(wait), rate_(rate), channels_(channels), frames_(frames) {}

  double sample_rate() const override { return rate_; }
  std::uint32_t channels() const override { return channels_; }
  std::uint64_t total_frames() const override { return frames_; }

  // Gives fewer than `max_frames` only at the end of the stream. With 1024 stereo frames held and
  // 1500 asked for, it takes all 1024, pulls a block, takes 476 from it and leaves held_at_ at
  // 952. The deadline covers the whole call, not each block.
  MediaResult<std::uint64_t> read(std::vector<float>& out, std::uint64_t max_frames) override {
    out.clear();
    const Clock::time_point deadline = Clock::now() + wait_;
    std::uint64_t got = 0;
    while (got < max_frames) {
      if (held_at_ == held_.size()) {
        // Looked at only once held_ is used up, because find_length may reach the end with
        // everything still waiting to be read.
        if (ended_) break;
        auto more = next_block(deadline);
        if (!more) {
          // A failure comes without samples, even when part of the request had already been
          // copied.
          out.clear();
          return std::unexpected(more.error());
        }
        if (!*more) break;
      }
      const std::uint64_t have = (held_.size() - held_at_) / channels_;
      const std::uint64_t take = std::min(have, max_frames - got);
      const auto first = held_.begin() + static_cast<std::ptrdiff_t>(held_at_);
      out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(take * channels_));
      held_at_ += static_cast<std::size_t>(take * channels_);
      got += take;
    }
    return got;
  }

  MediaResult<void> seek(std::uint64_t frame) override {
    // What is held belongs to the old position, and the end may no longer be reached after a jump
    // back.
    held_.clear();
    held_at_ = 0;
    ended_ = false;
    // Frame 66150 at 44100 Hz becomes 1500000000 ns. The scale function works with a wider
    // intermediate, where a plain product could overflow 64 bits.
    const auto at = static_cast<gint64>(gst_util_uint64_scale(frame, GST_SECOND, static_cast<guint64>(rate_)));
    if (!gst_element_seek_simple(pipeline_->element(), GST_FORMAT_TIME,
                                 static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), at)) {
      // An error already on the bus explains the refusal better than the general text below.
      if (auto said = pipeline_->drain(); !said) return said;
      return fail(Kind::Failed, "cannot seek in this stream");
    }
    return {};
  }

 private:
  // Whether a block came; false at the end.
  MediaResult<bool> next_block(Clock::time_point deadline) {
    held_.clear();
    held_at_ = 0;
    return pull_block(deadline, held_);
  }

  // Appends the next block's samples to `into`; false at the end.
  MediaResult<bool> pull_block(Clock::time_point deadline, std::vector<float>& into) {
    SamplePtr sample(gst_app_sink_try_pull_sample(pipeline_->sink(), nanoseconds_until(deadline)));
    // No sample can mean an error, the end or a timeout. The bus is asked first so that a decoder
    // error is reported as such and not taken for one of the others.
    if (!sample) {
      if (auto said = pipeline_->drain(); !said) return std::unexpected(said.error());
      if (gst_app_sink_is_eos(pipeline_->sink())) {
        ended_ = true;
        return false;
      }
      return fail(Kind::TimedOut, "no samples from the decoder within " + waited_text(wait_));
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    GstMapInfo map;
    // A buffer that cannot be mapped counts as a block without samples, and the callers go on to
    // the next one.
    if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return true;
    // Rounds down to whole frames: 4100 bytes of stereo are 1025 floats, of which 1024 are kept.
    const std::size_t floats = map.size / sizeof(float) / channels_ * channels_;
    const std::size_t at = into.size();
    into.resize(at + floats);
    std::memcpy(into.data() + at, map.data, floats * sizeof(float));
    gst_buffer_unmap(buffer, &map);
    return true;
  }

 public:
  // Without a length from the container (an MP3 or ADTS stream without a
  // header that says it), the parser estimates one after some frames: reads
  // on until it does, or to the end of a short sound, keeping what it read.
  MediaResult<void> find_length(std::size_t max_blocks) {
    const Clock::time_point deadline = Clock::now() + wait_;
    for (std::size_t i = 0; i < max_blocks && frames_ == 0; ++i) {
      auto more = pull_block(deadline, held_);
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        // The end came before any estimate, so the length is exact: 3000 stereo floats make 1500
        // frames. read still hands them out afterwards.
        frames_ = held_.size() / channels_;
        return {};
      }
      gint64 duration = 0;
      // A duration of 2.5 s at 48000 Hz gives 120000 frames, and a value above 0 ends the loop.
      if (gst_element_query_duration(pipeline_->element(), GST_FORMAT_TIME, &duration) && duration > 0)
        frames_ = gst_util_uint64_scale_round(static_cast<guint64>(duration), static_cast<guint64>(rate_), GST_SECOND);
    }
    return {};
  }

 private:
  std::unique_ptr<Pipeline> pipeline_;
  std::chrono::milliseconds wait_;
  double rate_;
  std::uint32_t channels_;
  // 0 while the length is unknown.
  std::uint64_t frames_;
  std::vector<float> held_;  // the rest of the last block
  // Counts floats, not frames.
  std::size_t held_at_ = 0;
  // Set by pull_block at the end of the stream and cleared by seek.
  bool ended_ = false;
};

// Holds only its options. Each call builds a pipeline of its own, so calls share no decoding
// state.
class GstMediaDecoder final : public MediaDecoder {
 public:
  explicit GstMediaDecoder(GstMediaOptions options) : options_(std::move(options)) {}

  MediaResult<VideoFrame> poster_frame(const std::filesystem::path& path) const override {
    // One deadline covers both the first picture and the seek, so the second step gets only the
    // time the first left over.
    const Clock::time_point deadline = Clock::now() + options_.wait;
    auto opened = prerolled(path, true, deadline, "no picture in the stream");
    if (!opened) return std::unexpected(opened.error());
    auto& [pipeline, first] = *opened;
    Pipeline& p = *pipeline;
    // From here on there is a picture to return, so later failures fall back to it instead of
    // being reported.
    auto poster = frame_of(first.get());
    if (!poster) return poster;

    // A little way in, past a fade from black; the first picture when that fails.
    gint64 duration = 0;
    if (!gst_element_query_duration(p.element(), GST_FORMAT_TIME, &duration) || duration <= 0) return poster;
    // A 30 s clip is taken at 3 s; a 5 minute one would give 30 s and is held to 10 s. A duration
    // under 10 ns divides to 0 and keeps the first picture.
    const gint64 at = std::min(duration / kPosterFraction, kPosterLatest);
    if (at <= 0) return poster;
    // The picture has been copied, so its decoded buffer need not stay in memory during the seek.
    first.reset();
    // Lands on the key frame at or before the target, which spares decoding the pictures in
    // between.
    const auto flags =
        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_BEFORE);
    if (!gst_element_seek_simple(p.element(), GST_FORMAT_TIME, flags, at)) return poster;
    // The flushing seek empties the sink, which then has to take a new first buffer.
    if (!p.settle(deadline, options_.wait)) return poster;
    // No wait is needed: after settle the picture is either there or will not come.
    SamplePtr later(gst_app_sink_try_pull_preroll(p.sink(), 0));
    if (!later) return poster;
    auto frame = frame_of(later.get());
    return frame ? frame : poster;
  }

  MediaResult<std::unique_ptr<DecodedAudio>> open_audio(const std::filesystem::path& path) const override {
    const Clock::time_point deadline = Clock::now() + options_.wait;
    auto opened = prerolled(path, false, deadline, "no samples in the stream");
    if (!opened) return std::unexpected(opened.error());
    auto& [pipeline, first] = *opened;
    Pipeline& p = *pipeline;
    GstAudioInfo info;
    GstCaps* caps = gst_sample_get_caps(first.get());
    // The rate and channel count come from the agreed caps. Both must be above 0 because the audio
    // object divides by them.
    if (caps == nullptr || !gst_audio_info_from_caps(&info, caps) || info.rate <= 0 || info.channels <= 0)
      return fail(Kind::Failed, "the decoder gave no sample format");
    // Looking at the preroll sample does not use it up; the first pull after the switch to playing
    // returns it again, so the start of the sound is not lost.
    first.reset();
    gint64 duration = 0;
    std::uint64_t frames = 0;
    if (gst_element_query_duration(p.element(), GST_FORMAT_TIME, &duration) && duration > 0)
      frames = gst_util_uint64_scale_round(static_cast<guint64>(duration), static_cast<guint64>(info.rate), GST_SECOND);
    // The sink queues samples for pulling only while playing. Its buffer limit keeps the decoder
    // from running far ahead of the reader.
    if (!p.set_state(GST_STATE_PLAYING)) {
      if (auto said = p.drain(); !said) return std::unexpected(said.error());
      return fail(Kind::Failed, "the decoder would not start");
    }
    auto audio = std::make_unique<GstDecodedAudio>(std::move(pipeline), options_.wait, static_cast<double>(info.rate),
                                                   static_cast<std::uint32_t>(info.channels), frames);
    // The container gave no length, so blocks are read until one is known; they stay held for the
    // first read.
    if (frames == 0)
      if (auto found = audio->find_length(kLengthSearchBlocks); !found) return std::unexpected(found.error());
    return std::unique_ptr<DecodedAudio>(std::move(audio));
  }

 private:
  // The pipeline paused on its first sample; `none` says why when no sample came.
  MediaResult<std::pair<std::unique_ptr<Pipeline>, SamplePtr>> prerolled(const std::filesystem::path& path, bool video,
                                                                         Clock::time_point deadline,
                                                                         const char* none) const {
    auto pipeline = start(path, video);
    if (!pipeline) return std::unexpected(pipeline.error());
    Pipeline& p = **pipeline;
    // Pausing makes the pipeline decode just far enough for the sink to hold one buffer.
    if (!p.set_state(GST_STATE_PAUSED)) {
      if (auto said = p.drain(); !said) return std::unexpected(said.error());
      return fail(Kind::Failed, "the decoder would not start");
    }
    if (auto settled = p.settle(deadline, options_.wait); !settled) return std::unexpected(settled.error());
    SamplePtr first(gst_app_sink_try_pull_preroll(p.sink(), 0));
    // Happens when the stream ended without a buffer, which settle reports as success.
    if (!first) {
      if (auto said = p.drain(); !said) return std::unexpected(said.error());
      return p.nothing_came(none);
    }
    return std::pair{std::move(*pipeline), std::move(first)};
  }

  MediaResult<std::unique_ptr<Pipeline>> start(const std::filesystem::path& path, bool video) const {
    if (auto started = start_gstreamer(); !started) return std::unexpected(started.error());
    std::string uri;
    // A given source replaces the file altogether, so the checks below do not apply to it.
    if (options_.source_uri) {
      uri = options_.source_uri(path);
    } else {
      // GStreamer's file source would wait for ever on a pipe; only plain files go in.
      struct stat st {};
      // stat follows links, so a link to a plain file is accepted.
      if (::stat(path.c_str(), &st) != 0) {
        // Saved first, because strerror may change errno.
        const int e = errno;
        return fail(Kind::Io, std::strerror(e), e);
      }
      if (!S_ISREG(st.st_mode)) return fail(Kind::Failed, "not a regular file");
      GError* error = nullptr;
      // Escapes special characters and makes a relative path absolute, as a file URI needs. The
      // text returned is the caller's to free.
      gchar* text = gst_filename_to_uri(path.c_str(), &error);
      if (text == nullptr) {
        std::string why = error != nullptr ? error->message : "no URI for the path";
        g_clear_error(&error);
        return fail(Kind::Io, why);
      }
      uri = text;
      g_free(text);
    }
    return Pipeline::open(uri, video);
  }

  GstMediaOptions options_;
};

}  // namespace

std::shared_ptr<const MediaDecoder> make_gstreamer_media_decoder(GstMediaOptions options) {
  return std::make_shared<GstMediaDecoder>(std::move(options));
}

}  // namespace marlun::platform
