// marlun-invoke through a whole final delivery against the fake proofing
// service over HTTPS: an album published from a scanned folder of generated
// photos, edits exported into "Hoàn thiện/Ngày 1" and scanned, the summary,
// the send in two batches, the client asking changes on three, the "Cần
// chỉnh" folder, the second version, the evidence of the first, the chat,
// approval and reopening.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/base/base64.hpp"
#include "tests/app/proof_invoke_tool.hpp"
#include "tests/support/jpeg_encoder.hpp"
#include "tests/support/keyring_session.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;

#ifdef MARLUN_INVOKE

constexpr const char* kInSession = "MARLUN_TEST_FINAL_KEYRING_SESSION";
constexpr int kPhotos = 26;

// A generated JPEG, a minute old so that the finals scan takes it as settled.
void write_photo(const fs::path& path, std::uint32_t seed) {
  const auto jpeg = testing::encode_jpeg(testing::JpegEncodeSpec{.width = 160, .height = 120, .seed = seed});
  testing::write_file(path, std::string(jpeg.begin(), jpeg.end()));
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(60));
}

TEST(FinalInvoke, SendReviewResendEvidenceChatApproveAndReopen) {
  testing::TempDir scratch;
  MARLUN_RUN_IN_KEYRING_SESSION(scratch.path(), kInSession)
  const fs::path home = std::getenv("HOME");
  const fs::path data = home / "marlun";
  const fs::path photos = home / "photos";
  const fs::path finished = photos / "Hoàn thiện" / "Ngày 1";
  fs::create_directories(data);
  for (int i = 1; i <= kPhotos; ++i) write_photo(photos / fmt::format("P_{:02}.jpg", i), static_cast<std::uint32_t>(i));

  ProofTool tool(home);
  auto& fake = tool.fake();
  ASSERT_TRUE(tool.start(data, true));
  const auto send = [&](const std::string& line) { tool.send(line); };
  const auto await_line = [&](std::string_view what) { return tool.await_line(what); };
  const auto answer = [&](const std::string& cmd, const std::string& args) {
    send(fmt::format(R"({{"cmd":"{}","args":{}}})", cmd, args));
    return await_line(R"({"ok":)");
  };
  const auto refusal = [&](const std::string& cmd, const std::string& args) {
    send(fmt::format(R"({{"cmd":"{}","args":{}}})", cmd, args));
    return await_line(R"({"err":)");
  };

  send(fmt::format(R"({{"cmd":"add_folder","args":{{"path":"{}"}}}})", photos.string()));
  ASSERT_NE(await_line(R"("event":"scan-done")").find(fmt::format(R"("added":{})", kPhotos)), std::string::npos);
  tool.pair();
  std::string ids;
  for (int i = 1; i <= kPhotos; ++i) ids += fmt::format("{}{}", i > 1 ? "," : "", i);
  tool.create_album(ids, 1);
  ASSERT_EQ(await_line(R"({"ok":)"), R"({"ok":1})") << tool.stderr_text();
  ASSERT_NE(await_line(R"("event":"proof://done")").find(R"("published":true)"), std::string::npos);
  ASSERT_NE(answer("proof_publish", R"({"albumId":1,"force":false})").find("/g/"), std::string::npos);
  const std::string remote = fake.album_items().begin()->first;

  // The edits, exported beside the originals and scanned in.
  for (int i = 1; i <= kPhotos; ++i)
    write_photo(finished / fmt::format("P_{:02}.jpg", i), static_cast<std::uint32_t>(100 + i));
  const auto rescan = [&] {
    send(R"({"cmd":"rescan_folder","args":{"folderId":1}})");
    ASSERT_NE(await_line(R"("event":"scan-done")"), "");
  };
  rescan();
  const std::string summary = answer("proof_final_summary", R"({"albumId":1})");
  EXPECT_NE(summary.find(fmt::format(R"("total":{},"unmatched":0,"newCount":{},"changedCount":0)", kPhotos, kPhotos)),
            std::string::npos)
      << summary;

  send(R"({"cmd":"proof_final_send","args":{"albumId":1}})");
  EXPECT_EQ(await_line(R"("event":"proof://final-progress")"),
            R"({"event":"proof://final-progress","payload":{"albumId":1,"done":25,"total":26}})");
  EXPECT_EQ(await_line(R"("event":"proof://final-progress")"),
            R"({"event":"proof://final-progress","payload":{"albumId":1,"done":26,"total":26}})");
  EXPECT_EQ(await_line(R"({"ok":)"), R"({"ok":{"sent":26,"round":1,"failed":[]}})") << tool.stderr_text();

  // The client asks for changes on three.
  const json::Value finals = fake.final_photos(remote);
  ASSERT_EQ(finals.as_array().size(), static_cast<std::size_t>(kPhotos));
  std::vector<std::string> photo_ids;
  for (const json::Value& p : finals.as_array()) photo_ids.push_back(p.find("photoId")->as_string());
  for (int i = 0; i < 3; ++i) fake.review_final(remote, photo_ids[i], 1, "changes", "Sáng hơn");
  const std::string view = answer("proof_final_get", R"({"albumId":1})");
  EXPECT_NE(view.find(R"("counts":{"total":26,"ok":0,"changes":3,"updated":0,"none":23})"), std::string::npos) << view;
  EXPECT_NE(answer("list_smart_folders", "{}").find(R"("name":"Cần chỉnh")"), std::string::npos);

  // The three fixed: the second version goes out, the first stays as evidence.
  const std::string v1 = *fake.stored(photo_ids[0], "grid", "jpeg");
  for (int i = 1; i <= 3; ++i)
    write_photo(finished / fmt::format("P_{:02}.jpg", i),
                static_cast<std::uint32_t>(102 + i));  // another picture: the seed modulo 5 differs
  rescan();
  EXPECT_EQ(answer("proof_final_send", R"({"albumId":1})"), R"({"ok":{"sent":3,"round":2,"failed":[]}})");
  // Bytes, which the tool's lines show as Base64 under a key of their own.
  send(fmt::format(R"({{"cmd":"proof_final_evidence","args":{{"albumId":1,"photoId":"{}","version":1}}}})",
                   photo_ids[0]));
  EXPECT_EQ(await_line(R"({"bytes":)"), fmt::format(R"({{"bytes":"{}"}})", base64_encode(v1)));

  // The chat.
  fake.post_client_message(remote, "Đẹp lắm anh ơi");
  const std::string thread = answer("proof_messages", R"({"albumId":1})");
  EXPECT_NE(thread.find(R"("author":"client","by":null,"text":"Đẹp lắm anh ơi")"), std::string::npos) << thread;
  EXPECT_NE(thread.find(R"("more":false,"unread":1})"), std::string::npos) << thread;
  EXPECT_NE(answer("proof_post_message", R"({"albumId":1,"text":"  Cảm ơn chị  "})").find(R"("text":"Cảm ơn chị")"),
            std::string::npos);
  EXPECT_EQ(answer("proof_mark_read", R"({"albumId":1,"upTo":"m1"})"), R"({"ok":null})");

  // Approved: nothing more is sent, until the review is reopened.
  fake.approve_finals(remote, "QD-2026");
  EXPECT_NE(answer("proof_final_get", R"({"albumId":1})").find(R"("approvalDigest":"QD-2026")"), std::string::npos);
  EXPECT_EQ(refusal("proof_final_send", R"({"albumId":1})"), R"({"err":"proof-final-approved"})");
  EXPECT_EQ(answer("proof_final_reopen", R"({"albumId":1})"), R"({"ok":null})");
  EXPECT_NE(answer("proof_final_get", R"({"albumId":1})").find(R"("approvedAt":null,"approvalDigest":null)"),
            std::string::npos);
  EXPECT_EQ(refusal("proof_final_reopen", R"({"albumId":1})"), R"({"err":"proof-final-not-approved"})");
  EXPECT_EQ(tool.finish(), 0) << tool.stderr_text();
  tool.expect_codes_kept();
}

#endif

}  // namespace
}  // namespace marlun::app
