/*
 * Reads, repairs and rewrites the list of photo libraries, a JSON file in the data folder, and
 * checks names and files before they join it. Reading goes through read_library_registry(), whose
 * result holds the default library and a current one that is in the list. A write goes through
 * RegistryChange: begin() takes the file lock and reads under it, the caller edits `registry`, and
 * commit() renders the text and replaces the file. Library keys are hashes of the path's
 * components, so they follow from the path alone and are not stored.
 */
#include "app/runtime/library_registry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/json/writer.hpp"
#include "core/paths/paths.hpp"
#include "core/text/text_util.hpp"
#include "core/text/utf8.hpp"
#include "platform/os/atomic_file.hpp"

namespace marlun::app {

namespace {

namespace fs = std::filesystem;

// The pieces a library key hashes: the components, and a leading "." of a relative path,
// which names its start and has always been part of the key.
std::vector<std::string_view> key_pieces(const std::string& text) {
  auto pieces = path_components(text);
  if (text == "." || text.starts_with("./")) pieces.insert(pieces.begin(), ".");
  return pieces;
}

// A streaming 64-bit hash: bytes gather in `tail_`, each full group of eight is mixed in with one
// round, and finish() adds three more. Library keys depend on this exact arithmetic, so another
// constant, rotation or order of steps would give the same library a different key.
class SipHash13 {
 public:
  void write(std::string_view bytes) {
    for (unsigned char c : bytes) {
      tail_ |= static_cast<std::uint64_t>(c) << (8 * ntail_);
      ++length_;
      if (++ntail_ == 8) {
        compress(tail_);
        tail_ = 0;
        ntail_ = 0;
      }
    }
  }
  void write_u64_le(std::uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    write(std::string_view(b, 8));
  }
  std::uint64_t finish() {
    // At most seven bytes wait in `tail_`, so its top byte is free for the length modulo 256.
    // After 11 bytes, eight are already mixed in, three sit in the low bits and 11 goes on top.
    // This changes the state, so finish() is called once per hash.
    compress(tail_ | (static_cast<std::uint64_t>(length_ & 0xff) << 56));
    v2_ ^= 0xff;
    round();
    round();
    round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  void round() {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = std::rotl(v2_, 32);
  }
  void compress(std::uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }

  // Both key halves are zero.
  std::uint64_t v0_ = 0x736f6d6570736575ULL;
  std::uint64_t v1_ = 0x646f72616e646f6dULL;
  std::uint64_t v2_ = 0x6c7967656e657261ULL;
  std::uint64_t v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0;
  unsigned ntail_ = 0;
  std::uint64_t length_ = 0;
};

enum class FileRead { Read, Missing, Unreadable };

// The whole file: Missing only when there is no file at all.
FileRead read_whole_file(const fs::path& p, std::string& text) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  // Missing lets a later write go ahead at once, while any other failure, such as a refused
  // permission, makes commit() set the existing file aside first.
  if (fd < 0) return errno == ENOENT ? FileRead::Missing : FileRead::Unreadable;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      // The part read so far stays in `text`, so its content counts only after Read.
      return FileRead::Unreadable;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return FileRead::Read;
}

bool valid_utf8(std::string_view s) {
  if (utf8::is_ascii(s)) return true;
  for (std::size_t i = 0; i < s.size();)
    if (utf8::decode_at(s, i) < 0) return false;
  return true;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds A to Z only: "Cats" equals "cats", but "É" and "é" stay different. Folding keeps the byte
// count, so unequal sizes settle it early.
bool same_name_ascii_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool is_white_space(UChar32 c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::vector<UChar32> code_points(std::string_view s) {
  std::vector<UChar32> out;
  for (std::size_t i = 0; i < s.size();) {
    UChar32 c = utf8::decode_at(s, i);
    // A malformed sequence becomes U+FFFD instead of failing the whole name.
    out.push_back(c < 0 ? 0xfffd : c);
  }
  return out;
}

void trim_white(std::vector<UChar32>& cps) {
  while (!cps.empty() && is_white_space(cps.back())) cps.pop_back();
  std::size_t lead = 0;
  while (lead < cps.size() && is_white_space(cps[lead])) ++lead;
  cps.erase(cps.begin(), cps.begin() + static_cast<std::ptrdiff_t>(lead));
}

// Looks at the entry itself and not at a link's target, so a dangling symlink still occupies its
// name.
bool exists_no_follow_error(const fs::path& p) {
  std::error_code ec;
  (void)fs::symlink_status(p, ec);
  return !ec;
}

}  // namespace

// Accepts the default library file or a path below the libraries folder. A ".." component is
// refused even there, because such a path can lead out of the folder again.
bool is_registry_path_allowed(const fs::path& data_dir, const fs::path& path) {
  if (paths_equal(path.native(), (data_dir / kDefaultLibraryFileName).native())) return true;
  if (!relative_path_key(path.native(), (data_dir / kLibrariesFolderName).native())) return false;
  for (auto p : path_components(path.native()))
    if (p == "..") return false;
  return true;
}

namespace {

struct RegistryRead {
  records::Registry reg;
  // The file was there but could not be read: a write must keep it first.
  bool unreadable = false;
};

// The library files of the `libraries` folder, by file stem, in name order.
std::vector<records::Registry::Entry> found_library_files(const fs::path& data_dir) {
  std::vector<records::Registry::Entry> out;
  std::error_code ec;
  // A missing folder sets `ec` at once and gives an empty list; an error midway ends the walk with
  // what was found so far.
  for (fs::directory_iterator it(data_dir / kLibrariesFolderName, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    // A name that is not UTF-8 could never be saved, and would block every later write.
    if (p.extension() != ".sqlite" || !valid_utf8(p.native())) continue;
    if (check_library_file(p)) out.push_back({p.stem().string(), p});
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return out;
}

RegistryRead read_library_registry(const fs::path& data_dir) {
  RegistryRead out;
  std::string text;
  const FileRead read = read_whole_file(data_dir / kRegistryFileName, text);
  // Tells a list that was parsed, even an empty one, from no usable list. Only the second case
  // searches the libraries folder, so a library taken off a good list does not come back by
  // itself.
  bool listed = false;
  if (read == FileRead::Read) {
    if (auto parsed = records::registry_from_json_text(text)) {
      out.reg = std::move(*parsed);
      listed = true;
    } else {
      out.unreadable = true;
    }
  } else {
    out.unreadable = read == FileRead::Unreadable;
  }
  records::Registry& reg = out.reg;
  const fs::path default_path = data_dir / kDefaultLibraryFileName;
  bool has_default = false;
  for (const auto& e : reg.libraries) has_default = has_default || paths_equal(e.path.native(), default_path.native());
  if (!has_default) reg.libraries.insert(reg.libraries.begin(), {kDefaultLibraryName, default_path});
  // Without a list the libraries on disk stand for it, so none is lost or
  // left blocking its own name.
  if (!listed)
    for (auto& e : found_library_files(data_dir)) reg.libraries.push_back(std::move(e));
  // Runs before the check of `current`, so a current library whose entry is dropped here falls
  // back to the default one. The default entry passes this filter itself.
  std::erase_if(reg.libraries, [&](const auto& e) { return !is_registry_path_allowed(data_dir, e.path); });
  bool current_listed = false;
  if (reg.current)
    for (const auto& e : reg.libraries)
      current_listed = current_listed || paths_equal(reg.current->native(), e.path.native());
  if (!current_listed) reg.current = default_path;
  return out;
}

}  // namespace

// Takes no lock, so the result is a snapshot for looking; a change starts from begin(), which
// reads again under the lock.
records::Registry load_library_registry(const fs::path& data_dir) { return read_library_registry(data_dir).reg; }

std::expected<RegistryChange, std::string> RegistryChange::begin(const fs::path& data_dir, WallClock clock) {
  // The lock file lies beside the registry, so the folder has to exist first.
  if (auto made = platform::create_private_folders(data_dir); !made) return std::unexpected(std::move(made.error()));
  auto lock = platform::FileLock::lock_beside(data_dir / kRegistryFileName);
  if (!lock) return std::unexpected(std::move(lock.error()));
  // Read only once the lock is held: a list read earlier could miss an entry that another holder
  // of the lock has just written.
  RegistryRead read = read_library_registry(data_dir);
  return RegistryChange(std::move(*lock), data_dir, std::move(read.reg), read.unreadable, std::move(clock));
}

std::expected<void, std::string> RegistryChange::commit() {
  // Rendered before the disk is touched, so a path that cannot be saved leaves the old file where
  // it was.
  auto text = registry_to_json_text(registry);
  if (!text) return std::unexpected(std::move(text.error()));
  const fs::path target = data_dir_ / kRegistryFileName;
  if (keep_old_) {
    if (auto kept = platform::keep_damaged_file(target, clock_ ? clock_() : system_unix_ms()); !kept)
      return std::unexpected(std::move(kept.error()));
    // Cleared once the old file is kept, so a second commit() does not set aside the good file
    // written by the first.
    keep_old_ = false;
  }
  return platform::write_file_replacing(target, *text);
}

std::string library_key_for_path(const fs::path& path) {
  SipHash13 h;
  std::uint64_t counter = 0;
  for (auto piece : key_pieces(path.native())) {
    h.write(piece);
    // The pieces are hashed without separators, so this rotating sum of their lengths tells "ab",
    // "c" from "a", "bc". Lengths 4 and 3 give 4 rotated to 1, then 1 + 3 = 4 rotated to 1 again.
    counter = std::rotr(counter + piece.size(), 2);
  }
  h.write_u64_le(counter);
  return fmt::format("{:016x}", h.finish());
}

std::expected<std::string, std::string> registry_to_json_text(const records::Registry& reg) {
  auto quoted_path = [](std::string& out, const fs::path& p) -> bool {
    // JSON text cannot carry other bytes, so a single bad path fails the whole text rather than
    // being saved altered.
    if (!valid_utf8(p.native())) return false;
    json::append_quoted(out, p.native());
    return true;
  };
  const std::string not_utf8 = "path is not valid UTF-8";
  std::string out = "{\n  \"current\": ";
  if (reg.current) {
    if (!quoted_path(out, *reg.current)) return std::unexpected(not_utf8);
  } else {
    out += "null";
  }
  out += ",\n  \"libraries\": ";
  if (reg.libraries.empty()) {
    out += "[]";
  } else {
    out += "[";
    for (std::size_t i = 0; i < reg.libraries.size(); ++i) {
      const auto& e = reg.libraries[i];
      out += i == 0 ? "\n    {\n      \"name\": " : ",\n    {\n      \"name\": ";
      json::append_quoted(out, e.name);
      out += ",\n      \"path\": ";
      if (!quoted_path(out, e.path)) return std::unexpected(not_utf8);
      out += "\n    }";
    }
    out += "\n  ]";
  }
  out += "\n}";
  return out;
}

std::expected<void, std::string> save_library_registry(const fs::path& data_dir, const records::Registry& reg) {
  auto change = RegistryChange::begin(data_dir);
  if (!change) return std::unexpected(std::move(change.error()));
  // `reg` replaces everything begin() read; begin() still supplies the lock and knows whether the
  // old file must be kept.
  change->registry = reg;
  return change->commit();
}

std::vector<records::LibraryListEntry> list_library_entries(const records::Registry& reg) {
  std::vector<records::LibraryListEntry> out;
  out.reserve(reg.libraries.size());
  for (const auto& e : reg.libraries) {
    const bool current = reg.current && paths_equal(reg.current->native(), e.path.native());
    // The key comes from the exact path, while the path text beside it may be lossy and is not fit
    // for opening the file.
    out.push_back({library_key_for_path(e.path), e.name, path_text_lossy(e.path), current});
  }
  return out;
}

// Turns typed text into a name usable as a file stem: "  ..My:Cats?  " is trimmed, loses ":" and
// "?", then the leading dots, and becomes "MyCats". A name with nothing left is an error.
std::expected<std::string, std::string> sanitize_library_name(std::string_view raw) {
  auto cps = code_points(raw);
  trim_white(cps);
  std::vector<UChar32> kept;
  for (UChar32 c : cps) {
    // The limit counts kept code points, not bytes; dropped characters use up none of it, but
    // leading dots removed later do.
    if (kept.size() == 64) break;
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) continue;
    // The test for c < 0x80 matters because the cast cuts the value: U+012F would become "/" and
    // be dropped as a separator.
    if (std::string_view(R"("*/:<>?\|)").find(static_cast<char>(c)) != std::string_view::npos && c < 0x80) continue;
    kept.push_back(c);
  }
  // Dots and blanks in front, in any mix: a name of only those is empty.
  std::size_t lead = 0;
  while (lead < kept.size() && (kept[lead] == '.' || is_white_space(kept[lead]))) ++lead;
  kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(lead));
  // Trimmed again because the steps above can expose a blank at the end: "Cats :" has become "Cats
  // ", and the cut at 64 may fall right after a space.
  trim_white(kept);
  if (kept.empty()) return std::unexpected(std::string("Tên kho ảnh không hợp lệ"));
  std::string out;
  for (UChar32 c : kept) utf8::append(out, c);
  return out;
}

// Adds the entry in memory only: neither the library file nor the registry is written here. An
// error returns before `entries` changes.
std::expected<std::pair<std::string, fs::path>, std::string> add_library_entry(
    const fs::path& data_dir, std::vector<records::Registry::Entry>& entries, std::string_view raw_name) {
  auto name = sanitize_library_name(raw_name);
  if (!name) return std::unexpected(std::move(name.error()));
  for (const auto& e : entries)
    if (same_name_ascii_folded(e.name, *name)) return std::unexpected(fmt::format("Đã có kho ảnh tên \"{}\"", *name));
  const fs::path folder = data_dir / kLibrariesFolderName;
  if (auto made = platform::create_private_folders(folder); !made) return std::unexpected(std::move(made.error()));
  fs::path path = folder / (*name + ".sqlite");
  // Catches a file that no entry lists, which the new library would otherwise share.
  if (exists_no_follow_error(path)) return std::unexpected(fmt::format("Đã có file kho ảnh \"{}\"", *name));
  entries.push_back({*name, path});
  return std::pair{std::move(*name), std::move(path)};
}

// Makes the same two checks as add_library_entry(), without its cleaning: `name` goes into the
// file name as given, so it should already be sanitized.
bool is_library_name_taken(const records::Registry& reg, const fs::path& folder, std::string_view name) {
  for (const auto& e : reg.libraries)
    if (same_name_ascii_folded(e.name, name)) return true;
  return exists_no_follow_error(folder / (std::string(name) + ".sqlite"));
}

std::expected<void, std::string> check_library_file(const fs::path& path) {
  auto conn = open_readonly_source(path);
  if (!conn) return std::unexpected(conn.error().display());
  auto version = conn->query_scalar<std::int64_t>("PRAGMA user_version");
  if (!version) return std::unexpected(version.error().display());
  // SQLite reports 0 for a database that never set its version, so an ordinary database from
  // elsewhere stops here.
  if (*version <= 0) return std::unexpected(std::string("invalid argument: not a Marlun Studio library"));
  // Tested before the tables, so a library from a newer schema gets its own message even if its
  // tables differ.
  if (*version > kSchemaVersion) return std::unexpected(CoreError::schema_too_new(*version).display());
  auto tables = conn->query_scalar<std::int64_t>(
      "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN ('items','folders','vfolders')");
  if (!tables) return std::unexpected(tables.error().display());
  // Table names are unique in a database, so 3 means that each of the three is there.
  if (*tables != 3) return std::unexpected(std::string("invalid argument: not a Marlun Studio library"));
  return {};
}

}  // namespace marlun::app
