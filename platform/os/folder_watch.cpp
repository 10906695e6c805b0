/*
 * One thread turns inotify records into raw events and feeds them to a debouncer, which folds what
 * happens to a path into one pending state and gives it out once the path is quiet. Opening a
 * watch covers the whole tree on the caller's thread and then starts the loop, which from there on
 * has the debouncer and the folder map to itself. Other threads reach the loop through two atomic
 * flags and an eventfd that ends its poll. The map from watch to folder turns a kernel record into
 * a full path, so it has to follow folder renames.
 */
#include "platform/os/folder_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/base/diag.hpp"
#include "platform/os/os_error.hpp"

namespace marlun::platform {

namespace fs = std::filesystem;

// ---- debouncing ----

void WatchDebouncer::add(const RawWatchEvent& raw, Clock::time_point now) {
  using K = RawWatchEvent::Kind;
  // A repeated rescan keeps its first place in the order but starts its quiet time again.
  if (raw.kind == K::Rescan) {
    auto [it, inserted] = pending_.try_emplace(Key{true, raw.path.native()});
    if (inserted) it->second.order = next_order_++;
    it->second.state = State::Rescan;
    it->second.last = now;
    return;
  }
  const Key key{false, raw.path.native()};

  // Pairs the two halves of a rename by cookie. When a becomes b and then c in one burst, the
  // entry at b is Renamed from a, its departure carries a along in `from`, and the arrival at c
  // yields one rename from a to c.
  if (raw.kind == K::MovedTo && raw.cookie != 0) {
    auto away = pending_.end();
    if (auto known = away_.find(raw.cookie); known != away_.end()) {
      away = pending_.find(known->second);
      away_.erase(known);
      // The entry may have changed since its name was given up.
      if (away != pending_.end() && (away->second.state != State::MovedAway || away->second.cookie != raw.cookie))
        away = pending_.end();
    }
    if (away != pending_.end()) {
      // Copied, like the old name below, because the erase destroys both the entry and its key.
      Pending moved = away->second;
      const fs::path old_path = moved.from.empty() ? fs::path(away->first.second) : moved.from;
      pending_.erase(away);
      // Whatever was pending at the target is overwritten, and the moved entry keeps the place in
      // the order that its old name had.
      Pending& here = pending_[key];
      here = Pending{};
      here.order = moved.order;
      here.last = now;
      if (moved.created) {
        here.state = State::Created;  // made and renamed in one burst: it is simply new
      } else {
        here.state = State::Renamed;
        here.from = old_path;
      }
      return;
    }
  }

  auto [it, inserted] = pending_.try_emplace(key);
  Pending& p = it->second;
  if (inserted) p.order = next_order_++;
  p.last = now;
  const State before = p.state;
  switch (raw.kind) {
    case K::Create:
      // A file made in a new folder can be announced by the listing and by its own record; both
      // fold into one Created.
      if (inserted || before == State::Created) {
        p.state = State::Created;
      } else if (before != State::Renamed && before != State::MovedHere) {
        p.state = State::Data;  // something was at this path before: it was replaced
      }
      break;
    case K::Modify:
    case K::Attrib:
      // Created, Renamed and MovedHere absorb later writes, since those states already tell the
      // receiver to look at the file. Data outranks Metadata, so a write after an attribute change
      // counts and the reverse adds nothing.
      if (inserted) {
        p.state = raw.kind == K::Modify ? State::Data : State::Metadata;
      } else if (before == State::Metadata && raw.kind == K::Modify) {
        p.state = State::Data;
      } else if (before == State::Removed || before == State::MovedAway) {
        // The path is in use again. A cookie left in `away_` no longer pairs, because the state
        // check in the MovedTo branch turns it down.
        p.state = State::Data;
      }
      break;
    case K::Delete:
      if (!inserted && before == State::Created) {
        pending_.erase(it);  // came and went within one burst
      } else if (!inserted && before == State::Renamed) {
        const fs::path old_path = p.from;
        pending_.erase(it);
        // For a renamed to b and then deleted, the receiver still knows a, so the removal is
        // reported there. The recursion ends because each round has erased an entry first.
        add(RawWatchEvent{K::Delete, old_path, 0}, now);
      } else {
        p.state = State::Removed;
        p.from.clear();
      }
      break;
    case K::MovedFrom: {
      // This and the origin are worked out before the state is overwritten, as both depend on what
      // the path was until now.
      const bool created = !inserted && before == State::Created;
      const fs::path origin = (!inserted && before == State::Renamed) ? p.from : fs::path();
      p.state = State::MovedAway;
      p.cookie = raw.cookie;
      away_[raw.cookie] = key;
      p.created = created;
      p.from = origin;
      break;
    }
    case K::MovedTo:
      // No departure was paired with this arrival, so at a fresh path it counts as coming from
      // outside the watched tree.
      if (inserted) {
        p.state = State::MovedHere;
      } else if (before != State::Created && before != State::Renamed && before != State::MovedHere) {
        p.state = State::Data;
      }
      break;
    case K::Rescan:
      break;
  }
}

std::vector<WatchEvent> WatchDebouncer::take_due(Clock::time_point now) {
  std::vector<std::pair<std::uint64_t, WatchEvent>> due;
  for (auto it = pending_.begin(); it != pending_.end();) {
    const Pending& p = it->second;
    // With a debounce of 500 ms, a path last touched at 1000 ms stays at 1499 and is taken at
    // 1500. Each new raw event for the path moves that point on.
    if (now - p.last < debounce_) {
      ++it;
      continue;
    }
    WatchEvent e;
    const fs::path path(it->first.second);
    e.paths = {path};
    switch (p.state) {
      case State::Created:
        e.kind = WatchEvent::Kind::Create;
        break;
      case State::Data:
        e.kind = WatchEvent::Kind::Modify;
        e.modify = WatchEvent::ModifyKind::Data;
        break;
      case State::Metadata:
        e.kind = WatchEvent::Kind::Modify;
        e.modify = WatchEvent::ModifyKind::Metadata;
        break;
      case State::Removed:
        e.kind = WatchEvent::Kind::Remove;
        break;
      case State::MovedAway:
      case State::MovedHere:
        e.kind = WatchEvent::Kind::Modify;
        e.modify = WatchEvent::ModifyKind::Name;
        // A half without its partner is reported alone: a departure as From, an arrival as To.
        e.rename = p.state == State::MovedAway ? WatchEvent::RenameMode::From : WatchEvent::RenameMode::To;
        // A file renamed twice and then out of sight left its first name.
        if (p.state == State::MovedAway && !p.from.empty()) e.paths = {p.from};
        break;
      case State::Renamed:
        e.kind = WatchEvent::Kind::Modify;
        e.modify = WatchEvent::ModifyKind::Name;
        e.rename = WatchEvent::RenameMode::Both;
        e.paths = {p.from, path};
        break;
      case State::Rescan:
        e.kind = WatchEvent::Kind::Other;
        e.needs_rescan = true;
        break;
    }
    // Once the departure is handed out, a late arrival with this cookie must not pair with it.
    if (p.state == State::MovedAway) away_.erase(p.cookie);
    due.emplace_back(p.order, std::move(e));
    it = pending_.erase(it);
  }
  // With nothing pending, leftover cookies refer to no entry and would only pile up.
  if (pending_.empty()) away_.clear();
  // The map walks in path order, so the numbers given at first change restore the order in time.
  std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<WatchEvent> out;
  out.reserve(due.size());
  for (auto& [order, e] : due) out.push_back(std::move(e));
  return out;
}

// ---- the inotify thread ----

namespace {

// IN_ONLYDIR makes the kernel refuse anything but a folder with ENOTDIR, and IN_EXCL_UNLINK ends
// events for files that are unlinked but still open.
constexpr std::uint32_t kMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

bool is_at_or_below(const std::string& path, const std::string& folder) {
  // The slash test keeps siblings apart: /a/bc starts with /a/b, but the character after the
  // prefix is c, so it is not below it.
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

class InotifyWatch final : public FolderWatch {
 public:
  InotifyWatch(Workers& workers, fs::path root, std::chrono::milliseconds debounce, WatchHandler handler,
               FolderWatchOptions options)
      : root_(std::move(root)),
        handler_(std::move(handler)),
        options_(std::move(options)),
        debouncer_(debounce),
        loop_(workers) {}

  ~InotifyWatch() override {
    // Set before the wake, so that the loop sees it as soon as its poll returns. After a start
    // that failed early there may be no eventfd to write to.
    stop_.store(true);
    if (wake_fd_ >= 0) wake();
    // The loop ends before the descriptors it polls are closed.
    loop_.wait();
    if (fd_ >= 0) ::close(fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  void simulate_overflow() override {
    // The flag goes first and the wake second: if the loop has just checked the flag, the eventfd
    // is still readable and its next poll returns at once.
    overflow_.store(true);
    wake();
  }

  // Runs once, before the thread exists, so it fills the map without a lock. On failure the
  // destructor closes whatever was opened.
  std::expected<void, std::string> start() {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return std::unexpected(os_error(errno));
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) return std::unexpected(os_error(errno));
    // The root may itself be a link to the folder; links below it are not followed.
    const int wd = ::inotify_add_watch(fd_, root_.c_str(), kMask);
    if (wd < 0) return std::unexpected(os_error(errno));
    root_wd_ = wd;
    dirs_[wd] = root_;
    // What is already there is not a change, so it is not announced.
    watch_below(root_, false, Clock::now());
    return loop_.try_start("folder-watch", [this] { run(); });
  }

 private:
  using Clock = WatchDebouncer::Clock;

  void wake() {
    const std::uint64_t one = 1;
    // The write can fail with EAGAIN when the counter is full, but then the eventfd is readable
    // and the loop wakes anyway.
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
  }

  void warn(const std::string& text) {
    if (options_.warn) {
      options_.warn(text);
    } else {
      diag::warn("[watch]", text);
    }
  }

  // Watches `folder` and every folder below it. Watching comes before listing,
  // so a file made meanwhile shows up in one or the other. With `announce`,
  // what the folder already holds is reported as created: it came with a new
  // folder whose watch did not exist yet.
  void watch_below(const fs::path& folder, bool announce, Clock::time_point now) {
    std::vector<fs::path> todo{folder};
    while (!todo.empty()) {
      fs::path dir = std::move(todo.back());
      todo.pop_back();
      // The root got its watch in start(), which follows a link; add_watch would refuse one.
      if (dir != root_ && !add_watch(dir, now)) continue;
      std::error_code ec;
      fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
      for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& entry = it->path();
        if (announce) debouncer_.add(RawWatchEvent{RawWatchEvent::Kind::Create, entry, 0}, now);
        std::error_code type_ec;
        // Leaving out links to folders also keeps a link that points upwards from making the walk
        // endless.
        if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) todo.push_back(entry);
      }
    }
  }

  bool add_watch(const fs::path& dir, Clock::time_point now) {
    int err = options_.refuse_subfolder ? options_.refuse_subfolder(dir) : 0;
    int wd = -1;
    if (err == 0) {
      // For a folder that already has a watch the kernel returns the same descriptor, so walking
      // the tree again just rewrites its path. IN_DONT_FOLLOW covers a folder swapped for a link
      // after the listing.
      wd = ::inotify_add_watch(fd_, dir.c_str(), kMask | IN_DONT_FOLLOW);
      if (wd < 0) err = errno;
    }
    if (wd >= 0) {
      dirs_[wd] = dir;
      return true;
    }
    if (err == ENOENT || err == ENOTDIR) return false;  // gone again, or not a folder after all
    std::string text = dir.string() + ": cannot watch: " + os_error(err);
    // Here ENOSPC means the user's limit on watches is reached, not that the disk is full.
    if (err == ENOSPC) text += "; raise fs.inotify.max_user_watches";
    warn(text);
    debouncer_.add(RawWatchEvent{RawWatchEvent::Kind::Rescan, dir, 0}, now);
    return false;
  }

  void on_overflow(Clock::time_point now) {
    warn(root_.string() + ": change notifications were lost; rescanning");
    // The lost records do not say where they belonged, so the whole root is in doubt.
    debouncer_.add(RawWatchEvent{RawWatchEvent::Kind::Rescan, root_, 0}, now);
    // Folders made during the loss have no watch yet.
    watch_below(root_, false, now);
  }

  // Gives the watches below a renamed folder their new paths.
  void moved_within(const fs::path& from, const fs::path& to) {
    const std::string& old_text = from.native();
    for (auto& [wd, path] : dirs_) {
      const std::string& p = path.native();
      if (!is_at_or_below(p, old_text)) continue;
      // Kernel watches stay with the folder through a rename, so only the text changes: for /r/a
      // moved to /r/b, /r/a/x becomes /r/b plus /x, and /r/a itself gets an empty tail.
      path = fs::path(to.native() + p.substr(old_text.size()));
    }
  }

  void moved_out(const fs::path& folder) {
    for (auto it = dirs_.begin(); it != dirs_.end();) {
      if (it->first != root_wd_ && is_at_or_below(it->second.native(), folder.native())) {
        ::inotify_rm_watch(fd_, it->first);
        // The kernel answers a removed watch with IN_IGNORED; handle() then finds no folder for it
        // and skips it.
        it = dirs_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // False after a read error, which has been delivered.
  bool read_all(Clock::time_point now) {
    alignas(inotify_event) char buffer[64 * 1024];
    // Kept across the reads of one drain, so a folder's two halves may lie in different buffers.
    std::unordered_map<std::uint32_t, fs::path> folders_moved;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        // The descriptor does not block, so EAGAIN means the queue is empty for now.
        if (errno == EAGAIN) break;
        deliver(WatchBatch{{}, {os_error(errno)}});
        return false;
      }
      if (n == 0) break;
      for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buffer + off);
        // Records vary in length: `len` counts the name bytes after the header, padding included.
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        handle(*ev, now, folders_moved);
      }
    }
    // A folder moved away without arriving elsewhere below the root left it.
    for (const auto& [cookie, folder] : folders_moved) moved_out(folder);
    return true;
  }

  void handle(const inotify_event& ev, Clock::time_point now, std::unordered_map<std::uint32_t, fs::path>& moved) {
    using K = RawWatchEvent::Kind;
    // Comes before the lookup because an overflow record carries no valid watch descriptor.
    if (ev.mask & IN_Q_OVERFLOW) {
      on_overflow(now);
      return;
    }
    auto dir = dirs_.find(ev.wd);
    // Records may still be queued for a watch that was dropped meanwhile.
    if (dir == dirs_.end()) return;
    // The kernel has ended this watch, for example because its folder was deleted.
    if (ev.mask & IN_IGNORED) {
      dirs_.erase(dir);
      return;
    }
    if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
      // A subfolder's own removal is reported by its parent.
      if (ev.wd == root_wd_) debouncer_.add(RawWatchEvent{K::Delete, root_, 0}, now);
      return;
    }
    // Without a name the record is about the watched folder itself. A subfolder's attribute change
    // can so arrive from its parent and from itself, under one path, and folds into one event.
    const fs::path path = ev.len > 0 ? dir->second / ev.name : dir->second;
    const bool is_dir = (ev.mask & IN_ISDIR) != 0;
    if (ev.mask & IN_CREATE) {
      debouncer_.add(RawWatchEvent{K::Create, path, 0}, now);
      if (is_dir) watch_below(path, true, now);
    }
    if (ev.mask & IN_MODIFY) debouncer_.add(RawWatchEvent{K::Modify, path, 0}, now);
    if (ev.mask & IN_ATTRIB) debouncer_.add(RawWatchEvent{K::Attrib, path, 0}, now);
    if (ev.mask & IN_DELETE) debouncer_.add(RawWatchEvent{K::Delete, path, 0}, now);
    if (ev.mask & IN_MOVED_FROM) {
      debouncer_.add(RawWatchEvent{K::MovedFrom, path, ev.cookie}, now);
      if (is_dir) moved[ev.cookie] = path;
    }
    if (ev.mask & IN_MOVED_TO) {
      debouncer_.add(RawWatchEvent{K::MovedTo, path, ev.cookie}, now);
      if (is_dir) {
        auto from = moved.find(ev.cookie);
        if (from != moved.end()) {
          moved_within(from->second, path);
          // What stays in `moved` after the drain is treated as having left the root.
          moved.erase(from);
        } else {
          // The folder came from outside, so nothing in it has been watched or reported yet.
          watch_below(path, true, now);
        }
      }
    }
  }

  void deliver(const WatchBatch& batch) {
    // A throwing handler costs a warning and this batch, which is not sent again; the exception
    // must not leave the thread.
    try {
      handler_(batch);
    } catch (const std::exception& e) {
      warn(root_.string() + ": handler failed: " + e.what());
    } catch (...) {
      warn(root_.string() + ": handler failed");
    }
  }

  void run() {
    while (!stop_.load()) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      // Idle without a timer while nothing waits for its quiet time.
      const int timeout = debouncer_.empty() ? -1 : static_cast<int>(options_.tick.count());
      // With the default tick of 125 ms and a debounce of 500 ms, a lone change is usually
      // delivered 500 to 625 ms after it happened.
      const int ready = ::poll(fds, 2, timeout);
      if (ready < 0 && errno != EINTR) {
        deliver(WatchBatch{{}, {os_error(errno)}});
        return;
      }
      if (stop_.load()) return;
      // One time serves the whole pass, so records read together get the same age.
      const auto now = Clock::now();
      if (fds[1].revents & POLLIN) {
        // Reading resets the counter; otherwise every later poll would return at once.
        std::uint64_t count = 0;
        [[maybe_unused]] auto n = ::read(wake_fd_, &count, sizeof count);
      }
      // After a read error the thread ends, and pending events are not delivered.
      if ((fds[0].revents & POLLIN) && !read_all(now)) return;
      // The exchange clears the flag, so requests made before this point share one rescan.
      if (overflow_.exchange(false)) on_overflow(now);
      auto due = debouncer_.take_due(now);
      if (!due.empty()) deliver(WatchBatch{std::move(due), {}});
    }
  }

  fs::path root_;
  WatchHandler handler_;
  FolderWatchOptions options_;
  WatchDebouncer debouncer_;
  int fd_ = -1;
  int wake_fd_ = -1;
  int root_wd_ = -1;
  std::unordered_map<int, fs::path> dirs_;  // watch -> folder; the thread's own after start
  std::atomic<bool> stop_{false};
  std::atomic<bool> overflow_{false};
  // Declared last, so it is built after the members the loop uses and destroyed before them.
  WorkerGroup loop_;
};

}  // namespace

std::expected<std::unique_ptr<FolderWatch>, std::string> open_folder_watch(Workers& workers,
                                                                           const std::filesystem::path& root,
                                                                           std::chrono::milliseconds debounce,
                                                                           WatchHandler handler,
                                                                           FolderWatchOptions options) {
  auto watch = std::make_unique<InotifyWatch>(workers, root, debounce, std::move(handler), std::move(options));
  // On failure the half-started watch is destroyed on return, and the caller gets just the error
  // text.
  if (auto started = watch->start(); !started) return std::unexpected(started.error());
  return watch;
}

}  // namespace marlun::platform
