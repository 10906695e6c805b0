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
  w.begin_object();
  w.field("fileName", failure.file_name);
  w.field("relDir", failure.rel_dir);
  w.field("error", failure.error);
  w.end_object();
}

}  // namespace marlun::app
