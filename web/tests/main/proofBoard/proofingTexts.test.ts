// The proofing texts that clients' photographers read word for word in both
// languages: the board's, the finals' and the background duties'.
import { describe, expect, test } from "vitest";
import { tables } from "../../../src/i18n/texts";

describe("proofing texts", () => {
  test.each([
    ["pg.summary", "{n} albums · {todo} to do", "{n} album · {todo} việc cần làm"],
    ["pg.stepOf", "Step {i}/6 · {name}", "Bước {i}/6 · {name}"],
    ["pg.w.sent", "Client sent {ago}", "Khách gửi {ago}"],
    ["pg.st.failed", "{n} photos failed to upload; the link is not live yet", "{n} ảnh tải lên lỗi, link chưa mở cho khách"],
    ["pg.st.changes", "Client asked for changes on {n} photos · {ok} approved", "Khách yêu cầu chỉnh {n} ảnh · {ok} ảnh đạt"],
    ["pg.st.approved", "Client approved all {n} photos {date} · not delivered yet", "Khách đã duyệt cả {n} ảnh {date} · chưa giao ảnh"],
    ["qx.proofHint", "Read from this library. When the client clicks Send, the app downloads and applies the choices. Click Update to fetch again.", "Đọc từ kho ảnh này. Khách bấm Gửi thì ứng dụng tự tải và áp lựa chọn. Bấm Cập nhật để tải lại."],
    ["qx.printsOverHint", "The client marked {n} photos to print, the limit is {max}. Marked prints are not taken back.", "Khách đang Phóng {n} ảnh, giới hạn là {max}. Ảnh đã Phóng không bị thu hồi."],
    ["qx.historySkipped", "skipped: a newer round came with it", "bỏ qua: có lần gửi mới hơn đi cùng"],
    ["final.folderMissing", "No “{name}” folder yet. Create a folder named exactly “{name}” inside:", "Chưa có thư mục “{name}”. Hãy tạo một thư mục tên đúng “{name}” trong:"],
    ["final.folderLooks", "Finished photos are read from a folder named exactly “{name}”, with this name in every language, inside the folder that holds the album's photos.", "Ảnh hoàn thiện được đọc từ thư mục tên đúng “{name}”, tên này giữ nguyên ở mọi ngôn ngữ, nằm trong thư mục chứa ảnh của album."],
    ["final.sendParts", "Will send {parts}", "Sẽ gửi {parts}"],
    ["final.and", " and ", " và "],
    ["final.sentSome", "Sent {n} photos. {m} could not be sent, for example {file}: {error}", "Đã gửi {n} ảnh. {m} ảnh chưa gửi được, ví dụ {file}: {error}"],
    ["final.sendLocked", "The client has approved. Reopen the review before sending fixes.", "Khách đã duyệt xong. Bấm Mở lại duyệt trước khi gửi bản sửa."],
    ["final.err.notReady", "Photos have not finished uploading to the server. Try again in a few minutes.", "Ảnh chưa tải xong lên máy chủ. Thử gửi lại sau ít phút."],
    ["proof.autoResumed", 'Resuming album "{name}" (last upload was not finished)', 'Đang tải tiếp album "{name}" (lần trước chưa xong)'],
    ["proof.zoomFailed", 'Album "{name}": {count} photos could not upload their zoom version', 'Album "{name}": {count} ảnh chưa tải được bản phóng to'],
    ["proof.newBody", '{name} sent a selection for album "{album}": {parts}', '{name} đã gửi lựa chọn cho album "{album}": {parts}'],
    ["proof.autoApplied", 'Applied {name}\'s selection to album "{album}": {parts}', 'Đã áp lựa chọn của {name} cho album "{album}": {parts}'],
    ["final.newReviewBody", 'Album "{album}": the client reviewed the finished photos. Changes asked: {n}.', 'Album "{album}": khách vừa duyệt ảnh hoàn thiện. Cần chỉnh: {n} ảnh.'],
    ["proof.updating", "Marlun Proof: updating…", "Khách duyệt ảnh: đang cập nhật…"],
  ])("%s", (key, en, vi) => {
    expect([tables.en[key], tables.vi[key]]).toEqual([en, vi]);
  });

  test("the texts the Parts give in English only", () => {
    expect(
      ["proof.newTitle", "proof.autoView", "final.newReviewTitle", "final.newMsgTitle", "final.newMsgBody", "proof.newDot", "proof.updateTip", "qx.openSource", "pg.next.resume"].map((k) => tables.en[k]),
    ).toEqual([
      "Marlun Proof: client sent a selection",
      "Details",
      "The client reviewed the finished photos",
      "New message from the client",
      'Album "{album}": unread messages: {n}.',
      "The client sent a new selection. Click to update",
      "Pull the client's latest submission into this album",
      "Go to Folder",
      "Open Manage albums…",
    ]);
  });
});
