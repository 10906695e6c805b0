/*
 * Mirrors the runtime's C function table so that calls go through plain pointers, without its own
 * header. The way in is the exported symbol, which gives an ApiBase, whose GetApi returns the
 * table for the requested version. Objects are then created through out parameters, used as opaque
 * handles and given back to the matching release function. The compile-time checks at the end tie
 * the layout to known slot positions.
 */
#pragma once
// Our declarations of ONNX Runtime's C interface, as far as the culling models
// use it. The runtime hands out a table of function pointers whose order is
// fixed per interface version; we ask for version 17 and name the slots up to
// the last one we call. Slots we never call are opaque placeholders, so only
// their count matters. Every "status" result is null on success; a non-null
// one carries the message and must be released.

#include <cstddef>
#include <cstdint>

namespace marlun::cull::ort {

// GetApi returns null if the library does not support the version asked for, so its result needs a
// test before use.
inline constexpr std::uint32_t kApiVersion = 17;

// These types stay incomplete: code can hold pointers to them but not create, copy or delete the
// objects. Having one type per handle lets the compiler refuse a session where a value is
// expected.
struct Env;
struct Status;
struct Session;
struct SessionOptions;
struct RunOptions;
struct Value;
struct MemoryInfo;
struct TensorTypeAndShapeInfo;
struct PrepackedWeightsContainer;

enum class LoggingLevel : int { Verbose = 0, Info = 1, Warning = 2, Error = 3, Fatal = 4 };
// Only success is named, but the fixed underlying type lets the enum carry any other code the
// runtime returns.
enum class ErrorCode : int { Ok = 0 };
enum class ExecutionMode : int { Sequential = 0, Parallel = 1 };
// Disabled = 0, Basic = 1, Extended = 2, All = 99.
enum class GraphOptimizationLevel : int { Disabled = 0, Basic = 1, Extended = 2, All = 99 };
enum class AllocatorType : int { Device = 0, Arena = 1 };
enum class MemType : int { Default = 0 };
// The numbers are ONNX tensor data types, hence the gap between 3 and 6: 4 and 5 are 16-bit
// integers, which are not named here.
enum class ElementType : int { Undefined = 0, Float = 1, Uint8 = 2, Int8 = 3, Int32 = 6, Int64 = 7 };

using StatusPtr = Status*;
using Slot = void*;

// Each member is one pointer wide, and its place in the list is its meaning. Adding, removing or
// moving one shifts all later slots, and calls would then reach the wrong function with the wrong
// arguments. To name a placeholder, replace it in place and split an array so that the total stays
// the same.
struct Api {
  StatusPtr (*CreateStatus)(ErrorCode code, const char* message);  // 0
  ErrorCode (*GetErrorCode)(const Status* status);
  // The text belongs to the status; copy it before the status is released.
  const char* (*GetErrorMessage)(const Status* status);
  StatusPtr (*CreateEnv)(LoggingLevel level, const char* log_id, Env** out);
  Slot CreateEnvWithCustomLogger;
  Slot EnableTelemetryEvents;
  Slot DisableTelemetryEvents;
  // The path is made of char, as the runtime has it outside Windows.
  StatusPtr (*CreateSession)(const Env* env, const char* model_path, const SessionOptions* options, Session** out);
  StatusPtr (*CreateSessionFromArray)(const Env* env, const void* model_data, std::size_t model_data_length,
                                      const SessionOptions* options, Session** out);
  // Names and values pair up by index. Output entries that are null on entry are allocated by the
  // runtime, and the caller then releases them.
  StatusPtr (*Run)(Session* session, const RunOptions* run_options, const char* const* input_names,
                   const Value* const* inputs, std::size_t input_count, const char* const* output_names,
                   std::size_t output_count, Value** outputs);
  StatusPtr (*CreateSessionOptions)(SessionOptions** out);  // 10
  Slot SetOptimizedModelFilePath;
  Slot CloneSessionOptions;
  StatusPtr (*SetSessionExecutionMode)(SessionOptions* options, ExecutionMode mode);
  Slot EnableProfiling;
  Slot DisableProfiling;
  Slot EnableMemPattern;
  StatusPtr (*DisableMemPattern)(SessionOptions* options);
  Slot EnableCpuMemArena;
  Slot DisableCpuMemArena;
  Slot SetSessionLogId;  // 20
  Slot SetSessionLogVerbosityLevel;
  Slot SetSessionLogSeverityLevel;
  StatusPtr (*SetSessionGraphOptimizationLevel)(SessionOptions* options, GraphOptimizationLevel level);
  // Threads within one operator, while the next slot sets those across operators. A value of 0
  // leaves the choice to the runtime.
  StatusPtr (*SetIntraOpNumThreads)(SessionOptions* options, int threads);
  StatusPtr (*SetInterOpNumThreads)(SessionOptions* options, int threads);
  // Slots 26 to 48 inclusive: 48 - 26 + 1 = 23.
  Slot unused_26_to_48[23];
  // Wraps the caller's buffer without copying, so the buffer must outlive the value. The size is
  // in bytes: a float shape of 1, 3, 2, 2 has 12 elements and needs 48.
  StatusPtr (*CreateTensorWithDataAsOrtValue)(const MemoryInfo* info, void* data, std::size_t data_bytes,
                                              const std::int64_t* shape, std::size_t shape_len, ElementType type,
                                              Value** out);  // 49
  Slot IsTensor;
  // Points into the tensor's own storage and is valid only until the value is released.
  StatusPtr (*GetTensorMutableData)(Value* value, void** out);
  Slot unused_52_to_59[8];
  StatusPtr (*GetTensorElementType)(const TensorTypeAndShapeInfo* info, ElementType* out);  // 60
  StatusPtr (*GetDimensionsCount)(const TensorTypeAndShapeInfo* info, std::size_t* out);
  // Fills a buffer supplied by the caller; ask GetDimensionsCount first to size it.
  StatusPtr (*GetDimensions)(const TensorTypeAndShapeInfo* info, std::int64_t* dims, std::size_t dims_len);
  Slot GetSymbolicDimensions;
  StatusPtr (*GetTensorShapeElementCount)(const TensorTypeAndShapeInfo* info, std::size_t* out);
  // Hands out a new object that the caller releases, separately from the value it describes.
  StatusPtr (*GetTensorTypeAndShape)(const Value* value, TensorTypeAndShapeInfo** out);
  Slot GetTypeInfo;
  Slot GetValueType;
  Slot CreateMemoryInfo;
  StatusPtr (*CreateCpuMemoryInfo)(AllocatorType type, MemType mem_type, MemoryInfo** out);  // 69
  Slot unused_70_to_91[22];
  void (*ReleaseEnv)(Env* env);  // 92
  void (*ReleaseStatus)(Status* status);
  void (*ReleaseMemoryInfo)(MemoryInfo* info);
  void (*ReleaseSession)(Session* session);
  void (*ReleaseValue)(Value* value);
  Slot ReleaseRunOptions;
  Slot ReleaseTypeInfo;
  void (*ReleaseTensorTypeAndShapeInfo)(TensorTypeAndShapeInfo* info);
  void (*ReleaseSessionOptions)(SessionOptions* options);  // 100
  Slot unused_101_to_123[23];
  // Fixes a symbolic dimension by its name for sessions created with these options.
  StatusPtr (*AddFreeDimensionOverrideByName)(SessionOptions* options, const char* dim_name,
                                              std::int64_t dim_value);  // 124
  Slot unused_125_to_129[5];
  StatusPtr (*AddSessionConfigEntry)(SessionOptions* options, const char* key, const char* value);  // 130
  Slot unused_131_to_165[35];
  // The container lets sessions share weights already rearranged for the processor; it must
  // outlive the sessions created with it.
  StatusPtr (*CreatePrepackedWeightsContainer)(PrepackedWeightsContainer** out);  // 166
  void (*ReleasePrepackedWeightsContainer)(PrepackedWeightsContainer* container);
  StatusPtr (*CreateSessionWithPrepackedWeightsContainer)(const Env* env, const char* model_path,
                                                          const SessionOptions* options,
                                                          PrepackedWeightsContainer* container, Session** out);
  StatusPtr (*CreateSessionFromArrayWithPrepackedWeightsContainer)(const Env* env, const void* model_data,
                                                                   std::size_t model_data_length,
                                                                   const SessionOptions* options,
                                                                   PrepackedWeightsContainer* container,
                                                                   Session** out);  // 169
};

// The layout is not tied to a version, which is what allows a version to be requested through it.
struct ApiBase {
  const Api* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};

// The one symbol the library exports for us.
inline constexpr const char* kApiBaseSymbol = "OrtGetApiBase";
using GetApiBaseFn = const ApiBase* (*)();

// The published positions of a few slots, checked against our layout.
static_assert(offsetof(Api, CreateSessionOptions) / sizeof(void*) == 10);
// Dividing the byte offset by the pointer size gives the slot number: with 8-byte pointers, offset
// 200 is slot 25.
static_assert(offsetof(Api, SetInterOpNumThreads) / sizeof(void*) == 25);
static_assert(offsetof(Api, CreateTensorWithDataAsOrtValue) / sizeof(void*) == 49);
static_assert(offsetof(Api, GetTensorMutableData) / sizeof(void*) == 51);
static_assert(offsetof(Api, GetTensorElementType) / sizeof(void*) == 60);
static_assert(offsetof(Api, CreateCpuMemoryInfo) / sizeof(void*) == 69);
static_assert(offsetof(Api, ReleaseEnv) / sizeof(void*) == 92);
static_assert(offsetof(Api, ReleaseSessionOptions) / sizeof(void*) == 100);
static_assert(offsetof(Api, AddFreeDimensionOverrideByName) / sizeof(void*) == 124);
static_assert(offsetof(Api, AddSessionConfigEntry) / sizeof(void*) == 130);
static_assert(offsetof(Api, CreatePrepackedWeightsContainer) / sizeof(void*) == 166);
// The last named slot. The first function after each placeholder array is checked above, so a
// wrong array length stops the build.
static_assert(offsetof(Api, CreateSessionFromArrayWithPrepackedWeightsContainer) / sizeof(void*) == 169);

}  // namespace marlun::cull::ort
