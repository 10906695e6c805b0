#pragma once
// The album conversation, the delivery link and the pairing, as the proofing
// service sends them.
//
// Every record here and in the other headers of this folder is read by its
// one table, in the object form and in the array form (members in the
// table's order): json::Missing::Default marks a member that may be left
// out of both, json::Missing::Absent an optional one that an array must
// still hold. Texts are kept as they came, kinds and states included.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"

namespace marlun::proof {

struct Message {
  std::string id;
  std::optional<std::string> photo_id;
  std::string author;  // "studio" or "client"
  std::optional<std::string> by;
  std::string text;
  std::int64_t at = 0;
  std::string kind;  // "message" for the conversation's own entries
  std::optional<std::string> client_id;
  std::optional<std::string> device_id;
  std::optional<std::string> review_id;
  friend bool operator==(const Message&, const Message&) = default;
};

constexpr auto json_record(const Message*) {
  using json::field;
  using json::Missing;
  return json::record<Message>("struct Message", field<&Message::id>("id"), field<&Message::photo_id>("photoId"),
                               field<&Message::author>("author"), field<&Message::by>("by"),
                               field<&Message::text>("text"), field<&Message::at>("at"),
                               field<&Message::kind>("kind", Missing::Default),
                               field<&Message::client_id>("clientId", Missing::Default),
                               field<&Message::device_id>("deviceId", Missing::Default),
                               field<&Message::review_id>("reviewId", Missing::Default));
}

// The link through which an album's finished photos went out.
struct Delivery {
  std::string url;
  std::string scope;  // "final" or "final+originals"
  std::int64_t files = 0;
  std::int64_t bytes = 0;
  std::int64_t at = 0;
  friend bool operator==(const Delivery&, const Delivery&) = default;
};

constexpr auto json_record(const Delivery*) {
  using json::field;
  return json::record<Delivery>("struct Delivery", field<&Delivery::url>("url"), field<&Delivery::scope>("scope"),
                                field<&Delivery::files>("files"), field<&Delivery::bytes>("bytes"),
                                field<&Delivery::at>("at"));
}

// This computer, as the service registered it.
struct DeviceRef {
  std::string id;
  std::string name;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_seen_at;
  friend bool operator==(const DeviceRef&, const DeviceRef&) = default;
};

constexpr auto json_record(const DeviceRef*) {
  using json::field;
  using json::Missing;
  return json::record<DeviceRef>("struct DeviceRef", field<&DeviceRef::id>("id"), field<&DeviceRef::name>("name"),
                                 field<&DeviceRef::created_at>("createdAt", Missing::Default),
                                 field<&DeviceRef::last_seen_at>("lastSeenAt", Missing::Default));
}

struct StudioRef {
  std::string id;
  std::string name;
  friend bool operator==(const StudioRef&, const StudioRef&) = default;
};

constexpr auto json_record(const StudioRef*) {
  using json::field;
  return json::record<StudioRef>("struct StudioRef", field<&StudioRef::id>("id"), field<&StudioRef::name>("name"));
}

// One page of an album's messages.
struct MessageList {
  std::vector<Message> messages;
  bool more = false;
  std::int64_t unread = 0;
  friend bool operator==(const MessageList&, const MessageList&) = default;
};

constexpr auto json_record(const MessageList*) {
  using json::field;
  using json::Missing;
  return json::record<MessageList>("struct MessageList", field<&MessageList::messages>("messages"),
                                   field<&MessageList::more>("more", Missing::Default),
                                   field<&MessageList::unread>("unread", Missing::Default));
}

// The answer to pairing this computer with a studio.
struct DevicePairing {
  DeviceRef device;
  StudioRef studio;
  std::string token;
  friend bool operator==(const DevicePairing&, const DevicePairing&) = default;
};

constexpr auto json_record(const DevicePairing*) {
  using json::field;
  return json::record<DevicePairing>("struct DevicePairing", field<&DevicePairing::device>("device"),
                                     field<&DevicePairing::studio>("studio"), field<&DevicePairing::token>("token"));
}

// The paired studio and device.
struct StudioMe {
  StudioRef studio;
  DeviceRef device;
  friend bool operator==(const StudioMe&, const StudioMe&) = default;
};

constexpr auto json_record(const StudioMe*) {
  using json::field;
  return json::record<StudioMe>("struct StudioMe", field<&StudioMe::studio>("studio"),
                                field<&StudioMe::device>("device"));
}

}  // namespace marlun::proof
