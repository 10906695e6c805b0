/*
 * Turns a password into a self-describing Argon2 string and later checks a password against such a
 * string. Hashing draws a fresh salt, computes the output and writes kind, version, cost, salt and
 * output into one text. Checking parses that text back into a PhcHash, recomputes with the
 * parameters found there and compares the two outputs. Both directions go through the same cost
 * limits and the same compute step, and no state is kept between calls.
 */
#include "app/runtime/lock_password.hpp"

#include <argon2.h>

#include <array>
#include <charconv>

#include "core/base/base64.hpp"
#include "platform/os/random.hpp"

namespace marlun::app {

namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kOutputBytes = 32;
constexpr std::size_t kMinOutputBytes = 10;
constexpr std::size_t kMaxOutputBytes = 64;
// Far above any cost we write; a forged string must not ask for terabytes.
constexpr std::uint32_t kMaxMemoryKib = 4u * 1024 * 1024;
// The memory rule in usable_cost is tighter in practice: 8 KiB per lane under a ceiling of 4194304
// KiB leaves at most 524288 lanes.
constexpr std::uint32_t kMaxParallelism = 0xFFFFFF;

constexpr std::string_view kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Empty pieces are kept, so "a,,b" gives three and an empty text gives one; the result is never
// empty. The pieces point into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t at = text.find(sep);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

// Decimal without sign or leading zeros, as PHC strings write numbers.
std::optional<std::uint32_t> read_decimal(std::string_view text) {
  // Ten digits are enough for the largest value, 4294967295. A ten-digit number above it, such as
  // 9999999999, passes here and is refused by from_chars as out of range.
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Takes m, t and p in any order, each at most once. A key left out keeps the value already in
// `cost`: "m=65536" alone leaves t=2 and p=1 from the defaults. On false, `cost` may be partly
// overwritten, so the caller must drop it.
bool read_cost(std::string_view text, Argon2Cost& cost) {
  bool seen_m = false, seen_t = false, seen_p = false;
  for (std::string_view pair : split(text, ',')) {
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view key = pair.substr(0, eq);
    auto value = read_decimal(pair.substr(eq + 1));
    if (!value) return false;
    bool* seen = key == "m" ? &seen_m : key == "t" ? &seen_t : key == "p" ? &seen_p : nullptr;
    if (seen == nullptr || *seen) return false;
    *seen = true;
    (key == "m" ? cost.memory_kib : key == "t" ? cost.iterations : cost.parallelism) = *value;
  }
  return true;
}

bool usable_cost(const Argon2Cost& c) {
  return c.parallelism >= 1 && c.parallelism <= kMaxParallelism && c.iterations >= 1 &&
         c.memory_kib >= 8ull * c.parallelism && c.memory_kib <= kMaxMemoryKib;
}

argon2_type argon2_type_of(Argon2Kind k) {
  switch (k) {
    case Argon2Kind::D:
      return Argon2_d;
    case Argon2Kind::I:
      return Argon2_i;
    case Argon2Kind::Id:
      break;
  }
  return Argon2_id;
}

std::string_view kind_name(Argon2Kind k) {
  switch (k) {
    case Argon2Kind::D:
      return "argon2d";
    case Argon2Kind::I:
      return "argon2i";
    case Argon2Kind::Id:
      break;
  }
  return "argon2id";
}

// The size of h.hash sets the output length, which Argon2 mixes into its result, so it must be set
// before the call. `out` may be h.hash itself, as it is when a new hash is made.
bool compute(const PhcHash& h, std::string_view password, std::vector<unsigned char>& out) {
  out.assign(h.hash.size(), 0);
  const int rc =
      argon2_hash(h.cost.iterations, h.cost.memory_kib, h.cost.parallelism, password.data(), password.size(),
                  h.salt.data(), h.salt.size(), out.data(), out.size(), nullptr, 0, argon2_type_of(h.kind), h.version);
  return rc == ARGON2_OK;
}

bool equal_in_constant_time(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered without an early exit, so the time does not tell where the first
  // unequal byte lies.
  for (std::size_t k = 0; k < a.size(); ++k) diff |= static_cast<unsigned char>(a[k] ^ b[k]);
  return diff == 0;
}

bool password_length_ok(std::string_view password) {
  return !password.empty() && password.size() <= kMaxLockPasswordBytes;
}

}  // namespace

std::string_view lock_error_text(LockError e) {
  switch (e) {
    case LockError::Wrong:
      return "wrong";
    case LockError::Empty:
      return "empty";
    case LockError::TooLong:
      return "tooLong";
    case LockError::AlreadyOn:
      return "alreadyOn";
    case LockError::NotOn:
      return "notOn";
    case LockError::Io:
      break;
  }
  return "io";
}

std::string encode_b64(const std::vector<unsigned char>& bytes) { return base64_encode_unpadded(bytes); }

std::optional<std::vector<unsigned char>> decode_b64(std::string_view text) {
  // One character left over after groups of four carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<unsigned char> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = b64_value(c);
    if (v < 0) return std::nullopt;
    // Old bits shift off the top of `acc` harmlessly, since only the lowest `bits` of them are
    // still unread.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>((acc >> bits) & 0xFF));
    }
  }
  // "TWE" decodes to "Ma" with two zero bits left; "TWF" leaves 01 and is refused, so each byte
  // sequence has a single accepted spelling.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<PhcHash> parse_phc_hash(std::string_view text) {
  if (!text.starts_with('$')) return std::nullopt;
  const std::vector<std::string_view> parts = split(text.substr(1), '$');
  PhcHash h;
  std::size_t at = 0;
  const std::string_view id = parts[at++];
  if (id == "argon2id")
    h.kind = Argon2Kind::Id;
  else if (id == "argon2i")
    h.kind = Argon2Kind::I;
  else if (id == "argon2d")
    h.kind = Argon2Kind::D;
  else
    return std::nullopt;
  // Tested before the cost segment, which is also recognised by its '='; read_cost would refuse
  // the key "v".
  if (at < parts.size() && parts[at].starts_with("v=")) {
    const std::string_view v = parts[at++].substr(2);
    if (v == "19")
      h.version = ARGON2_VERSION_13;
    else if (v == "16")
      h.version = ARGON2_VERSION_10;
    else
      return std::nullopt;
  }
  // Unpadded Base64 has no '=', which tells a cost segment from a salt. Without one, the defaults
  // of Argon2Cost stand.
  if (at < parts.size() && parts[at].find('=') != std::string_view::npos) {
    if (!read_cost(parts[at++], h.cost)) return std::nullopt;
  }
  if (!usable_cost(h.cost)) return std::nullopt;
  // The salt, then the hash; nothing after them.
  if (parts.size() != at + 2) return std::nullopt;
  auto salt = decode_b64(parts[at]);
  auto hash = decode_b64(parts[at + 1]);
  if (!salt || !hash || salt->size() < ARGON2_MIN_SALT_LENGTH) return std::nullopt;
  if (hash->size() < kMinOutputBytes || hash->size() > kMaxOutputBytes) return std::nullopt;
  h.salt = std::move(*salt);
  h.hash = std::move(*hash);
  return h;
}

std::string format_phc_hash(const PhcHash& h) {
  std::string out = "$";
  out += kind_name(h.kind);
  out += "$v=" + std::to_string(h.version);
  out += "$m=" + std::to_string(h.cost.memory_kib) + ",t=" + std::to_string(h.cost.iterations) +
         ",p=" + std::to_string(h.cost.parallelism);
  out += "$" + encode_b64(h.salt) + "$" + encode_b64(h.hash);
  return out;
}

std::expected<std::string, LockError> hash_lock_password(std::string_view password, const Argon2Cost& cost) {
  if (password.empty()) return std::unexpected(LockError::Empty);
  if (password.size() > kMaxLockPasswordBytes) return std::unexpected(LockError::TooLong);
  PhcHash h;
  h.kind = Argon2Kind::Id;
  h.version = ARGON2_VERSION_13;
  h.cost = cost;
  h.salt.resize(kSaltBytes);
  if (!platform::fill_random(h.salt)) return std::unexpected(LockError::Io);
  h.hash.resize(kOutputBytes);
  // Checking the cost first keeps this from writing a string that parse_phc_hash would later
  // refuse.
  if (!usable_cost(cost) || !compute(h, password, h.hash)) return std::unexpected(LockError::Io);
  return format_phc_hash(h);
}

bool verify_password_hash(std::string_view stored, std::string_view password) {
  if (!password_length_ok(password)) return false;
  auto h = parse_phc_hash(stored);
  if (!h) return false;
  std::vector<unsigned char> computed;
  // Uses the stored cost, not kLockHashCost, so existing hashes still verify after that default
  // changes.
  if (!compute(*h, password, computed)) return false;
  return equal_in_constant_time(computed, h->hash);
}

}  // namespace marlun::app
