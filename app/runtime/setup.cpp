#include "app/runtime/setup.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/runtime/app_lock.hpp"
#include "app/runtime/library_registry.hpp"
#include "app/runtime/lifo.hpp"
#include "app/runtime/state.hpp"
#include "app/runtime/warm_pool.hpp"
#include "core/base/diag.hpp"
#include "core/base/error.hpp"
#include "core/database/folders.hpp"
#include "core/database/library_check.hpp"
#include "core/database/library_db.hpp"
#include "core/paths/paths.hpp"
#include "decode/thumbs/image_cache.hpp"
#include "platform/os/atomic_file.hpp"
#include "platform/os/known_folders.hpp"
#include "platform/os/processors.hpp"
#include "platform/os/startup_trace.hpp"

namespace marlun::app {

const char* test_setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

namespace {

namespace fs = std::filesystem;
using platform::shell::MessageBox;
using platform::shell::Shell;

}  // namespace

// Named, not anonymous: the library's opening, which has linkage, holds them.
namespace setup_parts {

struct Folders {
  fs::path data_dir;
  fs::path cache_root;
};

struct ChosenLibrary {
  fs::path path;
  std::string name;
};

// The first half of set-up, which needs no shell: the folders, the chosen
// library opened and migrated, its folders' online state. The first failure's
// text in `error`.
struct OpenedLibrary {
  Folders folders;
  ChosenLibrary chosen;
  std::shared_ptr<LibraryDb> db;
  std::string error;
  // The library was refused because its file is damaged or emptied.
  std::optional<LibraryDamage> damage;
  // The file was found whole before it was opened.
  bool checked = false;
};

}  // namespace setup_parts

using setup_parts::ChosenLibrary;
using setup_parts::Folders;
using setup_parts::OpenedLibrary;

namespace {

std::expected<fs::path, std::string> resolve_data_dir(const SetupOptions& options) {
  if (options.data_dir) return *options.data_dir;
  return platform::app_data_dir(kAppIdentifier);
}

std::expected<Folders, std::string> resolve_folders(const SetupOptions& options) {
  auto data = resolve_data_dir(options);
  if (!data) return std::unexpected(std::move(data.error()));
  if (options.data_dir) return Folders{*data, *options.data_dir};
  auto cache = platform::app_local_data_dir(kAppIdentifier);
  if (!cache) return std::unexpected(std::move(cache.error()));
  return Folders{std::move(*data), std::move(*cache)};
}

// The data folder holds the libraries (folder-lock hashes among them) and the
// caches show their pictures: only the user may enter them.
std::expected<void, std::string> make_private_folders(const Folders& folders) {
  TRY_VOID(platform::create_private_folders(folders.data_dir));
  for (const char* name : {kThumbsFolderName, kLargeFolderName})
    TRY_VOID(platform::create_private_folders(folders.cache_root / name));
  return {};
}

// Set-up run without an application keeps the image pools' threads here, and
// ends the pools before their threads are joined.
struct OwnPoolThreads {
  Threads threads;
  std::vector<std::shared_ptr<LifoPool>> pools;
  ~OwnPoolThreads() {
    for (const auto& pool : pools) pool->shutdown();
  }
};

// Knows no mount: folders are online when they are there.
class NoVolumes final : public platform::VolumeProvider {
 public:
  std::optional<platform::VolumeFacts> volume_of(const fs::path&) const override { return std::nullopt; }
};

ChosenLibrary choose_library(const fs::path& data_dir, const std::optional<fs::path>& requested) {
  const records::Registry reg = load_library_registry(data_dir);
  ChosenLibrary chosen{reg.current.value_or(data_dir / kDefaultLibraryFileName), kDefaultLibraryName};
  if (requested) chosen = ChosenLibrary{*requested, requested->stem().string()};
  for (const auto& e : reg.libraries) {
    if (paths_equal(e.path.native(), chosen.path.native())) {
      chosen.name = e.name;
      break;
    }
  }
  return chosen;
}

void report_startup_error(Shell& shell, const std::string& error) {
  diag::error("[startup]", error);
  shell.show_message(MessageBox{kStartupErrorTitle, MessageBox::Kind::Error, startup_error_text(error)});
}

OpenedLibrary open_chosen_library(const SetupOptions& options) {
  OpenedLibrary out;
  auto folders = resolve_folders(options);
  if (!folders) {
    out.error = std::move(folders.error());
    return out;
  }
  if (auto made = make_private_folders(*folders); !made) {
    out.error = std::move(made.error());
    return out;
  }
  out.folders = std::move(*folders);
  out.chosen = choose_library(out.folders.data_dir, options.library);
  platform::startup_mark("open library");
  // A damaged or emptied file is refused before anything writes to it: the
  // window offers its backup and the other libraries instead.
  if (auto damage = inspect_library_file(out.chosen.path); !damage) {
    diag::warn("[library]", fmt::format("quick check: {}", damage.error().display()));
  } else if (*damage) {
    out.error = library_damage_error(**damage).display();
    out.damage = std::move(*damage);
    return out;
  } else {
    out.checked = true;
  }
  // The library the user has: one that went empty is damaged, never a new one.
  auto db = open_library(out.chosen.path, LibraryOptions{options.clock, true});
  platform::startup_mark("library open");
  if (!db) {
    out.error = db.error().display();
    if (is_library_damage_error(db.error()))
      out.damage = describe_library_damage(out.chosen.path, db.error().sqlite_error().message);
    return out;
  }
  // A folder that is missing is offline from the first listing on, not only
  // after the background opening has looked.
  static const NoVolumes no_volumes;
  const platform::VolumeProvider& volumes = options.volumes ? *options.volumes : no_volumes;
  (void)refresh_folder_volumes(**db, volumes);
  (void)check_folders_online(**db, volumes);
  platform::startup_mark("volumes checked");
  out.db = std::move(*db);
  return out;
}

}  // namespace

struct LibraryOpening {
  explicit LibraryOpening(Workers& threads) : worker(threads) {}

  OpenedLibrary take() {
    try {
      worker.wait();
    } catch (const std::exception& e) {
      OpenedLibrary failed;
      failed.error = e.what();
      return failed;
    }
    return std::move(outcome);
  }

  OpenedLibrary outcome;
  WorkerGroup worker;  // last: waited for before the outcome goes
};

std::shared_ptr<LibraryOpening> open_library_ahead(Workers& threads, SetupOptions options) {
  auto opening = std::make_shared<LibraryOpening>(threads);
  options.opening = nullptr;
  options.threads = nullptr;
  // Without a thread, take() opens the library on set-up's own.
  opening->worker.start("open-ahead", [into = opening.get(), options = std::move(options)] {
    into->outcome = open_chosen_library(options);
  });
  return opening;
}

std::string startup_error_text(std::string_view error) {
  return fmt::format("Không mở được kho ảnh của Marlun Studio.\n\n{}\n\nẢnh gốc của anh không bị ảnh hưởng.", error);
}

unsigned warm_pool_thread_count(unsigned processors) {
  if (processors == 0) processors = 4;
  return std::clamp(processors / 2, 1u, 4u);
}

std::expected<void, std::string> setup_app(Shell& shell, const SetupOptions& options,
                                           const std::function<void()>& on_state_managed,
                                           BookmarkCoverFinder bookmark_cover) {
  auto data_dir = resolve_data_dir(options);
  if (!data_dir) return std::unexpected(std::move(data_dir.error()));

  // Managed before anything can fail, so the gate works without a library.
  shell.states().manage(load_app_lock(*data_dir));

  OpenedLibrary opened = options.opening ? options.opening->take() : open_chosen_library(options);
  const bool library_refused = !opened.error.empty();
  if (library_refused) {
    report_startup_error(shell, opened.error);
    // Without its folders there is nothing to open another library into.
    if (opened.folders.data_dir.empty()) return {};
  }
  auto folders = std::move(opened.folders);
  ChosenLibrary chosen = std::move(opened.chosen);
  auto db = std::move(opened.db);

  // The image caches and the pools that fill them after scans.
  auto warm = WarmPool::create(kWarmPoolName, warm_pool_thread_count(platform::usable_processors()));
  if (!warm) {
    report_startup_error(shell, warm.error());
    return {};
  }
  auto warm_net = WarmPool::create(kWarmNetPoolName, 1);
  if (!warm_net) {
    report_startup_error(shell, warm_net.error());
    return {};
  }
  auto thumbs = decode::prepare_cache_dirs(folders.cache_root / kThumbsFolderName);
  if (!thumbs) {
    report_startup_error(shell, thumbs.error().display());
    return {};
  }
  auto large = decode::open_image_cache(folders.cache_root / kLargeFolderName);
  if (!large) {
    report_startup_error(shell, large.error().display());
    return {};
  }
  const unsigned processors = platform::usable_processors();

  Workers* threads = options.threads;
  std::shared_ptr<OwnPoolThreads> own;
  if (threads == nullptr) {
    own = std::make_shared<OwnPoolThreads>();
    shell.states().manage(own);
    threads = &own->threads;
  }
  auto view = new_lifo_pool(*threads, view_pool_thread_count(processors), kViewPoolCapacity, kViewPoolName,
                            kViewPoolNice, kViewPoolForegroundThreads);
  if (!view) return std::unexpected(std::move(view.error()));
  auto view_net = new_lifo_pool(*threads, kViewNetPoolThreads, kViewNetPoolCapacity, kViewNetPoolName, kViewPoolNice,
                                kViewPoolForegroundThreads);
  if (!view_net) return std::unexpected(std::move(view_net.error()));
  if (own) own->pools = {*view, *view_net};

  AppStateParts parts;
  parts.data_dir = folders.data_dir;
  parts.thumbs = std::move(*thumbs);
  parts.large = std::move(*large);
  parts.view = std::move(*view);
  parts.view_net = std::move(*view_net);
  parts.warm = std::move(*warm);
  parts.warm_net = std::move(*warm_net);
  if (library_refused) {
    // The window says what happened and offers the other libraries; the
    // first one opened there finishes this start.
    auto waiting = std::make_shared<LibraryNotOpened>();
    waiting->name = std::move(chosen.name);
    waiting->path = std::move(chosen.path);
    waiting->error = std::move(opened.error);
    waiting->damage = std::move(opened.damage);
    waiting->parts = std::move(parts);
    waiting->start_background = on_state_managed;
    waiting->bookmark_cover = bookmark_cover;
    shell.states().manage(std::move(waiting));
    return {};
  }
  std::string key = library_key_for_path(chosen.path);
  parts.library = open_library_session(std::move(db), std::move(chosen.name), std::move(chosen.path), std::move(key),
                                       bookmark_cover);
  parts.library->checked_before_open = opened.checked;
  shell.states().manage(std::make_shared<AppState>(std::move(parts)));
  platform::startup_mark("state managed");
  if (on_state_managed) on_state_managed();
  platform::startup_mark("background started");
  return {};
}

}  // namespace marlun::app
