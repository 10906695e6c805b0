#pragma once
// Results of two background jobs of other subsystems: a picture-site save
// whose body failed unexpectedly, and the photos a final delivery could not send.

#include <exception>
#include <expected>
#include <string>
#include <string_view>

#include "core/json/codec.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace marlun::app {

using SaveResult = std::expected<json::Value, std::string>;

// Always "panic": nothing of the failure is passed on.
SaveResult job_panicked_result(std::exception_ptr payload);

// A file of a final delivery that was not delivered, and why (a text for the
// user, not an error). The one definition: the delivery's answer lists these.
struct FinalSendFailure {
  std::string file_name;
  std::string rel_dir;
  std::string error;
  friend bool operator==(const FinalSendFailure&, const FinalSendFailure&) = default;
};
// Named "FinalFailure" in the front end's types.
constexpr auto json_record(const FinalSendFailure*) {
  using F = FinalSendFailure;
  return json::record<F>("struct FinalFailure", json::field<&F::file_name>("fileName"),
                         json::field<&F::rel_dir>("relDir"), json::field<&F::error>("error"));
}

// Copies of the photo's file name and folder and of the message.
FinalSendFailure final_send_failure(std::string_view file_name, std::string_view rel_dir, std::string_view message);

// {"fileName":…,"relDir":…,"error":…}
void write_final_send_failure(json::Writer& w, const FinalSendFailure& failure);

}  // namespace marlun::app
