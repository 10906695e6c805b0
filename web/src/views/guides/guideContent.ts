// The built-in guides and the list of what changed, one set per language.
// Fixed content, not in the translation tables.
import type { Lang } from "../../i18n";

export interface Guide {
  id: string;
  title: string;
  steps: string[];
}
export interface NewsEntry {
  date: string;
  items: string[];
}

const GUIDES: Record<Lang, Guide[]> = {
  en: [
    {
      id: "start",
      title: "Get started: add your photo folders",
      steps: [
        "Click + at the top of the sidebar → Import from Folder, or drag folders in from the file manager.",
        "Marlun Studio reads photos where they are. It never copies, moves or changes your original files.",
        "RAW files open fast from the preview the camera stores inside them.",
      ],
    },
    {
      id: "rate",
      title: "Rate, label and tag",
      steps: [
        "Select photos and press 0–5 to rate, 6–9 for colour labels.",
        "Ratings and labels match Capture One. Turn on XMP in Preferences › XMP to write them to sidecar files.",
        "Right-click a source folder → Sync XMP to read changes made in Capture One.",
      ],
    },
    {
      id: "proof",
      title: "Send photos to clients with Marlun Proof",
      steps: [
        "Pair once in Preferences › Marlun Proof.",
        "Right-click a folder or selected photos → Create client selection link… and send the link and code to your client.",
        "When the client submits, the app notifies you. Click Update to bring their picks, stars and notes into the library.",
        "See every album you sent in Client Proofing on the sidebar.",
      ],
    },
    {
      id: "plugins",
      title: "Plugins",
      steps: [
        "Click the puzzle button on the toolbar (or press P) → Install Plugin… and choose a .mqplugin package.",
        "Review the permissions before allowing. A plugin with network access can send photos off this computer.",
        "Disable or uninstall a plugin any time. Your photos are never touched.",
      ],
    },
    {
      id: "keys",
      title: "Keyboard shortcuts",
      steps: [
        "See and change shortcuts in Preferences › Shortcuts.",
        "Space previews the selected photo, Enter opens it, Tab hides the sidebar and inspector.",
      ],
    },
  ],
  vi: [
    {
      id: "start",
      title: "Bắt đầu: thêm thư mục ảnh",
      steps: [
        "Bấm + ở đầu thanh bên → Nhập từ thư mục, hoặc kéo thư mục từ trình quản lý tệp vào.",
        "Marlun Studio đọc ảnh tại chỗ. Không chép, không di chuyển, không sửa ảnh gốc.",
        "Ảnh RAW mở nhanh nhờ ảnh xem trước có sẵn trong tệp của máy ảnh.",
      ],
    },
    {
      id: "rate",
      title: "Chấm sao, nhãn màu, thẻ",
      steps: [
        "Chọn ảnh rồi bấm 0–5 để chấm sao, 6–9 để gắn nhãn màu.",
        "Sao và nhãn màu khớp với Capture One. Bật XMP trong Tuỳ chọn › XMP để ghi ra tệp đi kèm.",
        "Chuột phải một thư mục ở Thư viện gốc → Đồng bộ XMP để nhận thay đổi đã làm trong Capture One.",
      ],
    },
    {
      id: "proof",
      title: "Khách duyệt ảnh: gửi ảnh cho khách chọn",
      steps: [
        "Ghép đôi máy chủ duyệt ảnh một lần trong Tuỳ chọn › Khách duyệt ảnh.",
        "Chuột phải thư mục hoặc ảnh đang chọn → Tạo link khách chọn…, rồi gửi link và mã cho khách.",
        "Khi khách gửi lựa chọn, ứng dụng sẽ báo. Bấm Cập nhật để nhận ảnh khách chọn, sao và ghi chú vào kho ảnh.",
        "Xem mọi album đã gửi ở mục Khách duyệt ảnh trên thanh bên. Bấm Đến thư mục để tới đúng thư mục của bộ ảnh.",
      ],
    },
    {
      id: "plugins",
      title: "Tiện ích",
      steps: [
        "Bấm nút mảnh ghép trên thanh công cụ (hoặc phím P) → Cài tiện ích…, rồi chọn gói .mqplugin.",
        "Đọc kỹ các quyền trước khi cho phép. Tiện ích có quyền mạng có thể gửi ảnh ra khỏi máy.",
        "Tắt hoặc gỡ tiện ích bất cứ lúc nào. Ảnh của bạn không bị đụng tới.",
      ],
    },
    {
      id: "keys",
      title: "Phím tắt",
      steps: [
        "Xem và đổi phím tắt trong Tuỳ chọn › Phím tắt.",
        "Phím cách để xem nhanh ảnh đang chọn, Enter để mở ảnh, Tab để ẩn thanh bên và bảng thông tin.",
      ],
    },
  ],
};

const NEWS: Record<Lang, NewsEntry[]> = {
  en: [
    {
      date: "05/12/2026",
      items: [
        "The Marlun item is now Client Proofing: it opens the list of albums sent to clients.",
        "Untagged and Random are hidden by default. Right-click the sidebar to show them again.",
        "Guides & What's New moved to the menu at the top of the sidebar: Marlun Studio › Guides. The ? button of the inspector opens them too.",
      ],
    },
    { date: "04/12/2026", items: ["New Marlun item in the sidebar: plugins, albums sent with Marlun Proof, and guides in one place."] },
    {
      date: "03/12/2026",
      items: [
        "Auto Import: watch a folder and add new photos in place.",
        "Lock the app or a folder with a password.",
        "Find similar images, not only exact duplicates.",
        "Marlun Proof resumes an unfinished upload when you reopen the app.",
      ],
    },
    {
      date: "02/12/2026",
      items: [
        "Marlun Proof: send a link for clients to pick photos, then bring their picks and notes back.",
        "Upload a folder to Google Drive and copy the share link.",
        "English and Vietnamese interface.",
        "Pin a photo on top of other windows. Plugins with reviewed permissions.",
      ],
    },
  ],
  vi: [
    {
      date: "05/12/2026",
      items: [
        "Mục Marlun đổi thành Khách duyệt ảnh: mở thẳng danh sách album đã gửi khách. Nút Đến thư mục nhảy tới đúng thư mục của bộ ảnh.",
        "Chưa có tag và Ngẫu nhiên ẩn sẵn. Chuột phải thanh bên để hiện lại.",
        "Hướng dẫn & tin mới: bấm nút ? ở cuối bảng thông tin, hoặc menu Marlun Studio › Hướng dẫn ở đầu thanh bên.",
      ],
    },
    { date: "04/12/2026", items: ["Mục Marlun mới trên thanh bên: tiện ích, album đã gửi khách và hướng dẫn ở cùng một chỗ."] },
    {
      date: "03/12/2026",
      items: [
        "Tự động nhập: theo dõi một thư mục và thêm ảnh mới tại chỗ.",
        "Khoá ứng dụng hoặc khoá kho ảnh bằng mật khẩu.",
        "Tìm ảnh giống nhau, không chỉ ảnh trùng hệt.",
        "Khách duyệt ảnh: tự tải tiếp album còn dở khi mở lại ứng dụng.",
      ],
    },
    {
      date: "02/12/2026",
      items: [
        "Khách duyệt ảnh: gửi link cho khách chọn ảnh, rồi nhận lại ảnh khách chọn và ghi chú.",
        "Đẩy thư mục lên Google Drive và chép link chia sẻ.",
        "Giao diện tiếng Anh và tiếng Việt.",
        "Ghim ảnh nổi trên các cửa sổ khác. Tiện ích có duyệt quyền.",
      ],
    },
  ],
};

export const guidesFor = (lang: Lang): Guide[] => GUIDES[lang];
/** Newest first, whatever order the table keeps. */
export function newsFor(lang: Lang): NewsEntry[] {
  const key = (d: string) => d.split("/").reverse().join("");
  return [...NEWS[lang]].sort((a, b) => key(b.date).localeCompare(key(a.date)));
}
