/*
 * Stores the paired clients' token hashes as a small JSON file and answers whether a given hash is
 * among them. Reading sorts its outcome into entries, missing, unreadable or unparsable, and
 * writing uses that to set a damaged file aside before replacing it. TokenList puts a memory copy
 * in front of the file under two locks: writing_ makes changes take turns, mutex_ guards the
 * entries for look-ups. Where both are held, writing_ is taken first.
 */
#include "collect/auth.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/base/sha256.hpp"
#include "core/json/codec.hpp"
#include "core/json/strict.hpp"
#include "core/json/writer.hpp"
#include "platform/os/atomic_file.hpp"

namespace marlun::collect {

constexpr auto json_record(const TokenEntry*) {
  using T = TokenEntry;
  return json::record<T>("struct TokenEntry", json::field<&T::hash>("hash"), json::field<&T::client_name>("clientName"),
                         json::field<&T::created_ms>("createdMs"));
}

namespace {

namespace fs = std::filesystem;

struct FileData {
  std::uint32_t version = 1;
  std::vector<TokenEntry> tokens;
};
constexpr auto json_record(const FileData*) {
  using F = FileData;
  return json::record<F>("struct FileData", json::field<&F::version>("version"), json::field<&F::tokens>("tokens"));
}

std::string os_text(int e) { return fmt::format("{} (os error {})", std::strerror(e), e); }

}  // namespace

TokensRead read_token_file(const fs::path& tokens_path) {
  const int fd = ::open(tokens_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a file that does not exist counts as missing. Other failures to open, such as a lack of
    // permission, keep the system's text, so a caller can tell them from a first start.
    if (errno == ENOENT) return TokensMissing{};
    return TokensUnreadable{os_text(errno)};
  }
  std::string text;
  char piece[8192];
  for (;;) {
    const ssize_t n = ::read(fd, piece, sizeof piece);
    // A signal interrupted the read before it delivered data; that is no failure, and the read is
    // simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may itself change errno.
      const int e = errno;
      ::close(fd);
      return TokensUnreadable{os_text(e)};
    }
    if (n == 0) break;
    text.append(piece, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto data = json::decode_document<FileData>(
      text, [](const json::Value& v, const json::Source& s) { return json::Codec<FileData>::read(v, s); });
  if (!data) return TokensUnparsable{data.error().display()};
  return std::move(data->tokens);
}

// Lays the JSON out by hand with two-space indents, under the same keys that the records above
// read back. An entry's opening text carries the comma for the one before it, so the last entry
// has none after it.
std::string token_file_text(const std::vector<TokenEntry>& entries) {
  std::string out = "{\n  \"version\": 1,\n  \"tokens\": ";
  if (entries.empty()) return out + "[]\n}";
  out += "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TokenEntry& e = entries[i];
    out += i == 0 ? "\n    {\n      \"hash\": " : ",\n    {\n      \"hash\": ";
    json::append_quoted(out, e.hash);
    out += ",\n      \"clientName\": ";
    json::append_quoted(out, e.client_name);
    out += ",\n      \"createdMs\": ";
    json::append_i64(out, e.created_ms);
    out += "\n    }";
  }
  return out + "\n  ]\n}";
}

std::expected<void, std::string> write_token_file(const fs::path& tokens_path, const std::vector<TokenEntry>& entries,
                                                  std::int64_t now_ms) {
  const fs::path folder = tokens_path.parent_path();
  // A bare file name has no parent folder and is refused here, before anything on disk is touched.
  if (folder.empty()) return std::unexpected(std::string("bad state path"));
  if (auto made = platform::create_private_folders(folder); !made)
    return std::unexpected(fmt::format("{}: {}", folder.string(), made.error()));
  // Has to come before the replacement, which would destroy the damaged content. When it cannot be
  // kept, the write is given up and the old file stays. A missing or unreadable file is not set
  // aside.
  if (std::holds_alternative<TokensUnparsable>(read_token_file(tokens_path))) {
    if (auto kept = platform::keep_damaged_file(tokens_path, now_ms); !kept)
      return std::unexpected(fmt::format("{}: {}", tokens_path.string(), kept.error()));
  }
  if (auto written = platform::write_file_replacing(tokens_path, token_file_text(entries)); !written)
    return std::unexpected(fmt::format("{}: {}", tokens_path.string(), written.error()));
  return {};
}

std::expected<void, std::string> delete_token_file(const fs::path& tokens_path) {
  std::error_code ec;
  fs::remove(tokens_path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(fmt::format("{}: {}", tokens_path.string(), ec.message()));
  return {};
}

std::string hash_collect_token(std::string_view token) { return sha256_hex_of_bytes(token); }

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Collects the differing bits of every byte pair, and a bit once set stays set: 'a' against 'b'
  // gives 0x61 ^ 0x62 = 0x03, so the result is no longer 0 whatever follows.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  // Read through a volatile so the loop is not cut short at the first difference.
  volatile unsigned char result = diff;
  return result == 0;
}

bool token_hash_known(const std::vector<TokenEntry>& entries, std::string_view hash) {
  bool found = false;
  // The comparison stands left of the || on purpose: the other way round, a match would
  // short-circuit the later ones and the time taken would show where the match sits.
  for (const TokenEntry& e : entries)
    if (e.hash.size() == hash.size()) found = same_secret(e.hash, hash) || found;
  return found;
}

void TokenList::reset(std::filesystem::path path, std::vector<TokenEntry> entries) {
  std::lock_guard writing(writing_);
  std::lock_guard lock(mutex_);
  path_ = std::move(path);
  entries_ = std::move(entries);
}

bool TokenList::knows(std::string_view hash) {
  std::lock_guard lock(mutex_);
  return token_hash_known(entries_, hash);
}

std::vector<TokenEntry> TokenList::entries() {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::expected<void, std::string> TokenList::add(TokenEntry entry, const Writer& write) {
  std::lock_guard writing(writing_);
  // Only writers change the list, and they take turns: the copy stays
  // current while the file is written outside the lock the gate reads.
  std::vector<TokenEntry> next = entries();
  // entries() took and released mutex_ for the copy, so that lock must not be held when it is
  // called. The new entry goes only into the copy, and a failed write leaves the list as it was.
  next.push_back(std::move(entry));
  auto written = write ? write(path_, next) : write_token_file(path_, next);
  if (!written) return std::unexpected(std::move(written.error()));
  std::lock_guard lock(mutex_);
  entries_ = std::move(next);
  return {};
}

std::expected<void, std::string> TokenList::clear() {
  std::lock_guard writing(writing_);
  {
    std::lock_guard lock(mutex_);
    // Memory goes first, so knows() refuses every client from here on, even while the file is
    // still being deleted.
    entries_.clear();
  }
  return delete_token_file(path_);
}

}  // namespace marlun::collect
