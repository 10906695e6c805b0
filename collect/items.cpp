/*
 * Turns requests that add media, bookmarks and folders into files and library items, and answers
 * with JSON replies. The media routes and save_url_into_library share one course: clean the
 * metadata, ask the host whether the folders may be joined, write the file to the download folder,
 * hand it to the library, then tally the results in finish_collect_batch. The order matters, since
 * a refused item must leave no file behind. The handlers keep no state of their own; limits, the
 * download budget and the library are reached through the CollectServer passed in.
 */
#include "collect/items.hpp"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <mutex>

#include "collect/fetch.hpp"
#include "collect/server.hpp"
#include "core/base/base64.hpp"
#include "core/base/diag.hpp"
#include "core/json/codec.hpp"
#include "core/json/value.hpp"
#include "core/net/url.hpp"
#include "core/text/text_util.hpp"
#include "core/text/utf8.hpp"

namespace marlun::collect {

namespace {

// The 413 text in handle_add_from_urls spells this number out, so the two have to change together.
constexpr std::size_t kMaxItems = 500;
constexpr std::size_t kMaxListed = 200;  // tags looked at, tag characters, folder ids kept
constexpr std::size_t kMaxTextChars = 10'000;
constexpr std::size_t kMaxFolderNameChars = 255;
// Also written out in the 413 text of handle_reveal_items.
constexpr std::size_t kMaxRevealIds = 5000;
// Counted per request; a batch with fewer items starts only as many workers as it has items.
constexpr std::size_t kBatchWorkers = 4;
// handle_create_folder compares the host's error with this exact text to choose 501 over 400, so a
// changed wording on one side alone turns the reply into a 400.
constexpr std::string_view kNoFolders = "this version of Marlun Studio cannot create folders from the browser";

// The metadata's keys sit flat beside the item's own.
struct UrlItem {
  std::string url;
  std::optional<std::string> referer;
  std::optional<std::string> name;
  std::optional<std::string> page_url;
  std::optional<std::string> title;
  std::vector<std::string> tags;
  std::vector<std::int64_t> vfolder_ids;
  std::optional<std::uint8_t> rating;
  std::optional<std::string> note;

  // The braces fill ItemMeta by position. page_url, title and note have the same type, so a
  // changed order would still compile and mix them up.
  ItemMeta meta() const { return {page_url, title, tags, vfolder_ids, rating, note}; }
};
// Objects only, as the extension sends them (these bodies have no array form).
constexpr bool json_object_only(const UrlItem*) { return true; }
// The quoted names are the keys clients send. A C++ member can be renamed without touching them,
// while a changed string changes the protocol.
constexpr auto json_record(const UrlItem*) {
  using U = UrlItem;
  using A = json::Missing;
  return json::record<U>("struct UrlItem", json::field<&U::url>("url"), json::field<&U::referer>("referer", A::Absent),
                         json::field<&U::name>("name", A::Absent), json::field<&U::page_url>("pageUrl", A::Absent),
                         json::field<&U::title>("title", A::Absent), json::field<&U::tags>("tags", A::Default),
                         json::field<&U::vfolder_ids>("vfolderIds", A::Default),
                         json::field<&U::rating>("rating", A::Absent), json::field<&U::note>("note", A::Absent));
}

struct DataBody {
  std::string data_base64;
  std::string mime;
  std::optional<std::string> name;
  std::optional<std::string> source_url;
  std::optional<std::string> page_url;
  std::optional<std::string> title;
  std::vector<std::string> tags;
  std::vector<std::int64_t> vfolder_ids;
  std::optional<std::uint8_t> rating;
  std::optional<std::string> note;

  ItemMeta meta() const { return {page_url, title, tags, vfolder_ids, rating, note}; }
};
constexpr bool json_object_only(const DataBody*) { return true; }
constexpr auto json_record(const DataBody*) {
  using D = DataBody;
  using A = json::Missing;
  return json::record<D>("struct DataBody", json::field<&D::data_base64>("dataBase64"), json::field<&D::mime>("mime"),
                         json::field<&D::name>("name", A::Absent), json::field<&D::source_url>("sourceUrl", A::Absent),
                         json::field<&D::page_url>("pageUrl", A::Absent), json::field<&D::title>("title", A::Absent),
                         json::field<&D::tags>("tags", A::Default),
                         json::field<&D::vfolder_ids>("vfolderIds", A::Default),
                         json::field<&D::rating>("rating", A::Absent), json::field<&D::note>("note", A::Absent));
}

// The JSON that stands in front of the raw file in handle_add_from_bytes. It has DataBody's fields
// except the data, since the file follows outside the JSON and needs no base64.
struct BytesHead {
  std::string mime;
  std::optional<std::string> name;
  std::optional<std::string> source_url;
  std::optional<std::string> page_url;
  std::optional<std::string> title;
  std::vector<std::string> tags;
  std::vector<std::int64_t> vfolder_ids;
  std::optional<std::uint8_t> rating;
  std::optional<std::string> note;

  ItemMeta meta() const { return {page_url, title, tags, vfolder_ids, rating, note}; }
};
constexpr bool json_object_only(const BytesHead*) { return true; }
constexpr auto json_record(const BytesHead*) {
  using H = BytesHead;
  using A = json::Missing;
  return json::record<H>("struct BytesHead", json::field<&H::mime>("mime"), json::field<&H::name>("name", A::Absent),
                         json::field<&H::source_url>("sourceUrl", A::Absent),
                         json::field<&H::page_url>("pageUrl", A::Absent), json::field<&H::title>("title", A::Absent),
                         json::field<&H::tags>("tags", A::Default),
                         json::field<&H::vfolder_ids>("vfolderIds", A::Default),
                         json::field<&H::rating>("rating", A::Absent), json::field<&H::note>("note", A::Absent));
}

struct ProbeBody {
  std::string url;
  std::optional<std::string> referer;
};
constexpr auto json_record(const ProbeBody*) {
  using P = ProbeBody;
  return json::record<P>("struct ProbeBody", json::field<&P::url>("url"),
                         json::field<&P::referer>("referer", json::Missing::Default));
}

// cover is a link to fetch and cover_data is the picture itself as base64. bookmark_cover tries
// the data first and can fall back on the link.
struct BookmarkBody {
  std::string url;
  std::optional<std::string> cover;
  std::optional<std::string> cover_data;
  std::optional<std::string> page_url;
  std::optional<std::string> title;
  std::vector<std::string> tags;
  std::vector<std::int64_t> vfolder_ids;
  std::optional<std::uint8_t> rating;
  std::optional<std::string> note;

  ItemMeta meta() const { return {page_url, title, tags, vfolder_ids, rating, note}; }
};
constexpr bool json_object_only(const BookmarkBody*) { return true; }
constexpr auto json_record(const BookmarkBody*) {
  using B = BookmarkBody;
  using A = json::Missing;
  return json::record<B>("struct BookmarkBody", json::field<&B::url>("url"), json::field<&B::cover>("cover", A::Absent),
                         json::field<&B::cover_data>("coverData", A::Absent),
                         json::field<&B::page_url>("pageUrl", A::Absent), json::field<&B::title>("title", A::Absent),
                         json::field<&B::tags>("tags", A::Default),
                         json::field<&B::vfolder_ids>("vfolderIds", A::Default),
                         json::field<&B::rating>("rating", A::Absent), json::field<&B::note>("note", A::Absent));
}

struct UrlsBody {
  std::vector<UrlItem> items;
};
constexpr auto json_record(const UrlsBody*) {
  return json::record<UrlsBody>("struct UrlsBody", json::field<&UrlsBody::items>("items"));
}

struct FolderBody {
  std::string name;
  std::optional<std::int64_t> parent_id;
};
constexpr auto json_record(const FolderBody*) {
  using F = FolderBody;
  return json::record<F>("struct FolderBody", json::field<&F::name>("name"),
                         json::field<&F::parent_id>("parentId", json::Missing::Default));
}

struct RevealBody {
  std::vector<std::int64_t> ids;
};
constexpr auto json_record(const RevealBody*) {
  return json::record<RevealBody>("struct RevealBody", json::field<&RevealBody::ids>("ids"));
}

template <class T>
std::expected<T, CollectReply> read_json_body(std::string_view body) {
  // A failure comes back as a finished 400 reply, so a handler can return read.error() unchanged.
  auto read = json::decode_document<T>(
      body, [](const json::Value& v, const json::Source& s) { return json::Codec<T>::read(v, s); });
  if (!read) return std::unexpected(collect_json_error_response(400, "bad JSON: " + read.error().display()));
  return std::move(*read);
}

// Covers the C0 range, DEL and the C1 range. UChar32 is signed, and the c >= 0 test keeps a
// negative value from counting as a control character.
bool is_control(UChar32 c) { return (c >= 0 && c < 0x20) || (c >= 0x7F && c <= 0x9F); }

// At most n characters of valid UTF-8.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  // decode_at moves i past a whole character, so the cut never falls inside one: for "éa" and n =
  // 1 the result is the two bytes of "é".
  while (i < s.size() && count < n) {
    utf8::decode_at(s, i);
    ++count;
  }
  return std::string(s.substr(0, i));
}

// The shape of a failed item. Its "ok": false is what finish_collect_batch counts as failed, and
// the url tells the client which item it was.
json::Value error_result(const std::string& url, std::string_view text) {
  return json::Value::object({{"error", json::Value(text)}, {"ok", json::Value(false)}, {"url", json::Value(url)}});
}

std::string file_name_text(const std::filesystem::path& p) { return path_text_lossy(p.filename()); }

// The folders of the request that a saved item did not join, told in the
// same words whether a closed lock hides one or it does not exist. Only a
// result with some carries the key.
void add_folders_not_joined(json::Object& result, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return;
  json::Array errors;
  for (std::int64_t id : ids)
    errors.push_back(json::Value::object(
        {{"error", json::Value(fmt::format("not found: vfolder {}", id))}, {"id", json::Value(id)}}));
  result.push_back({"folderErrors", json::Value(std::move(errors))});
}

// Last step for a file on disk. A failed download, a duplicate, a failed import and a new item
// each become one result object, so the callers handle a single shape and a bad item does not end
// its batch.
json::Value add_download_to_library_json(CollectServer& server,
                                         const std::expected<std::filesystem::path, std::string>& saved,
                                         const CollectedMeta& meta) {
  if (!saved) return error_result(meta.url, saved.error());
  const std::string file_name = file_name_text(*saved);
  // Asked after the download, because the host is given the file's path to compare. A hit makes
  // the fresh copy redundant: it is deleted and the result carries the id of the item already
  // there.
  if (auto existing = server.host->check_collect_duplicate(*saved, meta)) {
    std::error_code ec;
    std::filesystem::remove(*saved, ec);
    // A copy that cannot be deleted is only logged, since the item is in the library either way
    // and the request still counts as a success.
    if (ec) diag::warn("[collect]", fmt::format("duplicate copy not removed: {}", ec.message()));
    json::Object result{{"duplicate", json::Value(true)},
                        {"id", json::Value(existing->id)},
                        {"ok", json::Value(true)},
                        {"url", json::Value(meta.url)}};
    add_folders_not_joined(result, existing->folders_not_joined);
    return json::Value(std::move(result));
  }
  // On failure the file is not deleted here. The result names it, so the user can find it in the
  // download folder.
  auto added = server.host->add_collected_file(*saved, meta);
  if (!added)
    return json::Value::object({{"error", json::Value("import failed: " + added.error())},
                                {"fileName", json::Value(file_name)},
                                {"ok", json::Value(false)},
                                {"url", json::Value(meta.url)}});
  json::Object result{{"fileName", json::Value(file_name)},
                      {"id", json::Value(added->id)},
                      {"ok", json::Value(true)},
                      {"url", json::Value(meta.url)}};
  add_folders_not_joined(result, added->folders_not_joined);
  return json::Value(std::move(result));
}

// A missing key and a value that is not a boolean both read as false. That lets results without a
// "duplicate" key count as new items.
bool member_true(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m != nullptr && m->is_bool() && m->as_bool();
}

// Collects the ids of successful results, either the new ones or the duplicates. The two calls in
// finish_collect_batch therefore share no result, and failed items appear in neither list.
std::vector<std::int64_t> saved_ids(const std::vector<json::Value>& results, bool duplicates) {
  std::vector<std::int64_t> out;
  for (const json::Value& r : results) {
    if (!member_true(r, "ok") || member_true(r, "duplicate") != duplicates) continue;
    const json::Value* id = r.find("id");
    if (id == nullptr) continue;
    if (auto n = id->to_i64()) out.push_back(*n);
  }
  return out;
}

// Common end of the media routes: tells the host what changed, then builds the reply. One new
// item, one duplicate and one error give saved 1, duplicates 1 and failed 1. The status is 200
// even when every item failed, so a client has to read the counts or the single results.
CollectReply finish_collect_batch(CollectServer& server, std::vector<json::Value> results, const std::string& folder,
                                  bool created) {
  // Both lists and the failure count are taken before `results` is moved into the reply below;
  // after that move the vector can no longer be relied on.
  const std::vector<std::int64_t> added = saved_ids(results, false);
  const std::vector<std::int64_t> duplicates = saved_ids(results, true);
  server.host->announce_collect_batch(added, duplicates);
  std::int64_t failed = 0;
  for (const json::Value& r : results) failed += !member_true(r, "ok");
  json::Object reply;
  reply.push_back({"duplicates", json::Value(static_cast<std::int64_t>(duplicates.size()))});
  reply.push_back({"failed", json::Value(failed)});
  reply.push_back({"results", json::Value(json::Array(std::move(results)))});
  reply.push_back({"saved", json::Value(static_cast<std::int64_t>(added.size()))});
  // The key appears only when the folder was made for this request, so its presence is itself the
  // signal.
  if (created) reply.push_back({"downloadDirCreated", json::Value(folder)});
  return {200, json::Value(std::move(reply))};
}

// The download folder, or the 409 that ends the route before any download.
std::expected<AutoDownloadDir, CollectReply> resolve_download_folder_checked(CollectServer& server) {
  auto dir = server.host->auto_collect_download_dir();
  if (!dir) return std::unexpected(collect_json_error_response(409, dir.error()));
  std::error_code ec;
  // The overload with an error code does not throw; a path that cannot be examined gives false and
  // ends in the same 409 as a missing folder.
  if (!std::filesystem::is_directory(dir->path, ec))
    return std::unexpected(
        collect_json_error_response(409, "download folder not found (check Preferences → Download → Download folder)"));
  return std::move(*dir);
}

// A folder the item may not join refuses it before anything is saved: a
// refused item leaves no file, and so never turns into an item all the same.
std::optional<std::string> folder_refusal(CollectServer& server, const CollectedMeta& meta) {
  // Items that name no folder skip the question to the host.
  if (meta.vfolder_ids.empty()) return std::nullopt;
  return server.host->refuse_collect_folders(meta.vfolder_ids);
}

// Takes one item of a batch from its raw fields to its result. handle_add_from_urls runs this on
// up to four workers at once, so whatever it uses of the server and its host has to bear
// concurrent calls. Errors are returned as results and not thrown, which keeps one bad link from
// affecting its neighbours.
json::Value process_url_item(CollectServer& server, const UrlItem& item, const std::filesystem::path& folder) {
  const std::string url(trim_unicode_white_space(item.url));
  // The page an item was found on stands in when the client names no referer.
  const std::optional<std::string> referer = item.referer ? item.referer : item.page_url;
  auto meta = normalize_collected_meta(item.meta(), url);
  if (!meta) return error_result(url, meta.error());
  // Must stay ahead of the download below, which is the step that writes a file.
  if (auto refused = folder_refusal(server, *meta)) return error_result(url, *refused);
  auto saved = download_url_to_folder(server.fetch, url, referer, folder, item.name, item.title);
  json::Value result = add_download_to_library_json(server, saved, *meta);
  return result;
}

}  // namespace

std::optional<std::string> clip_optional_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // Clipped first and tested for blankness after: 10,000 spaces followed by a word count as no
  // text. What is returned is clipped but not trimmed.
  std::string clipped = first_chars(*text, kMaxTextChars);
  if (trim_unicode_white_space(clipped).empty()) return std::nullopt;
  return clipped;
}

// Brings the client's metadata within the limits before it reaches the host. Only a rating above 5
// is an error; tags, folder ids and texts that go past their limits are cut without a message.
// `url` is stored as given, so a caller that needs it trimmed or checked does that itself.
std::expected<CollectedMeta, std::string> normalize_collected_meta(const ItemMeta& meta, std::string url) {
  if (meta.rating && *meta.rating > 5) return std::unexpected(std::string("rating must be 0..5"));
  CollectedMeta out;
  out.url = std::move(url);
  // Counts the tags looked at, not those kept: 200 blank tags use up the limit and a good one
  // after them is not seen.
  const std::size_t looked = std::min(meta.tags.size(), kMaxListed);
  for (std::size_t k = 0; k < looked; ++k) {
    const std::string_view trimmed = trim_unicode_white_space(meta.tags[k]);
    std::string tag;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < trimmed.size() && chars < kMaxListed;) {
      const std::size_t at = i;
      const UChar32 c = utf8::decode_at(trimmed, i);
      // A dropped control character does not count towards the length, so "ab", a BEL and "c"
      // become the three-character tag "abc".
      if (is_control(c)) continue;
      tag.append(trimmed.substr(at, i - at));
      ++chars;
    }
    // Compared after cleaning, so " cat" and "cat" become one tag. The first stays in its place,
    // which keeps the client's order, and case still tells tags apart.
    if (tag.empty() || std::find(out.tags.begin(), out.tags.end(), tag) != out.tags.end()) continue;
    out.tags.push_back(std::move(tag));
  }
  // The smaller of the two counts keeps the end iterator inside the list when there are fewer than
  // 200 ids.
  out.vfolder_ids.assign(
      meta.vfolder_ids.begin(),
      meta.vfolder_ids.begin() + static_cast<std::ptrdiff_t>(std::min(meta.vfolder_ids.size(), kMaxListed)));
  out.page_url = clip_optional_text(meta.page_url);
  out.title = clip_optional_text(meta.title);
  out.note = clip_optional_text(meta.note);
  out.rating = meta.rating;
  return out;
}

// Returns the trimmed name, which is the one to store. Unlike tags, a name with a control
// character is refused and not repaired, so a folder never gets a name other than the one asked
// for, apart from outer white space.
std::expected<std::string, std::string> check_folder_name(std::string_view name) {
  const std::string_view trimmed = trim_unicode_white_space(name);
  if (trimmed.empty()) return std::unexpected(std::string("folder name is empty"));
  constexpr std::string_view kBad = "folder name is too long or has control characters";
  // Counts characters, not bytes: 255 two-byte letters pass although they take 510 bytes, and a
  // 256th is refused.
  if (utf8::char_count(trimmed) > kMaxFolderNameChars) return std::unexpected(std::string(kBad));
  for (std::size_t i = 0; i < trimmed.size();)
    if (is_control(utf8::decode_at(trimmed, i))) return std::unexpected(std::string(kBad));
  return std::string(trimmed);
}

// Saves a batch of links with a few workers and replies once all are done. Size and folder are
// checked first, so those refusals cover the whole request; from then on each item has its own
// result, in the order of the request.
CollectReply handle_add_from_urls(CollectServer& server, std::string_view body) {
  auto read = read_json_body<UrlsBody>(body);
  if (!read) return std::move(read.error());
  const std::vector<UrlItem>& items = read->items;
  if (items.empty()) return collect_json_error_response(400, "no items");
  if (items.size() > kMaxItems) return collect_json_error_response(413, "at most 500 items per request");
  auto folder = resolve_download_folder_checked(server);
  if (!folder) return std::move(folder.error());
  const std::filesystem::path dir(folder->path);

  struct Slot {
    std::mutex mutex;
    std::optional<json::Value> result;
  };
  // Built at its final size, because a Slot holds a mutex and cannot be moved, as a growing vector
  // would require.
  std::vector<Slot> slots(items.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      // Each index is handed out once, so no item is downloaded twice. With 3 items the workers
      // draw 0, 1 and 2, and any later draw is 3 or more and ends its worker. An item whose worker
      // throws is not taken up again, since the counter has already passed it.
      const std::size_t k = next.fetch_add(1);
      if (k >= items.size()) return;
      json::Value result = process_url_item(server, items[k], dir);
      // The lock covers only the store, not the download before it.
      std::lock_guard lock(slots[k].mutex);
      slots[k].result = std::move(result);
    }
  };
  {
    // Ended before the reply: no download outlives its request.
    WorkerGroup group(*server.workers);
    // `work` captures the locals by reference, so items, slots and next must outlive the group;
    // the inner scope ends it while they still exist.
    for (std::size_t w = 0; w < std::min(items.size(), kBatchWorkers); ++w) group.start("quarn-collect-dl", work);
    try {
      group.wait();
    } catch (...) {
      // A worker that failed leaves its slot empty: "internal error" below.
    }
  }
  std::vector<json::Value> results;
  results.reserve(items.size());
  // Goes by slot and not by time of completion, so results[k] belongs to items[k] however the
  // downloads overtook one another.
  for (std::size_t k = 0; k < items.size(); ++k) {
    std::lock_guard lock(slots[k].mutex);
    if (slots[k].result) {
      results.push_back(std::move(*slots[k].result));
    } else {
      results.push_back(json::Value::object({{"error", json::Value("internal error")}, {"ok", json::Value(false)}}));
    }
  }
  return finish_collect_batch(server, std::move(results), folder->path, folder->created);
}

// Saves one picture that may be reachable under several links, trying them in order until one
// downloads. Success returns the body of a batch reply with a single result. That result may still
// be a failure, because once a file is on disk a failed import is reported and no further link is
// tried.
std::expected<json::Value, std::string> save_url_into_library(CollectServer& server,
                                                              const std::vector<std::string>& candidates,
                                                              const std::string& referer, const ItemMeta& meta) {
  constexpr std::size_t kMaxCandidates = 4;
  std::vector<std::string> tried;
  for (const std::string& c : candidates) {
    const std::string_view t = trim_unicode_white_space(c);
    // Blank entries do not use up the limit, so the first four real links are the ones tried.
    if (!t.empty() && tried.size() < kMaxCandidates) tried.emplace_back(t);
  }
  if (tried.empty()) return std::unexpected(std::string("no url"));
  auto folder = resolve_download_folder_checked(server);
  if (!folder) {
    // The shared check answers with an HTTP reply, while this caller wants plain text, so the
    // message is taken back out of the JSON.
    const json::Value* error = folder.error().body.find("error");
    return std::unexpected(error != nullptr && error->is_string() ? error->as_string()
                                                                  : std::string("download folder unavailable"));
  }
  // Judged before anything is downloaded, so no file is left for a refused item.
  auto clean = normalize_collected_meta(meta, "");
  // Cleaned with an empty url, because the link that will work is not known yet; it is filled in
  // after the download.
  if (!clean) return std::unexpected(std::move(clean.error()));
  if (auto refused = folder_refusal(server, *clean)) return std::unexpected(std::move(*refused));
  std::string last_error;
  for (const std::string& url : tried) {
    auto saved = download_url_to_folder(server.fetch, url, referer, folder->path, std::nullopt, meta.title);
    if (!saved) {
      last_error = std::move(saved.error());
      continue;
    }
    clean->url = url;
    std::vector<json::Value> results;
    results.push_back(add_download_to_library_json(server, saved, *clean));
    return finish_collect_batch(server, std::move(results), folder->path, folder->created).body;
  }
  // Reached only when each link tried has failed. `tried` is not empty here, so the text is that
  // of the last one.
  return std::unexpected(std::move(last_error));
}

namespace {

// Feeds bytes already in memory to the code that writes downloads. It holds a view and no copy, so
// the buffer must outlive it; handle_add_from_data keeps the decoded bytes in a local until it
// returns.
class BytesReader final : public ContentReader {
 public:
  explicit BytesReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> dest) override {
    // Ten bytes read through a buffer of four come out as 4, 4 and 2, and after that as 0, which
    // marks the end.
    const std::size_t n = std::min(dest.size(), bytes_.size());
    std::copy_n(bytes_.begin(), n, dest.begin());
    bytes_ = bytes_.subspan(n);
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace

// Saves a file sent inside the JSON as base64. The type is checked first, then room is reserved,
// then the text is decoded, so a body of the wrong kind costs neither memory for decoding nor part
// of the budget.
CollectReply handle_add_from_data(CollectServer& server, std::string_view body) {
  auto read = read_json_body<DataBody>(body);
  if (!read) return std::move(read.error());
  const std::string media_type = media_type_essence(read->mime);
  if (!is_image_or_video_type(media_type)) return collect_json_error_response(415, "not an image or video");
  std::string_view text = trim_unicode_white_space(read->data_base64);
  // Accepts a whole data URL as well as bare base64. The 8 is the length of the marker:
  // "data:image/png;base64,AAAA" leaves "AAAA".
  if (const std::size_t marker = text.find(";base64,"); marker != std::string_view::npos)
    text.remove_prefix(marker + 8);
  // Held from before the decoding until the request ends.
  auto reservation =
      reserve_download_budget(server.fetch.in_flight_bytes, server.fetch.in_flight_budget, text.size() / 4 * 3);
  // The amount asked for follows from the text, as four base64 characters hold three bytes: 4000
  // characters reserve 3000. The reservation stays in a local, so each return below gives it back.
  if (!reservation) return collect_json_error_response(503, reservation.error());
  auto bytes = base64_decode_strict(text);
  if (!bytes) return collect_json_error_response(400, "bad base64: " + bytes.error());
  const std::uint64_t limit = server.fetch.max_file_bytes;
  if (bytes->size() > limit)
    return collect_json_error_response(413, fmt::format("file too large (limit {} bytes)", limit));
  auto folder = resolve_download_folder_checked(server);
  if (!folder) return std::move(folder.error());
  // Only a web address is kept as the source. For a blob: or data: address the page's url stands
  // in, and without a page the url is empty.
  const bool http_source =
      read->source_url && (read->source_url->starts_with("http://") || read->source_url->starts_with("https://"));
  std::string url = http_source ? *read->source_url : read->page_url.value_or("");
  // The name decides first, then the title, then a fixed word, so the file gets a name even when
  // the client sends neither.
  const std::string wanted = read->name ? *read->name : read->title ? *read->title : std::string("pasted");
  auto meta = normalize_collected_meta(read->meta(), std::move(url));
  if (!meta) return collect_json_error_response(400, meta.error());
  std::vector<json::Value> results;
  // Reported as a failed item inside a 200 reply, as in the link route, and not as an HTTP error.
  if (auto refused = folder_refusal(server, *meta)) {
    results.push_back(error_result(meta->url, *refused));
    return finish_collect_batch(server, std::move(results), folder->path, folder->created);
  }
  BytesReader content(*bytes);
  auto saved = unique_download_path(folder->path, download_extension_for(wanted, media_type), content, limit);
  results.push_back(add_download_to_library_json(server, saved, *meta));
  return finish_collect_batch(server, std::move(results), folder->path, folder->created);
}

namespace {

constexpr std::uint64_t kMaxBytesHead = 262'144;
constexpr std::string_view kBodyEndedEarly = "body ended early";

// There is no default case, so a compiler can warn when a new failure is added to the enum. Ended
// leaves the switch and shares the final return.
std::string_view body_failure_text(net::LoopbackBody::Failure f) {
  switch (f) {
    case net::LoopbackBody::Failure::TimedOut:
      return "request body timeout";
    case net::LoopbackBody::Failure::Stopped:
      return "server stopping";
    case net::LoopbackBody::Failure::Ended:
      break;
  }
  return kBodyEndedEarly;
}

// When a body's reads must end: by its deadline, and, so that a client that
// stops sending gives its slot back as soon as a slow head would, within
// `silence` of the last bytes.
struct BodyTimes {
  SteadyTime deadline;
  std::chrono::milliseconds silence;
  // Worked out anew for each read, so steady progress keeps moving the silence limit while the
  // deadline stands still. With 60 s left and 10 s of silence allowed, a read may wait 10 s; with
  // 3 s left, only 3.
  SteadyTime next_read() const { return std::min(deadline, std::chrono::steady_clock::now() + silence); }
};

// Exactly dest.size() bytes of the body, or why not.
std::expected<void, net::LoopbackBody::Failure> read_exactly(net::LoopbackBody& body, std::span<char> dest,
                                                             const BodyTimes& times) {
  // One read may bring less than asked for: a 4-byte prefix can arrive as 1 and then 3 bytes, and
  // `dest` shrinks to the part still open.
  while (!dest.empty()) {
    auto got = body.read(dest, times.next_read());
    if (!got) return std::unexpected(got.error());
    // No bytes while some are still wanted means the body is over. Without this test the loop
    // would go on without progress.
    if (*got == 0) return std::unexpected(net::LoopbackBody::Failure::Ended);
    dest = dest.subspan(*got);
  }
  return {};
}

// The file's part of the body, which ends with the request.
class StreamedContent final : public ContentReader {
 public:
  // Keeps a reference to the body, which must outlive this object, and continues where the earlier
  // reads stopped. The prefix and the JSON head must therefore be consumed before the first read
  // here.
  StreamedContent(net::LoopbackBody& body, BodyTimes times) : body_(body), times_(times) {}
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> dest) override {
    auto got = body_.read(std::span(reinterpret_cast<char*>(dest.data()), dest.size()), times_.next_read());
    if (!got) return std::unexpected(std::string(body_failure_text(got.error())));
    return *got;
  }

 private:
  net::LoopbackBody& body_;
  BodyTimes times_;
};

std::string file_limit_text(std::uint64_t limit) { return fmt::format("file too large (limit {} bytes)", limit); }

}  // namespace

// Reads and bounds Content-Length for the raw upload. A missing, malformed or overflowing value is
// a 411, and a number that is too large is a 413. The limit allows for the prefix and the largest
// head, because the size of the file alone is known only after the head has been read.
std::expected<std::uint64_t, CollectReply> add_from_bytes_length(const CollectRequest& request,
                                                                 std::uint64_t max_file_bytes) {
  const auto refused = [] { return std::unexpected(collect_json_error_response(411, "Content-Length required")); };
  auto value = find_header(request, "content-length");
  if (!value) return refused();
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return refused();
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return refused();
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return refused();
    n = n * 10 + d;
  }
  // Compares before adding, so a limit near UINT64_MAX cannot wrap to a small number. With a file
  // limit of 1000 bytes the whole body may have 1000 + 4 + 262,144 = 263,148.
  const std::uint64_t most =
      max_file_bytes > UINT64_MAX - (4 + kMaxBytesHead) ? UINT64_MAX : max_file_bytes + 4 + kMaxBytesHead;
  if (n > most) return std::unexpected(collect_json_error_response(413, file_limit_text(max_file_bytes)));
  return n;
}

// Adds one second for each full 10 MiB to the base time, so a large upload is not held to the time
// of a small one: 100 MiB adds 10 s, and anything under 10 MiB adds nothing.
std::chrono::milliseconds add_from_bytes_time(const CollectServer& server, std::uint64_t content_length) {
  // Below 2^61 ms even for the largest length.
  return server.body_time + std::chrono::seconds(static_cast<std::int64_t>(content_length / 10'485'760));
}

// Saves a file streamed straight from the connection. The body is a 4-byte big-endian length, a
// JSON head of that length, then the file up to the end. These parts are read in order and cannot
// be reread. content_length has to be the total that add_from_bytes_length accepted, since the
// reservation, the deadline and the file's size are derived from it.
CollectReply handle_add_from_bytes(CollectServer& server, const CollectRequest& request, std::uint64_t content_length,
                                   net::LoopbackBody& body) {
  const std::uint64_t cl = content_length;
  auto folder = resolve_download_folder_checked(server);
  if (!folder) return std::move(folder.error());
  // Held until the request ends, whatever path it takes.
  auto reservation = reserve_download_budget(server.fetch.in_flight_bytes, server.fetch.in_flight_budget, cl);
  if (!reservation) return collect_json_error_response(503, reservation.error());
  // Fixed once, before the first read, so prefix, head and file share one deadline. The time
  // allowed for a request head serves as the longest silence.
  const BodyTimes times{std::chrono::steady_clock::now() + add_from_bytes_time(server, cl), server.head_time};
  if (find_header(request, "transfer-encoding"))
    return collect_json_error_response(411, "chunked bodies are not supported");
  // Sent only after the folder, the budget and the framing have passed, so a client that waits for
  // it does not start sending a body that one of these would refuse.
  if (auto expect = find_header(request, "expect"); expect && ascii_lowercase(*expect) == "100-continue")
    body.send_interim("HTTP/1.1 100 Continue\r\n\r\n");

  std::array<char, 4> prefix{};
  if (!read_exactly(body, prefix, times)) return collect_json_error_response(400, "missing head");
  // The cast to an unsigned byte comes first, because a plain char may be signed and a byte of
  // 0x80 or more would fill the upper bits. The bytes 00 00 01 2C give 300.
  const std::uint64_t head_length = (std::uint64_t{static_cast<std::uint8_t>(prefix[0])} << 24) |
                                    (std::uint64_t{static_cast<std::uint8_t>(prefix[1])} << 16) |
                                    (std::uint64_t{static_cast<std::uint8_t>(prefix[2])} << 8) |
                                    std::uint64_t{static_cast<std::uint8_t>(prefix[3])};
  // The file must have at least one byte: with a head of 300, a total of 304 is refused and 305
  // passes. This also keeps the subtraction for the file's size below from wrapping.
  if (head_length == 0 || head_length > kMaxBytesHead || head_length + 4 >= cl)
    return collect_json_error_response(400, "bad head length");
  // Allocated only after the check above, so the four bytes sent by the client cannot ask for more
  // than kMaxBytesHead.
  std::string head(static_cast<std::size_t>(head_length), '\0');
  if (!read_exactly(body, head, times)) return collect_json_error_response(400, kBodyEndedEarly);
  auto read = read_json_body<BytesHead>(head);
  if (!read) return std::move(read.error());
  const std::string media_type = media_type_essence(read->mime);
  if (!is_image_or_video_type(media_type)) return collect_json_error_response(415, "not an image or video");
  const std::uint64_t limit = server.fetch.max_file_bytes;
  // The exact check on the file, now that the head's length is known. It refuses a file that is
  // too large before any of it is written.
  if (cl - head_length - 4 > limit) return collect_json_error_response(413, file_limit_text(limit));
  const bool http_source =
      read->source_url && (read->source_url->starts_with("http://") || read->source_url->starts_with("https://"));
  std::string url = http_source ? *read->source_url : read->page_url.value_or("");
  const std::string wanted = read->name ? *read->name : read->title ? *read->title : std::string("video");
  auto meta = normalize_collected_meta(read->meta(), std::move(url));
  if (!meta) return collect_json_error_response(400, meta.error());
  std::vector<json::Value> results;
  if (auto refused = folder_refusal(server, *meta)) {
    results.push_back(error_result(meta->url, *refused));
    return finish_collect_batch(server, std::move(results), folder->path, folder->created);
  }
  StreamedContent content(body, times);
  // The file is read from the connection in here, so a client that stalls or leaves shows up as an
  // error in `saved` and becomes a failed item, not an HTTP error.
  auto saved = unique_download_path(folder->path, download_extension_for(wanted, media_type), content, limit);
  results.push_back(add_download_to_library_json(server, saved, *meta));
  return finish_collect_batch(server, std::move(results), folder->path, folder->created);
}

// Tells whether a link leads to an image or video without saving it. Only unreadable JSON gives a
// 400; a link that fails or holds something else is a 200 with "ok": false, as that is an answer
// to the question asked.
CollectReply handle_collect_probe(CollectServer& server, std::string_view body) {
  auto read = read_json_body<ProbeBody>(body);
  if (!read) return std::move(read.error());
  auto no_use = [](std::string text) {
    return CollectReply{200,
                        json::Value::object({{"error", json::Value(std::move(text))}, {"ok", json::Value(false)}})};
  };
  auto found = [](std::string_view mime) {
    return CollectReply{200, json::Value::object({{"mime", json::Value(mime)}, {"ok", json::Value(true)}})};
  };
  // Never longer than 20 s, and shorter when the server's own download limit is. The type is named
  // for std::min because the two durations may differ in type.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::min<std::chrono::milliseconds>(server.fetch.download_deadline, std::chrono::seconds(20));
  // Asks for 32 bytes, the size of the buffer below. A server may ignore the range and send the
  // whole file, which is why the loop keeps its own count.
  auto fetched = fetch_url_checked(server.fetch, read->url, read->referer, std::string("bytes=0-31"), deadline);
  if (!fetched) return no_use(std::move(fetched.error()));
  const std::string mime = media_type_essence(fetched->reply.header("Content-Type").value_or(""));
  // A usable Content-Type settles the matter without reading the body. The first bytes are
  // examined only when the header is missing or names another type.
  if (is_image_or_video_type(mime)) return found(mime);
  // Whatever the peer sends beyond these is never read.
  std::array<std::uint8_t, 32> first{};
  std::size_t have = 0;
  while (have < first.size()) {
    auto got = fetched->reply.read(std::span(first.data() + have, first.size() - have));
    if (!got) return no_use("network error: " + got.error().message);
    if (*got == 0) break;
    have += *got;
  }
  // Only the `have` bytes received are passed on, so the zeros left in the buffer after a short
  // reply do not take part.
  if (auto sniffed = sniff_media_type(std::span(first.data(), have))) return found(*sniffed);
  return no_use("not an image or video");
}

namespace {

constexpr std::size_t kMaxCoverBytes = 10'485'760;
constexpr std::size_t kMaxCoverBase64 = 13'981'015;
constexpr std::string_view kNotACover = "not a JPEG/PNG/WebP/GIF picture";

void cover_note(std::string_view text) { diag::warn("[collect]", fmt::format("bookmark cover{}", text)); }

// Stricter than parsing alone: white space and control characters are refused anywhere in the
// address, and a host is required. The caller trims first, so an outer space does not count
// against the link.
bool bookmark_url_ok(std::string_view url) {
  // Counts bytes, and comes first so that a huge string is neither decoded nor parsed.
  if (url.size() > 4096) return false;
  for (std::size_t i = 0; i < url.size();) {
    const UChar32 c = utf8::decode_at(url, i);
    if (c <= 0x20 || (c >= 0x7F && c <= 0x9F) || utf8::is_white_space(c)) return false;
  }
  auto parsed = net::Url::parse(url);
  return parsed && (parsed->scheme() == "http" || parsed->scheme() == "https") && !parsed->host().empty();
}

// Downloads a cover into memory and checks that it is a picture. The one deadline covers both the
// request and the reading of the body.
std::expected<CollectCover, std::string> fetch_cover(CollectServer& server, const std::string& url,
                                                     const std::optional<std::string>& referer) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::min<std::chrono::milliseconds>(server.fetch.download_deadline, std::chrono::seconds(20));
  auto fetched = fetch_url_checked(server.fetch, url, referer, std::nullopt, deadline);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  const std::string too_large = fmt::format("file too large (limit {} bytes)", kMaxCoverBytes);
  // An early refusal only. A missing or malformed length goes on to the loop, and so does one that
  // overflows, as from_chars then leaves n at 0; the loop counts the real bytes.
  if (auto length = fetched->reply.header("Content-Length")) {
    std::string_view v = trim_unicode_white_space(*length);
    if (v.starts_with('+')) v.remove_prefix(1);
    std::uint64_t n = 0;
    if (!v.empty() && std::from_chars(v.data(), v.data() + v.size(), n).ptr == v.data() + v.size() &&
        n > kMaxCoverBytes)
      return std::unexpected(too_large);
  }
  // Starts at 0 because the real size is not known yet. The reservation moves into the reader and
  // lives as long as that does.
  auto reservation = reserve_download_budget(server.fetch.in_flight_bytes, server.fetch.in_flight_budget, 0);
  if (!reservation) return std::unexpected(std::move(reservation.error()));
  BudgetedBodyReader body(fetched->reply, std::move(*reservation), deadline);
  std::string bytes;
  std::array<std::uint8_t, 16384> buf;
  // Reads up to one byte past the limit. A file of exactly 10,485,760 bytes passes; one byte more
  // ends the loop and is refused below, so "full" and "too large" stay distinct.
  while (bytes.size() <= kMaxCoverBytes) {
    auto got = body.read(std::span(buf.data(), std::min(buf.size(), kMaxCoverBytes + 1 - bytes.size())));
    if (!got) return std::unexpected("download failed: " + got.error());
    if (*got == 0) break;
    bytes.append(reinterpret_cast<const char*>(buf.data()), *got);
  }
  if (bytes.size() > kMaxCoverBytes) return std::unexpected(too_large);
  // The picture's own bytes decide the extension; neither the link nor the Content-Type is
  // consulted.
  const auto ext =
      cover_extension_for_bytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!ext) return std::unexpected(std::string(kNotACover));
  return CollectCover{std::move(bytes), std::string(*ext)};
}

// The cover the body offers, or none; never a reason to refuse the bookmark.
std::optional<CollectCover> bookmark_cover(CollectServer& server, const BookmarkBody& body,
                                           const std::optional<std::string>& referer) {
  if (body.cover_data && !trim_unicode_white_space(*body.cover_data).empty()) {
    std::string_view text = trim_unicode_white_space(*body.cover_data);
    if (text.size() > 4 && text.starts_with("data:"))
      if (const std::size_t marker = text.find(";base64,"); marker != std::string_view::npos)
        text.remove_prefix(marker + 8);
    if (text.size() > kMaxCoverBase64) {
      cover_note(": too large");
      return std::nullopt;
    }
    // Text that does not decode, or bytes that are no accepted picture, are logged and lead on to
    // the link below, if the body has one.
    if (auto bytes = base64_decode_strict(text); !bytes) {
      cover_note(": bad base64: " + bytes.error());
    } else if (auto ext = cover_extension_for_bytes(*bytes); !ext || bytes->size() > kMaxCoverBytes) {
      cover_note(std::string(": ") + std::string(kNotACover));
    } else {
      return CollectCover{std::string(bytes->begin(), bytes->end()), std::string(*ext)};
    }
  }
  if (body.cover && !trim_unicode_white_space(*body.cover).empty()) {
    const std::string url(trim_unicode_white_space(*body.cover));
    auto fetched = fetch_cover(server, url, referer);
    if (fetched) return std::move(*fetched);
    cover_note(fmt::format(" {}: {}", url, fetched.error()));
  }
  return std::nullopt;
}

}  // namespace

// Saves a link as a bookmark, with a cover where one can be had. Address, metadata and folders are
// checked before the cover, since fetching that can take many seconds. As there is a single item,
// refusals are HTTP errors here and not entries in a result list.
CollectReply handle_add_bookmark(CollectServer& server, std::string_view body) {
  auto read = read_json_body<BookmarkBody>(body);
  if (!read) return std::move(read.error());
  const std::string url(trim_unicode_white_space(read->url));
  if (!bookmark_url_ok(url)) return collect_json_error_response(400, "bookmark URL must be http(s)");
  auto meta = normalize_collected_meta(read->meta(), url);
  if (!meta) return collect_json_error_response(400, meta.error());
  if (auto refused = folder_refusal(server, *meta)) return collect_json_error_response(409, *refused);
  // Filled in after the cleaning, so a blank page address counts as missing too. It also serves as
  // the referer for the cover.
  if (!meta->page_url) meta->page_url = url;
  const std::optional<CollectCover> cover = bookmark_cover(server, *read, meta->page_url);
  auto saved = server.host->add_collected_bookmark(*meta, cover);
  // The host's text picks the status: that exact sentence gives 501, any other error 500. The
  // wording is thus part of the agreement with the host.
  if (!saved)
    return collect_json_error_response(
        saved.error() == "bookmarks are not supported by this version of Marlun Studio" ? 501 : 500, saved.error());
  // One id goes into one of the two lists, so a bookmark that was already there is not announced
  // as new.
  if (saved->duplicate)
    server.host->announce_collect_batch({}, {saved->id});
  else
    server.host->announce_collect_batch({saved->id}, {});
  // "cover" says whether a cover was obtained and handed to the host, which is how the client
  // learns that one it offered was dropped.
  json::Object reply{{"cover", json::Value(cover.has_value())},
                     {"duplicate", json::Value(saved->duplicate)},
                     {"id", json::Value(saved->id)},
                     {"ok", json::Value(true)},
                     {"url", json::Value(url)}};
  add_folders_not_joined(reply, saved->folders_not_joined);
  return {200, json::Value(std::move(reply))};
}

// Creates a folder under the given parent and returns it. The host receives the trimmed name from
// check_folder_name, not the text the client sent; a parent that is not given is passed on as
// unset.
CollectReply handle_create_folder(CollectServer& server, std::string_view body) {
  auto read = read_json_body<FolderBody>(body);
  if (!read) return std::move(read.error());
  auto name = check_folder_name(read->name);
  if (!name) return collect_json_error_response(400, name.error());
  auto made = server.host->create_collect_folder(read->parent_id, *name);
  if (!made) return collect_json_error_response(made.error() == kNoFolders ? 501 : 400, made.error());
  // Written to JSON text and parsed back to get a value that can be nested in the reply. Should
  // the parsing fail, "folder" is null, but the reply stays a success because the folder exists by
  // then.
  auto folder = json::parse_value(json::to_json(*made));
  return {200,
          json::Value::object({{"folder", folder ? std::move(*folder) : json::Value()}, {"ok", json::Value(true)}})};
}

// Asks the app to show the given items. The size limits are checked first, so the host is never
// called with an empty list or with more than 5000 ids.
CollectReply handle_reveal_items(CollectServer& server, std::string_view body) {
  auto read = read_json_body<RevealBody>(body);
  if (!read) return std::move(read.error());
  if (read->ids.empty()) return collect_json_error_response(400, "no items");
  if (read->ids.size() > kMaxRevealIds) return collect_json_error_response(413, "at most 5000 items");
  // The host answers only yes or no, and a no is reported as a missing feature, not as a fault in
  // the ids.
  if (!server.host->reveal_collected_items(read->ids))
    return collect_json_error_response(501, "this version of the app cannot show items yet");
  return {200, json::Value::object({{"ok", json::Value(true)}})};
}

}  // namespace marlun::collect
