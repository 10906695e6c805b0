/*
 * Loads ONNX Runtime from a private copy of the installed library and wraps its C interface in
 * owning types. Preparation reads the library, compares its digest with the one built in, and
 * passes a temporary copy to a runtime slot, which starts once and keeps the outcome, good or bad.
 * The library handle is shared by the whole process behind a mutex, while each slot has its own
 * environment. Sessions can be created only after their slot has started; they run on input
 * tensors that borrow the caller's buffers and return outputs that own theirs. Failed C calls
 * return a status, which is turned into text and released.
 */
#include "cull/ml/runtime.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "platform/os/atomic_file.hpp"
#include "platform/os/os_error.hpp"

namespace marlun::cull::ml {

namespace fs = std::filesystem;

namespace {

using platform::os_error;

// The library stays loaded for the life of the process, whatever slot asked.
struct LoadedLibrary {
  // Guards the fields below; load_library expects its caller to hold it.
  std::mutex mutex;
  // Non-null only after a complete load, and then the interface pointer and version are set as
  // well.
  void* handle = nullptr;
  const ort::Api* api = nullptr;
  std::string version;
};

LoadedLibrary& loaded_library() {
  static LoadedLibrary* lib = new LoadedLibrary();  // never destroyed: the runtime outlives static destructors
  return *lib;
}

// The number after the first dot of "1.30.0".
std::optional<unsigned> minor_version(std::string_view v) {
  // "1.30.0" leaves "30.0", and parsing stops at the next dot with 30. A text without a dot, or
  // with no digit after it, gives no number.
  const std::size_t dot = v.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view rest = v.substr(dot + 1);
  unsigned minor = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), minor);
  if (ec != std::errc() || end == rest.data()) return std::nullopt;
  return minor;
}

// Loads the library once per process. When one is already loaded, the path is ignored and the call
// succeeds.
std::expected<void, std::string> load_library(LoadedLibrary& lib, const fs::path& path) {
  if (lib.handle) return {};
  // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
  // library's symbols from serving other libraries.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return std::unexpected(why ? std::string(why) : "cannot load " + path.string());
  }
  // Failures after this point go through here so that the handle is closed again.
  auto fail = [&](std::string why) -> std::expected<void, std::string> {
    ::dlclose(handle);
    return std::unexpected(std::move(why));
  };
  auto get_base = reinterpret_cast<ort::GetApiBaseFn>(::dlsym(handle, ort::kApiBaseSymbol));
  if (!get_base) return fail(fmt::format("{} does not export {}", path.string(), ort::kApiBaseSymbol));
  const ort::ApiBase* base = get_base();
  if (!base || !base->GetVersionString || !base->GetApi) return fail("ONNX Runtime gave no interface");
  const char* version_text = base->GetVersionString();
  // Copied because the text belongs to the library. A null text becomes an empty one, which the
  // version check then refuses.
  const std::string version = version_text ? version_text : "";
  const std::optional<unsigned> minor = minor_version(version);
  // 1.16.3 gives 16 and is refused, 1.17.0 is accepted.
  if (!minor || *minor < 17) return fail(fmt::format("ONNX Runtime {} is too old: 1.17 or later is needed", version));
  // Null here means the library does not know the interface version this program was compiled
  // against.
  const ort::Api* api = base->GetApi(ort::kApiVersion);
  if (!api) return fail(fmt::format("ONNX Runtime {} does not offer interface version {}", version, ort::kApiVersion));
  // Stored only after all checks have passed, so a failed attempt leaves nothing behind and
  // another path can still be tried.
  lib.handle = handle;
  lib.api = api;
  lib.version = version;
  return {};
}

// Gives 64 lower-case digits, two for each byte, so 10 becomes "0a". The expected digest is
// compared as text and has to be written the same way.
std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  std::string hex;
  hex.reserve(2 * SHA256_DIGEST_LENGTH);
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

std::expected<std::vector<std::uint8_t>, std::string> read_whole(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  // Read in place at the size the file has: growing the buffer as it came
  // copied the 46 MB library twice over and faulted in twice its pages,
  // half a second of every helper's start.
  struct stat st {};
  // The extra byte leaves room for the read that reports the end: a file of 100 bytes gets a
  // buffer of 101, the first read fills 100, the next returns 0, and nothing grows. An unknown or
  // zero size starts at 64 KiB.
  std::vector<std::uint8_t> bytes(::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1
                                                                          : std::size_t{1} << 16);
  std::size_t got = 0;
  for (;;) {
    // A read into no space would return 0 and pass for the end of the file, so there must be room
    // before each read.
    if (got == bytes.size()) bytes.resize(bytes.size() * 2);  // it grew meanwhile
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before the close, which may change errno.
      const int e = errno;
      ::close(fd);
      return std::unexpected(os_error(e));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Cuts off the unused tail, so that the size and digest cover only the file's bytes.
  bytes.resize(got);
  return bytes;
}

}  // namespace

// Loads the library if needed and creates a new environment. The once-only rule is kept by
// RuntimeSlot, not here: a second call shares the library but gets an environment of its own.
std::expected<OrtRuntime, std::string> start_runtime_once(const fs::path& library) {
  std::error_code ec;
  // With the error code given, a path that cannot be examined counts as not found instead of
  // throwing.
  if (!fs::is_regular_file(library, ec)) return std::unexpected("ONNX Runtime library not found: " + library.string());
  LoadedLibrary& lib = loaded_library();
  // Held through the creation of the environment too, so two slots starting together take turns.
  std::lock_guard lock(lib.mutex);
  if (auto loaded = load_library(lib, library); !loaded) return std::unexpected(loaded.error());
  OrtRuntime rt{lib.api, nullptr, lib.version};
  if (ort::Status* st = rt.api->CreateEnv(ort::LoggingLevel::Warning, "quarn-cull", &rt.env))
    return std::unexpected(take_error(*rt.api, st));
  return rt;
}

// Waits for a load in progress, since it takes the same mutex.
bool runtime_library_loaded() {
  LoadedLibrary& lib = loaded_library();
  std::lock_guard lock(lib.mutex);
  return lib.handle != nullptr;
}

// May be called only once the result is written; both callers see to that. The pointer leads into
// the slot and is valid as long as the slot is.
std::expected<const OrtRuntime*, MlError> RuntimeSlot::outcome() const {
  if (!result_) return std::unexpected(MlError::runtime("cannot initialise ONNX Runtime: " + result_.error()));
  return &*result_;
}

std::expected<const OrtRuntime*, MlError> RuntimeSlot::init(const fs::path& library) {
  // The first caller's path decides. Later callers wait for it and get the same outcome, and a
  // failure is kept as well: there is no second try in this slot.
  std::call_once(once_, [&] {
    result_ = start_runtime_once(library);
    // Set after the result and with release order, so a thread that reads true in get() also sees
    // the finished result.
    done_.store(true, std::memory_order_release);
  });
  return outcome();
}

// Neither starts the runtime nor waits for a start in progress; until that is finished it answers
// with an error.
std::expected<const OrtRuntime*, MlError> RuntimeSlot::get() const {
  if (!done_.load(std::memory_order_acquire))
    return std::unexpected(MlError::runtime("ONNX Runtime not loaded (init_runtime was not called)"));
  return outcome();
}

RuntimeSlot& runtime_slot() {
  static RuntimeSlot* slot = new RuntimeSlot();  // the environment must outlive every static session
  return *slot;
}

std::expected<void, MlError> init_runtime(const fs::path& library) {
  auto rt = runtime_slot().init(library);
  if (!rt) return std::unexpected(rt.error());
  return {};
}

// Takes over the descriptor and closes it on success and failure alike, so the caller must not
// close it again.
std::expected<void, std::string> write_runtime_copy(std::span<const std::uint8_t> bytes, int fd) {
  std::size_t done = 0;
  // A write may take only part of the bytes; the loop goes on from where it stopped.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return std::unexpected(os_error(e));
    }
    done += static_cast<std::size_t>(n);
  }
  // Errors that the system held back while writing show up here, before the copy is reported as
  // complete.
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(os_error(e));
  }
  // Closing can still report a failed write, so its result counts too.
  if (::close(fd) != 0) return std::unexpected(os_error(errno));
  return {};
}

// Both values are fixed when the program is built.
RuntimeDigest bundled_runtime_digest() { return RuntimeDigest{MARLUN_ORT_LIBRARY_SIZE, MARLUN_ORT_LIBRARY_SHA256}; }

namespace {

// A fresh folder of our own with an unguessable name, on a file system that
// lets us map code, so nobody can put another library in its place; the
// library's copy is written and flushed in it.
struct PrivateCopy {
  // Removing the folder removes the file with it, so cleaning up needs only this path.
  fs::path folder;
  fs::path file;
};

// Takes the first root that can be created, allows running code and accepts a new folder. A root
// that fails is passed over, and only the last reason reaches the message.
std::expected<PrivateCopy, CullError> write_private_copy(const platform::RuntimeLibrary& library,
                                                         const fs::path& installed,
                                                         std::span<const std::uint8_t> bytes) {
  std::optional<fs::path> folder;
  std::string last_error = "no folder to write it in";
  for (const fs::path& root : library.scratch_roots()) {
    if (auto made = platform::create_private_folders(root); !made) {
      last_error = fmt::format("cannot create {}: {}", root.string(), made.error());
      continue;
    }
    if (!library.runs_code_from(root)) {
      last_error = fmt::format("{} does not allow running code", root.string());
      continue;
    }
    // mkdtemp writes the final name over the six X's, so it needs a string of its own to change.
    // The folder it makes is open to its owner only.
    std::string pattern = (root / fmt::format("marlun-cull-{}-XXXXXX", ::getpid())).string();
    if (!::mkdtemp(pattern.data())) {
      last_error = fmt::format("cannot create {}: {}", pattern, os_error(errno));
      continue;
    }
    folder = pattern;
    break;
  }
  if (!folder) return std::unexpected(CullError::failed("cannot prepare the ONNX Runtime library: " + last_error));

  // The copy keeps the installed library's file name.
  PrivateCopy copy{*folder, *folder / installed.filename()};
  auto remove_folder = [&] {
    std::error_code ec;
    fs::remove_all(copy.folder, ec);
  };
  // O_EXCL and O_NOFOLLOW refuse a file or link that already has this name. The mode gives the
  // owner alone the right to read, write and execute.
  const int fd = ::open(copy.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) {
    // Saved first, because removing the folder makes system calls that can overwrite errno.
    const int e = errno;
    remove_folder();
    return std::unexpected(CullError::failed(fmt::format("cannot write {}: {}", copy.file.string(), os_error(e))));
  }
  // The descriptor is already closed when this fails; only the folder is left to remove.
  if (auto written = write_runtime_copy(bytes, fd); !written) {
    remove_folder();
    return std::unexpected(CullError::failed(fmt::format("cannot write {}: {}", copy.file.string(), written.error())));
  }
  return copy;
}

}  // namespace

// Locates, reads, compares, copies and loads the library, in that order. A platform without one is
// reported as unsupported, all later problems as failures.
std::expected<void, CullError> prepare_cull_runtime(Workers& workers, const platform::RuntimeLibrary& library,
                                                    const RuntimeDigest& expected, RuntimeSlot& slot) {
  const std::optional<fs::path> installed = library.locate();
  if (!installed) return std::unexpected(CullError::unsupported(library.platform_key()));
  auto bytes = read_whole(*installed);
  if (!bytes)
    return std::unexpected(CullError::failed(fmt::format("cannot read {}: {}", installed->string(), bytes.error())));
  const auto not_ours = [&] {
    return std::unexpected(CullError::failed(
        fmt::format("the installed ONNX Runtime library {} is not the one this program was built with; "
                    "reinstall the program",
                    installed->string())));
  };
  // A wrong size settles the matter before anything is hashed or written.
  if (bytes->size() != expected.size) return not_ours();

  // The digest is taken while the copy is written and flushed, the two
  // longest steps of the start; the copy is loaded only once its bytes
  // proved to be ours, and removed unloaded otherwise.
  std::string digest;
  // A starting value only, replaced inside the block below; the variable is declared here because
  // it is needed after the workers are done.
  std::expected<PrivateCopy, CullError> copy = std::unexpected(CullError::failed("not written"));
  {
    WorkerGroup digesting(workers);
    // The task and the copy read the same bytes in memory, so the digest describes what is written
    // even if the installed file changes meanwhile. Neither side may alter the buffer.
    digesting.start("cull-digest", [&] { digest = sha256_hex(*bytes); });
    copy = write_private_copy(library, *installed, *bytes);
    // The digest may be read only after this, as the other thread writes it.
    digesting.wait();
  }
  // Comes before the copy's own error, so a foreign library gets the advice to reinstall even when
  // writing failed as well.
  if (digest != expected.sha256) {
    if (copy) {
      std::error_code ec;
      fs::remove_all(copy->folder, ec);
    }
    return not_ours();
  }
  if (!copy) return std::unexpected(std::move(copy.error()));
  // Has to run while the file exists. A slot that was started earlier ignores this copy and
  // returns its first outcome.
  auto started = slot.init(copy->file);
  // The mapping stays when the file goes; nothing is left on disk.
  std::error_code ec;
  // Done before the outcome is looked at, so a failed start leaves no folder either.
  fs::remove_all(copy->folder, ec);
  if (!started) return std::unexpected(CullError::from(started.error()));
  return {};
}

// Uses up the status, which must not be null or touched afterwards. The message belongs to the
// status and is therefore copied before the release.
std::string take_error(const ort::Api& api, ort::Status* status) {
  const char* msg = api.GetErrorMessage(status);
  std::string text = msg ? msg : "unknown ONNX Runtime error";
  api.ReleaseStatus(status);
  return text;
}

std::string_view provider_name(ExecutionProviderKind kind) {
  switch (kind) {
    case ExecutionProviderKind::Cpu:
      return "CPU";
    case ExecutionProviderKind::CoreMl:
      return "CoreML";
    case ExecutionProviderKind::DirectMl:
      return "DirectML";
    case ExecutionProviderKind::Cuda:
      break;
  }
  // Reached for Cuda, and also for a value outside the enumeration.
  return "CUDA";
}

// The container has to outlive the sessions created with it, as they share its weights; shared
// ownership lets several holders see to that.
std::expected<std::shared_ptr<PrepackedWeights>, std::string> PrepackedWeights::create(const OrtRuntime& rt) {
  ort::PrepackedWeightsContainer* raw = nullptr;
  if (ort::Status* st = rt.api->CreatePrepackedWeightsContainer(&raw)) return std::unexpected(take_error(*rt.api, st));
  // Owned from here on, so it is released even if the allocation below throws.
  Owned<ort::PrepackedWeightsContainer> owned(raw, {rt.api->ReleasePrepackedWeightsContainer});
  return std::shared_ptr<PrepackedWeights>(new PrepackedWeights(std::move(owned)));
}

// Bytes per element. Undefined and unlisted types give 0, so check before dividing by the result.
std::size_t element_size(ort::ElementType type) {
  switch (type) {
    case ort::ElementType::Float:
    case ort::ElementType::Int32:
      return 4;
    case ort::ElementType::Int64:
      return 8;
    case ort::ElementType::Uint8:
    case ort::ElementType::Int8:
      return 1;
    case ort::ElementType::Undefined:
      break;
  }
  return 0;
}

// Describes the caller's buffer without copying it: the data has to stay in place until the run is
// over. Nothing here compares the shape with the number of values.
TensorInput float_input(std::string name, std::span<float> data, std::vector<std::int64_t> shape) {
  return TensorInput{std::move(name), ort::ElementType::Float, data.data(), data.size_bytes(), std::move(shape)};
}

TensorInput int64_input(std::string name, std::span<std::int64_t> data, std::vector<std::int64_t> shape) {
  return TensorInput{std::move(name), ort::ElementType::Int64, data.data(), data.size_bytes(), std::move(shape)};
}

// Names and values are parallel lists. If a name was asked for twice, the first is found. The
// pointer stays valid only as long as these outputs.
const ort::Value* RunOutputs::find(std::string_view name) const {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return values_[i].get();
  return nullptr;
}

namespace {

struct TensorFacts {
  ort::ElementType type = ort::ElementType::Undefined;
  std::vector<std::int64_t> shape;
  std::size_t count = 0;
};

std::expected<TensorFacts, std::string> tensor_facts(const ort::Api& api, const ort::Value* value) {
  ort::TensorTypeAndShapeInfo* raw = nullptr;
  if (ort::Status* st = api.GetTensorTypeAndShape(value, &raw)) return std::unexpected(take_error(api, st));
  // Wrapped at once, so the early returns below release the info as well.
  Owned<ort::TensorTypeAndShapeInfo> info(raw, {api.ReleaseTensorTypeAndShapeInfo});
  TensorFacts f;
  std::size_t dims = 0;
  if (ort::Status* st = api.GetTensorElementType(info.get(), &f.type)) return std::unexpected(take_error(api, st));
  if (ort::Status* st = api.GetDimensionsCount(info.get(), &dims)) return std::unexpected(take_error(api, st));
  // A scalar has no dimensions: its shape stays empty while its element count is 1.
  f.shape.resize(dims);
  if (ort::Status* st = api.GetDimensions(info.get(), f.shape.data(), dims))
    return std::unexpected(take_error(api, st));
  if (ort::Status* st = api.GetTensorShapeElementCount(info.get(), &f.count))
    return std::unexpected(take_error(api, st));
  return f;
}

}  // namespace

// Copies the whole output, so the result may outlive these outputs and may hold more than
// `min_count` values. Callers that need an exact length cut it themselves.
std::expected<std::vector<float>, std::string> RunOutputs::floats(std::string_view name, std::size_t min_count) const {
  const ort::Value* value = find(name);
  if (!value) return std::unexpected(fmt::format("missing model output {}", name));
  auto facts = tensor_facts(*api_, value);
  if (!facts) return std::unexpected(fmt::format("model output {}: {}", name, facts.error()));
  // Has to come before the cast below, which would read other element types as floats.
  if (facts->type != ort::ElementType::Float)
    return std::unexpected(
        fmt::format("model output {}: element type {} is not float", name, static_cast<int>(facts->type)));
  void* data = nullptr;
  // The C interface offers only a mutable accessor; the data is just read here.
  if (ort::Status* st = api_->GetTensorMutableData(const_cast<ort::Value*>(value), &data))
    return std::unexpected(fmt::format("model output {}: {}", name, take_error(*api_, st)));
  if (facts->count < min_count)
    return std::unexpected(fmt::format("model output {}: {} values, expected {}", name, facts->count, min_count));
  const auto* p = static_cast<const float*>(data);
  return std::vector<float>(p, p + facts->count);
}

std::expected<std::vector<std::int64_t>, std::string> RunOutputs::shape(std::string_view name) const {
  const ort::Value* value = find(name);
  if (!value) return std::unexpected(fmt::format("missing model output {}", name));
  auto facts = tensor_facts(*api_, value);
  if (!facts) return std::unexpected(fmt::format("model output {}: {}", name, facts.error()));
  return std::move(facts->shape);
}

// Wraps one tensor for a later run. On failure nothing is appended, so names and values stay in
// step.
std::expected<void, std::string> RunInputs::add(const TensorInput& in) {
  const ort::Api& api = *api_;
  // Made on the first call and used again for the following tensors.
  if (!info_) {
    ort::MemoryInfo* raw_info = nullptr;
    if (ort::Status* st = api.CreateCpuMemoryInfo(ort::AllocatorType::Arena, ort::MemType::Default, &raw_info))
      return std::unexpected(take_error(api, st));
    info_ = Owned<ort::MemoryInfo>(raw_info, {api.ReleaseMemoryInfo});
  }
  ort::Value* v = nullptr;
  // The value points at the caller's memory, so the buffer has to live until the run has returned.
  if (ort::Status* st = api.CreateTensorWithDataAsOrtValue(info_.get(), in.data, in.bytes, in.shape.data(),
                                                           in.shape.size(), in.type, &v))
    return std::unexpected(take_error(api, st));
  values_.emplace_back(v, Releaser<ort::Value>{api.ReleaseValue});
  // Only the pointer is kept. The TensorInput itself must therefore stay alive and unmoved: a
  // short name is usually stored inside the string object.
  names_.push_back(in.name.c_str());
  return {};
}

// Runs the model and returns the outputs in the order of `output_names`. It may be called again
// with the same inputs.
std::expected<RunOutputs, std::string> ModelSession::run(const RunInputs& inputs,
                                                         std::span<const std::string> output_names) {
  const ort::Api& api = *rt_->api;
  std::vector<const ort::Value*> value_ptrs;
  for (const auto& v : inputs.values_) value_ptrs.push_back(v.get());
  std::vector<const char*> out_names;
  for (const std::string& n : output_names) out_names.push_back(n.c_str());
  // Null entries ask the runtime to allocate the outputs itself.
  std::vector<ort::Value*> outs(out_names.size(), nullptr);
  if (ort::Status* st = api.Run(session_.get(), nullptr, inputs.names_.data(), value_ptrs.data(), value_ptrs.size(),
                                out_names.data(), out_names.size(), outs.data())) {
    // A failed run may have filled some entries already; those belong to us and are released.
    for (ort::Value* v : outs)
      if (v) api.ReleaseValue(v);
    return std::unexpected(take_error(api, st));
  }
  std::vector<Owned<ort::Value>> owned;
  for (ort::Value* v : outs) owned.emplace_back(v, Releaser<ort::Value>{api.ReleaseValue});
  return RunOutputs(&api, std::vector<std::string>(output_names.begin(), output_names.end()), std::move(owned));
}

std::expected<RunOutputs, std::string> ModelSession::run(std::span<const TensorInput> inputs,
                                                         std::span<const std::string> output_names) {
  // The wrappers last only for this call, and the caller's tensors outlive it, so the borrowed
  // names and buffers stay valid.
  RunInputs wrapped = this->inputs();
  for (const TensorInput& in : inputs)
    if (auto made = wrapped.add(in); !made) return std::unexpected(fmt::format("{}: {}", in.name, made.error()));
  return run(wrapped, output_names);
}

// Creates one session with the options of the request. Needs a slot that has started; otherwise
// the slot's error is returned as text.
std::expected<ModelSession, std::string> create_model_session(const SessionRequest& request,
                                                              const PrepackedWeights* container,
                                                              const RuntimeSlot& slot) {
  auto started = slot.get();
  if (!started) return std::unexpected(started.error().display());
  const OrtRuntime& rt = **started;
  const ort::Api& api = *rt.api;
  auto check = [&](ort::Status* st) -> std::expected<void, std::string> {
    if (st) return std::unexpected(take_error(api, st));
    return {};
  };

  ort::SessionOptions* raw = nullptr;
  if (auto ok = check(api.CreateSessionOptions(&raw)); !ok) return std::unexpected(ok.error());
  Owned<ort::SessionOptions> options(raw, {api.ReleaseSessionOptions});
  // 0 would let the runtime choose its own number of threads, so it is turned into 1.
  const unsigned threads = request.intra_op_threads == 0 ? 1 : request.intra_op_threads;
  // The highest level, every graph optimisation on.
  if (auto ok = check(api.SetSessionGraphOptimizationLevel(options.get(), ort::GraphOptimizationLevel::All)); !ok)
    return std::unexpected(ok.error());
  if (auto ok = check(api.SetIntraOpNumThreads(options.get(), static_cast<int>(threads))); !ok)
    return std::unexpected(ok.error());
  if (auto ok = check(api.SetInterOpNumThreads(options.get(), 1)); !ok) return std::unexpected(ok.error());
  if (threads > 1) {
    // Idle pool threads would otherwise spin against the other sessions' threads.
    if (auto ok = check(api.AddSessionConfigEntry(options.get(), "session.intra_op.allow_spinning", "0")); !ok)
      return std::unexpected(ok.error());
  }
  // Switched off for all providers. DirectML requires it, together with the sequential mode set
  // below.
  if (auto ok = check(api.DisableMemPattern(options.get())); !ok) return std::unexpected(ok.error());
  if (request.provider == ExecutionProviderKind::DirectMl) {
    if (auto ok = check(api.SetSessionExecutionMode(options.get(), ort::ExecutionMode::Sequential)); !ok)
      return std::unexpected(ok.error());
  }
  // Fixes dimensions the model leaves open, found by their symbolic name.
  for (const auto& [name, value] : request.free_dimension_overrides) {
    if (auto ok = check(api.AddFreeDimensionOverrideByName(options.get(), name.c_str(), value)); !ok)
      return std::unexpected(ok.error());
  }

  ort::PrepackedWeightsContainer* weights = container ? container->get() : nullptr;
  ort::Session* session = nullptr;
  ort::Status* st = nullptr;
  // A missing file is reported here in a plain message, before the runtime tries to open it.
  if (const fs::path* path = std::get_if<fs::path>(&request.source)) {
    std::error_code ec;
    if (!fs::exists(*path, ec)) return std::unexpected(fmt::format("File at `{}` does not exist", path->string()));
    st = weights
             ? api.CreateSessionWithPrepackedWeightsContainer(rt.env, path->c_str(), options.get(), weights, &session)
             : api.CreateSession(rt.env, path->c_str(), options.get(), &session);
  } else {
    const ModelBytes& bytes = std::get<ModelBytes>(request.source);
    const void* data = bytes ? bytes->data() : nullptr;
    const std::size_t size = bytes ? bytes->size() : 0;
    st = weights ? api.CreateSessionFromArrayWithPrepackedWeightsContainer(rt.env, data, size, options.get(), weights,
                                                                           &session)
                 : api.CreateSessionFromArray(rt.env, data, size, options.get(), &session);
  }
  if (st) return std::unexpected(take_error(api, st));
  // The session keeps a pointer to the slot's runtime and must not outlive the slot.
  return ModelSession(&rt, Owned<ort::Session>(session, {api.ReleaseSession}));
}

// Tries the providers in the given order and returns the first session that opens, with the
// request that made it, so the caller can tell which provider was used.
std::expected<std::pair<ModelSession, SessionRequest>, MlError> open_model_session(
    std::string model_id, ModelSource source, std::span<const ExecutionProviderKind> kinds, bool cpu_fallback,
    unsigned intra_op_threads, std::vector<std::pair<std::string, std::int64_t>> overrides,
    const PrepackedWeights* container, const RuntimeSlot& slot) {
  std::vector<ExecutionProviderKind> order(kinds.begin(), kinds.end());
  if (cpu_fallback) order.push_back(ExecutionProviderKind::Cpu);
  // Reported when the list is empty and there is no CPU fallback. Otherwise the text of the last
  // failed attempt takes its place.
  std::string last = "no execution provider";
  bool cpu_tried = false;
  for (ExecutionProviderKind kind : order) {
    // CPU is tried once only: CoreMl and Cpu with the fallback give CoreMl, Cpu, Cpu, and the last
    // is skipped.
    if (kind == ExecutionProviderKind::Cpu) {
      if (cpu_tried) continue;
      cpu_tried = true;
    }
    // Built from copies, because a failed attempt must leave the arguments intact for the next
    // one.
    SessionRequest request{model_id, source, kind, intra_op_threads, overrides};
    // Only CPU sessions share prepacked weights; other providers get none.
    auto session = create_model_session(request, kind == ExecutionProviderKind::Cpu ? container : nullptr, slot);
    if (session) return std::pair<ModelSession, SessionRequest>(std::move(*session), std::move(request));
    last = std::move(session.error());
  }
  return std::unexpected(MlError::runtime(fmt::format("{}: {}", model_id, last)));
}

}  // namespace marlun::cull::ml
