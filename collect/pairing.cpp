#include "collect/pairing.hpp"

#include "core/base/base64url.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>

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
// Held back by the budget of new codes, not by failures of its own.
CollectReply too_many_requests(std::int64_t secs) {
  return {429, json::Value::object(
                   {{"error", json::Value(fmt::format("too many pairing requests, try again in {} s", secs))},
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
std::optional<std::int64_t> lockout_left(PairingProgram& r, SteadyTime now) {
  if (!r.locked_until) return std::nullopt;
  if (*r.locked_until <= now) {
    r.locked_until.reset();
    return std::nullopt;
  }
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(*r.locked_until - now).count();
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

// Three failures of one program within the window lock it out; the count
// starts afresh after a lockout.
void record_failure(PairingState& p, const std::string& program, SteadyTime now) {
  PairingProgram& r = p.programs[program];
  r.last_failure = now;
  r.failures.push_back(now);
  while (!r.failures.empty()) {
    const auto age = now > r.failures.front() ? now - r.failures.front() : SteadyTime::duration::zero();
    if (age <= p.failure_window) break;
    r.failures.pop_front();
  }
  if (r.failures.size() >= kFailuresForLockout) {
    r.failures.clear();
    r.locked_until = now + p.lockout_length;
  }
}

// A pairing ends unconfirmed: a failure of its program once its code was shown.
void end_pairing(PairingState& p, std::size_t i, SteadyTime now, bool failure) {
  if (failure) record_failure(p, p.pending[i].asker.identity, now);
  p.pending.erase(p.pending.begin() + static_cast<std::ptrdiff_t>(i));
}

std::optional<std::size_t> shown_index(const PairingState& p) {
  for (std::size_t i = 0; i < p.pending.size(); ++i)
    if (p.pending[i].shown_at) return i;
  return std::nullopt;
}

bool failed_lately(const PairingState& p, const std::string& program, SteadyTime now) {
  auto r = p.programs.find(program);
  return r != p.programs.end() && r->second.last_failure && now - *r->second.last_failure < p.failure_memory;
}

// The budget of new codes an asker's code counts in: other accounts' and
// unknown connections' have one of their own, which never takes a place of
// this account's.
using CodeBudget = std::deque<std::pair<SteadyTime, std::uint64_t>>;
CodeBudget& budget_of(PairingState& p, const platform::PeerProgram& asker) {
  return asker.own_account() ? p.new_codes : p.foreign_codes;
}
const CodeBudget& budget_of(const PairingState& p, const platform::PeerProgram& asker) {
  return asker.own_account() ? p.new_codes : p.foreign_codes;
}

// Whether the budget of new codes lets this asker's code be shown now. The
// last of this account's is kept for its programs that have not failed
// lately: failing programs cannot use it up.
std::size_t new_code_limit(const PairingState& p, const platform::PeerProgram& asker, SteadyTime now) {
  if (!asker.own_account()) return kForeignCodesPerWindow;
  return failed_lately(p, asker.identity, now) ? kNewCodesPerWindow - 1 : kNewCodesPerWindow;
}
bool may_show_new(const PairingState& p, const platform::PeerProgram& asker, SteadyTime now) {
  return budget_of(p, asker).size() < new_code_limit(p, asker, now);
}

// When the budget would next let this asker's code be shown.
SteadyTime budget_frees(const PairingState& p, const platform::PeerProgram& asker, SteadyTime now) {
  const CodeBudget& codes = budget_of(p, asker);
  const auto frees_for = [&](std::size_t limit) {
    if (codes.size() < limit) return now;
    return codes[codes.size() - limit].first + p.code_budget_window;
  };
  const SteadyTime frees = frees_for(new_code_limit(p, asker, now));
  if (!asker.own_account() || !failed_lately(p, asker.identity, now)) return frees;
  // Once its failure is forgotten, the last is its too.
  const SteadyTime forgotten = *p.programs.at(asker.identity).last_failure + p.failure_memory;
  return std::min(frees, std::max(forgotten, frees_for(kNewCodesPerWindow)));
}

// Whole seconds, rounded up and at least 1.
std::int64_t seconds_until(SteadyTime then, SteadyTime now) {
  return std::max<std::int64_t>(std::chrono::ceil<std::chrono::seconds>(then - now).count(), 1);
}

// The next request never shown that may be, oldest first; and the one shown
// before whose last turn is the oldest: of this account's askers alone, or
// of every asker.
struct Candidates {
  std::optional<std::size_t> fresh;
  std::optional<std::size_t> again;
};
enum class Of { ThisAccount, Everyone };
Candidates candidates(const PairingState& p, SteadyTime now, Of of = Of::Everyone) {
  Candidates c;
  for (std::size_t i = 0; i < p.pending.size(); ++i) {
    const PendingPairing& w = p.pending[i];
    if (w.shown_at || w.tried_unseen) continue;
    if (of == Of::ThisAccount && !w.asker.own_account()) continue;
    if (!w.last_turn) {
      if (!c.fresh && may_show_new(p, w.asker, now)) c.fresh = i;
    } else if (!c.again || *w.last_turn < *p.pending[*c.again].last_turn) {
      c.again = i;
    }
  }
  return c;
}

void give_turn(PairingState& p, std::size_t i, SteadyTime now) {
  PendingPairing& w = p.pending[i];
  if (!w.last_turn) budget_of(p, w.asker).emplace_back(now, w.serial);
  w.last_turn = now;
  w.shown_at = now;
}

void forget_idle_programs(PairingState& p, SteadyTime now) {
  for (auto it = p.programs.begin(); it != p.programs.end();) {
    PairingProgram& r = it->second;
    while (!r.failures.empty() && now - r.failures.front() > p.failure_window) r.failures.pop_front();
    const bool idle = r.failures.empty() && !lockout_left(r, now) && !failed_lately(p, it->first, now) &&
                      (!r.last_start || now - *r.last_start >= p.code_validity) &&
                      std::none_of(p.pending.begin(), p.pending.end(),
                                   [&](const PendingPairing& q) { return q.asker.identity == it->first; });
    it = idle ? p.programs.erase(it) : std::next(it);
  }
}

// Ends what has expired and gives the prompt to whom it is due; the host is
// told afterwards (prompt_change).
void settle(PairingState& p, SteadyTime now) {
  for (std::size_t i = p.pending.size(); i-- > 0;)
    if (now >= p.pending[i].expires_at) end_pairing(p, i, now, p.pending[i].last_turn.has_value());
  for (CodeBudget* codes : {&p.new_codes, &p.foreign_codes})
    while (!codes->empty() && now - codes->front().first >= p.code_budget_window) codes->pop_front();
  forget_idle_programs(p, now);
  const Candidates ours = candidates(p, now, Of::ThisAccount);
  const Candidates c = candidates(p, now);
  if (const std::optional<std::size_t> shown = shown_index(p)) {
    const auto up = now - *p.pending[*shown].shown_at;
    const bool ours_up = p.pending[*shown].asker.own_account();
    // This account's code keeps the box from other accounts' until it is
    // typed or expires, and this account's request takes it from theirs at
    // once: a quiet other account neither delays nor replaces it. Among
    // this account's programs, and among the others, turns as ever.
    std::optional<std::size_t> next;
    if (!ours_up && (ours.fresh || ours.again))
      next = ours.fresh ? ours.fresh : ours.again;
    else if (const Candidates& among = ours_up ? ours : c; among.fresh && up >= p.first_look)
      next = among.fresh;
    else if (among.again && up >= p.turn_time)
      next = among.again;
    if (!next) return;
    // Back to waiting: its code stays good, for a user who has read it.
    p.pending[*shown].shown_at.reset();
    give_turn(p, *next, now);
    return;
  }
  if (ours.fresh || ours.again)
    give_turn(p, ours.fresh ? *ours.fresh : *ours.again, now);
  else if (c.fresh)
    give_turn(p, *c.fresh, now);
  else if (c.again)
    give_turn(p, *c.again, now);
}

struct PromptChange {
  bool changed = false;
  bool show = false;
  PairingPrompt prompt;
};

PromptChange prompt_change(PairingState& p) {
  const std::optional<std::size_t> shown = shown_index(p);
  const std::uint64_t serial = shown ? p.pending[*shown].serial : 0;
  const bool others = shown && p.pending[*shown].others_asked;
  PromptChange change;
  if (serial == p.prompt_serial && others == p.prompt_others) return change;
  p.prompt_serial = serial;
  p.prompt_others = others;
  change.changed = true;
  if (shown) {
    const PendingPairing& q = p.pending[*shown];
    change.show = true;
    change.prompt = PairingPrompt{q.client_name, std::string(q.code.view()), q.asker, others};
  }
  return change;
}

// The next moment the prompt may change by time alone.
std::optional<SteadyTime> next_wake(const PairingState& p, SteadyTime now) {
  std::optional<SteadyTime> at;
  const auto consider = [&](std::optional<SteadyTime> t) {
    if (t && *t > now && (!at || *t < *at)) at = t;
  };
  for (const PendingPairing& q : p.pending) consider(q.expires_at + kTimerSlack);
  const std::optional<std::size_t> shown = shown_index(p);
  const Candidates c =
      candidates(p, now, shown && p.pending[*shown].asker.own_account() ? Of::ThisAccount : Of::Everyone);
  if (shown && c.fresh) consider(*p.pending[*shown].shown_at + p.first_look);
  if (shown && c.again) consider(*p.pending[*shown].shown_at + p.turn_time);
  // A code held back by its budget: when the oldest new code of that budget
  // leaves its window.
  for (const bool own : {true, false}) {
    const CodeBudget& codes = own ? p.new_codes : p.foreign_codes;
    const bool held_back = std::any_of(p.pending.begin(), p.pending.end(), [&](const PendingPairing& q) {
      return !q.last_turn && !q.tried_unseen && q.asker.own_account() == own;
    });
    if (held_back && !codes.empty()) consider(codes.front().first + p.code_budget_window);
  }
  return at;
}

void run_pairing_step(CollectServer& server, const std::function<void(SteadyTime)>& step);

void schedule_wake(CollectServer& server, SteadyTime due, std::chrono::milliseconds delay) {
  std::weak_ptr<CollectServer> weak = server.shared_from_this();
  server.world.after(delay, [weak, due] {
    auto s = weak.lock();
    if (!s) return;
    run_pairing_step(*s, [&p = s->pairing, due](SteadyTime) {
      if (p.wake_at == due) p.wake_at.reset();
    });
  });
}

// `step` runs under the pairing lock; then the prompt is settled, the host
// told what it shows now, and a timer set for its next change.
void run_pairing_step(CollectServer& server, const std::function<void(SteadyTime)>& step) {
  PairingState& p = server.pairing;
  std::lock_guard prompt_lock(p.prompt_mutex);
  PromptChange change;
  std::optional<std::pair<SteadyTime, std::chrono::milliseconds>> timer;
  {
    const SteadyTime now = server.world.now();
    std::lock_guard lock(p.mutex);
    step(now);
    settle(p, now);
    change = prompt_change(p);
    if (auto wake = next_wake(p, now); wake && server.world.after && (!p.wake_at || *wake < *p.wake_at)) {
      p.wake_at = wake;
      timer.emplace(*wake, std::chrono::ceil<std::chrono::milliseconds>(*wake - now));
    }
  }
  if (change.changed) {
    if (change.show)
      server.host->show_pairing_code(change.prompt);
    else
      server.host->close_pairing_prompt();
    wipe_string(change.prompt.code);
  }
  if (timer) schedule_wake(server, timer->first, timer->second);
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

CollectReply handle_pair_start(CollectServer& server, std::string_view body, platform::PeerProgram asking) {
  auto read = read_body<PairBody>(body);
  if (!read) return std::move(read.error());
  const std::string name = clean_client_name(read->client_name);
  PairingState& p = server.pairing;
  const std::string& who = asking.identity;

  std::optional<CollectReply> refused;
  std::string id_text;
  run_pairing_step(server, [&](SteadyTime now) {
    settle(p, now);
    bool others = false;
    for (PendingPairing& q : p.pending)
      if (q.asker.identity != who) others = q.others_asked = true;
    for (const auto& [program, r] : p.programs)
      if (program != who && r.last_start && now - *r.last_start < p.code_validity) others = true;
    PairingProgram& asker = p.programs[who];
    asker.last_start = now;
    if (auto left = lockout_left(asker, now)) {
      refused = locked_out(*left);
      return;
    }
    // One waiting request per program: asking again while it waits changes nothing.
    if (std::any_of(p.pending.begin(), p.pending.end(),
                    [&](const PendingPairing& q) { return q.asker.identity == who; })) {
      refused = in_progress();
      return;
    }
    // Another account's code would not come up before this account's code
    // on the prompt is typed or expires.
    if (const std::optional<std::size_t> up = shown_index(p);
        up && p.pending[*up].asker.own_account() && !asking.own_account()) {
      refused = in_progress();
      return;
    }
    // A request taken has its code up within the first look: one the budget
    // holds back is told when to ask again instead.
    if (!may_show_new(p, asking, now)) {
      const std::int64_t secs = seconds_until(budget_frees(p, asking, now), now);
      refused = failed_lately(p, who, now) ? locked_out(secs) : too_many_requests(secs);
      return;
    }
    // Another account's request (or one whose account is unknown) never
    // stands in the way of this account's.
    const auto gives_way = [&](const PendingPairing& q) { return !q.asker.own_account() && asking.own_account(); };
    if (const std::optional<std::size_t> ahead = candidates(p, now).fresh) {
      // A newer code would come up only after the next one's first look.
      if (!gives_way(p.pending[*ahead])) {
        refused = in_progress();
        return;
      }
      p.pending.erase(p.pending.begin() + static_cast<std::ptrdiff_t>(*ahead));
    }
    if (p.pending.size() >= kMaxPendingPairings) {
      // One that tried a code it was never shown goes first; then one of
      // another account; then, for a program that has not failed lately, the
      // oldest waiting one of a program that has: programs that fail and ask
      // again do not keep a newcomer out. Another account's request never
      // takes the place of one of this account's.
      const auto may_take = [&](const PendingPairing& q) { return asking.own_account() || !q.asker.own_account(); };
      auto out = std::find_if(p.pending.begin(), p.pending.end(),
                              [&](const PendingPairing& q) { return q.tried_unseen && may_take(q); });
      if (out == p.pending.end())
        out = std::find_if(p.pending.begin(), p.pending.end(),
                           [&](const PendingPairing& q) { return !q.shown_at && gives_way(q); });
      if (out == p.pending.end() && !failed_lately(p, who, now))
        out = std::find_if(p.pending.begin(), p.pending.end(), [&](const PendingPairing& q) {
          return !q.shown_at && failed_lately(p, q.asker.identity, now) && may_take(q);
        });
      if (out == p.pending.end()) {
        refused = in_progress();
        return;
      }
      p.pending.erase(out);
    }
    auto code = random_code(server.world);
    if (!code) {
      refused = collect_json_error_response(500, code.error());
      return;
    }
    auto id = random_urlsafe(server.world, 16);
    if (!id) {
      refused = collect_json_error_response(500, id.error());
      return;
    }
    id_text = std::string(id->view());
    p.pending.push_back(PendingPairing{.pairing_id = std::move(*id),
                                       .code = std::move(*code),
                                       .client_name = name,
                                       .asker = std::move(asking),
                                       .started = now,
                                       .expires_at = now + p.code_validity,
                                       .serial = ++p.serials,
                                       .others_asked = others});
  });
  if (refused) return std::move(*refused);
  return {200, json::Value::object(
                   {{"expiresInSecs", json::Value(static_cast<std::int64_t>(
                                          std::chrono::duration_cast<std::chrono::seconds>(p.code_validity).count()))},
                    {"pairingId", json::Value(id_text)}})};
}

CollectReply handle_pair_confirm(CollectServer& server, std::string_view body) {
  auto read = read_body<ConfirmBody>(body);
  if (!read) return std::move(read.error());
  SecretText given_id(std::move(read->pairing_id));
  SecretText given_code(std::string(trim_unicode_white_space(read->code)));
  wipe_string(read->code);
  PairingState& p = server.pairing;

  std::optional<CollectReply> refused;
  std::string client_name;
  run_pairing_step(server, [&](SteadyTime now) {
    std::optional<std::size_t> found;
    // Every id compared whole, whichever matches.
    for (std::size_t i = 0; i < p.pending.size(); ++i)
      if (same_secret(given_id.view(), p.pending[i].pairing_id.view())) found = i;
    if (!found) {
      refused = no_such_pairing();
      return;
    }
    PendingPairing& q = p.pending[*found];
    if (auto left = lockout_left(p.programs[q.asker.identity], now)) {
      end_pairing(p, *found, now, false);
      refused = locked_out(*left);
      return;
    }
    if (now >= q.expires_at) {
      end_pairing(p, *found, now, q.last_turn.has_value());
      refused = expired();
      return;
    }
    if (!q.last_turn) {
      // No one can know this code yet: nothing is compared, and it is never shown.
      q.tried_unseen = true;
      const std::uint32_t wrong = ++q.wrong_attempts;
      if (wrong >= kMaxWrongCodes) end_pairing(p, *found, now, false);
      refused = wrong_code(wrong >= kMaxWrongCodes ? 0 : kMaxWrongCodes - wrong);
      return;
    }
    if (!same_secret(given_code.view(), q.code.view())) {
      const std::uint32_t wrong = ++q.wrong_attempts;
      if (wrong >= kMaxWrongCodes) end_pairing(p, *found, now, true);
      refused = wrong_code(wrong >= kMaxWrongCodes ? 0 : kMaxWrongCodes - wrong);
      return;
    }
    client_name = std::move(q.client_name);
    p.programs[q.asker.identity].last_start.reset();
    for (CodeBudget* codes : {&p.new_codes, &p.foreign_codes})
      std::erase_if(*codes, [&](const auto& shown) { return shown.second == q.serial; });
    end_pairing(p, *found, now, false);
  });
  if (refused) return std::move(*refused);

  auto token = random_urlsafe(server.world, 32);
  if (!token) return collect_json_error_response(500, token.error());
  TokenEntry entry{hash_collect_token(token->view()), client_name, wall_ms(server.world)};
  if (auto added = server.tokens.add(std::move(entry), server.world.write_tokens); !added)
    return collect_json_error_response(500, added.error());
  return {200, json::Value::object(
                   {{"clientName", json::Value(client_name)}, {"token", json::Value(std::string(token->view()))}})};
}

}  // namespace marlun::collect
