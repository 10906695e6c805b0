#pragma once
// Lock passwords: Argon2 hashes in PHC string form, made and checked for the
// application lock and the virtual-folder locks alike. A password, its hash
// and its hint never reach a log, an event or an error text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlun::app {

// The failures of a lock operation; each reaches the front end as its text.
enum class LockError { Wrong, Empty, TooLong, AlreadyOn, NotOn, Io };
// "wrong", "empty", "tooLong", "alreadyOn", "notOn", "io".
std::string_view lock_error_text(LockError e);

inline constexpr std::size_t kMaxLockPasswordBytes = 256;

enum class Argon2Kind { D, I, Id };

struct Argon2Cost {
  std::uint32_t memory_kib = 19456;
  std::uint32_t iterations = 2;
  std::uint32_t parallelism = 1;
};
// What new hashes cost; tests pass a cheaper one.
inline constexpr Argon2Cost kLockHashCost{};

// A parsed PHC string of the Argon2 family.
struct PhcHash {
  Argon2Kind kind = Argon2Kind::Id;
  std::uint32_t version = 0x13;
  Argon2Cost cost;
  std::vector<unsigned char> salt;
  std::vector<unsigned char> hash;
};
// None for anything but "$argon2{id,i,d}[$v=19|16][$m=..,t=..,p=..]$salt$hash"
// with an output of 10 to 64 bytes. A missing version is 19.
std::optional<PhcHash> parse_phc_hash(std::string_view text);
std::string format_phc_hash(const PhcHash& h);

// Unpadded standard Base64, as PHC strings use it; decoding refuses padding,
// stray characters and non-zero trailing bits.
std::string encode_b64(const std::vector<unsigned char>& bytes);
std::optional<std::vector<unsigned char>> decode_b64(std::string_view text);

// Argon2id, version 19, a 16-byte salt from the system's random source and a
// 32-byte output. Empty for 0 bytes, tooLong past 256 bytes, io when the
// random source or the hashing fails.
std::expected<std::string, LockError> hash_lock_password(std::string_view password,
                                                         const Argon2Cost& cost = kLockHashCost);

// True exactly when `password` hashes to the stored value (compared in
// constant time); every unusable input, of either side, is false.
bool verify_password_hash(std::string_view stored, std::string_view password);

}  // namespace marlun::app
