#pragma once
// A command is one declared unit: its row (name, place, library check,
// callers, app-lock gate), an Args record and a Reply record
// (core/json/codec.hpp tables), and a handler named as the command
//
//   CommandResult<Reply> create_library(CallContext& ctx, const CreateLibraryArgs& args);
//
// declared with COMMAND(create_library, Body::BlockingPool, ...), which takes
// the command's name from the handler's. Only the row says whether a call
// carries `lib`; no Args record holds it. The dispatcher takes `lib` off,
// decodes the Args, runs the one library check, pins the session into the
// context, runs the handler where the row says and writes the Reply.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/runtime/command_table.hpp"
#include "app/runtime/state.hpp"
#include "core/base/error.hpp"
#include "core/json/args.hpp"
#include "core/json/codec.hpp"
#include "core/json/value.hpp"

namespace marlun::app {

class Application;
struct Services;

// A reply is the result already written as JSON text; a rejection is one JSON
// value (a string for every command but `plugin_call`).
using Answer = std::expected<std::string, json::Value>;

// A reply of bytes rather than JSON text (a plugin's files.read): the page's
// promise gets exactly these. It travels in an Answer behind a first byte that
// no JSON text has.
inline constexpr char kBinaryAnswerMark = '\0';
inline std::string binary_answer(std::string_view bytes) {
  std::string out(1, kBinaryAnswerMark);
  out.append(bytes);
  return out;
}
inline bool is_binary_answer(std::string_view text) { return !text.empty() && text.front() == kBinaryAnswerMark; }

// A reply that is JSON, or bytes when `bytes` is set.
struct JsonOrBytes {
  json::Value value;
  std::optional<std::string> bytes;
};

// A reply that is bytes and never JSON (an image): the page gets an ArrayBuffer.
struct BytesReply {
  std::vector<std::uint8_t> bytes;
};

// Why a command refused: a text, or for `plugin_call` an object.
struct Refusal {
  json::Value value;
  Refusal(std::string text) : value(std::move(text)) {}
  Refusal(std::string_view text) : value(std::string(text)) {}
  Refusal(const char* text) : value(std::string(text)) {}
  // A failure of the library core, as its display text.
  Refusal(const CoreError& e) : value(e.display()) {}
  explicit Refusal(json::Value v) : value(std::move(v)) {}
};

template <class T>
using CommandResult = std::expected<T, Refusal>;

inline std::unexpected<Refusal> refuse(std::string text) { return std::unexpected(Refusal(std::move(text))); }
inline std::unexpected<Refusal> refuse(const CoreError& e) { return std::unexpected(Refusal(e.display())); }

// "state not managed for field `{param}` on command `{command}`"
std::string state_not_managed(std::string_view param, std::string_view command);

// What a handler sees of its call.
class CallContext {
 public:
  CallContext(Application& app, const CommandInfo& row, std::string_view webview_label, std::string_view window_label,
              const json::CommandArgs& raw_args, SessionHandle pinned)
      : app_(app),
        row_(row),
        label_(webview_label),
        window_(window_label),
        raw_(raw_args),
        pinned_(std::move(pinned)) {}

  Application& app() const { return app_; }
  Services& services() const;
  std::string_view command() const { return row_.name; }
  // The label of the web view that called, from the shell's own record.
  std::string_view webview_label() const { return label_; }
  // The label of the window that web view lives in.
  std::string_view window_label() const { return window_; }
  // The arguments as sent, for the few commands that read a key twice.
  const json::CommandArgs& raw_args() const { return raw_; }

  // The managed AppState; "state not managed for field `state` on command
  // `...`" while set-up has not registered one.
  CommandResult<AppState*> state() const;
  // The library this call acts on: the session the library check pinned, or
  // the one open now; "library not open" without AppState.
  CommandResult<SessionHandle> session() const;

 private:
  Application& app_;
  const CommandInfo& row_;
  std::string_view label_;
  std::string_view window_;
  const json::CommandArgs& raw_;
  SessionHandle pinned_;
};

// Arguments of a command that takes none.
struct NoArgs {};
constexpr auto json_record(const NoArgs*) { return json::record<NoArgs>("struct NoArgs"); }

// The reply of a command that answers null.
using json::Null;

struct CommandSpec {
  std::string_view name;
  BodyPlace place;
  LibCheck lib;
  Callers callers = Callers::Main;
  LockGate lock = LockGate::Gated;
};

// A declared command with its types erased, as the table keeps it.
struct CommandUnit {
  using Work = std::move_only_function<Answer(CallContext&)>;

  CommandSpec spec;
  // Reads the arguments into the work that runs the handler; the call's
  // rejection when they do not read.
  std::expected<Work, json::Value> (*decode)(const json::CommandArgs& args, std::string_view command);
  // The TypeScript types of the arguments and the reply.
  void (*describe)(json::TsTypes& types, std::string& args, std::string& reply);
};

namespace detail {

template <class F>
struct handler_traits;
template <class R, class A>
struct handler_traits<CommandResult<R> (*)(CallContext&, const A&)> {
  using Args = A;
  using Reply = R;
};

template <auto Handler>
using handler_args_t = typename handler_traits<decltype(Handler)>::Args;
template <auto Handler>
using handler_reply_t = typename handler_traits<decltype(Handler)>::Reply;

template <auto Handler>
std::expected<CommandUnit::Work, json::Value> decode_call(const json::CommandArgs& raw, std::string_view command) {
  using Args = handler_args_t<Handler>;
  using Reply = handler_reply_t<Handler>;
  Args args{};
  if (auto r = json::decode_args(args, json::record_of<Args>, raw, command); !r)
    return std::unexpected(json::Value(std::move(r.error())));
  return CommandUnit::Work([args = std::move(args)](CallContext& ctx) -> Answer {
    CommandResult<Reply> reply = Handler(ctx, args);
    if (!reply) return std::unexpected(std::move(reply.error().value));
    if constexpr (std::is_same_v<Reply, JsonOrBytes>)
      return reply->bytes ? binary_answer(*reply->bytes) : json::to_json(reply->value);
    else if constexpr (std::is_same_v<Reply, BytesReply>)
      return binary_answer(std::string_view(reinterpret_cast<const char*>(reply->bytes.data()), reply->bytes.size()));
    else
      return json::to_json(*reply);
  });
}

template <auto Handler>
void describe_call(json::TsTypes& types, std::string& args, std::string& reply) {
  args = json::Codec<handler_args_t<Handler>>::ts(types);
  using Reply = handler_reply_t<Handler>;
  if constexpr (std::is_same_v<Reply, JsonOrBytes>)
    reply = json::Codec<json::Value>::ts(types) + " | ArrayBuffer";
  else if constexpr (std::is_same_v<Reply, BytesReply>)
    reply = "ArrayBuffer";
  else
    reply = json::Codec<Reply>::ts(types);
}

}  // namespace detail

// The declaration of a command whose handler is `Handler`.
template <auto Handler>
constexpr CommandUnit command(CommandSpec spec) {
  static_assert(json::HasRecord<detail::handler_args_t<Handler>>, "a command's Args is a record with a table");
  return CommandUnit{spec, &detail::decode_call<Handler>, &detail::describe_call<Handler>};
}

// A command row whose name is its handler's: COMMAND(list_tags, // Body::BlockingPool, Lib::Ignored[, callers[,
// lock]]). The shell's own routes, whose names are no identifiers, are declared with command<handler>({name, ...}).
#define COMMAND(handler, ...) ::marlun::app::command<handler>({#handler, __VA_ARGS__})

// The commands one subsystem declares.
struct CommandGroup {
  CommandOwner owner;
  std::span<const CommandUnit> units;
};

}  // namespace marlun::app
