#pragma once
// An event is one declared row: its name as the pages listen for it, the
// record its payload is written from (a table of core/json/codec.hpp, or
// json::Null for none) and who receives it. A subsystem declares the events
// it sends in one list
//
//   using ScanningEvents = EventList<EventDecl<"scan-done", ScanDone>, EventDecl<"scan-error", std::string>>;
//
// and sends them with emit<ScanningEvents, "scan-done">(app, payload): a name
// the list does not declare does not compile, and the payload is the row's
// record, so its keys are spelled once, in its table. The lists together are
// the application's event table (app/commands/all.cpp), from which
// marlun-ts-types writes the front end's `Events` map.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/codec.hpp"

namespace marlun::app {

class Application;

struct EmitError {
  enum class Kind { InvalidName, Delivery };
  Kind kind = Kind::Delivery;
  std::string message;
};
using EmitResult = std::expected<void, EmitError>;

enum class EventTo : std::uint8_t {
  EveryPage,   // every open page, then the back end's listeners of the name
  MainWindow,  // the main window's page alone
  OneView,     // the one web view the sender names
};

// An event's name as a template argument: emit<List, "scan-done"> names the
// event where it is sent, so one search finds its senders and its listeners.
template <std::size_t N>
struct EventName {
  char text[N]{};
  consteval EventName(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

template <EventName Name, class Payload, EventTo To = EventTo::EveryPage>
struct EventDecl {
  static_assert(json::Codable<Payload>, "an event's payload is written by a codec");
  static constexpr std::string_view name = Name.view();
  using payload = Payload;
  static constexpr EventTo to = To;
};

// A declared event with its payload type erased, as the table keeps it.
struct EventRow {
  std::string_view name;
  EventTo to;
  // The payload's TypeScript type.
  std::string (*payload_ts)(json::TsTypes& types);
};

template <class... E>
struct EventList {
  static constexpr std::array<EventRow, sizeof...(E)> rows{
      EventRow{E::name, E::to, &json::Codec<typename E::payload>::ts}...};

  template <EventName Name>
  static constexpr std::size_t index_of = [] {
    std::size_t i = 0;
    while (i < rows.size() && rows[i].name != Name.view()) ++i;
    return i;
  }();
};

namespace detail {

template <class List, EventName Name>
struct declared_event;
template <class... E, EventName Name>
struct declared_event<EventList<E...>, Name> {
  static constexpr std::size_t index = EventList<E...>::template index_of<Name>;
  static_assert(index < sizeof...(E), "the event is not declared in this list");
  using type = std::tuple_element_t<index, std::tuple<E...>>;
  static constexpr const EventRow& row = EventList<E...>::rows[index];
};

}  // namespace detail

template <class List, EventName Name>
using event_payload_t = typename detail::declared_event<List, Name>::type::payload;

// Hands the written payload to the row's receivers; `webview` names the one
// web view of an EventTo::OneView row.
EmitResult deliver_event(Application& app, const EventRow& row, std::string_view webview,
                         std::string_view payload_json);

// Sends the event `Name` of `List` with its payload. Senders drop the result:
// a page that is gone changes nothing the event reports.
template <class List, EventName Name>
EmitResult emit(Application& app, const event_payload_t<List, Name>& payload) {
  using D = detail::declared_event<List, Name>;
  static_assert(D::type::to != EventTo::OneView, "an event for one web view is sent with emit_to");
  return deliver_event(app, D::row, {}, json::to_json(payload));
}

// An event whose payload is null.
template <class List, EventName Name>
requires std::same_as<event_payload_t<List, Name>, json::Null> EmitResult emit(Application& app) {
  return emit<List, Name>(app, json::Null{});
}

// An event for the one web view `webview`.
template <class List, EventName Name>
EmitResult emit_to(Application& app, std::string_view webview, const event_payload_t<List, Name>& payload) {
  using D = detail::declared_event<List, Name>;
  static_assert(D::type::to == EventTo::OneView, "only an event for one web view names its receiver");
  return deliver_event(app, D::row, webview, json::to_json(payload));
}

// Code that reports through a seam of (name, payload JSON), so that its tests
// can read what it sends, hands the seam a declared event with send_event;
// the seam's far end is emit_json, which refuses a name its list does not
// declare.
template <class List, EventName Name, class Seam>
void send_event(const Seam& seam, const event_payload_t<List, Name>& payload, std::size_t capacity = 128) {
  if (seam) seam(detail::declared_event<List, Name>::row.name, json::to_json(payload, capacity));
}
EmitResult emit_json(Application& app, std::span<const EventRow> list, std::string_view name,
                     std::string_view payload_json);

// Every declared event, list after list.
class EventTable {
 public:
  // Throws std::logic_error for a name given twice or one the name rule
  // refuses.
  explicit EventTable(std::span<const std::span<const EventRow>> lists);
  EventTable(const EventTable&) = delete;
  EventTable& operator=(const EventTable&) = delete;

  std::span<const EventRow> rows() const { return rows_; }
  const EventRow* find(std::string_view name) const;

 private:
  std::vector<EventRow> rows_;
};

}  // namespace marlun::app
