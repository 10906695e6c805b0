/*
 * Exercises installing a model pack over HTTP, from fixed addresses and through a link service,
 * against a server in the same process. Most tests build a Pack, which holds the file contents, a
 * matching manifest and a temporary folder, and start a LoopbackServer whose handler answers from
 * that Pack. They then run an install and judge it by the returned error, the files left in the
 * folder and the requests the server recorded. The order and number of requests matter as much as
 * the result, since they show what was skipped, retried or refused. The rest check addresses and
 * manifest names.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>

#include "cull/pack/download.hpp"
#include "cull/pack/files.hpp"
#include "cull/pack/remove.hpp"
#include "tests/cull/pack/loopback_server.hpp"
#include "tests/cull/pack/pack_manifest.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::cull::pack {
namespace {

namespace fs = std::filesystem;
using marlun::testing::read_file;
using marlun::testing::TempDir;
using marlun::testing::write_file;
using testing::LoopbackServer;
using testing::make_file;
using testing::manifest_of;
using testing::noise;
using testing::str;
using testing::TestFile;
using Request = LoopbackServer::Request;
using Response = LoopbackServer::Response;

// Short timeouts so that a silent server ends a test quickly.
InstallOptions quick() {
  // The 700 ms are how long a transfer may go without data. The "silence" case expects that number
  // in its error text, so the two have to change together.
  InstallOptions o;
  o.file_settings = {std::chrono::seconds(5), std::chrono::milliseconds(700)};
  o.link_settings = {std::chrono::seconds(5), std::chrono::milliseconds(700)};
  return o;
}

// One pack as the server offers it and as the client should install it. The members are
// initialised in the order they are declared, so `files` must stay before `manifest`, and `tmp`
// before `folder`. `sink` captures `this`, so a Pack must stay where it was built: a copy's sink
// would still append to the first object's progress.
struct Pack {
  // The second file is large enough to arrive in several chunks.
  std::vector<TestFile> files{make_file("a.onnx", noise(5000, 1)), make_file("b.onnx", noise(700000, 2)),
                              make_file("c.npy", noise(100, 3))};
  ml::ModelsManifest manifest = manifest_of(files);
  TempDir tmp;
  fs::path folder = tmp / "cull-pack";
  std::atomic<bool> cancel{false};
  std::vector<PackProgress> progress;
  ProgressFn sink = [this](const PackProgress& p) { progress.push_back(p); };

  // The packed file for a request path ending in "/<name>.gz", else 404.
  Response serve(const Request& r) const {
    // Only the end of the path is compared, so the same function serves "/cull-test/a.onnx.gz" and
    // the numbered "/files/2/a.onnx.gz" of LinkServer.
    for (const auto& f : files)
      if (r.path.ends_with("/" + f.name + ".gz")) return {200, str(f.packed), {}};
    return {404, "no such file", {}};
  }
  // Progress is counted in packed bytes, the amount that travels, not in the size of the installed
  // files.
  std::uint64_t total_packed() const {
    std::uint64_t t = 0;
    for (const auto& f : files) t += f.packed.size();
    return t;
  }
  bool installed(std::size_t i) const { return read_file(folder / files[i].name) == str(files[i].data); }
  bool no_part_files() const {
    // A folder that was never created holds no part files; directory_iterator would throw on it.
    if (!fs::exists(folder)) return true;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().extension() == ".part") return false;
    return true;
  }
};

TEST(PackInstallDirect, FetchesUnpacksAndVerifiesEveryFile) {
  Pack p;
  LoopbackServer server([&](const Request& r) { return p.serve(r); });
  // The two extra slashes must not show up in the request path, which is checked below as
  // "/cull-test/a.onnx.gz".
  auto r = install_cull_pack_direct(server.base() + "//", p.folder, p.manifest, p.cancel, p.sink, quick());
  ASSERT_TRUE(r.has_value()) << r.error().display();
  for (std::size_t i = 0; i < p.files.size(); ++i) EXPECT_TRUE(p.installed(i)) << i;
  EXPECT_TRUE(p.no_part_files());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/cull-test/a.onnx.gz");
  // Progress: chunks inside a file, then the file's end; the second file
  // starts from the first file's packed size.
  ASSERT_FALSE(p.progress.empty());
  EXPECT_EQ(p.progress.back().done, p.total_packed());
  for (const auto& pr : p.progress) EXPECT_EQ(pr.total, p.total_packed());
  // Finds the first report for b.onnx. Its `done` must already include all of a.onnx, which shows
  // that the count runs over the whole install and does not start again with each file.
  std::size_t first_b = 0;
  while (p.progress[first_b].file != "b.onnx") ++first_b;
  EXPECT_GE(p.progress[first_b].done, p.files[0].packed.size());
  // More than two reports for one file means that progress is also sent while the file is
  // arriving, not just at its end.
  EXPECT_GT(std::count_if(p.progress.begin(), p.progress.end(), [](auto& x) { return x.file == "b.onnx"; }), 2);
  for (std::size_t i = 1; i < p.progress.size(); ++i) EXPECT_GE(p.progress[i].done, p.progress[i - 1].done);
  auto st = read_cull_pack_state(p.folder, p.manifest);
  EXPECT_TRUE(st->ready);
}

TEST(PackInstallDirect, IntactPackNeedsNoNetwork) {
  Pack p;
  for (const auto& f : p.files) write_file(p.folder / f.name, str(f.data));
  // No server at all: any request would fail.
  auto r = install_cull_pack_direct("http://127.0.0.1:9", p.folder, p.manifest, p.cancel, p.sink, quick());
  ASSERT_TRUE(r.has_value()) << r.error().display();
  // Files that are already intact are not reported as progress, not even as finished steps.
  EXPECT_TRUE(p.progress.empty());
}

TEST(PackInstallDirect, ReplacesOnlyDamagedFiles) {
  Pack p;
  write_file(p.folder / "a.onnx", str(p.files[0].data));
  auto wrong = p.files[2].data;
  // The size still matches, so only a check of the contents can tell that c.npy has to be fetched
  // again. b.onnx is absent, and a.onnx is intact and must not be requested.
  wrong[0] ^= 1;  // right size, wrong bytes
  write_file(p.folder / "c.npy", str(wrong));
  LoopbackServer server([&](const Request& r) { return p.serve(r); });
  ASSERT_TRUE(install_cull_pack_direct(server.base(), p.folder, p.manifest, p.cancel, p.sink, quick()));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/cull-test/b.onnx.gz");
  EXPECT_EQ(reqs[1].path, "/cull-test/c.npy.gz");
  EXPECT_TRUE(p.installed(2));
  // The total covers just the files this install has to fetch, so a.onnx does not count towards
  // it.
  EXPECT_EQ(p.progress.back().total, p.files[1].packed.size() + p.files[2].packed.size());
}

// A pipe, a socket or a folder under a pack file's name holds up nothing:
// it is fetched again like a missing file, and the name becomes the file.
TEST(PackInstallDirect, NonRegularFilesUnderPackNamesAreReplacedWithoutWaiting) {
  Pack p;
  fs::create_directories(p.folder);
  // Opening a FIFO for reading normally blocks until a writer appears, so an install that simply
  // opened the name to check its digest would hang here.
  ASSERT_EQ(::mkfifo((p.folder / "a.onnx").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((p.folder / "b.onnx").c_str(), 0600), 0);
  write_file(p.folder / "c.npy", str(p.files[2].data));
  LoopbackServer server([&](const Request& r) { return p.serve(r); });
  auto r = install_cull_pack_direct(server.base(), p.folder, p.manifest, p.cancel, p.sink, quick());
  ASSERT_TRUE(r.has_value()) << r.error().display();
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/cull-test/a.onnx.gz");
  EXPECT_EQ(reqs[1].path, "/cull-test/b.onnx.gz");
  for (std::size_t i = 0; i < p.files.size(); ++i) EXPECT_TRUE(p.installed(i)) << i;
  EXPECT_TRUE(fs::is_regular_file(p.folder / "a.onnx"));
}

// One way in which the server's answer and the manifest disagree, with the error the install must
// return. `tamper` may be null, which leaves the manifest as built.
struct BadServe {
  const char* label;
  std::function<void(Pack&)> tamper;  // changes the manifest
  std::function<Response(const Pack&, const Request&)> answer;
  std::string code;
  std::string text;  // the display text, or its start when it ends with "*"
};

TEST(PackDownload, FaultsOfTheServerNeverReachTheFinalName) {
  auto file_a = [](const Pack& p) { return str(p.files[0].packed); };
  const BadServe cases[] = {
      {"trailing bytes", nullptr,
       [&](const Pack& p, const Request&) {
         // The gzip data itself is complete and correct; the three bytes behind it alone make the
         // download damaged. Errors about the packed form name "a.onnx.gz", those about the
         // unpacked contents "a.onnx".
         return Response{200, file_a(p) + "xyz", {}};
       },
       "cull-pack-damaged", "downloaded file is damaged: a.onnx.gz"},
      {"unpacks larger", [](Pack& p) { p.manifest.models[0].size -= 1; },
       [&](const Pack& p, const Request&) {
         // The answer is the correct file, but the manifest now says 4999 bytes and it unpacks to
         // 5000.
         return Response{200, file_a(p), {}};
       },
       "cull-pack-damaged", "downloaded file is damaged: a.onnx (larger than expected)"},
      {"unpacked digest wrong", [](Pack& p) { p.manifest.models[0].sha256 = std::string(64, '0'); },
       [&](const Pack& p, const Request&) {
         return Response{200, file_a(p), {}};
       },
       "cull-pack-damaged", "downloaded file is damaged: a.onnx"},
      {"packed digest wrong", [](Pack& p) { p.manifest.models[0].gz->sha256[5] ^= 1; },
       [&](const Pack& p, const Request&) {
         // One flipped bit in the packed digest is enough for a refusal, although the data would
         // unpack to exactly the expected file.
         return Response{200, file_a(p), {}};
       },
       "cull-pack-damaged", "downloaded file is damaged: a.onnx.gz"},
      {"cut short", nullptr,
       [&](const Pack& p, const Request&) {
         // Content-Length is computed from the shortened body, so the HTTP transfer ends normally
         // after 1000 bytes. It is the unpacking that notices the missing rest, hence the text
         // about the deflate stream.
         return Response{200, file_a(p).substr(0, 1000), {}};
       },
       "cull-pack-offline", "download failed: a.onnx: incomplete deflate stream"},
      {"not found", nullptr,
       [](const Pack&, const Request&) {
         return Response{404, "gone", {}};
       },
       "cull-pack-offline", "download failed: a.onnx: HTTP status 404"},
      {"forbidden", nullptr,
       [](const Pack&, const Request&) {
         // A 403 has an error of its own, because the link-based install reacts to it by asking
         // for new links. A direct install has none to ask for and stops after this one request.
         return Response{403, "", {}};
       },
       "cull-pack-offline", "download link expired"},
      {"redirect not followed", nullptr,
       [](const Pack&, const Request& r) {
         // The body "moved" is read as if it were the file, which gives the gzip header error. The
         // single recorded request shows that Location was not followed.
         return Response{302, "moved", {{"Location", "/elsewhere" + r.path}}};
       },
       "cull-pack-offline", "download failed: a.onnx: invalid gzip header"},
      {"silence", nullptr,
       [&](const Pack& p, const Request&) {
         // The server sends 100 bytes, promises 100000 more and keeps the connection open, so only
         // the client's own timeout can end the transfer.
         return Response{200, file_a(p).substr(0, 100), {}, true};
       },
       "cull-pack-offline", "download failed: a.onnx: no data received for 700 ms"},
      {"oversize body", nullptr,
       [&](const Pack& p, const Request&) {
         // A full mebibyte follows the valid file. The client may stop reading early, and the
         // server's send then just ends.
         return Response{200, file_a(p) + std::string(1 << 20, 'z'), {}};
       },
       "cull-pack-damaged", "downloaded file is damaged: a.onnx.gz"},
  };
  for (const auto& c : cases) {
    Pack p;
    // Calling an empty std::function throws, so the cases without a tamper step are skipped here.
    // The change comes before the install, and the served bytes stay those of the untouched
    // `files`.
    if (c.tamper) c.tamper(p);
    LoopbackServer server([&](const Request& r) { return c.answer(p, r); });
    auto r = install_cull_pack_direct(server.base(), p.folder, p.manifest, p.cancel, p.sink, quick());
    ASSERT_FALSE(r.has_value()) << c.label;
    EXPECT_EQ(cull_error_code(r.error()), c.code) << c.label;
    EXPECT_EQ(r.error().display(), c.text) << c.label;
    EXPECT_FALSE(fs::exists(p.folder / "a.onnx")) << c.label;
    EXPECT_TRUE(p.no_part_files()) << c.label;
    // The first file's failure ends the install: it is not tried again, and b.onnx is not
    // requested.
    EXPECT_EQ(server.requests().size(), 1u) << c.label;
  }
}

TEST(PackDownload, CancelDuringAFileRemovesItsPartAndKeepsEarlierFiles) {
  Pack p;
  LoopbackServer server([&](const Request& r) { return p.serve(r); });
  ProgressFn cancel_in_b = [&](const PackProgress& pr) {
    p.progress.push_back(pr);
    // Set from inside the progress call, at the first report for b.onnx. That file arrives in
    // several chunks, so the cancel falls in the middle of its transfer.
    if (pr.file == "b.onnx") p.cancel = true;
  };
  auto r = install_cull_pack_direct(server.base(), p.folder, p.manifest, p.cancel, cancel_in_b, quick());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(cull_error_code(r.error()), "cancelled");
  EXPECT_TRUE(p.installed(0));
  EXPECT_FALSE(fs::exists(p.folder / "b.onnx"));
  EXPECT_TRUE(p.no_part_files());

  // The next install fetches only the rest.
  p.cancel = false;
  ASSERT_TRUE(install_cull_pack_direct(server.base(), p.folder, p.manifest, p.cancel, p.sink, quick()));
  auto reqs = server.requests();
  // The cancelled run asked for a.onnx and b.onnx, the second run for b.onnx and c.npy: four
  // requests, with the new ones from index 2 on.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[2].path, "/cull-test/b.onnx.gz");
  EXPECT_EQ(reqs[3].path, "/cull-test/c.npy.gz");
}

TEST(PackDownload, AddressCheck) {
  // In this table https is accepted with or without a port or path, while plain http needs a
  // loopback host and an explicit numeric port. The host has to match as a whole, so
  // "127.0.0.1.evil" is not loopback. User names, spaces and backslashes in the host part are
  // refused, as is an https address with no host.
  const std::pair<const char*, bool> cases[] = {
      {"https://models.example.com/pack", true},
      {"https://models.example.com", true},
      {"https://models.example.com:8443?x#y", true},
      {"http://127.0.0.1:8080/p", true},
      {"http://localhost:1", true},
      {"http://localhost/p", false},
      {"http://localhost:80a/p", false},
      {"http://localhost:/p", false},
      {"http://example.com:80/p", false},
      {"http://127.0.0.1.evil:80/p", false},
      {"https://user@example.com/p", false},
      {"https://exa mple.com/p", false},
      {"https://example.com\\@evil/p", false},
      {"https:///p", false},
      {"ftp://example.com/p", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (auto [address, ok] : cases) {
    auto r = check_download_address(address);
    EXPECT_EQ(r.has_value(), ok) << address;
    if (!r) {
      EXPECT_EQ(r.error().display(), std::string("download failed: refusing this download address: ") + address);
    }
  }
}

TEST(PackDownload, NoAddressSetLeavesThePackOffline) {
  std::atomic<bool> cancel{false};
  TempDir tmp;
  auto r = install_configured_cull_pack(PackSources{}, tmp / "cull-pack", cancel, nullptr);
  ASSERT_FALSE(r.has_value());
  // The shipped manifest is incomplete, and an unset address is offline; either way nothing is fetched.
  EXPECT_TRUE(cull_error_code(r.error()) == "cull-pack-failed" || cull_error_code(r.error()) == "cull-pack-offline");
}

// A manifest names each file inside the pack folder: a "file" that is more
// than one plain name would be written outside it on install and deleted
// outside it on removal. Such a manifest is refused as it is read.
TEST(PackManifestFile, NamesThatLeaveThePackFolderAreRefused) {
  TempDir tmp;
  // The folder lies three levels down so that the outside paths still end up within the temporary
  // directory: "a/b/cull-pack/../../x" is "a/x" under `tmp`.
  const fs::path folder = tmp / "a/b/cull-pack";
  const TestFile f = make_file("m.onnx", noise(400, 4));
  // Answers any path ending in ".gz" with the file whose digests the manifest carries. If a bad
  // name were accepted, the install would get valid data and could really write it, so the check
  // of the outside file means something.
  LoopbackServer server([&](const Request& r) {
    if (r.path.ends_with(".gz")) return Response{200, str(f.packed), {}};
    return Response{404, "", {}};
  });
  struct Case {
    std::string file;     // as JSON text
    std::string outside;  // a file the manifest's name reaches outside the folder, if any
  };
  // The absolute path is listed because std::filesystem drops the left side when an absolute path
  // is appended with "/". "sub/m.onnx" would stay inside the folder and is refused all the same:
  // the rule is one plain name, not merely a path that ends up inside.
  const Case cases[] = {
      {R"("../../x")", (tmp / "a/x").string()},
      {"\"" + (tmp / "abs").string() + "\"", (tmp / "abs").string()},
      {R"("sub/m.onnx")", ""},
      {R"("..")", ""},
      {R"(".")", ""},
      {R"("")", ""},
      {R"("m\u0000.onnx")", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fs::create_directories(folder);
    if (!c.outside.empty()) write_file(c.outside, "the user's own file");
    const std::string text = fmt::format(
        R"({{"pack": "cull-test", "models": [{{"id": "m", "tag": "m-1", "file": {}, "sha256": "{}", "size": {},)"
        R"( "required": true, "gz": {{"size": {}, "sha256": "{}"}}}}], "runtimes": []}})",
        c.file, digest_hex(sha256_of(f.data)), f.data.size(), f.packed.size(), digest_hex(sha256_of(f.packed)));
    auto m = ml::parse_models_manifest(text);
    // Entered only if the parser accepts the name. Install and removal then both run, so that the
    // check below would show a harmed outside file; the test fails afterwards in any case.
    if (m) {
      std::atomic<bool> cancel{false};
      (void)install_cull_pack_direct(server.base(), folder, *m, cancel, nullptr, quick());
      (void)remove_cull_pack(folder, *m);
    }
    if (!c.outside.empty()) {
      EXPECT_EQ(read_file(c.outside), "the user's own file");
    }
    ASSERT_FALSE(m.has_value());
    EXPECT_TRUE(m.error().starts_with("invalid value: string " + c.file.substr(0, c.file.find("\\u0000"))))
        << m.error();
    EXPECT_NE(m.error().find(", expected a file name at line 1 column "), std::string::npos) << m.error();
  }
  // One plain name, dots and spaces included, is a file of the pack.
  for (const char* name : {R"("m.onnx")", R"("..m")", R"("a b.onnx")"}) {
    // The name is used for a model and for a runtime, so both kinds of entry are checked with it.
    const std::string text =
        fmt::format(R"({{"pack": "p", "models": [{{"id": "m", "tag": "t", "file": {}, "sha256": "", "size": 1}}],)"
                    R"( "runtimes": [{{"platform": "x", "file": {}, "sha256": "", "size": 1}}]}})",
                    name, name);
    EXPECT_TRUE(ml::parse_models_manifest(text).has_value()) << name;
  }
}

// A link service and file store in one loopback server.
struct LinkServer {
  Pack& p;
  std::function<Response(const Request&)> link_answer;  // null: a correct answer
  int forbid_next = 0;                                  // downloads answered 403
  int link_calls = 0;

  Response operator()(const Request& r, const std::string& base) {
    if (r.path == "/v1/models/link") {
      ++link_calls;
      if (link_answer) return link_answer(r);
      auto req = nlohmann::json::parse(r.body);
      nlohmann::json files = nlohmann::json::array();
      // The number of the link call becomes part of each URL, so a recorded path tells which table
      // of links it came from: "/files/2/..." belongs to the second one.
      for (const auto& n : req["files"])
        files.push_back(
            {{"name", n}, {"url", base + "/files/" + std::to_string(link_calls) + "/" + n.get<std::string>() + ".gz"}});
      return {200, nlohmann::json{{"pack", req["pack"]}, {"files", files}}.dump(), {}};
    }
    // Counts downloads only, as link requests have returned above. With 1, the first download
    // after the first link call is answered 403 and the next one is served.
    if (forbid_next > 0) {
      --forbid_next;
      return {403, "", {}};
    }
    return p.serve(r);
  }
};

TEST(PackInstallLinks, AsksForLinksOnceAndFetchesEachFile) {
  Pack p;
  LinkServer ls{p, nullptr};
  // The port is known only once the server exists, so the handler takes `base` by reference and it
  // is filled in afterwards. This works because the handler first runs when the install sends a
  // request.
  std::string base;
  LoopbackServer server([&](const Request& r) { return ls(r, base); });
  base = server.base();
  auto r = install_cull_pack(PackLinkService{base + "/"}, p.folder, p.manifest, p.cancel, p.sink, quick());
  ASSERT_TRUE(r.has_value()) << r.error().display();
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/v1/models/link");
  EXPECT_EQ(reqs[0].content_type, "application/json");
  // Compared as text, so key order and spacing count too. One request asks for the links of all
  // three files.
  EXPECT_EQ(reqs[0].body, R"({"files":["a.onnx","b.onnx","c.npy"],"pack":"cull-test"})");
  EXPECT_EQ(reqs[1].path, "/files/1/a.onnx.gz");
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(p.installed(i));
}

TEST(PackInstallLinks, ExpiredLinkIsRenewedOncePerFile) {
  Pack p;
  LinkServer ls{p, nullptr};
  ls.forbid_next = 1;
  std::string base;
  LoopbackServer server([&](const Request& r) { return ls(r, base); });
  base = server.base();
  auto r = install_cull_pack(PackLinkService{base}, p.folder, p.manifest, p.cancel, p.sink, quick());
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(ls.link_calls, 2);
  auto reqs = server.requests();
  // The sequence is links, a.onnx with 403, links again, then a.onnx, b.onnx and c.npy. The second
  // link request still lists a.onnx, since it has not been installed yet.
  ASSERT_EQ(reqs.size(), 6u);
  EXPECT_EQ(reqs[2].method, "POST");
  EXPECT_EQ(reqs[2].body, R"({"files":["a.onnx","b.onnx","c.npy"],"pack":"cull-test"})");
  EXPECT_EQ(reqs[3].path, "/files/2/a.onnx.gz");

  // Twice in a row for one file: the install gives up.
  Pack q;
  LinkServer ls2{q, nullptr};
  // Both the first try of a.onnx and the one with the renewed link get 403, which uses up the
  // single renewal for that file.
  ls2.forbid_next = 2;
  LoopbackServer server2([&](const Request& r) { return ls2(r, base); });
  base = server2.base();
  auto r2 = install_cull_pack(PackLinkService{base}, q.folder, q.manifest, q.cancel, q.sink, quick());
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(r2.error().kind(), CullError::Kind::LinkExpired);
  EXPECT_EQ(cull_error_code(r2.error()), "cull-pack-offline");
  EXPECT_TRUE(q.no_part_files());
}

TEST(PackInstallLinks, OldLinkTableIsFetchedAgainBeforeTheNextFile) {
  Pack p;
  LinkServer ls{p, nullptr};
  std::string base;
  LoopbackServer server([&](const Request& r) { return ls(r, base); });
  base = server.base();
  auto opts = quick();
  auto t = std::chrono::steady_clock::time_point{};
  // Every look at the clock moves it on by a little more than the table's lifetime.
  opts.now = [&] { return t += std::chrono::seconds(250); };
  ASSERT_TRUE(install_cull_pack(PackLinkService{base}, p.folder, p.manifest, p.cancel, p.sink, opts));
  auto reqs = server.requests();
  std::vector<std::string> bodies;
  for (const auto& r : reqs)
    if (r.method == "POST") bodies.push_back(r.body);
  // One link request before each file. Each asks only for what is still to be fetched, so the list
  // shrinks from three names to two and then to one.
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[1], R"({"files":["b.onnx","c.npy"],"pack":"cull-test"})");
  EXPECT_EQ(bodies[2], R"({"files":["c.npy"],"pack":"cull-test"})");
}

TEST(PackInstallLinks, AnswersOfTheLinkServiceAreChecked) {
  struct Case {
    const char* label;
    std::function<Response(const Request&, const std::string& base)> answer;
    std::string code;
    // Empty when only the error code is checked.
    std::string text;
  };
  // Builds a well-formed answer with a chosen pack name and set of files, so that a case can be
  // wrong in just one respect.
  auto links = [](const std::string& base, const std::string& pack, std::vector<std::string> names) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& n : names) files.push_back({{"name", n}, {"url", base + "/f/" + n + ".gz"}});
    return nlohmann::json{{"pack", pack}, {"files", files}}.dump();
  };
  const Case cases[] = {
      {"pack not on server",
       [](const Request&, const std::string&) {
         // This server code has an error code of its own; the other failures in the table end as
         // "cull-pack-offline".
         return Response{404, R"({"error": {"code": "pack_not_found"}})", {}};
       },
       "cull-pack-not-on-server", ""},
      {"other server code",
       [](const Request&, const std::string&) {
         return Response{429, R"({"error": {"code": "slow_down"}})", {}};
       },
       "cull-pack-offline", ""},
      {"models unavailable",
       [](const Request&, const std::string&) {
         return Response{503, R"({"error": {"code": "models_unavailable"}})", {}};
       },
       "cull-pack-offline", ""},
      {"error without JSON",
       [](const Request&, const std::string&) {
         return Response{500, "<html>", {}};
       },
       "cull-pack-offline", ""},
      {"not JSON",
       [](const Request&, const std::string&) {
         return Response{200, "{", {}};
       },
       "cull-pack-offline", ""},
      {"other pack",
       [&](const Request&, const std::string& base) {
         // The links cover all the files, but the answer names another pack than the one asked
         // for.
         return Response{200, links(base, "cull-1", {"a.onnx", "b.onnx", "c.npy"}), {}};
       },
       "cull-pack-offline", ""},
      {"a link missing",
       [&](const Request&, const std::string& base) {
         // The link for b.onnx is missing. The answer is refused as a whole, before a.onnx is
         // fetched, although its link is there.
         return Response{200, links(base, "cull-test", {"a.onnx", "c.npy"}), {}};
       },
       "cull-pack-offline", ""},
      {"unsafe link",
       [&](const Request&, const std::string&) {
         // A link has to pass the same address check as a configured address, and plain http to a
         // host that is not loopback does not.
         return Response{200, links("http://example.com", "cull-test", {"a.onnx", "b.onnx", "c.npy"}), {}};
       },
       "cull-pack-offline", "download failed: refusing this download address: http://example.com/f/a.onnx.gz"},
  };
  for (const auto& c : cases) {
    Pack p;
    std::string base;
    LoopbackServer server([&](const Request& r) { return c.answer(r, base); });
    base = server.base();
    auto r = install_cull_pack(PackLinkService{base}, p.folder, p.manifest, p.cancel, p.sink, quick());
    ASSERT_FALSE(r.has_value()) << c.label;
    EXPECT_EQ(cull_error_code(r.error()), c.code) << c.label;
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().display(), c.text) << c.label;
    }
    // The one request is the one for links: no case leads to a second try or to a download.
    EXPECT_EQ(server.requests().size(), 1u) << c.label;
    EXPECT_FALSE(fs::exists(p.folder / "a.onnx")) << c.label;
  }
}

TEST(PackInstallLinks, RefusesAnUnsafeServiceAddress) {
  Pack p;
  // No server is started, as the address must be refused before anything is sent. The message
  // repeats it as given, with its trailing slash.
  auto r = install_cull_pack(PackLinkService{"http://example.com/"}, p.folder, p.manifest, p.cancel, p.sink, quick());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "download failed: refusing this download address: http://example.com/");
}

}  // namespace
}  // namespace marlun::cull::pack
