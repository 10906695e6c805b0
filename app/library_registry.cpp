/*
 * Loads the library registry and repairs it so that callers find a usable list and current entry,
 * and turns a library's path into its key. Comparison, the folder check and the key all split
 * paths with the same component rules, so paths that compare equal also get the same key. Nothing
 * here touches the disk except the one read of the registry file.
 */
#include "app/library_registry.hpp"

#include <bit>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace marlun::app {

namespace {

namespace fs = std::filesystem;

// Components that count for equality: empty and "." pieces dropped, except a
// leading "." of a relative path, which names the path's start.
std::vector<std::string_view> components(const std::string& text) {
  // The pieces are views into the argument, so the string must outlive the result. "a//./b/" gives
  // a, b; "./a" keeps its dot, while "/./a" gives just a.
  std::vector<std::string_view> out;
  std::string_view s = text;
  bool after_separator = false;
  while (!s.empty()) {
    const auto cut = s.find('/');
    std::string_view piece = s.substr(0, cut);
    if (!piece.empty() && !(piece == "." && after_separator)) out.push_back(piece);
    if (cut == std::string_view::npos) break;
    s.remove_prefix(cut + 1);
    after_separator = true;
  }
  return out;
}

// Streaming hash with one round per 8-byte word and three at the end. Writes run together, so "ab"
// then "c" hashes like "abc"; finish() changes the state and may be called once.
class SipHash13 {
 public:
  void write(std::string_view bytes) {
    for (unsigned char c : bytes) {
      // Fills the word from its low byte up. ntail_ is 0 to 7 here, so the shift is at most 56.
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
    // At most seven bytes are left over, so the top byte is free for the total length modulo 256.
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

std::optional<std::string> read_whole_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

}  // namespace

bool registry_paths_equal(const fs::path& a, const fs::path& b) {
  const std::string& ta = a.native();
  const std::string& tb = b.native();
  // The leading slash yields no component, so without this test "/a" and "a" would compare equal.
  if (ta.starts_with('/') != tb.starts_with('/')) return false;
  return components(ta) == components(tb);
}

bool is_registry_path_allowed(const fs::path& data_dir, const fs::path& path) {
  if (registry_paths_equal(path, data_dir / kDefaultLibraryFileName)) return true;
  const std::string folder_text = (data_dir / kLibrariesFolderName).native();
  const std::string path_text = path.native();
  if (folder_text.starts_with('/') != path_text.starts_with('/')) return false;
  const auto folder = components(folder_text);
  const auto parts = components(path_text);
  // The folder itself is no library file; a path must have at least one component below it.
  // Comparing whole components keeps "libraries2/x" from passing as "libraries".
  if (parts.size() <= folder.size()) return false;
  for (std::size_t i = 0; i < folder.size(); ++i)
    if (parts[i] != folder[i]) return false;
  // The prefix match is purely textual, and "libraries/../x" would pass it while leading out of
  // the folder.
  for (auto p : parts)
    if (p == "..") return false;
  return true;
}

records::Registry load_library_registry(const fs::path& data_dir) {
  records::Registry reg;
  if (auto text = read_whole_file(data_dir / kRegistryFileName)) {
    if (auto parsed = records::registry_from_json_text(*text)) reg = std::move(*parsed);
  }
  const fs::path default_path = data_dir / kDefaultLibraryFileName;
  bool has_default = false;
  for (const auto& e : reg.libraries) has_default = has_default || registry_paths_equal(e.path, default_path);
  if (!has_default) reg.libraries.insert(reg.libraries.begin(), {kDefaultLibraryName, default_path});
  // Runs before the check of the current library, so a current path whose entry is dropped here
  // falls back to the default one. The default entry itself passes the filter.
  std::erase_if(reg.libraries, [&](const auto& e) { return !is_registry_path_allowed(data_dir, e.path); });
  bool current_listed = false;
  if (reg.current)
    for (const auto& e : reg.libraries) current_listed = current_listed || registry_paths_equal(*reg.current, e.path);
  if (!current_listed) reg.current = default_path;
  return reg;
}

std::string library_key_for_path(const fs::path& path) {
  SipHash13 h;
  std::uint64_t counter = 0;
  for (auto piece : components(path.native())) {
    h.write(piece);
    // Mixes in where the components end, which the hashed bytes alone do not show. "ab/c" and
    // "a/bc" feed the same bytes, but the counter ends at 0x6000000000000000 for the first and
    // 0x9000000000000000 for the second.
    counter = std::rotr(counter + piece.size(), 2);
  }
  h.write_u64_le(counter);
  return fmt::format("{:016x}", h.finish());
}

}  // namespace marlun::app
