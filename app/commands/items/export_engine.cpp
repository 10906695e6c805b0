/*
 * Adapts the decode layer's one-file export to the interface the export commands call. Each call
 * turns its job into export options that carry the planned stem, then asks decode for the target's
 * name or has it write the file. Both go through the same options, so name and content follow the
 * same choices. Installing fills the services' slot only while it is empty.
 */
#include "app/commands/items/export_engine.hpp"

#include <utility>

#include "decode/export/export_file.hpp"
#include "decode/export/export_names.hpp"

namespace marlun::app {

namespace {

// The planned stem travels as the options' file name, the way the one-file
// export reads it.
records::ExportOptions options_of(const ExportJob& job) {
  records::ExportOptions options = job.options;
  options.file_name = job.base_name;
  return options;
}

class FileExportEngine final : public ExportEngine {
 public:
  explicit FileExportEngine(decode::DecodeEnv env) : env_(std::move(env)) {}

  std::string export_target_name(const ExportJob& job) override {
    return decode::export_file_name(job.file_path, options_of(job));
  }

  // Failures leave as decode's readable text, not as its error value.
  std::expected<void, std::string> export_one_item(const ExportJob& job, const std::filesystem::path& dest) override {
    auto written = decode::export_one_file(job.file_path, options_of(job), dest, env_);
    if (!written) return std::unexpected(decode::export_failure_text(written.error()));
    return {};
  }

 private:
  decode::DecodeEnv env_;
};

}  // namespace

std::shared_ptr<ExportEngine> make_file_export_engine(decode::DecodeEnv env) {
  return std::make_shared<FileExportEngine>(std::move(env));
}

void install_export_engine(Services& services, Workers& workers) {
  if (!services.export_engine) services.export_engine = make_file_export_engine(decode::machine_decode_env(workers));
}

}  // namespace marlun::app
