#pragma once
// The paired browser clients, kept in `collect-tokens.json`: for each only the
// SHA-256 of its token, its name and when it paired. The token itself is
// never stored.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/wall_clock.hpp"

namespace marlun::collect {

inline constexpr const char* kTokensFileName = "collect-tokens.json";

struct TokenEntry {
  std::string hash;  // 64 lower-case hex digits
  std::string client_name;
  std::int64_t created_ms = 0;
  friend bool operator==(const TokenEntry&, const TokenEntry&) = default;
};

struct TokensMissing {};
struct TokensUnparsable {
  std::string reason;
};
struct TokensUnreadable {
  std::string message;  // the system's text
};
using TokensRead = std::variant<std::vector<TokenEntry>, TokensMissing, TokensUnparsable, TokensUnreadable>;

TokensRead read_token_file(const std::filesystem::path& tokens_path);
std::string token_file_text(const std::vector<TokenEntry>& entries);
// The whole file replaced at once (0600), its folder made first. An existing
// file that does not parse is kept as "<name>.bad-<unix seconds>" (then "-2",
// ...) before it is replaced, so what stood in it can still be looked at.
std::expected<void, std::string> write_token_file(const std::filesystem::path& tokens_path,
                                                  const std::vector<TokenEntry>& entries,
                                                  std::int64_t now_ms = system_unix_ms());
// A missing file is no error.
std::expected<void, std::string> delete_token_file(const std::filesystem::path& tokens_path);

std::string hash_collect_token(std::string_view token);
// Whether `hash` is one of the entries' hashes. Every entry of the right
// length is compared whole, so the time taken tells nothing of where a
// guess differs.
bool token_hash_known(const std::vector<TokenEntry>& entries, std::string_view hash);
// Equal in length and bytes, every byte examined.
bool same_secret(std::string_view a, std::string_view b);

// The paired clients, in memory and in their file, with all the locking they
// need: the gate's look-ups never wait for a file write, and writers take
// turns, so the last writer's file is the list in memory.
class TokenList {
 public:
  using Writer =
      std::function<std::expected<void, std::string>(const std::filesystem::path&, const std::vector<TokenEntry>&)>;

  // Starts over with these entries, kept in the file at `path`.
  void reset(std::filesystem::path path, std::vector<TokenEntry> entries = {});
  const std::filesystem::path& path() const { return path_; }
  bool knows(std::string_view hash);
  std::vector<TokenEntry> entries();
  // The file first (through `write`; empty: write_token_file), then memory:
  // when the write fails, neither changes.
  std::expected<void, std::string> add(TokenEntry entry, const Writer& write = {});
  // Forgets every client and deletes the file; the list is empty even when
  // the deletion fails.
  std::expected<void, std::string> clear();

 private:
  std::filesystem::path path_;  // set before the server starts
  std::mutex mutex_;            // held briefly, by the I/O thread too: never across a file write
  std::vector<TokenEntry> entries_;
  std::mutex writing_;  // held across a file write
};

}  // namespace marlun::collect
