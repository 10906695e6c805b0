/*
 * Throttles a background look-up of the paired studio and calls back when its name has changed.
 * The time of the last attempt sits in the `Proof` state as an atomic, so callers on different
 * threads share one limit. A missing pairing or failed request just ends the job.
 */
#include "app/commands/proof/account_refresh.hpp"

#include "app/commands/proof/proof_state.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/services.hpp"
#include "app/runtime/side_states.hpp"
#include "cloud/proof/client/pairing.hpp"
#include "core/text/text_util.hpp"

namespace marlun::app {

bool spawn_proof_account_refresh(Application& app, std::string shown_name, std::function<void()> renamed) {
  Proof* proof = app.states().try_get<Proof>();
  if (proof == nullptr) return false;
  const std::int64_t ms = app.services().wall_clock();
  const std::uint64_t now = ms > 0 ? static_cast<std::uint64_t>(ms / 1000) : 0;
  std::uint64_t last = proof->last_account_refresh_s.load();
  // A clock that went back counts as no time passed.
  if (last != 0 && (now < last || now - last < kAccountRefreshSeconds)) return false;
  // Of two callers that read the same `last`, one wins the exchange and the other returns false.
  // The minute is taken before the job starts, so a request that fails uses it up too.
  if (!proof->last_account_refresh_s.compare_exchange_strong(last, now)) return false;
  auto started = app.jobs().spawn("proof-me",
                                  [&app, shown = std::move(shown_name), renamed = std::move(renamed)](std::stop_token) {
                                    auto paired = require_proof_pairing(app);
                                    if (!paired) return;
                                    auto me = proof::proof_api_get_me(*paired->client);
                                    if (!me) return;
                                    const std::string& name = me->studio.name;
                                    if (!trim_unicode_white_space(name).empty() && name != shown && renamed) renamed();
                                  });
  return started.has_value();
}

}  // namespace marlun::app
