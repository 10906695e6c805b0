/*
 * Turns each message of the helper protocol into one line of JSON and reads such lines back.
 * Writing goes through tagged_line, which wraps a body under its tag. Reading strips the line end,
 * parses the text, takes the single member and lets its key choose the type its value is read as.
 * A failure at any of these steps comes back as text, in the error side of the result. No state is
 * kept between calls, so the order of messages is for the callers to enforce.
 */
#include "cull/helper/protocol.hpp"

#include "core/text/text_util.hpp"

namespace marlun::cull::helper {

namespace {

constexpr std::string_view kBadPath = "path contains invalid UTF-8 characters";

bool is_utf8(std::string_view s) { return !utf8_error_offset(s).has_value(); }

// Measures inside a line are written as the stored facts are.
json::Writer line_writer() {
  json::Writer w(256);
  w.set_signed_f32_exponents(true);
  return w;
}

// T picks the codec for the body. The line feed goes on after the object is closed, so a ready
// message comes out as {"ready":{...}} and a line feed.
template <class T>
std::string tagged_line(std::string_view tag, const T& body) {
  json::Writer w = line_writer();
  w.begin_object();
  w.key(tag);
  json::Codec<T>::write(w, body);
  w.end_object();
  std::string out = w.take();
  out += '\n';
  return out;
}

// The line feed must go first, since the carriage return sits before it: "{}\r\n" becomes "{}". At
// most one of each is removed, and a line without either is unchanged.
std::string_view strip_line_end(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The one member of a tagged object: its key and value.
std::expected<const json::Member*, std::string> only_member(const json::Value& v, const json::Source& src) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a tagged message", src).display());
  const auto& members = v.as_object();
  if (members.empty()) return std::unexpected(std::string("a message needs one key"));
  if (members.size() > 1)
    return std::unexpected(json::invalid_length(members.size(), "an object with one key", v, src).display());
  // Points into v, so the parsed value has to outlive every use of the member.
  return &members.front();
}

template <class T>
std::expected<T, std::string> read_as(const json::Value& v, const json::Source& src) {
  auto r = json::Codec<T>::read(v, src);
  if (!r) return std::unexpected(r.error().display());
  return std::move(*r);
}

}  // namespace

std::expected<std::string, std::string> init_line(const InitRequest& r) {
  if (!is_utf8(r.pack)) return std::unexpected(std::string(kBadPath));
  return tagged_line("init", r);
}

std::expected<std::string, std::string> measure_line(const MeasureRequest& r) {
  if (!is_utf8(r.primary)) return std::unexpected(std::string(kBadPath));
  // One bad companion refuses the whole request, so no line with a shortened list is produced.
  for (const auto& c : r.companions)
    if (!is_utf8(c)) return std::unexpected(std::string(kBadPath));
  return tagged_line("measure", r);
}

std::expected<Reply, std::string> decode_reply_line(std::string_view line) {
  line = strip_line_end(line);
  auto parsed = json::parse_document(line);
  if (!parsed)
    return std::unexpected(
        json::DecodeError{parsed.error().message, parsed.error().line, parsed.error().column}.display());
  // Built from the stripped line, the same text that was parsed, so that errors found while
  // reading values are described against it.
  const json::Source src(line);
  auto member = only_member(*parsed, src);
  if (!member) return std::unexpected(std::move(member.error()));
  const json::Member& m = **member;
  if (m.key == "ready") {
    auto r = read_as<Ready>(m.value, src);
    if (!r) return std::unexpected(std::move(r.error()));
    return Reply(std::move(*r));
  }
  if (m.key == "error") {
    auto r = json::read_string(m.value, src);
    if (!r) return std::unexpected(r.error().display());
    return Reply(HelperError{std::move(*r)});
  }
  if (m.key == "result") {
    auto r = read_as<JobResult>(m.value, src);
    if (!r) return std::unexpected(std::move(r.error()));
    return Reply(std::move(*r));
  }
  // Used only for the error text. A new reply kind needs its own branch above as well as its name
  // here.
  static constexpr std::string_view kNames[] = {"ready", "error", "result"};
  return std::unexpected(json::unknown_variant(m.key, kNames, m.value, src).display());
}

std::string ready_line(const Ready& r) { return tagged_line("ready", r); }

// The body is a bare string, not an object, which is why the reader takes it with read_string. The
// copy makes T std::string.
std::string error_line(std::string_view text) { return tagged_line("error", std::string(text)); }

std::string result_line(const JobResult& r) { return tagged_line("result", r); }

std::expected<Request, std::string> decode_request_line(std::string_view line) {
  line = strip_line_end(line);
  auto parsed = json::parse_document(line);
  // Passes on the parser's message alone, without the line and column that decode_reply_line adds.
  if (!parsed) return std::unexpected(parsed.error().message);
  const json::Source src(line);
  auto member = only_member(*parsed, src);
  if (!member) return std::unexpected(std::move(member.error()));
  const json::Member& m = **member;
  if (m.key == "init") {
    auto r = read_as<InitRequest>(m.value, src);
    if (!r) return std::unexpected(std::move(r.error()));
    return Request(std::move(*r));
  }
  if (m.key == "measure") {
    auto r = read_as<MeasureRequest>(m.value, src);
    if (!r) return std::unexpected(std::move(r.error()));
    return Request(std::move(*r));
  }
  static constexpr std::string_view kNames[] = {"init", "measure"};
  return std::unexpected(json::unknown_variant(m.key, kNames, m.value, src).display());
}

}  // namespace marlun::cull::helper
