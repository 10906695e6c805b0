/*
 * Turns the bytes received so far on one connection into a verdict: wait for more, answer now, or
 * run a job on a worker. The object keeps no parse state, so every call reads the head again from
 * the start of the buffer and repeats the checks in the same order. Player pages branch off first,
 * then Host, Origin and pairing are settled, and what remains needs a known token. Paths are
 * looked up in two tables, one for reads and one for JSON bodies, while uploads of raw bytes are
 * streamed. Jobs share ownership of the server and hold their own copies of the request data they
 * use, because they run after the call that made them has returned.
 */
#include "collect/gate.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "collect/items.hpp"
#include "collect/server.hpp"
#include "core/base/secret_text.hpp"
#include "core/json/codec.hpp"
#include "core/text/text_util.hpp"

namespace marlun::collect {

namespace {

using net::LoopbackVerdict;

constexpr std::string_view kPing = "/api/v1/ping";
constexpr std::string_view kPair = "/api/v1/pair";
constexpr std::string_view kPairConfirm = "/api/v1/pair/confirm";

bool all_of_chars(std::string_view s, auto pred) { return std::all_of(s.begin(), s.end(), pred); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_video_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-';
}

// Keeps empty parts, so "youtube//5" gives three with the middle one empty, and an empty input
// gives one empty part. The result therefore has at least one element, which lets the caller read
// parts[0] unchecked. The parts are views into the caller's text and must not outlive it.
std::vector<std::string_view> split_slashes(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t slash = s.find('/');
    // Without a slash the count is npos, which takes the whole rest as the last part.
    out.push_back(s.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    s.remove_prefix(slash + 1);
  }
}

// The written value as a JSON value with its keys in byte order.
template <class T>
json::Value sorted_json(const T& value) {
  // Writes the value and parses the text back to get a generic JSON value; should that parse fail,
  // the result is a default value and no error is reported.
  auto v = json::parse_value(json::to_json(value));
  return v ? std::move(*v) : json::Value();
}

// Accepts just these two spellings of the scheme, so "BEARER x" counts as no token, as does a
// scheme followed by nothing but white space.
std::optional<SecretText> bearer_token(const CollectRequest& request) {
  auto value = find_header(request, "authorization");
  if (!value || !(value->starts_with("Bearer ") || value->starts_with("bearer "))) return std::nullopt;
  // Both accepted prefixes are seven characters long, so one offset serves for either.
  const std::string_view token = trim_unicode_white_space(value->substr(7));
  if (token.empty()) return std::nullopt;
  return SecretText(token);
}

// The hash of the request's token when it is a paired client's.
std::optional<std::string> paired_token_hash(CollectServer& server, const CollectRequest& request) {
  // The lookup is by hash, not by the token itself. The hash returned also serves the caller as
  // the client's key when it counts slots.
  const std::optional<SecretText> token = bearer_token(request);
  if (!token) return std::nullopt;
  std::string hash = hash_collect_token(token->view());
  if (!server.tokens.knows(hash)) return std::nullopt;
  return hash;
}

// Who asks to pair: the program holding the other end, found while the
// connection waits for its answer.
platform::PeerProgram program_at(CollectServer& server, const net::LoopbackPeer& peer) {
  // A lookup set in the server's world replaces the real one; from_own_account makes the same
  // choice, so the two must stay in step.
  if (server.world.program_of) return server.world.program_of(peer.address, peer.port);
  return server.peers.program_of(platform::LoopbackEnd{peer.address, peer.port}, server.port);
}

// Whether the connection comes from this account: any other account, and a
// connection whose account cannot be told, shares less of the door.
bool from_own_account(CollectServer& server, const net::LoopbackPeer& peer) {
  if (server.world.program_of) return server.world.program_of(peer.address, peer.port).own_account();
  return server.peers.account_of(platform::LoopbackEnd{peer.address, peer.port}, server.port) ==
         platform::PeerProgram::Account::Own;
}

// The reads behind the token, one row each; they ask the host, so they run
// on a worker.
struct ReadRoute {
  std::string_view path;
  CollectReply (*read)(CollectServer& server);
};
// These lambdas capture nothing, which is what lets them convert to the plain function pointer in
// the row.
constexpr ReadRoute kReadRoutes[] = {
    {"/api/v1/status",
     [](CollectServer& server) -> CollectReply {
       return {200, sorted_json(server.host->report_collect_status())};
     }},
    {"/api/v1/folders",
     [](CollectServer& server) -> CollectReply {
       return {200, json::Value::object({{"folders", sorted_json(server.host->list_collect_folders())}})};
     }},
    {"/api/v1/tags",
     [](CollectServer& server) -> CollectReply {
       return {200, json::Value::object({{"tags", sorted_json(server.host->list_collect_tags())}})};
     }},
};

// The routes that take a body of JSON from a paired client, one row each.
struct PostRoute {
  std::string_view path;
  CollectReply (*handle)(CollectServer& server, std::string_view body);
};
// "/api/v1/folders" stands in both tables: GET lists the folders and POST creates one, so the
// method must pick the table before the path is looked up.
constexpr PostRoute kPostRoutes[] = {
    {"/api/v1/probe", handle_collect_probe},
    {"/api/v1/items/add-from-urls", handle_add_from_urls},
    {"/api/v1/items/add-from-data", handle_add_from_data},
    {"/api/v1/items/add-bookmark", handle_add_bookmark},
    {"/api/v1/folders", handle_create_folder},
    {"/api/v1/items/reveal", handle_reveal_items},
};

// Matches the whole path exactly, so a trailing slash finds nothing. The pointer leads into a
// table of static storage, so a worker may keep it after the judging call ends.
template <class Route, std::size_t N>
const Route* find_route(const Route (&routes)[N], std::string_view path) {
  for (const Route& route : routes)
    if (route.path == path) return &route;
  return nullptr;
}

}  // namespace

bool check_collect_host_header(const CollectRequest& request, std::uint16_t port) {
  auto host = find_header(request, "host");
  if (!host) return false;
  std::string value(trim_unicode_white_space(*host));
  for (char& c : value)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view name = value;
  if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
    // Compared as text, so "08080" does not match port 8080.
    if (name.substr(colon + 1) != std::to_string(port)) return false;
    name = name.substr(0, colon);
  }
  return name == "127.0.0.1" || name == "localhost";
}

// Takes "youtube/<id>", "youtube/<id>/<seconds>" or "vimeo/<id>". For example
// "youtube/abc_DEF-123/90" gives the embed address of that id ending in "&start=90". The strict
// character sets matter beyond the address itself: the result is written unescaped into an HTML
// attribute by embed_page_bytes.
std::optional<std::string> embed_player_address(std::string_view rest) {
  const std::vector<std::string_view> parts = split_slashes(rest);
  // Refuses an empty rest, a doubled slash and a trailing slash in one place.
  for (std::string_view p : parts)
    if (p.empty()) return std::nullopt;
  if (parts[0] == "youtube" && (parts.size() == 2 || parts.size() == 3)) {
    const std::string_view id = parts[1];
    if (id.size() < 6 || id.size() > 20 || !all_of_chars(id, is_video_id_char)) return std::nullopt;
    std::uint32_t start = 0;
    if (parts.size() == 3) {
      const std::string_view t = parts[2];
      // At most seven digits keeps the largest value at 9,999,999, well within 32 bits, so the sum
      // below cannot overflow.
      if (t.size() > 7 || !all_of_chars(t, is_digit)) return std::nullopt;
      for (char c : t) start = start * 10 + static_cast<std::uint32_t>(c - '0');
    }
    std::string out = fmt::format("https://{}/embed/{}?autoplay=1&rel=0&playsinline=1", kYoutubeEmbedHost, id);
    // A start of zero, such as "0" or "000", is left out of the address.
    if (start > 0) out += fmt::format("&start={}", start);
    return out;
  }
  if (parts[0] == "vimeo" && parts.size() == 2) {
    const std::string_view id = parts[1];
    if (id.size() < 3 || id.size() > 12 || !all_of_chars(id, is_digit)) return std::nullopt;
    return fmt::format("https://{}/video/{}?dnt=1", kVimeoEmbedHost, id);
  }
  return std::nullopt;
}

std::string embed_page_bytes(std::string_view player_address) {
  // Doubled braces are the format library's way to write a literal brace. The address goes into
  // src="..." as it stands, so it must hold no quote or markup; pass only what
  // embed_player_address returned.
  const std::string page = fmt::format(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Video</title><style>html,body{{margin:0;height:100%;"
      "background:#000;overflow:hidden}}iframe{{border:0;width:100%;height:100%;display:block}}</style></head><body>"
      "<iframe src=\"{}\" allow=\"autoplay; encrypted-media; picture-in-picture; fullscreen\" allowfullscreen "
      "referrerpolicy=\"strict-origin-when-cross-origin\"></iframe></body></html>",
      player_address);
  // Frames may load from the two player hosts alone, so a further player needs its host added here
  // as well as in embed_player_address. The page's own style block depends on 'unsafe-inline'.
  const std::string policy = fmt::format(
      "default-src 'none'; style-src 'unsafe-inline'; script-src 'none'; frame-src https://{} https://{}; "
      "frame-ancestors app://localhost; "
      "base-uri 'none'; form-action 'none'",
      kYoutubeEmbedHost, kVimeoEmbedHost);
  const ReplyHeaders headers{{"Content-Type", "text/html; charset=utf-8"},
                             {"Cache-Control", "no-store"},
                             {"X-Content-Type-Options", "nosniff"},
                             {"Referrer-Policy", "strict-origin-when-cross-origin"},
                             {"Content-Security-Policy", policy}};
  return collect_response_bytes(200, page, headers);
}

LoopbackVerdict CollectProtocol::judge(std::string& received, bool ended) {
  // With no peer given, a default one stands in, and the account and program lookups for pairing
  // then work from that.
  return judge_from(received, ended, net::LoopbackPeer{});
}

LoopbackVerdict CollectProtocol::judge_from(std::string& received, bool ended, const net::LoopbackPeer& peer) {
  // The head alone is parsed: a large body is judged again with each read,
  // and is copied only once it is whole.
  const std::size_t head_end = received.find("\r\n\r\n");
  // The slice includes the four bytes of the blank line. Later steps find the body at head_end +
  // 4, which relies on a head being parsed only once that blank line has arrived.
  const std::string_view head_text =
      head_end == std::string::npos ? std::string_view(received) : std::string_view(received).substr(0, head_end + 4);
  HeadRead head = read_collect_request_head(head_text);
  if (std::holds_alternative<HeadIncomplete>(head)) return ended ? LoopbackVerdict::close() : LoopbackVerdict::more();
  if (auto* f = std::get_if<HeadFailure>(&head))
    return LoopbackVerdict::answer(collect_reply_bytes(collect_json_error_response(f->status, f->text), std::nullopt));
  // Shared, because a worker's job may still need the request after this call has returned.
  auto request = std::make_shared<CollectRequest>(std::move(std::get<CollectRequest>(head)));
  CollectServer& server = *server_;

  // Comes before the Origin checks, so a player page is served whatever Origin is sent. A wrong
  // Host gets the same 404 as a malformed path. The offset 7 is the length of "/embed/".
  if (request->method == "GET" && request->path.starts_with("/embed/")) {
    std::optional<std::string> player;
    if (check_collect_host_header(*request, server.port))
      player = embed_player_address(std::string_view(request->path).substr(7));
    if (!player)
      return LoopbackVerdict::answer(collect_reply_bytes(collect_json_error_response(404, "not found"), std::nullopt));
    return LoopbackVerdict::answer(embed_page_bytes(*player));
  }

  // Three cases come out of this: a listed Origin fills allowed, an unlisted one sets
  // foreign_origin, and a missing one does neither. A missing Origin thus passes the foreign check
  // but fails where allowed is required, as for OPTIONS and pairing.
  const std::optional<std::string_view> origin = find_header(*request, "origin");
  std::optional<std::string> allowed;
  if (origin && std::find(server.config.allowed_origins.begin(), server.config.allowed_origins.end(), *origin) !=
                    server.config.allowed_origins.end())
    allowed = std::string(*origin);
  const bool foreign_origin = origin && !allowed;
  // Captures by reference, so it may be used only within this call; the jobs below capture allowed
  // by value instead.
  auto reply = [&](const CollectReply& r) { return LoopbackVerdict::answer(collect_reply_bytes(r, allowed)); };
  auto error = [&](std::uint16_t status, std::string_view text) {
    return reply(collect_json_error_response(status, text));
  };

  if (!check_collect_host_header(*request, server.port)) return error(403, "forbidden host");
  if (request->method == "GET" && request->path == kPing) {
    if (foreign_origin) return error(403, "origin not allowed");
    return reply({200, json::Value::object({{"app", json::Value("marlun-quarn")}})});
  }
  if (foreign_origin) return error(403, "origin not allowed");
  // Answered ahead of the token check because a browser's preflight request carries no
  // Authorization header.
  if (request->method == "OPTIONS") {
    if (!allowed) return error(403, "origin not allowed");
    return reply({204, json::Value()});
  }
  const std::string_view body_part = std::string_view(received).substr(head_end + 4);
  if (request->method == "POST" && (request->path == kPair || request->path == kPairConfirm)) {
    if (!allowed) return error(403, "origin not allowed");
    request->body_prefix = std::string(body_part);
    auto length = collect_body_length(*request, kMaxPairBodyBytes);
    if (auto* f = std::get_if<HeadFailure>(&length)) return error(f->status, f->text);
    const BodyLength want = std::get<BodyLength>(length);
    if (request->body_prefix.size() < want.bytes) {
      if (ended) return error(400, "body ended early");
      // Once, as the head completes with nothing of the body yet.
      const bool interim = want.sends_continue && request->body_prefix.empty();
      return LoopbackVerdict::more(interim ? "HTTP/1.1 100 Continue\r\n\r\n" : "");
    }
    // Drops whatever arrived past the declared length: with 20 bytes declared and 25 received, the
    // handler sees the first 20.
    request->body_prefix.resize(want.bytes);
    const bool confirm = request->path == kPairConfirm;
    // Without a token, whoever asks: all such requests share a few of the
    // slots, and other accounts' (or unknown connections') fewer still, so
    // that no flood of them keeps a paired client, or this account's
    // pairing, out.
    std::vector<net::LoopbackShare> shares{{std::string(kTokenlessShare), server.tokenless_slots}};
    if (!from_own_account(server, peer))
      shares.push_back({std::string(kOtherAccountsShare), server.other_account_slots});
    return LoopbackVerdict::hand_off([server = server_, request, allowed, confirm, peer](std::stop_token) {
             CollectReply r = confirm ? handle_pair_confirm(*server, request->body_prefix)
                                      : handle_pair_start(*server, request->body_prefix, program_at(*server, peer));
             // The handlers read this text, so it may be wiped only after they have returned.
             wipe_string(request->body_prefix);
             return collect_reply_bytes(r, allowed);
           })
        .in_shares(std::move(shares),
                   collect_reply_bytes(collect_json_error_response(503, "busy, try again"), allowed));
  }
  if (request->method == "POST") {
    // The token before any body byte: a refused client gets no "100 Continue".
    const std::optional<std::string> client = paired_token_hash(server, *request);
    if (!client) return error(401, "not paired or invalid token");
    // A body, and what its route then does (downloads, a file), may take
    // minutes: one paired client holds only its share of the slots with them.
    const auto as_client = [&](LoopbackVerdict v) {
      return std::move(v).from_client(
          *client, collect_reply_bytes(collect_json_error_response(503, "busy, try again"), allowed));
    };
    // Kept out of the table because its handler reads the body as it arrives, under the file size
    // limit, instead of waiting for the whole of it in memory.
    if (request->path == "/api/v1/items/add-from-bytes") {
      auto length = add_from_bytes_length(*request, server.fetch.max_file_bytes);
      if (!length) return reply(length.error());
      return as_client(LoopbackVerdict::stream_body(
          head_end + 4, *length,
          [server = server_, request, allowed, cl = *length](net::LoopbackBody& body, std::stop_token) {
            return collect_reply_bytes(handle_add_from_bytes(*server, *request, cl, body), allowed);
          }));
    }
    const PostRoute* route = find_route(kPostRoutes, request->path);
    // An unknown path is refused before its length is looked at, so no body is awaited for it.
    if (route == nullptr) return error(404, "not found");
    auto length = collect_body_length(*request, kMaxBodyBytes);
    if (auto* f = std::get_if<HeadFailure>(&length)) return error(f->status, f->text);
    const BodyLength want = std::get<BodyLength>(length);
    if (body_part.size() < want.bytes) {
      if (ended) return error(400, "body ended early");
      const bool interim = want.sends_continue && body_part.empty();
      // The size passed is the whole request, head included: with head_end at 300 and a body of
      // 1000 bytes it is 1304.
      return as_client(LoopbackVerdict::more_body(interim ? "HTTP/1.1 100 Continue\r\n\r\n" : "",
                                                  head_end + 4 + static_cast<std::size_t>(want.bytes),
                                                  collect_body_time(server, want.bytes, server.body_time)));
    }
    // Copied because the buffer belongs to the caller, while the job reads the body later.
    request->body_prefix = std::string(body_part.substr(0, want.bytes));
    return as_client(LoopbackVerdict::hand_off([server = server_, request, allowed, route](std::stop_token) {
      return collect_reply_bytes(route->handle(*server, request->body_prefix), allowed);
    }));
  }
  // Refused or unknown, it is answered here: only a paired client's read
  // of the library needs a worker.
  const std::optional<std::string> reader = paired_token_hash(server, *request);
  // Whatever is neither POST nor answered above ends here, so an unsupported method gets 401
  // without a known token and 404 with one.
  if (!reader) return error(401, "not paired or invalid token");
  const ReadRoute* route = request->method == "GET" ? find_route(kReadRoutes, request->path) : nullptr;
  if (route == nullptr) return error(404, "not found");
  // Its reads hold a share of their own, apart from its saves: one more
  // than the share waits for its turn instead of being told busy, and a
  // save that takes minutes keeps no read of the same client waiting.
  return LoopbackVerdict::hand_off([server = server_, allowed, route](std::stop_token) {
           return collect_reply_bytes(route->read(*server), allowed);
         })
      .from_client("reads " + *reader,
                   collect_reply_bytes(collect_json_error_response(503, "busy, try again"), allowed));
}

// No request is at hand here, so the reply is built without an allowed origin; the same holds for
// busy_reply.
std::string CollectProtocol::late_reply() {
  return collect_reply_bytes(collect_json_error_response(408, "request timeout"), std::nullopt);
}

std::string CollectProtocol::busy_reply() {
  return collect_reply_bytes(collect_json_error_response(503, "busy, try again"), std::nullopt);
}

}  // namespace marlun::collect
