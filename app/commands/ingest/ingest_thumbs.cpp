#include "app/commands/ingest/ingest_thumbs.hpp"

#include "app/commands/items/item_files.hpp"
#include "app/runtime/application.hpp"
#include "decode/thumbs/phash.hpp"
#include "decode/thumbs/render_preview.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

ThumbWorkerTools app_thumb_tools(Application& app) {
  ThumbWorkerTools tools;
  tools.render = app.services().preview_renderer;
  if (!tools.render)
    tools.render = [env = decode::machine_decode_env(app.threads())](const fs::path& path, std::uint32_t size,
                                                                     decode::RenderMode mode) {
      return decode::render_preview_image(path, size, mode, env);
    };
  tools.phash = [](std::span<const std::uint8_t> jpeg) { return decode::compute_phash(jpeg); };
  tools.emit = app_ingest_emit(app);
  return tools;
}

IngestThumb ingest_thumb_of(std::string_view root, const ThumbJob& job, std::span<const std::uint8_t> jpeg) {
  // A path ending in ".." or "/" names no file: its name is "".
  const fs::path name = job.path.filename();
  return IngestThumb{std::string(root),
                     job.rel,
                     name == "." || name == ".." ? std::string() : name.native(),
                     to_jpeg_data_url(jpeg),
                     job.path.native(),
                     job.stars,
                     job.timeMs};
}

std::vector<ThumbResult> run_ingest_thumb_worker(const ThumbWorkerTools& tools, ThumbChannel& jobs,
                                                 const std::string& root) {
  std::vector<ThumbResult> results;
  while (auto job = jobs.receive()) {
    decode::ThumbResult<decode::RenderedImage> rendered = decode::thumb_fail(decode::ThumbError::cancelled());
    try {
      rendered = tools.render(job->path, kIngestThumbSize, decode::RenderMode::Thumbnail);
    } catch (...) {
      continue;  // a decoder that breaks costs this photo its thumbnail only
    }
    if (!rendered || rendered->jpeg.empty()) continue;
    ThumbResult result;
    result.path = job->path;
    result.time = job->timeMs;
    try {
      if (auto hash = tools.phash(rendered->jpeg)) {
        result.has_hash = true;
        result.hash = *hash;
      }
    } catch (...) {
    }
    result.aspect =
        rendered->height == 0 ? 0.0f : static_cast<float>(rendered->width) / static_cast<float>(rendered->height);
    results.push_back(result);
    try {
      send_event<IngestEvents, "ingest-thumb">(tools.emit, ingest_thumb_of(root, *job, rendered->jpeg),
                                               rendered->jpeg.size() * 4 / 3 + 256);
    } catch (...) {
    }
  }
  return results;
}

}  // namespace marlun::app
