#pragma once
// The result of a background job of another subsystem: a picture-site save
// whose body failed unexpectedly.

#include <exception>
#include <expected>
#include <string>

#include "core/json/value.hpp"

namespace marlun::app {

using SaveResult = std::expected<json::Value, std::string>;

// Always "panic": nothing of the failure is passed on.
SaveResult job_panicked_result(std::exception_ptr payload);

}  // namespace marlun::app
