#include "collect/pairing.hpp"

#include "core/base/base64url.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <fmt/format.h>
#include <array>

#include "collect/server.hpp"
#include "core/json/codec.hpp"
#include "core/json/strict.hpp"
#include "core/text/text_util.hpp"
#include "core/text/utf8.hpp"
#include "platform/os/random.hpp"

namespace marlun::collect {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kDefaultClientName = "Tiện ích trình duyệt";
constexpr std::size_t kMaxClientNameChars = 64;
constexpr std::uint32_t kMaxWrongCodes = 5;
constexpr std::size_t kFailuresForLockout = 3;
// The timer fires just after the code's end, so the confirm that races it
// meets an expired code (410) rather than none.
constexpr std::chrono::milliseconds kTimerSlack{20};

struct PairBody {
  std::string client_name;
};
constexpr auto json_record(const PairBody*) {
  return json::record<PairBody>("struct PairBody",
                                json::field<&PairBody::client_name>("clientName", json::Missing::Default));
}

struct ConfirmBody {
  std::string pairing_id;
  std::string code;
};
constexpr auto json_record(const ConfirmBody*) {
  using C = ConfirmBody;
  return json::record<C>("struct ConfirmBody", json::field<&C::pairing_id>("pairingId"), json::field<&C::code>("code"));
}

template <class T>
std::expected<T, CollectReply> read_body(std::string_view body) {
  auto read = json::decode_document<T>(
      body, [](const json::Value& v, const json::Source& s) { return json::Codec<T>::read(v, s); });
  if (!read) return std::unexpected(collect_json_error_response(400, "bad JSON: " + read.error().display()));
  return std::move(*read);
}

CollectReply locked_out(std::int64_t secs) {
  return {429,
          json::Value::object({{"error", json::Value(fmt::format("too many failed pairings, try again in {} s", secs))},
                               {"retryAfterSecs", json::Value(secs)}})};
}
CollectReply in_progress() { return collect_json_error_response(409, "another pairing is in progress"); }
CollectReply no_such_pairing() {
  return collect_json_error_response(404, "no such pairing (finished, expired or cancelled)");
}
CollectReply expired() { return collect_json_error_response(410, "the code expired, press Connect again"); }
CollectReply wrong_code(std::uint32_t left) {
  if (left == 0) return collect_json_error_response(403, "wrong code 5 times, pairing cancelled");
  return {403, json::Value::object({{"attemptsLeft", json::Value(static_cast<std::int64_t>(left))},
                                    {"error", json::Value("wrong code")}})};
}

// Whole seconds left, rounded down but at least 1; none when no lockout holds
// (one that has passed is cleared). The pairing lock is held.
std::optional<std::int64_t> lockout_left(PairingState& p, SteadyTime now) {
  if (!p.locked_until) return std::nullopt;
  if (*p.locked_until <= now) {
    p.locked_until.reset();
    return std::nullopt;
  }
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(*p.locked_until - now).count();
  return std::max<std::int64_t>(secs, 1);
}

std::expected<void, std::string> fill(const PairingWorld& world, std::span<unsigned char> out) {
  return world.random ? world.random(out) : platform::fill_random(out);
}

std::expected<SecretText, std::string> random_urlsafe(const PairingWorld& world, std::size_t n) {
  std::array<unsigned char, 64> bytes{};
  const std::span<unsigned char> used(bytes.data(), n);
  if (auto ok = fill(world, used); !ok) return std::unexpected(std::move(ok.error()));
  SecretText out(base64url_encode(std::string_view(reinterpret_cast<const char*>(used.data()), used.size())));
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return out;
}

std::expected<SecretText, std::string> random_code(const PairingWorld& world) {
  std::array<unsigned char, 4> bytes{};
  if (auto ok = fill(world, bytes); !ok) return std::unexpected(std::move(ok.error()));
  const std::uint32_t n = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                          (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
  OPENSSL_cleanse(bytes.data(), bytes.size());
  std::string text = fmt::format("{:06}", n % 1'000'000);
  return SecretText(std::move(text));
}

std::int64_t wall_ms(const PairingWorld& world) {
  if (world.wall_ms) return world.wall_ms();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return std::max<std::int64_t>(ms, 0);
}

bool is_dropped_from_name(UChar32 c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void schedule_expiry(const std::shared_ptr<CollectServer>& server, std::string pairing_id) {
  if (!server->world.after) return;
  std::weak_ptr<CollectServer> weak = server;
  server->world.after(server->pairing.code_validity + kTimerSlack, [weak, pairing_id = std::move(pairing_id)] {
    auto s = weak.lock();
    if (!s) return;
    if (expire_pairing_if_due(s->pairing, s->world.now(), pairing_id)) s->host->close_pairing_prompt();
  });
}

}  // namespace

std::string clean_client_name(std::string_view name) {
  std::string kept;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size() && chars < kMaxClientNameChars;) {
    const std::size_t start = i;
    const UChar32 c = utf8::decode_at(name, i);
    if (c < 0 || is_dropped_from_name(c)) continue;
    kept.append(name.substr(start, i - start));
    ++chars;
  }
  const std::string_view trimmed = trim_unicode_white_space(kept);
  return trimmed.empty() ? std::string(kDefaultClientName) : std::string(trimmed);
}

void record_pairing_failure(PairingState& p, SteadyTime now) {
  p.failures.push_back(now);
  while (!p.failures.empty()) {
    const auto age = now > p.failures.front() ? now - p.failures.front() : SteadyTime::duration::zero();
    if (age <= p.failure_window) break;
    p.failures.pop_front();
  }
  if (p.failures.size() >= kFailuresForLockout) {
    p.failures.clear();
    p.locked_until = now + p.lockout_length;
  }
}

bool expire_pairing_if_due(PairingState& p, SteadyTime now, std::optional<std::string_view> pairing_id) {
  std::lock_guard lock(p.mutex);
  if (!p.pending || now < p.pending->expires_at) return false;
  if (pairing_id && *pairing_id != p.pending->pairing_id.view()) return false;
  p.pending.reset();
  record_pairing_failure(p, now);
  return true;
}

CollectReply handle_pair_start(CollectServer& server, std::string_view body) {
  auto read = read_body<PairBody>(body);
  if (!read) return std::move(read.error());
  const std::string name = clean_client_name(read->client_name);
  PairingState& p = server.pairing;
  if (expire_pairing_if_due(p, server.world.now(), std::nullopt)) server.host->close_pairing_prompt();

  std::string code_text, id_text;
  {
    const SteadyTime now = server.world.now();
    std::lock_guard lock(p.mutex);
    if (auto left = lockout_left(p, now)) return locked_out(*left);
    if (p.pending) return in_progress();
    auto code = random_code(server.world);
    if (!code) return collect_json_error_response(500, code.error());
    auto id = random_urlsafe(server.world, 16);
    if (!id) return collect_json_error_response(500, id.error());
    code_text = std::string(code->view());
    id_text = std::string(id->view());
    p.pending = PendingPairing{std::move(*id), std::move(*code), name, now + p.code_validity, 0};
  }
  server.host->show_pairing_code(name, code_text);
  wipe_string(code_text);
  schedule_expiry(server.shared_from_this(), id_text);
  CollectReply reply{
      200, json::Value::object(
               {{"expiresInSecs", json::Value(static_cast<std::int64_t>(
                                      std::chrono::duration_cast<std::chrono::seconds>(p.code_validity).count()))},
                {"pairingId", json::Value(id_text)}})};
  return reply;
}

CollectReply handle_pair_confirm(CollectServer& server, std::string_view body) {
  auto read = read_body<ConfirmBody>(body);
  if (!read) return std::move(read.error());
  SecretText given_id(std::move(read->pairing_id));
  SecretText given_code(std::string(trim_unicode_white_space(read->code)));
  wipe_string(read->code);
  PairingState& p = server.pairing;

  std::string client_name;
  {
    const SteadyTime now = server.world.now();
    std::unique_lock lock(p.mutex);
    if (auto left = lockout_left(p, now)) return locked_out(*left);
    if (!p.pending || !same_secret(given_id.view(), p.pending->pairing_id.view())) return no_such_pairing();
    if (now >= p.pending->expires_at) {
      p.pending.reset();
      record_pairing_failure(p, now);
      lock.unlock();
      server.host->close_pairing_prompt();
      return expired();
    }
    if (!same_secret(given_code.view(), p.pending->code.view())) {
      const std::uint32_t wrong = ++p.pending->wrong_attempts;
      if (wrong >= kMaxWrongCodes) {
        p.pending.reset();
        record_pairing_failure(p, now);
        lock.unlock();
        server.host->close_pairing_prompt();
        return wrong_code(0);
      }
      return wrong_code(kMaxWrongCodes - wrong);
    }
    client_name = std::move(p.pending->client_name);
    p.pending.reset();
  }
  server.host->close_pairing_prompt();

  auto token = random_urlsafe(server.world, 32);
  if (!token) return collect_json_error_response(500, token.error());
  TokenEntry entry{hash_collect_token(token->view()), client_name, wall_ms(server.world)};
  {
    // Only writers change the list, and they take turns: the copy stays
    // current while the file is written outside the lock the gate reads.
    std::lock_guard file_lock(server.token_file_mutex);
    std::vector<TokenEntry> next;
    {
      std::lock_guard lock(server.token_mutex);
      next = server.token_entries;
    }
    next.push_back(std::move(entry));
    auto written = server.world.write_tokens ? server.world.write_tokens(server.tokens_path, next)
                                             : write_token_file(server.tokens_path, next);
    if (!written) return collect_json_error_response(500, written.error());
    std::lock_guard lock(server.token_mutex);
    server.token_entries = std::move(next);
  }
  return {200, json::Value::object(
                   {{"clientName", json::Value(client_name)}, {"token", json::Value(std::string(token->view()))}})};
}

}  // namespace marlun::collect
