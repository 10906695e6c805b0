#pragma once
// The cloud clients' set-up: the program's credential store, and under
// --automation the test endpoints and certificates the environment names.

#include <expected>
#include <stop_token>
#include <string>

#include "app/runtime/services.hpp"

namespace marlun::app {

// With `test_settings`: MARLUN_GOOGLE_ENDPOINTS names a JSON file replacing
// the Google endpoints and MARLUN_GOOGLE_CA a PEM file of extra trusted
// certificates. A bad endpoints file stops start-up with a text that names
// the variable. Nothing is read without `test_settings`. `stop` is the
// application's: the proofing client's retries end at it.
std::expected<void, std::string> install_cloud_services(Services& services, bool test_settings,
                                                        std::stop_token stop = {});

}  // namespace marlun::app
