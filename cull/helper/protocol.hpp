#pragma once
// The line protocol spoken with the cull helper program: one compact JSON
// object per line each way, a tagged object with one key. Requests are init
// (once, first) and measure; replies are ready, error and result. The helper
// may say ready before its models are loaded: an error after it ends the run,
// and the end of its output once its input closed says they loaded.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/codec.hpp"
#include "cull/measures.hpp"
#include "cull/records.hpp"

namespace marlun::cull::helper {

inline constexpr std::uint32_t kProtocol = 1;

struct InitRequest {
  std::string pack;
  std::uint64_t threads = 0;
};
constexpr auto json_record(const InitRequest*) {
  return json::record<InitRequest>("struct InitRequest", json::field<&InitRequest::pack>("pack"),
                                   json::field<&InitRequest::threads>("threads"));
}

struct MeasureRequest {
  std::int64_t id = 0;
  std::string primary;
  std::vector<std::string> companions;
  std::optional<std::uint64_t> size;
};
constexpr auto json_record(const MeasureRequest*) {
  using M = MeasureRequest;
  return json::record<M>("struct MeasureRequest", json::field<&M::id>("id"), json::field<&M::primary>("primary"),
                         json::field<&M::companions>("companions"), json::field<&M::size>("size"));
}

struct Ready {
  std::string models;
  std::uint32_t protocol = 0;
};
constexpr auto json_record(const Ready*) {
  return json::record<Ready>("struct Ready", json::field<&Ready::models>("models"),
                             json::field<&Ready::protocol>("protocol", json::Missing::Default));
}

struct HelperError {
  std::string text;
};

struct JobResult {
  std::int64_t id = 0;
  std::optional<WireMeasured> ok;
  std::optional<std::string> err;
};
constexpr auto json_record(const JobResult*) {
  using J = JobResult;
  return json::record<J>("struct JobResult", json::field<&J::id>("id"),
                         json::field<&J::ok>("ok", json::Missing::Default, json::skip_none),
                         json::field<&J::err>("err", json::Missing::Default, json::skip_none));
}

using Reply = std::variant<Ready, HelperError, JobResult>;

// The request lines with their line feed. Fails with "path contains invalid
// UTF-8 characters" when a path is not UTF-8; nothing is written then.
std::expected<std::string, std::string> init_line(const InitRequest& r);
std::expected<std::string, std::string> measure_line(const MeasureRequest& r);

// One reply line, its line feed (and one carriage return before it) already
// removed or not. Error: the reader's description.
std::expected<Reply, std::string> decode_reply_line(std::string_view line);

// The helper's side: reply lines with their line feed, measures written as
// the stored facts are.
std::string ready_line(const Ready& r);
std::string error_line(std::string_view text);
std::string result_line(const JobResult& r);

// Its reading of request lines.
using Request = std::variant<InitRequest, MeasureRequest>;
std::expected<Request, std::string> decode_request_line(std::string_view line);

}  // namespace marlun::cull::helper
