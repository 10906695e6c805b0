/*
 * Binds each event of the collect server to its payload type and to the JSON keys of that payload.
 * Senders name an event through CollectEvents, as in emit<CollectEvents, "collect-batch">, and
 * app_events joins its rows to the application's table. Two events carry json::Null: they say only
 * that something happened, and the window asks for the rest.
 */
#pragma once
// The events of the collect server's side of the application.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/event.hpp"
#include "core/json/codec.hpp"

namespace marlun::app {

// Carries the code itself, which collect_status leaves out of its answer.
struct CollectPairing {
  std::string client;
  std::string code;
};
constexpr auto json_record(const CollectPairing*) {
  using P = CollectPairing;
  return json::record<P>("struct CollectPairing", json::field<&P::client>("client"), json::field<&P::code>("code"));
}

// Item ids, newly added ones apart from those the library already had. folder_id is the download
// folder at the time of sending, empty when none is chosen or its disk is away.
struct CollectBatch {
  std::vector<std::int64_t> added;
  std::vector<std::int64_t> duplicates;
  std::optional<std::int64_t> folder_id;
};
constexpr auto json_record(const CollectBatch*) {
  using B = CollectBatch;
  return json::record<B>("struct CollectBatch", json::field<&B::added>("added"),
                         json::field<&B::duplicates>("duplicates"), json::field<&B::folder_id>("folderId"));
}

struct CollectReveal {
  std::optional<std::int64_t> folder_id;
  std::vector<std::int64_t> ids;
};
constexpr auto json_record(const CollectReveal*) {
  using R = CollectReveal;
  return json::record<R>("struct CollectReveal", json::field<&R::folder_id>("folderId"), json::field<&R::ids>("ids"));
}

// Sent after the default folder was added to the library and stored as its choice, so a window
// that asks on receiving it finds the folder chosen.
struct CollectDirAuto {
  std::int64_t folder_id = 0;
  std::string path;
};
constexpr auto json_record(const CollectDirAuto*) {
  using D = CollectDirAuto;
  return json::record<D>("struct CollectDirAuto", json::field<&D::folder_id>("folderId"),
                         json::field<&D::path>("path"));
}

// "collect-server-changed": the server opened, or could not and who holds
// its ports changed; collect_status tells how it stands.
using CollectEvents =
    EventList<EventDecl<"collect-pairing", CollectPairing>, EventDecl<"collect-pairing-done", json::Null>,
              EventDecl<"collect-batch", CollectBatch>, EventDecl<"collect-reveal", CollectReveal>,
              EventDecl<"collect-dir-auto", CollectDirAuto>, EventDecl<"collect-server-changed", json::Null>>;

}  // namespace marlun::app
