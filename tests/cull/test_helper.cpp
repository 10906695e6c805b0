// The cull helper's line protocol and the client against scripted helpers
// (sh scripts written by the tests): start-up, pipelining, failures, deadline.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/diag.hpp"
#include "cull/helper/client.hpp"
#include "cull/helper/protocol.hpp"
#include "tests/support/spawn.hpp"

namespace marlun::cull::helper {
namespace {

// The expected strings fix the member order and the absence of spaces. Each builder adds the line
// feed itself, so a caller can write the returned string as it is.
TEST(HelperProtocol, RequestLinesAreCompactWithTheirLineFeed) {
  EXPECT_EQ(init_line({"/data/cull-pack", 4}),
            std::string(R"({"init":{"pack":"/data/cull-pack","threads":4}})") + "\n");
  // The path is /a\b"c: both the backslash and the quote are escaped, or the JSON string would end
  // early. Zero threads is written out, not left away.
  EXPECT_EQ(init_line({"/a\\b\"c", 0}), std::string(R"({"init":{"pack":"/a\\b\"c","threads":0}})") + "\n");
  EXPECT_EQ(measure_line({-3, "/p/Ảnh 1.jpg", {}, 0}),
            std::string(R"({"measure":{"id":-3,"primary":"/p/Ảnh 1.jpg","companions":[],"size":0}})") + "\n");
  // The size is 2^64 - 1, the largest unsigned 64 bit value. Written through a signed integer it
  // would turn into -1, and through a double it would lose its last digits.
  EXPECT_EQ(measure_line({7, "/p/a.nef", {"/p/a.jpg", "/p/a.xmp"}, 18446744073709551615ull}),
            std::string(R"({"measure":{"id":7,"primary":"/p/a.nef","companions":["/p/a.jpg","/p/a.xmp"],)"
                        R"("size":18446744073709551615}})") +
                "\n");
  EXPECT_EQ(measure_line({1, "/p/\xff.jpg", {}, 0}).error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(measure_line({1, "/p/a.jpg", {"/p/\xc3"}, 0}).error(), "path contains invalid UTF-8 characters");
}

TEST(HelperProtocol, ReplyLinesReadOrFailWhole) {
  struct Case {
    const char* line;
    const char* reads;  // "ready M P", "error T", "result ID ok|err:T", or "" for a bad line
  };
  // A good reply is an object with exactly one known key, spelled in lower case. Its value may be
  // an object or an array in field order, so ["none",1] reads like the named form. Unknown members
  // such as warning are passed over. A missing protocol reads as 0 and is left for start-up to
  // refuse, while missing models make the line bad. Integers must fit and be written as integers:
  // 4294967296 is 2^32, one past 32 bits, 1.0 is refused, and an id reaches down to -2^63 but not
  // up to 2^63.
  const Case cases[] = {
      {R"({"ready":{"models":"none","protocol":1}})", "ready none 1"},
      {R"({"ready":{"protocol":1,"models":"none","warning":[1,2]}})", "ready none 1"},
      {R"({"ready":{"protocol":1}})", ""},
      {R"({"ready":{"models":"none"}})", "ready none 0"},
      {R"({"ready":["none",1]})", "ready none 1"},
      {R"({"ready":["none"]})", "ready none 0"},
      {"{\"ready\":{\"models\":\"m\",\"protocol\":1}}\r\n", "ready m 1"},
      {"{\"ready\":{\"models\":\"m\",\"protocol\":1}}\n", "ready m 1"},
      {R"({"ready":{"models":"m","protocol":4294967296}})", ""},
      {R"({"ready":{"models":"m","protocol":1.0}})", ""},
      {R"({"error":"cull-pack-damaged"})", "error cull-pack-damaged"},
      {R"({"error":null})", ""},
      {R"({"result":{"id":7,"ok":null,"err":"boom"}})", "result 7 err:boom"},
      {R"({"result":{"id":7}})", "result 7 none"},
      {R"({"result":[7]})", "result 7 none"},
      {R"({"result":{"id":7,"ok":{"measures":{},"embedding":null,"models":"none"},"err":"x"}})", "result 7 ok"},
      {R"({"result":{"id":7,"ok":[{},null,"none"]}})", "result 7 ok"},
      {R"({"result":{"id":7,"ok":[{},null]}})", ""},
      {R"({"result":{"id":7,"ok":{"measures":{"exif":{}},"models":"none"}}})", ""},
      {R"({"result":{"id":"7"}})", ""},
      {R"({"result":{"id":7.0}})", ""},
      {R"({"result":{"id":9223372036854775808}})", ""},
      {R"({"result":{"id":-9223372036854775808}})", "result -9223372036854775808 none"},
      {R"({"done":{}})", ""},
      {R"({"Ready":{"models":"m","protocol":1}})", ""},
      {R"({"ready":{"models":"m","protocol":1},"error":"x"})", ""},
      {R"({})", ""},
      {"", ""},
      {"[1]", ""},
      {R"({"error":"x"} trailing)", ""},
  };
  for (const auto& c : cases) {
    // Each reply is flattened to one string, so a single comparison covers both the kind of reply
    // and its content. A failed decode leaves got empty, which is what a bad line expects.
    auto r = decode_reply_line(c.line);
    std::string got;
    if (r) {
      if (auto* ready = std::get_if<Ready>(&*r)) got = "ready " + ready->models + " " + std::to_string(ready->protocol);
      if (auto* err = std::get_if<HelperError>(&*r)) got = "error " + err->text;
      if (auto* res = std::get_if<JobResult>(&*r))
        got = "result " + std::to_string(res->id) + (res->ok ? " ok" : res->err ? " err:" + *res->err : " none");
    }
    EXPECT_EQ(got, c.reads) << c.line << (r ? "" : "\n" + r.error());
  }
}

TEST(HelperProtocol, HelperSideLinesReadBackOnTheAppSide) {
  JobResult r;
  r.id = 5;
  r.ok = WireMeasured{};
  r.ok->measures.exif.orientation = 1;
  r.ok->measures.exif.file_size = 123;
  // All 64 bits are set. A hash that passed through a double on its way would come back changed,
  // as a double holds 53 significant bits.
  r.ok->measures.metrics.hashes.phash = 18446744073709551615ull;
  r.ok->embedding = std::vector<float>{0.1f, 1e13f};
  r.ok->models = "yunet-2023mar";
  const std::string line = result_line(r);
  EXPECT_TRUE(
      line.ends_with("],"
                     "\"models\":\"yunet-2023mar\"}}}\n"))
      << line;
  EXPECT_NE(line.find("\"embedding\":[0.1,1e+13]"), std::string::npos) << line;
  auto back = decode_reply_line(line);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(std::get<JobResult>(*back).ok, r.ok);
  auto req = decode_request_line(*measure_line({9, "/a.jpg", {"/a.cr3"}, 10}));
  ASSERT_TRUE(req);
  EXPECT_EQ(std::get<MeasureRequest>(*req).companions, std::vector<std::string>{"/a.cr3"});
}

// ---- Scripted helpers ----

class ScriptedHelper : public ::testing::Test {
 protected:
  // Starts bash with the script in place of a real helper, with requests on its input and replies
  // on its output. The default deadline of 20 s keeps a slow machine from failing tests that are
  // not about deadlines.
  std::expected<std::unique_ptr<CullHelper>, std::string> start(
      const std::string& script, std::chrono::milliseconds deadline = std::chrono::milliseconds(20000),
      std::uint64_t threads = 4) {
    HelperOptions options;
    options.args = {"-c", script};
    options.reply_deadline = deadline;
    return start_cull_helper(threads_, "/bin/bash", "/pack", threads, options);
  }
  // Signal 0 sends nothing and only asks whether the process exists. A child that has ended but is
  // not yet waited for still exists, so true means that it was reaped as well.
  static bool gone(pid_t pid) { return ::kill(pid, 0) != 0; }

  static std::vector<MeasureRequest> requests(int n) {
    std::vector<MeasureRequest> out;
    for (int i = 1; i <= n; ++i) out.push_back({i, "/p/" + std::to_string(i) + ".jpg", {}, 1});
    return out;
  }
  // An answer line for the request on stdin line $l (its id read by sed).
  static constexpr const char* kId = "id=$(echo \"$l\" | sed 's/.*\"id\":\\(-\\{0,1\\}[0-9]*\\).*/\\1/'); ";
  // Declared in the fixture, so it outlives the helpers, which are locals of the test bodies.
  Threads threads_;
};

// Takes the init line before answering, so the next line a script reads is the first measure
// request. Protocol 1 is the version the client accepts.
constexpr const char* kReady = "read l; echo '{\"ready\":{\"models\":\"m1\",\"protocol\":1}}'; ";

TEST_F(ScriptedHelper, StartUpFailuresEndTheChild) {
  struct Case {
    const char* name;
    std::string script;
    std::string error;
  };
  // A helper's own error text comes through unchanged, while failures found by the client carry
  // the prefix cull-helper-failed. The protocol 0 script leaves the version out, which decodes as
  // 0. The sleep 30 keeps a child alive after its reply, so that ending it is the client's work.
  const Case cases[] = {
      {"exits before ready", "exit 3", "cull-helper-failed: stopped unexpectedly"},
      {"protocol 0", "read l; echo '{\"ready\":{\"models\":\"none\"}}'; sleep 30",
       "cull-helper-failed: helper speaks protocol 0, the app 1"},
      {"protocol 2", "read l; echo '{\"ready\":{\"models\":\"none\",\"protocol\":2}}'; sleep 30",
       "cull-helper-failed: helper speaks protocol 2, the app 1"},
      {"error", "read l; echo '{\"error\":\"cull-pack-damaged: yunet\"}'; sleep 30", "cull-pack-damaged: yunet"},
      {"result first", "read l; echo '{\"result\":{\"id\":1}}'; sleep 30", "cull-helper-failed: unexpected reply"},
      {"silent", "sleep 30", "cull-helper-failed: does not answer"},
  };
  for (const auto& c : cases) {
    const auto t0 = std::chrono::steady_clock::now();
    auto h = start(c.script, std::chrono::milliseconds(400));
    ASSERT_FALSE(h) << c.name;
    EXPECT_EQ(h.error(), c.error) << c.name;
    // Not the 30 s of the script: the child was ended with the start-up, and
    // reaped (no child of this process is left, running or dead).
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10)) << c.name;
    EXPECT_TRUE(marlun::testing::no_children_left()) << c.name;
  }
  auto relative = start_cull_helper(threads_, "bin/helper", "/pack", 4);
  EXPECT_EQ(relative.error(), "cull-helper-failed: helper path must be absolute: bin/helper");
  auto absent = start_cull_helper(threads_, "/nonexistent/marlun-cull-helper", "/pack", 4);
  EXPECT_EQ(absent.error(),
            "cull-helper-failed: cannot start /nonexistent/marlun-cull-helper: No such file or directory");
}

TEST_F(ScriptedHelper, BadLinesAreLoggedAndSkipped) {
  std::vector<std::string> logged;
  std::mutex m;
  // The receiver goes in before the start because the lines are read while start waits for ready.
  // The lock guards logged against a call from another thread.
  auto previous = diag::set_receiver([&](const diag::Line& line) {
    std::lock_guard lock(m);
    logged.push_back(diag::said(line));
  });
  auto h = start(
      "read l; echo 'not json'; echo '{\"done\":{}}'; echo '{\"ready\":{\"models\":\"m1\",\"protocol\":1}}'; "
      "cat >/dev/null");
  // The receiver refers to locals of this test, so it is put back before the first assertion that
  // could leave the function.
  diag::set_receiver(previous);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ((*h)->models(), "m1");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_TRUE(logged[0].starts_with("cull helper: bad line: ")) << logged[0];
}

TEST_F(ScriptedHelper, ChildGetsOnlyItsThreeStreams) {
  // A descriptor of ours that would be inherited without the close-from action.
  const int opened = ::open("/dev/null", O_RDONLY);
  // F_DUPFD gives the lowest free number from 50 up, away from the small numbers that a shell uses
  // itself. The copy has no close-on-exec flag, so the child would inherit it.
  const int leaky = ::fcntl(opened, F_DUPFD, 50);
  ::close(opened);
  ASSERT_GE(leaky, 50);
  // The script lists its own open descriptors and sends the list back as the models text, which
  // the client hands on as it came.
  auto h = start(
      "read l; fds=$(ls /proc/$$/fd | sort -n | tr '\\n' ' '); "
      "echo \"{\\\"ready\\\":{\\\"models\\\":\\\"$fds\\\",\\\"protocol\\\":1}}\"; cat >/dev/null");
  ::close(leaky);
  ASSERT_TRUE(h) << h.error();
  // The shell's own pipe for its $(...) may be there; nothing of ours is.
  const std::string fds = " " + (*h)->models();
  EXPECT_TRUE(fds.starts_with(" 0 1 2 ")) << fds;
  EXPECT_EQ(fds.find(" " + std::to_string(leaky) + " "), std::string::npos) << fds;
}

TEST_F(ScriptedHelper, AnswersOutOfOrderAndFailuresReachTheSink) {
  // Reads two requests, answers the second first; the third fails; the fourth has neither.
  const std::string script =
      std::string(kReady) + "read a; read b; l=$b; " + kId +
      "echo \"{\\\"result\\\":{\\\"id\\\":$id,\\\"ok\\\":{\\\"measures\\\":{},\\\"models\\\":\\\"m1\\\"}}}\"; "
      "l=$a; " +
      kId +
      "echo "
      "\"{\\\"result\\\":{\\\"id\\\":$id,\\\"ok\\\":{\\\"measures\\\":{},\\\"models\\\":\\\"m1\\\"},\\\"err\\\":"
      "\\\"x\\\"}}\"; "
      "echo '{\"ready\":{\"models\":\"again\",\"protocol\":1}}'; "
      "read l; " +
      kId +
      "echo \"{\\\"result\\\":{\\\"id\\\":$id,\\\"err\\\":\\\"cannot decode\\\"}}\"; "
      "read l; " +
      kId + "echo \"{\\\"result\\\":{\\\"id\\\":$id}}\"; cat >/dev/null";
  auto h = start(script);
  ASSERT_TRUE(h) << h.error();
  std::vector<std::string> got;
  // The window of 2 is needed here: the script reads two requests before it answers one, so with a
  // window of 1 both sides would wait for each other until the deadline.
  auto r = measure_with_helper(
      **h, requests(4), 2, [] { return true; },
      [&](std::int64_t id, std::expected<WireMeasured, std::string> o) {
        got.push_back(std::to_string(id) + (o ? " ok" : " " + o.error()));
      });
  ASSERT_TRUE(r) << r.error();
  // The order is that of the answers, not of the requests. Request 1 came with both ok and err and
  // counts as ok, the second ready line is ignored, and a result with neither member gets the text
  // unknown error.
  EXPECT_EQ(got, (std::vector<std::string>{"2 ok", "1 ok", "3 cannot decode", "4 unknown error"}));
}

TEST_F(ScriptedHelper, WindowIsHeldAndTheNextGoesOutAfterAnAnswer) {
  // Takes 8 requests, looks for a 9th that came too early, then answers.
  const std::string answer = "echo \"{\\\"result\\\":{\\\"id\\\":$id,\\\"err\\\":\\\"$e\\\"}}\"; ";
  const std::string script = std::string(kReady) + "ids=''; for n in 1 2 3 4 5 6 7 8; do read l; " + kId +
                             "ids=\"$ids $id\"; done; if read -t 1 extra; then e=early; else e=ok; fi; "
                             "for id in $ids; do " +
                             answer +
                             "done; e=later; "
                             "if [ -n \"$extra\" ]; then l=$extra; " +
                             kId + answer +
                             "fi; "
                             "while read l; do " +
                             kId + answer + "done";
  // The err text carries the script's verdict. It reads eight requests, then waits one second for
  // a ninth: none gives ok, one gives early. An early ninth is still answered afterwards, so that
  // a broken window shows in the map and not as a run that hangs.
  auto h = start(script);
  ASSERT_TRUE(h) << h.error();
  std::map<std::int64_t, std::string> got;
  auto r = measure_with_helper(
      **h, requests(12), 8, [] { return true; },
      [&](std::int64_t id, std::expected<WireMeasured, std::string> o) { got[id] = o ? "ok" : o.error(); });
  ASSERT_TRUE(r) << r.error();
  std::map<std::int64_t, std::string> want;
  for (int i = 1; i <= 12; ++i) want[i] = i <= 8 ? "ok" : "later";
  EXPECT_EQ(got, want);
}

TEST_F(ScriptedHelper, KeepGoingFalseStopsNewRequestsOnly) {
  const std::string script = std::string(kReady) + "while read l; do " + kId +
                             "echo \"{\\\"result\\\":{\\\"id\\\":$id,\\\"err\\\":\\\"e\\\"}}\"; done";
  auto h = start(script);
  ASSERT_TRUE(h) << h.error();
  int asked = 0;
  std::vector<std::int64_t> answered;
  // The callback is asked before each new request. It says yes five times and no at the sixth, so
  // five of the 40 go out although the window has room for 32.
  auto r = measure_with_helper(
      **h, requests(40), 32, [&] { return ++asked <= 5; }, [&](std::int64_t id, auto) { answered.push_back(id); });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(answered.size(), 5u);
}

TEST_F(ScriptedHelper, MidRunFailuresEndTheCall) {
  struct Case {
    const char* name;
    std::string script;
    std::string error;
  };
  const Case cases[] = {
      {"error while three are out",
       std::string(kReady) + "read a; read b; read c; echo '{\"error\":\"cull-pack-damaged\"}'; cat >/dev/null",
       "cull-pack-damaged"},
      {"dies mid-run", std::string(kReady) + "read a; exit 0", "cull-helper-failed: stopped unexpectedly"},
      // Gone before any request: writing to it must fail, not end this process.
      {"gone at once", "read l; echo '{\"ready\":{\"models\":\"m1\",\"protocol\":1}}'; exec 0<&-; exit 0",
       "cull-helper-failed: stopped unexpectedly"},
      {"silent", std::string(kReady) + "cat >/dev/null", "cull-helper-failed: does not answer"},
      // A line that is not UTF-8 ends the reading, though the helper lives on.
      {"not UTF-8", std::string(kReady) + "read a; printf '\\xff\\n'; echo '{\"result\":{\"id\":1}}'; sleep 30",
       "cull-helper-failed: stopped unexpectedly"},
  };
  for (const auto& c : cases) {
    auto h = start(c.script, std::chrono::milliseconds(500));
    ASSERT_TRUE(h) << c.name << ": " << h.error();
    // Let the quick leavers leave before the requests go out.
    if (std::string_view(c.name) == "gone at once") ::usleep(200000);
    int answered = 0;
    auto r = measure_with_helper(
        **h, requests(200), 32, [] { return true; }, [&](auto, auto) { ++answered; });
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    // The failure is returned once by the call; the requests still out are not reported one by
    // one. In the not UTF-8 case even the good result behind the bad byte must not arrive.
    EXPECT_EQ(answered, 0) << c.name;
    // The pid is taken first, as reset destroys the helper object. That must end and reap the
    // child, also one that is still in cat or sleep.
    const pid_t pid = (*h)->pid();
    h->reset();
    EXPECT_TRUE(gone(pid)) << c.name;
  }
  auto h = start(std::string(kReady) + "cat >/dev/null");
  ASSERT_TRUE(h);
  std::vector<MeasureRequest> bad{{1, "/p/\xfe.jpg", {}, 0}};
  EXPECT_EQ(measure_with_helper(
                **h, bad, 2, [] { return true; }, [](auto, auto) {})
                .error(),
            "cull-helper-failed: path contains invalid UTF-8 characters");
}

// The model set starts after "ready": what the helper says once its input
// closes decides the run, also one that measured nothing.
TEST_F(ScriptedHelper, FinishReadsTheHelperToItsEnd) {
  struct Case {
    const char* name;
    std::string script;
    int requests;
    std::string error;  // empty: finished well
  };
  // The loop ends at the end of input, so what a script does after it happens only once
  // finish_helper has closed the helper's input.
  const std::string answer = "while read l; do " + std::string(kId) +
                             "echo \"{\\\"result\\\":{\\\"id\\\":$id,\\\"err\\\":\\\"e\\\"}}\"; done; ";
  const Case cases[] = {
      {"ends when its input closes", std::string(kReady) + answer + "exit 0", 3, ""},
      {"nothing asked", std::string(kReady) + "cat >/dev/null; exit 0", 0, ""},
      {"start fails after the last result",
       std::string(kReady) + answer + "echo '{\"error\":\"cull-pack-damaged: clip.onnx\"}'; exit 1", 3,
       "cull-pack-damaged: clip.onnx"},
      {"start fails, nothing asked",
       std::string(kReady) + "cat >/dev/null; echo '{\"error\":\"cull-pack-damaged: clip.onnx\"}'; exit 1", 0,
       "cull-pack-damaged: clip.onnx"},
      {"does not end", std::string(kReady) + answer + "sleep 30", 2, "cull-helper-failed: does not answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = start(c.script, std::chrono::milliseconds(500));
    ASSERT_TRUE(h) << h.error();
    int answered = 0;
    auto r = measure_with_helper(
        **h, requests(c.requests), 2, [] { return true; }, [&](auto, auto) { ++answered; });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(answered, c.requests);
    auto f = finish_helper(**h);
    // A good finish maps to the empty string used in the table. The 500 ms deadline holds here
    // too, which is what ends the wait for sleep 30.
    EXPECT_EQ(f ? std::string() : f.error(), c.error);
  }
}

}  // namespace
}  // namespace marlun::cull::helper
