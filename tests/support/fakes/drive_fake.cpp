#include "tests/support/fakes/drive_fake.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/net/url.hpp"

namespace marlun::testing::fakes {

namespace {

constexpr std::string_view kFolderMime = "application/vnd.google-apps.folder";

std::string target_query_value(const RecordedRequest& r, std::string_view key) {
  const std::size_t q = r.target.find('?');
  if (q == std::string::npos) return {};
  std::string out;
  for (auto& [k, v] : net::form_decode(std::string_view(r.target).substr(q + 1)))
    if (k == key) out = v;
  return out;
}

std::string target_path(const RecordedRequest& r) { return r.target.substr(0, r.target.find('?')); }

std::string json_text_of(std::string_view s) {
  std::string out;
  json::append_quoted(out, s);
  return out;
}

CannedReply drive_reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> extra = {}) {
  extra.insert(extra.begin(), {"Content-Type", "application/json; charset=utf-8"});
  return {status, std::move(extra), std::move(body)};
}

CannedReply drive_error(int status, std::string_view message, std::string_view reason = "backendError") {
  return drive_reply(status, fmt::format(R"({{"error":{{"code":{},"message":{},"errors":[{{"reason":{}}}]}}}})", status,
                                         json_text_of(message), json_text_of(reason)));
}

std::string member_text(const json::Value& v, std::string_view key) {
  const json::Value* m = v.is_object() ? v.find(key) : nullptr;
  return m && m->is_string() ? m->as_string() : std::string();
}

std::string first_parent(const json::Value& v) {
  const json::Value* p = v.is_object() ? v.find("parents") : nullptr;
  if (!p || !p->is_array() || p->as_array().empty() || !p->as_array()[0].is_string()) return "root";
  return p->as_array()[0].as_string();
}

// "bytes a-b/total" or "bytes */total"; the first byte, none for a query.
struct ContentRange {
  std::optional<std::uint64_t> first;
  std::uint64_t total = 0;
  bool ok = false;
};

ContentRange read_range(std::string_view v) {
  ContentRange out;
  if (!v.starts_with("bytes ")) return out;
  v.remove_prefix(6);
  const std::size_t slash = v.find('/');
  if (slash == std::string_view::npos) return out;
  auto number = [](std::string_view s, std::uint64_t& n) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size();
  };
  if (!number(v.substr(slash + 1), out.total)) return out;
  const std::string_view span = v.substr(0, slash);
  if (span != "*") {
    std::uint64_t first = 0;
    if (!number(span.substr(0, span.find('-')), first)) return out;
    out.first = first;
  }
  out.ok = true;
  return out;
}

}  // namespace

DriveFake::DriveFake(FakeServer& server, GoogleFake& google, DriveFakeOptions options)
    : server_(server), google_(google), options_(std::move(options)) {
  server_.on("POST", "/drive/v3/files", [this](const RecordedRequest& r) { return create(r); });
  server_.on("GET", "/drive/v3/files", [this](const RecordedRequest& r) { return list(r); });
  server_.on_prefix("GET", "/drive/v3/files/", [this](const RecordedRequest& r) { return get(r); });
  server_.on_prefix("POST", "/drive/v3/files/", [this](const RecordedRequest& r) { return permission(r); });
  server_.on("POST", "/upload/drive/v3/files", [this](const RecordedRequest& r) { return open_session(r); });
  server_.on("PUT", "/upload/drive/v3/files", [this](const RecordedRequest& r) { return put_session(r); });
  server_.cut_bodies([this](const RecordedRequest& head) { return pick_cut(head); });
}

DriveFake::~DriveFake() { server_.close(); }

void DriveFake::script(std::vector<UploadFault> faults) {
  std::lock_guard lock(mutex_);
  script_ = std::move(faults);
  std::reverse(script_.begin(), script_.end());
}

void DriveFake::random_faults(std::uint64_t seed, double probability) {
  std::lock_guard lock(mutex_);
  random_.emplace(seed);
  probability_ = probability;
}

void DriveFake::set_options(DriveFakeOptions options) {
  std::lock_guard lock(mutex_);
  options_ = std::move(options);
}

std::string DriveFake::new_file_locked(DriveFakeFile f) {
  f.id = fmt::format("{}-{}", f.folder ? "folder" : "file", ++counter_);
  files_.push_back(f);
  return f.id;
}

std::string DriveFake::add_folder(const std::string& name, const std::string& parent) {
  std::lock_guard lock(mutex_);
  return new_file_locked(DriveFakeFile{{}, name, parent, std::string(kFolderMime), {}, 0, true, false});
}

void DriveFake::trash(const std::string& id) {
  std::lock_guard lock(mutex_);
  for (auto& f : files_)
    if (f.id == id) f.trashed = true;
}

void DriveFake::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  std::erase_if(files_, [&](const DriveFakeFile& f) { return f.id == id; });
}

std::vector<DriveFakeFile> DriveFake::files() const {
  std::lock_guard lock(mutex_);
  return files_;
}

std::vector<DriveFakeFile> DriveFake::uploads() const {
  std::lock_guard lock(mutex_);
  std::vector<DriveFakeFile> out;
  for (const auto& f : files_)
    if (!f.folder) out.push_back(f);
  return out;
}

std::vector<DrivePermission> DriveFake::permissions() const {
  std::lock_guard lock(mutex_);
  return permissions_;
}

std::size_t DriveFake::sessions_opened() const {
  std::lock_guard lock(mutex_);
  return sessions_opened_;
}

CannedReply DriveFake::create(const RecordedRequest& r) {
  if (!google_.authorized(r.header("Authorization").value_or(""))) return drive_error(401, "Invalid Credentials");
  auto body = json::parse_value(r.body);
  if (!body || member_text(*body, "mimeType") != kFolderMime)
    return drive_error(400, "only folders here", "badRequest");
  std::lock_guard lock(mutex_);
  const std::string id = new_file_locked(
      DriveFakeFile{{}, member_text(*body, "name"), first_parent(*body), std::string(kFolderMime), {}, 0, true});
  if (options_.omit_links) return drive_reply(200, fmt::format(R"({{"id":{}}})", json_text_of(id)));
  return drive_reply(200, fmt::format(R"({{"id":{},"webViewLink":{}}})", json_text_of(id),
                                      json_text_of(google_.web_base() + "/drive/folders/" + id)));
}

CannedReply DriveFake::list(const RecordedRequest& r) {
  if (!google_.authorized(r.header("Authorization").value_or(""))) return drive_error(401, "Invalid Credentials");
  std::lock_guard lock(mutex_);
  std::string out = R"({"files":[)";
  std::size_t n = 0;
  for (const auto& f : files_) {
    if (!f.folder || f.trashed || f.parent != "root" || (f.name != "Marlun" && f.name != "Marlun Quarn")) continue;
    if (n == 10) break;
    out += fmt::format(R"({}{{"id":{},"name":{}}})", n++ ? "," : "", json_text_of(f.id), json_text_of(f.name));
  }
  return drive_reply(200, out + "]}");
}

CannedReply DriveFake::get(const RecordedRequest& r) {
  if (!google_.authorized(r.header("Authorization").value_or(""))) return drive_error(401, "Invalid Credentials");
  const std::string id = target_path(r).substr(std::string_view("/drive/v3/files/").size());
  std::lock_guard lock(mutex_);
  for (const auto& f : files_)
    if (f.id == id)
      return drive_reply(200, fmt::format(R"({{"id":{},"name":{},"trashed":{}}})", json_text_of(f.id),
                                          json_text_of(f.name), f.trashed ? "true" : "false"));
  return drive_error(404, "File not found", "notFound");
}

CannedReply DriveFake::permission(const RecordedRequest& r) {
  if (!google_.authorized(r.header("Authorization").value_or(""))) return drive_error(401, "Invalid Credentials");
  std::string rest = target_path(r).substr(std::string_view("/drive/v3/files/").size());
  if (!rest.ends_with("/permissions")) return drive_error(404, "no such route", "notFound");
  const std::string id = rest.substr(0, rest.size() - std::string_view("/permissions").size());
  auto body = json::parse_value(r.body);
  if (!body) return drive_error(400, "not JSON", "badRequest");
  std::lock_guard lock(mutex_);
  const std::string email = member_text(*body, "emailAddress");
  if (!email.empty() && options_.refused_emails.contains(email))
    return drive_error(400, "Bad Request. User message: \"no such account\"", "invalid");
  if (std::none_of(files_.begin(), files_.end(), [&](const DriveFakeFile& f) { return f.id == id; }))
    return drive_error(404, "File not found", "notFound");
  const std::size_t q = r.target.find('?');
  permissions_.push_back(DrivePermission{id, q == std::string::npos ? std::string() : r.target.substr(q + 1), r.body});
  return drive_reply(200, fmt::format(R"({{"id":"perm-{}"}})", ++counter_));
}

CannedReply DriveFake::open_session(const RecordedRequest& r) {
  if (!google_.authorized(r.header("Authorization").value_or(""))) return drive_error(401, "Invalid Credentials");
  if (target_query_value(r, "uploadType") != "resumable") return drive_error(400, "resumable only", "badRequest");
  auto body = json::parse_value(r.body);
  std::uint64_t size = 0;
  const std::string declared = r.header("X-Upload-Content-Length").value_or("");
  auto [end, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), size);
  if (!body || declared.empty() || ec != std::errc() || end != declared.data() + declared.size())
    return drive_error(400, "bad session request", "badRequest");
  std::lock_guard lock(mutex_);
  if (options_.quota_after && sessions_opened_ >= *options_.quota_after)
    return drive_error(403, "The user's Drive storage quota has been exceeded.", "storageQuotaExceeded");
  const std::string id = fmt::format("up-{}", ++counter_);
  sessions_[id] = Session{member_text(*body, "name"),
                          first_parent(*body),
                          r.header("X-Upload-Content-Type").value_or(""),
                          size,
                          {},
                          std::nullopt};
  ++sessions_opened_;
  if (sessions_opened_ <= options_.drop_session_answers) return CannedReply{.drop = true};
  auto location = net::Url::parse(server_.base());
  const std::string host = options_.foreign_location ? "127.0.0.2" : "127.0.0.1";
  return CannedReply{200,
                     {{"Location", fmt::format("{}://{}:{}/upload/drive/v3/files?uploadType=resumable&upload_id={}",
                                               location ? location->scheme() : "http", host, server_.port(), id)}},
                     "",
                     false,
                     options_.answer_delay};
}

UploadFault DriveFake::next_fault_locked() {
  if (!script_.empty()) {
    const UploadFault f = script_.back();
    script_.pop_back();
    return f;
  }
  if (!random_ || probability_ <= 0) return UploadFault::None;
  std::uniform_real_distribution<double> chance(0, 1);
  if (chance(*random_) >= probability_) return UploadFault::None;
  std::uniform_int_distribution<int> kind(1, static_cast<int>(UploadFault::Slow));
  return static_cast<UploadFault>(kind(*random_));
}

std::optional<std::size_t> DriveFake::pick_cut(const RecordedRequest& head) {
  if (head.method != "PUT" || target_path(head) != "/upload/drive/v3/files") return std::nullopt;
  std::lock_guard lock(mutex_);
  const UploadFault f = next_fault_locked();
  pending_[head.connection] = f;
  if (f != UploadFault::CutMidChunk) return std::nullopt;
  std::uint64_t length = 0;
  const std::string text = head.header("Content-Length").value_or("0");
  std::from_chars(text.data(), text.data() + text.size(), length);
  return static_cast<std::size_t>(length / 2);
}

CannedReply DriveFake::put_session(const RecordedRequest& r) {
  UploadFault fault = UploadFault::None;
  {
    std::lock_guard lock(mutex_);
    if (auto it = pending_.find(r.connection); it != pending_.end()) {
      fault = it->second;
      pending_.erase(it);
    }
  }
  if (!google_.authorized(r.header("Authorization").value_or(""))) return drive_error(401, "Invalid Credentials");
  switch (fault) {
    case UploadFault::Unauthorized:
      google_.expire_access_tokens();
      return drive_error(401, "Invalid Credentials", "authError");
    case UploadFault::TooMany:
      return {429, {{"Retry-After", "1"}}, R"({"error":{"message":"slow down"}})"};
    case UploadFault::Unavailable:
      return {503, {{"Retry-After", "2"}}, R"({"error":{"message":"backend unavailable"}})"};
    case UploadFault::RateLimited:
      return drive_error(403, "User Rate Limit Exceeded", "userRateLimitExceeded");
    default:
      break;
  }
  std::lock_guard lock(mutex_);
  const std::string id = target_query_value(r, "upload_id");
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return drive_error(404, "No such upload session", "notFound");
  // A finished session keeps answering with its file, as Drive's do.
  if ((fault == UploadFault::Lost404 || fault == UploadFault::Lost410) && !it->second.file_id) {
    sessions_.erase(it);
    return drive_error(fault == UploadFault::Lost404 ? 404 : 410, "Upload session lost", "notFound");
  }
  Session& s = it->second;
  const ContentRange range = read_range(r.header("Content-Range").value_or(""));
  if (!range.ok || range.total != s.size) return drive_error(400, "bad Content-Range", "badRequest");
  if (range.first && !s.file_id) {
    if (*range.first > s.received.size()) return drive_error(400, "range starts past the bytes held", "badRequest");
    s.received.resize(*range.first);
    std::string_view body = r.body;
    if (fault == UploadFault::AcceptHalf) body = body.substr(0, body.size() / 2);
    if (const auto stall = options_.stall_after_bytes)
      body = body.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(
                                body.size(), *stall > s.received.size() ? *stall - s.received.size() : 0)));
    s.received.append(body);
    if (s.received.size() > s.size) return drive_error(400, "more bytes than declared", "badRequest");
  }
  if (r.cut) return {};
  if (fault == UploadFault::ForgetBytes && !s.file_id) {
    s.received.clear();
    return CannedReply{308, {}, ""};
  }
  if (!s.file_id && s.received.size() == s.size && (range.first || s.size == 0)) {
    s.file_id = new_file_locked(DriveFakeFile{
        {}, s.name, s.parent, s.mime, options_.keep_bytes ? s.received : std::string(), s.size, false, false});
    if (!options_.keep_bytes) std::string().swap(s.received);
  }
  if (options_.stall_after_bytes && !s.file_id && s.received.size() < s.size && ++s.stalled > 100)
    return drive_error(400, "stalled for good", "badRequest");
  CannedReply reply;
  if (s.file_id) {
    reply = drive_reply(200, fmt::format(R"({{"id":{},"name":{}}})", json_text_of(*s.file_id), json_text_of(s.name)));
  } else {
    reply.status = 308;
    if (!s.received.empty()) reply.headers.emplace_back("Range", fmt::format("bytes=0-{}", s.received.size() - 1));
  }
  if (fault == UploadFault::DropAfterCommit) reply.drop = true;
  if (fault == UploadFault::Slow) reply.delay = std::chrono::milliseconds(30);
  reply.delay += options_.answer_delay;
  return reply;
}

}  // namespace marlun::testing::fakes
