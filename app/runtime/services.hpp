#pragma once
// Every service the application uses, owned by the application object and
// handed to commands through their context. The desktop assembly fills them
// with the real implementations; tests fill them with fakes or leave them
// empty. A command whose service is empty answers "not available yet: <what>"
// where a service is the only way (an export engine, a decoder, a window
// opener); where the program has its own, an empty slot means that one.

#include <chrono>
#include <functional>
#include <memory>

#include "app/runtime/library_hooks.hpp"
#include "app/runtime/window_events.hpp"
#include "core/base/wall_clock.hpp"
#include "decode/thumbs/rendered_image.hpp"

namespace marlun::platform {
class Autostart;
class Clipboard;
class CredentialStore;
class MediaDecoder;
class Notifier;
class Opener;
class Spawner;
class TrashBackend;
class TrayHost;
class VolumeProvider;
class WindowControl;
}  // namespace marlun::platform

namespace marlun::cloud {
struct CloudSetup;
}  // namespace marlun::cloud

namespace marlun::app {

class ItemPlatform;
class MediaReaders;
class ThumbnailService;
class ExportEngine;
class XmpServices;
class ProofStarSync;
struct LockGuards;
struct CullServices;
class DriveFinals;

struct Services {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The operating system and the desktop.
  std::shared_ptr<platform::TrashBackend> trash;
  std::shared_ptr<platform::Opener> opener;
  std::shared_ptr<platform::Spawner> spawner;
  std::shared_ptr<platform::Notifier> notifier;
  std::shared_ptr<platform::Autostart> autostart;
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::TrayHost> tray;
  std::shared_ptr<platform::WindowControl> windows;
  std::shared_ptr<const platform::VolumeProvider> volumes;
  // Video posters and compressed sound; empty leaves those formats unsupported.
  std::shared_ptr<const platform::MediaDecoder> media_decoder;
  std::shared_ptr<ItemPlatform> item_platform;
  // The keyring that holds the cloud sessions; its calls block, so only off the
  // GTK thread. Empty: no store (tests that need one give a fake).
  std::shared_ptr<platform::CredentialStore> credentials;

  // What the item commands read, render and export with.
  std::shared_ptr<MediaReaders> media_readers;
  std::shared_ptr<ThumbnailService> thumbnails;
  // What renders a missing thumbnail or preview; tests give a fake. Empty
  // means the decoders' own (install_thumbnail_service puts it here).
  decode::PreviewRenderer preview_renderer;
  std::shared_ptr<ExportEngine> export_engine;
  std::shared_ptr<XmpServices> xmp;
  std::shared_ptr<ProofStarSync> proof_stars;
  // The lock commands' mutexes, pause and password work; empty means the
  // application's own with the real ones (its constructor puts them here).
  std::shared_ptr<LockGuards> lock_guards;
  // The culling run's engines and the model pack's sources; empty means the
  // program's own (install_cull_services puts them here).
  std::shared_ptr<CullServices> cull;
  // What the drive and proofing clients are built from; install_cloud_services
  // puts the program's here.
  std::shared_ptr<const cloud::CloudSetup> cloud;
  // The proof finals' files and delivery record for drive uploads;
  // install_drive_finals puts the program's here. Empty, a finals upload is
  // refused as not available.
  std::shared_ptr<DriveFinals> drive_finals;

  // Scanning, watching and library maintenance.
  FolderScanHooks scanning;
  LibraryMergeHooks merging;
  NetworkRewatch network_rewatch;
  BookmarkCoverFinder bookmark_cover = nullptr;

  Clock clock = std::chrono::steady_clock::now;
  // Dates that are stored (edits, events, backups, settings), in Unix ms.
  WallClock wall_clock = system_unix_ms;
};

}  // namespace marlun::app
