/*
 * Turns a CardRecord into indented JSON and back, and stores it so that a damaged or absent file
 * does not stop a load. Loading goes from read_whole through parse_card_record, whose readers look
 * up their fields with fields_of and pass the first error up as text. Saving goes from
 * serialize_card_record to write_file_via_tmp. Field names and their order stand both in the
 * serializer and in the readers, so a change on one side needs the same change on the other. No
 * state is kept between calls and no lock is taken here, so a caller that shares a record must
 * guard it.
 */
#include "ingest/engine/card_history.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <span>

#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "platform/os/atomic_file.hpp"

namespace marlun::ingest {

namespace fs = std::filesystem;

namespace {

// ---- writing ----

// Names from the card may be any bytes; the writer keeps the file valid UTF-8.
void put_text(std::string& out, std::string_view text) { json::append_quoted(out, text); }

// Writes "{...}" / "[...]" members one per line, or {} / [] when empty.
class Pretty {
 public:
  explicit Pretty(std::string& out) : out_(out) {}

  template <class Fn>
  void object(std::size_t count, Fn&& members) {
    block('{', '}', count, members);
  }
  template <class Fn>
  void array(std::size_t count, Fn&& elements) {
    block('[', ']', count, elements);
  }
  // Starts member or element i of the open block.
  void item(std::size_t i) {
    // The comma goes before an item, not after it, so the last one has none. This relies on
    // callers counting from 0 in each block.
    if (i > 0) out_.push_back(',');
    out_.push_back('\n');
    out_.append(depth_ * 2, ' ');
  }
  // Starts member i of the open object, named k.
  void member(std::size_t i, std::string_view k) {
    item(i);
    put_text(out_, k);
    out_ += ": ";
  }
  std::string& out() { return out_; }

 private:
  // `count` must agree with what `fn` writes: at 0 the callback is not run and the brackets stay
  // on one line. Otherwise the items sit one level deeper than the brackets: an array opened at
  // depth 1 has its items indented by 4 spaces and its closing bracket by 2.
  template <class Fn>
  void block(char open, char close, std::size_t count, Fn& fn) {
    out_.push_back(open);
    if (count == 0) {
      out_.push_back(close);
      return;
    }
    ++depth_;
    fn();
    --depth_;
    out_.push_back('\n');
    out_.append(depth_ * 2, ' ');
    out_.push_back(close);
  }

  std::string& out_;
  std::size_t depth_ = 0;
};

void put_texts(Pretty& p, const std::vector<std::string>& list) {
  p.array(list.size(), [&] {
    for (std::size_t i = 0; i < list.size(); ++i) {
      p.item(i);
      put_text(p.out(), list[i]);
    }
  });
}

// ---- reading ----

using json::Value;

template <class T>
using Read = std::expected<T, std::string>;

Read<std::string> read_text(const Value& v, std::string_view key) {
  if (!v.is_string()) return std::unexpected(std::string(key) + ": not a text");
  return v.as_string();
}
// Both integer kinds are taken, so a time may be stored as signed or unsigned. An unsigned value
// too large for the signed type is refused as out of range, not wrapped.
Read<std::int64_t> read_i64(const Value& v, std::string_view key) {
  if (v.kind() != Value::Kind::Int && v.kind() != Value::Kind::UInt)
    return std::unexpected(std::string(key) + ": not an integer");
  auto i = v.to_i64();
  if (!i) return std::unexpected(std::string(key) + ": out of range");
  return *i;
}
Read<std::uint64_t> read_u64(const Value& v, std::string_view key) {
  if (v.kind() != Value::Kind::UInt) return std::unexpected(std::string(key) + ": not an unsigned integer");
  return v.as_uint();
}
Read<bool> read_bool(const Value& v, std::string_view key) {
  if (!v.is_bool()) return std::unexpected(std::string(key) + ": not a boolean");
  return v.as_bool();
}
// The first bad element fails the whole list, so a caller does not get a shortened one. `one` also
// receives the list's key, so an element's error can name the list it stands in.
template <class T, class Fn>
Read<std::vector<T>> read_list(const Value& v, std::string_view key, Fn&& one) {
  if (!v.is_array()) return std::unexpected(std::string(key) + ": not a list");
  std::vector<T> out;
  out.reserve(v.as_array().size());
  for (const Value& e : v.as_array()) {
    auto r = one(e, key);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

// The fields of a record by name, from an object (each once, unknown keys
// skipped) or from an array in declaration order; absent ones are null pointers.
Read<std::vector<const Value*>> fields_of(const Value& v, std::span<const std::string_view> names,
                                          std::size_t required_in_array, std::string_view what) {
  // The pointers lead into `v`, which must stay alive and unchanged while they are used. A null
  // pointer means the field was absent; each reader decides whether that is an error.
  std::vector<const Value*> out(names.size(), nullptr);
  if (v.is_array()) {
    const auto& a = v.as_array();
    // In the array form fields can be left off only at the end. A card needs 5 of its 6 values, so
    // an array of 5 is one without runs.
    if (a.size() < required_in_array || a.size() > names.size())
      return std::unexpected(std::string(what) + ": wrong number of values");
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = &a[i];
    return out;
  }
  if (!v.is_object()) return std::unexpected(std::string(what) + ": not an object");
  for (const json::Member& m : v.as_object()) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (m.key != names[i]) continue;
      // A repeated known key is refused, since it would be unclear which value counts.
      if (out[i]) return std::unexpected(std::string(what) + ": " + m.key + " twice");
      out[i] = &m.value;
    }
  }
  return out;
}

// Declares `var` and `var_r` in the current scope and returns from the enclosing function on an
// error. It expands to several statements, so it cannot be the unbraced body of an if, and a name
// can be used once per scope.
#define READ(var, expr)                                  \
  auto var##_r = (expr);                                 \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = std::move(*var##_r)

Read<FileRecord> read_file_record(const Value& v) {
  static constexpr std::string_view names[] = {"size", "mtimeMs", "hash", "dests", "verified", "atMs"};
  READ(f, fields_of(v, names, 6, "file"));
  // Index 4, "verified", may be absent in the object form. The list then stays empty, which is how
  // a run without verification is stored as well.
  for (std::size_t i : {0, 1, 2, 3, 5})
    if (!f[i]) return std::unexpected("file: missing " + std::string(names[i]));
  FileRecord r;
  READ(size, read_u64(*f[0], "size"));
  READ(mtime, read_i64(*f[1], "mtimeMs"));
  READ(hash, read_text(*f[2], "hash"));
  READ(dests, read_list<std::string>(*f[3], "dests", read_text));
  r.size = size;
  r.mtimeMs = mtime;
  r.hash = std::move(hash);
  r.dests = std::move(dests);
  if (f[4]) {
    READ(verified, read_list<bool>(*f[4], "verified", read_bool));
    r.verified.assign(verified.begin(), verified.end());
  }
  READ(at, read_i64(*f[5], "atMs"));
  r.atMs = at;
  return r;
}

// The second parameter is unused; it gives the function the shape that read_list calls.
Read<RunLog> read_run_log(const Value& v, std::string_view) {
  static constexpr std::string_view names[] = {"startedMs", "finishedMs", "show",   "copied",
                                               "skipped",   "errors",     "reports"};
  READ(f, fields_of(v, names, 7, "run"));
  for (std::size_t i = 0; i < 7; ++i)
    if (!f[i]) return std::unexpected("run: missing " + std::string(names[i]));
  RunLog r;
  READ(started, read_i64(*f[0], "startedMs"));
  READ(finished, read_i64(*f[1], "finishedMs"));
  READ(show, read_text(*f[2], "show"));
  READ(copied, read_u64(*f[3], "copied"));
  READ(skipped, read_u64(*f[4], "skipped"));
  READ(errors, read_u64(*f[5], "errors"));
  READ(reports, read_list<std::string>(*f[6], "reports", read_text));
  r.startedMs = started;
  r.finishedMs = finished;
  r.show = std::move(show);
  r.copied = copied;
  r.skipped = skipped;
  r.errors = errors;
  r.reports = std::move(reports);
  return r;
}

Read<CardRecord> read_card_record(const Value& v) {
  static constexpr std::string_view names[] = {"fingerprint", "label", "cameras", "firstSeenMs", "files", "runs"};
  READ(f, fields_of(v, names, 5, "card"));
  // Index 2, "cameras", and index 5, "runs", may be absent and then stay empty.
  for (std::size_t i : {0, 1, 3, 4})
    if (!f[i]) return std::unexpected("card: missing " + std::string(names[i]));
  CardRecord r;
  READ(fingerprint, read_text(*f[0], "fingerprint"));
  READ(label, read_text(*f[1], "label"));
  r.fingerprint = std::move(fingerprint);
  r.label = std::move(label);
  if (f[2]) {
    READ(cameras, read_list<std::string>(*f[2], "cameras", read_text));
    r.cameras = std::move(cameras);
  }
  READ(first, read_i64(*f[3], "firstSeenMs"));
  r.firstSeenMs = first;
  // The map of files has to be an object because its keys are the rel paths. The record under each
  // key may be an object or an array.
  if (!f[4]->is_object()) return std::unexpected("files: not an object");
  for (const json::Member& m : f[4]->as_object()) {
    READ(file, read_file_record(m.value));
    r.files.insert_or_assign(m.key, std::move(file));  // a repeated key: the later entry wins
  }
  if (f[5]) {
    READ(runs, read_list<RunLog>(*f[5], "runs", read_run_log));
    r.runs = std::move(runs);
  }
  return r;
}

#undef READ

std::expected<std::string, IoError> read_whole(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last());
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The error is taken before close, which may change errno.
      const IoError e = IoError::last();
      ::close(fd);
      return std::unexpected(e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::int64_t now_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// With "tmp", "ab.json" becomes "ab.tmp" and ".json" becomes ".json.tmp". `ext` may hold a dot
// itself: "json.bad" turns "ab.json" into "ab.json.bad".
fs::path replace_extension_of(const fs::path& path, std::string_view ext) {
  std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0)
    name += "." + std::string(ext);
  else
    name = name.substr(0, dot + 1) + std::string(ext);
  return path.parent_path() / name;
}

// Dropping everything but letters and digits keeps separators and dots out, so the file stays
// directly in "cards". "a-1/b" becomes "a1b.json"; fingerprints must therefore differ in their
// letters and digits to have files of their own.
fs::path card_record_path(const fs::path& ingest_dir, std::string_view fingerprint) {
  std::string name;
  for (char c : fingerprint)
    if (is_ascii_alnum(c)) name.push_back(c);
  return ingest_dir / "cards" / (name + ".json");
}

// The counts passed to object() are written by hand and must be changed together with the members
// below. The map is walked in key order, so equal records give equal text.
std::string serialize_card_record(const CardRecord& record) {
  std::string out;
  Pretty p(out);
  p.object(6, [&] {
    p.member(0, "fingerprint");
    put_text(out, record.fingerprint);
    p.member(1, "label");
    put_text(out, record.label);
    p.member(2, "cameras");
    put_texts(p, record.cameras);
    p.member(3, "firstSeenMs");
    out += std::to_string(record.firstSeenMs);
    p.member(4, "files");
    p.object(record.files.size(), [&] {
      std::size_t i = 0;
      for (const auto& [rel, f] : record.files) {
        p.member(i++, rel);
        p.object(6, [&] {
          p.member(0, "size");
          out += std::to_string(f.size);
          p.member(1, "mtimeMs");
          out += std::to_string(f.mtimeMs);
          p.member(2, "hash");
          put_text(out, f.hash);
          p.member(3, "dests");
          put_texts(p, f.dests);
          p.member(4, "verified");
          // put_texts would quote the elements, and read_bool accepts only JSON booleans.
          p.array(f.verified.size(), [&] {
            for (std::size_t k = 0; k < f.verified.size(); ++k) {
              p.item(k);
              out += f.verified[k] ? "true" : "false";
            }
          });
          p.member(5, "atMs");
          out += std::to_string(f.atMs);
        });
      }
    });
    p.member(5, "runs");
    p.array(record.runs.size(), [&] {
      for (std::size_t i = 0; i < record.runs.size(); ++i) {
        const RunLog& r = record.runs[i];
        p.item(i);
        p.object(7, [&] {
          p.member(0, "startedMs");
          out += std::to_string(r.startedMs);
          p.member(1, "finishedMs");
          out += std::to_string(r.finishedMs);
          p.member(2, "show");
          put_text(out, r.show);
          p.member(3, "copied");
          out += std::to_string(r.copied);
          p.member(4, "skipped");
          out += std::to_string(r.skipped);
          p.member(5, "errors");
          out += std::to_string(r.errors);
          p.member(6, "reports");
          put_texts(p, r.reports);
        });
      }
    });
  });
  return out;
}

std::expected<CardRecord, std::string> parse_card_record(std::string_view text) {
  auto value = json::parse_document(text);
  if (!value) return std::unexpected(value.error().display());
  return read_card_record(*value);
}

// A file that cannot be read, whether absent or refused by the system, leads to a new record and
// is left where it is. Only one that fails to parse is renamed. A stored record is returned as it
// was saved: its label and cameras are not updated from `card`.
CardRecord load_card_history(const fs::path& ingest_dir, const CardScan& card) {
  const fs::path path = card_record_path(ingest_dir, card.fingerprint);
  if (auto bytes = read_whole(path)) {
    if (auto record = parse_card_record(*bytes)) return std::move(*record);
    // One set-aside name per card, renamed over an older damaged copy: a card
    // whose history keeps breaking leaves one file to look at, not one per
    // run. A failed rename loses nothing: the load still gives a new record,
    // and the run's save writes over the damaged file.
    std::error_code ec;
    // The error code overload keeps a failed rename from throwing.
    fs::rename(path, replace_extension_of(path, "json.bad"), ec);
  }
  CardRecord r;
  r.fingerprint = card.fingerprint;
  r.label = card.label;
  r.cameras = card.cameras;
  r.firstSeenMs = now_ms();
  return r;
}

// Loading goes by the card's fingerprint and saving by the record's, so the two must match for the
// next load to find this file.
std::expected<void, IoError> save_card_history(const fs::path& ingest_dir, const CardRecord& record) {
  return write_file_via_tmp(card_record_path(ingest_dir, record.fingerprint), serialize_card_record(record));
}

std::expected<void, IoError> write_file_via_tmp(const fs::path& target, std::string_view bytes) {
  const fs::path folder = target.parent_path();
  // A bare file name has no parent folder to create.
  if (!folder.empty())
    if (auto made = platform::create_private_folders(folder); !made)
      return std::unexpected(IoError::other(made.error()));
  // The fixed working name of earlier saves: unlinked, so whatever stands
  // there (a link, say) is removed and never written through.
  const fs::path old_tmp = replace_extension_of(target, "tmp");
  // Having no such file is the normal case. Another failure ends the save before the target is
  // touched.
  if (::unlink(old_tmp.c_str()) != 0 && errno != ENOENT) return std::unexpected(IoError::last());
  // Private, flushed, then renamed over the old file.
  if (auto written = platform::write_file_replacing(target, bytes); !written)
    return std::unexpected(IoError::other(written.error()));
  return {};
}

CardRecord snapshot_card_record(const CardRecord& record) { return record; }

// Dropping from the front keeps the order. A stored record may hold more than the limit: with 60
// runs loaded, the new one makes 61 and the oldest 11 go.
void append_run_log(CardRecord& record, RunLog run) {
  record.runs.push_back(std::move(run));
  if (record.runs.size() > kMaxRunLogs)
    record.runs.erase(record.runs.begin(),
                      record.runs.begin() + static_cast<std::ptrdiff_t>(record.runs.size() - kMaxRunLogs));
}

}  // namespace marlun::ingest
