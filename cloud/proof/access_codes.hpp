#pragma once
// Where an album's access code is kept: the secret of the credential-store
// entry of this service and the account the access-code store names.

#include <string>
#include <string_view>

namespace marlun::proof {

inline constexpr std::string_view kAccessCodeService = "com.marlun.quarn.proof-codes";

// The entry's target: the service, a slash and the account.
inline std::string new_access_code_entry(std::string_view account) {
  std::string target(kAccessCodeService);
  target += '/';
  target += account;
  return target;
}

}  // namespace marlun::proof
