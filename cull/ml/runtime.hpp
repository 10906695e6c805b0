#pragma once
// ONNX Runtime for the culling models: the one start per process from a
// verified private copy of the installed library, and model sessions.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/threads.hpp"
#include "cull/errors.hpp"
#include "cull/ml/ort_api.hpp"
#include "platform/os/runtime_library.hpp"

namespace marlun::cull::ml {

// The loaded library's table and the process's one environment.
struct OrtRuntime {
  const ort::Api* api = nullptr;
  ort::Env* env = nullptr;
  std::string version;
};

// The process-wide outcome of the start: empty until the first `init`, then
// fixed for good, success or failure.
class RuntimeSlot {
 public:
  // Starts the runtime from `library` on the first call only; every call
  // returns that first outcome. Failure: "cannot initialise ONNX Runtime: {}".
  std::expected<const OrtRuntime*, MlError> init(const std::filesystem::path& library);
  // For sessions: "ONNX Runtime not loaded (init_runtime was not called)"
  // while empty, the `init` failure once failed.
  std::expected<const OrtRuntime*, MlError> get() const;

 private:
  std::expected<const OrtRuntime*, MlError> outcome() const;
  std::once_flag once_;
  std::atomic<bool> done_{false};
  std::expected<OrtRuntime, std::string> result_ = std::unexpected(std::string());
};

RuntimeSlot& runtime_slot();
std::expected<void, MlError> init_runtime(const std::filesystem::path& library);

// The body behind `init`: checks the file, loads the library unless this
// process already has, requires version 1.17 or later and interface 17, and
// creates the environment "quarn-cull".
std::expected<OrtRuntime, std::string> start_runtime_once(const std::filesystem::path& library);
// Whether this process has loaded the library (it is never unloaded).
bool runtime_library_loaded();

// Writes all of `bytes` to the open, new file `fd`, flushes it to disk and
// closes it, also on failure. The error is the system's text.
std::expected<void, std::string> write_runtime_copy(std::span<const std::uint8_t> bytes, int fd);

// What the program was built with.
struct RuntimeDigest {
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
};
RuntimeDigest bundled_runtime_digest();

// Verifies the installed library against `expected`, writes the verified
// bytes into a fresh private folder, starts the runtime from that copy and
// removes the folder again. Absent library: `Unsupported`; a library that does
// not match: `Failed` (reinstalling the program mends it, no download does).
// The digest is taken on one of `workers` while the copy is written.
std::expected<void, CullError> prepare_cull_runtime(Workers& workers, const platform::RuntimeLibrary& library,
                                                    const RuntimeDigest& expected, RuntimeSlot& slot = runtime_slot());

// Owning handles of runtime objects.
template <class T>
struct Releaser {
  void (*release)(T*) = nullptr;
  void operator()(T* p) const {
    if (p && release) release(p);
  }
};
template <class T>
using Owned = std::unique_ptr<T, Releaser<T>>;

// The runtime's message of a failed call; releases the status.
std::string take_error(const ort::Api& api, ort::Status* status);

enum class ExecutionProviderKind : std::uint8_t { Cpu = 0, CoreMl = 1, DirectMl = 2, Cuda = 3 };
std::string_view provider_name(ExecutionProviderKind kind);

using ModelBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
using ModelSource = std::variant<std::filesystem::path, ModelBytes>;

struct SessionRequest {
  std::string model_id;
  ModelSource source;
  ExecutionProviderKind provider = ExecutionProviderKind::Cpu;
  unsigned intra_op_threads = 1;
  std::vector<std::pair<std::string, std::int64_t>> free_dimension_overrides;
};

// Weights prepacked once and shared by the sessions of one model.
class PrepackedWeights {
 public:
  static std::expected<std::shared_ptr<PrepackedWeights>, std::string> create(const OrtRuntime& rt);
  ort::PrepackedWeightsContainer* get() const { return container_.get(); }

 private:
  explicit PrepackedWeights(Owned<ort::PrepackedWeightsContainer> c) : container_(std::move(c)) {}
  Owned<ort::PrepackedWeightsContainer> container_;
};

// One input of a run: a tensor over the caller's buffer, which must outlive the run.
struct TensorInput {
  std::string name;
  ort::ElementType type = ort::ElementType::Float;
  void* data = nullptr;
  std::size_t bytes = 0;
  std::vector<std::int64_t> shape;
};

std::size_t element_size(ort::ElementType type);
TensorInput float_input(std::string name, std::span<float> data, std::vector<std::int64_t> shape);
TensorInput int64_input(std::string name, std::span<std::int64_t> data, std::vector<std::int64_t> shape);

// The outputs of one finished run, by name.
class RunOutputs {
 public:
  RunOutputs(const ort::Api* api, std::vector<std::string> names, std::vector<Owned<ort::Value>> values)
      : api_(api), names_(std::move(names)), values_(std::move(values)) {}
  // The output's float values, at least `min_count` of them. Errors:
  // "missing model output {}", "model output {}: {}",
  // "model output {}: {} values, expected {}".
  std::expected<std::vector<float>, std::string> floats(std::string_view name, std::size_t min_count) const;
  std::expected<std::vector<std::int64_t>, std::string> shape(std::string_view name) const;

 private:
  const ort::Value* find(std::string_view name) const;
  const ort::Api* api_;
  std::vector<std::string> names_;
  std::vector<Owned<ort::Value>> values_;
};

// The inputs of one run, each wrapped as a tensor on its own, so that a
// stage can tell a tensor it could not make from a run that failed.
class RunInputs {
 public:
  explicit RunInputs(const ort::Api* api) : api_(api) {}
  // The runtime's message when the input cannot be wrapped.
  std::expected<void, std::string> add(const TensorInput& input);

 private:
  friend class ModelSession;
  const ort::Api* api_;
  Owned<ort::MemoryInfo> info_{nullptr, {nullptr}};
  std::vector<Owned<ort::Value>> values_;
  std::vector<const char*> names_;  // into the TensorInputs, which outlive the run
};

class ModelSession {
 public:
  ModelSession(const OrtRuntime* rt, Owned<ort::Session> s) : rt_(rt), session_(std::move(s)) {}
  RunInputs inputs() const { return RunInputs(rt_->api); }
  // Runs with the inputs and asks for the named outputs; the error is the runtime's message.
  std::expected<RunOutputs, std::string> run(const RunInputs& inputs, std::span<const std::string> output_names);
  // Both steps; an input that cannot be wrapped fails as "{name}: {message}".
  std::expected<RunOutputs, std::string> run(std::span<const TensorInput> inputs,
                                             std::span<const std::string> output_names);

 private:
  const OrtRuntime* rt_;
  Owned<ort::Session> session_;
};

// One attempt with the fixed session settings; the error is a finished text.
std::expected<ModelSession, std::string> create_model_session(const SessionRequest& request,
                                                              const PrepackedWeights* container,
                                                              const RuntimeSlot& slot = runtime_slot());

// Tries the providers in order, then CPU once when `cpu_fallback`; the
// container goes to the CPU attempt only. Failure: `Runtime` "{id}: {last}".
std::expected<std::pair<ModelSession, SessionRequest>, MlError> open_model_session(
    std::string model_id, ModelSource source, std::span<const ExecutionProviderKind> kinds, bool cpu_fallback,
    unsigned intra_op_threads, std::vector<std::pair<std::string, std::int64_t>> overrides,
    const PrepackedWeights* container, const RuntimeSlot& slot = runtime_slot());

}  // namespace marlun::cull::ml
