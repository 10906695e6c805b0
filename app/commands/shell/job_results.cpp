#include "app/commands/shell/job_results.hpp"

namespace marlun::app {

SaveResult job_panicked_result(std::exception_ptr payload) {
  payload = nullptr;
  return std::unexpected(std::string("panic"));
}

FinalSendFailure final_send_failure(std::string_view file_name, std::string_view rel_dir, std::string_view message) {
  return FinalSendFailure{std::string(file_name), std::string(rel_dir), std::string(message)};
}

void write_final_send_failure(json::Writer& w, const FinalSendFailure& failure) {
  json::Codec<FinalSendFailure>::write(w, failure);
}

}  // namespace marlun::app
