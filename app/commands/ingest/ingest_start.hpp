#pragma once
// `ingest_start`: the dialog's request for one card, its checks, the job
// entered in IngestState, the dialog's choices kept in the settings, the first
// destination made a library folder, and the thread "ingest" started.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/ingest/ingest_records.hpp"
#include "app/commands/ingest/ingest_settings.hpp"
#include "app/runtime/command.hpp"
#include "core/json/codec.hpp"
#include "ingest/engine/job.hpp"
#include "ingest/segments/segments.hpp"

namespace marlun::ingest {

constexpr auto json_record(const XmpFields*) {
  using X = XmpFields;
  return json::record<X>("struct XmpFields", json::field<&X::studio>("studio"), json::field<&X::copyright>("copyright"),
                         json::field<&X::client>("client"), json::field<&X::show>("show"));
}

}  // namespace marlun::ingest

namespace marlun::app {

class Application;

inline constexpr std::string_view kCardNotRead = "Thẻ chưa được đọc, mở lại hộp Chép thẻ";
inline constexpr std::string_view kShowNeeded = "Cần tên show";
inline constexpr std::int64_t kMaxClockOffsetS = 604800;

struct StartRequest {
  std::string root;
  std::string show;
  std::string client;
  // Absolute: a relative folder would land wherever the process happens to run.
  std::vector<std::filesystem::path> dests;
  std::string folderTemplate;
  std::string fileTemplate;
  std::optional<ingest::XmpFields> xmp;
  bool verify = false;
  bool eject = false;
  bool backupLater = false;
  std::int64_t clockOffsetS = 0;
  std::vector<ingest::SegmentDef> segments;
  bool priority = false;
  std::uint8_t lockStars = 0;
  bool bursts = false;
};

constexpr auto json_record(const StartRequest*) {
  using R = StartRequest;
  using json::Missing;
  return json::record<R>(
      "struct StartRequest", json::field<&R::root, json::read_path>("root"), json::field<&R::show>("show"),
      json::field<&R::client>("client", Missing::Default), json::field<&R::dests>("dests"),
      json::field<&R::folderTemplate>("folderTemplate"), json::field<&R::fileTemplate>("fileTemplate"),
      json::field<&R::xmp>("xmp", Missing::Default), json::field<&R::verify>("verify", Missing::Default),
      json::field<&R::eject>("eject", Missing::Default), json::field<&R::backupLater>("backupLater", Missing::Default),
      json::field<&R::clockOffsetS>("clockOffsetS", Missing::Default),
      json::field<&R::segments>("segments", Missing::Default), json::field<&R::priority>("priority", Missing::Default),
      json::field<&R::lockStars>("lockStars", Missing::Default), json::field<&R::bursts>("bursts", Missing::Default));
}

struct IngestStartArgs {
  StartRequest req;
};
constexpr auto json_record(const IngestStartArgs*) {
  using A = IngestStartArgs;
  return json::record<A>("struct IngestStartArgs", json::field<&A::req>("req"));
}

// The engine's run options from the request alone (the card's part comes
// with the scan in the job thread).
ingest::IngestJob run_options_of(const StartRequest& req);

// Adds the folder to the open library unless one of its folders holds it;
// problems are the engine's or a diagnostic line, never the start's.
void add_destination_as_source(Application& app, const std::filesystem::path& dest, const SessionHandle& session);

CommandResult<Null> ingest_start(CallContext& ctx, const IngestStartArgs& args);

}  // namespace marlun::app
