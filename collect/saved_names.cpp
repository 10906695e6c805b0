#include "collect/saved_names.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <span>
#include <vector>

#include "core/text/text_util.hpp"
#include "core/text/utf8.hpp"
#include "platform/os/file_commit.hpp"
#include "platform/os/os_error.hpp"
#include "platform/os/temp_files.hpp"

namespace marlun::collect {

namespace {

constexpr std::string_view kAccepted[] = {"jpg",  "jpeg", "jfif", "png", "gif",  "webp", "avif",
                                          "heic", "heif", "bmp",  "tif", "tiff", "svg",  "ico",
                                          "jxl",  "mp4",  "m4v",  "mov", "mkv",  "webm", "avi"};

std::string_view strip_dots_spaces_end(std::string_view s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
  return s;
}

// The marks, embeddings, overrides and isolates that reorder what follows
// them: "a\u202Egpj.exe" would show as "aexe.jpg".
bool is_bidi_control(UChar32 c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

constexpr UChar32 kZeroWidthNonJoiner = 0x200C;
constexpr UChar32 kZeroWidthJoiner = 0x200D;

bool is_joiner(UChar32 c) { return c == kZeroWidthNonJoiner || c == kZeroWidthJoiner; }

bool is_invisible(UChar32 c) { return !is_joiner(c) && shows_nothing(c); }

bool is_forbidden(UChar32 c) {
  return c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '\\' || c == '|' ||
         c < 0x20 || (c >= 0x7F && c <= 0x9F) || is_bidi_control(c) || is_invisible(c);
}

bool is_mark(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }
bool is_letter(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0; }
bool is_pictograph(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC) != 0; }

// A variation selector stays only right after a character that takes one.
bool selects(std::span<const UChar32> text, std::size_t at) {
  if (at == 0) return false;
  const UChar32 base = text[at - 1];
  return base >= 0 && !is_forbidden(base) && !is_variation_selector(base) && !is_joiner(base) &&
         takes_variation_selector(base, text[at]);
}

// Replaced in a saved name whatever its neighbours, or as a selector that selects nothing.
bool replaced_alone(std::span<const UChar32> text, std::size_t at) {
  const UChar32 c = text[at];
  return c < 0 || is_forbidden(c) || (is_variation_selector(c) && !selects(text, at));
}

// A joiner stays where it joins: between two letters (the one before may carry
// marks, as a virama), as in Persian and Indic words, or a zero width joiner
// between two emoji (the one before may carry a skin tone or a presentation
// selector). Neighbours that are themselves replaced join nothing.
bool joins(std::span<const UChar32> text, std::size_t at) {
  if (at == 0 || at + 1 >= text.size()) return false;
  const UChar32 next = text[at + 1];
  if (replaced_alone(text, at + 1)) return false;
  std::size_t base = at;
  while (base > 0 && !replaced_alone(text, base - 1) &&
         (is_mark(text[base - 1]) || u_hasBinaryProperty(text[base - 1], UCHAR_EMOJI_MODIFIER)))
    --base;
  if (base == 0 || replaced_alone(text, base - 1)) return false;
  const UChar32 before = text[base - 1];
  if (is_letter(before) && is_letter(next)) return true;
  return text[at] == kZeroWidthJoiner && is_pictograph(before) && is_pictograph(next);
}

// A cut never keeps a joiner at its end, where it would join nothing.
std::string_view drop_trailing_joiner(std::string_view s) {
  if (s.ends_with("\u200C") || s.ends_with("\u200D")) s.remove_suffix(3);
  return s;
}

// The longest prefix of at most `max` bytes that ends on a character boundary.
std::string_view cut_bytes(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return drop_trailing_joiner(s.substr(0, n));
}

bool is_device_name(std::string_view stem) {
  const std::string up = [&] {
    std::string u(stem);
    for (char& c : u)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
  }();
  if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL") return true;
  return up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '0' && up[3] <= '9';
}

std::string_view extension_for_type(std::string_view t) {
  struct Row {
    std::string_view type, ext;
  };
  static constexpr Row kRows[] = {
      {"image/jpeg", "jpg"},       {"image/jpg", "jpg"},
      {"image/pjpeg", "jpg"},      {"image/png", "png"},
      {"image/apng", "png"},       {"image/gif", "gif"},
      {"image/webp", "webp"},      {"image/avif", "avif"},
      {"image/heic", "heic"},      {"image/heif", "heif"},
      {"image/bmp", "bmp"},        {"image/x-ms-bmp", "bmp"},
      {"image/tiff", "tif"},       {"image/svg+xml", "svg"},
      {"image/x-icon", "ico"},     {"image/vnd.microsoft.icon", "ico"},
      {"image/jxl", "jxl"},        {"video/mp4", "mp4"},
      {"video/quicktime", "mov"},  {"video/webm", "webm"},
      {"video/x-matroska", "mkv"},
  };
  for (const Row& r : kRows)
    if (r.type == t) return r.ext;
  return t.starts_with("video/") ? "mp4" : "jpg";
}

// The final name of try n (1 first): "{stem} ({n}).{ext}" when the name has
// a dot after its first character, else "{name} ({n})".
std::string final_name(const std::string& name, int n) {
  if (n == 1) return name;
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0)
    return fmt::format("{} ({}).{}", name.substr(0, dot), n, name.substr(dot + 1));
  return fmt::format("{} ({})", name, n);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void set(int fd) {
    reset();
    fd_ = fd;
  }
  int release_close() {
    const int r = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return r;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

bool write_all(int fd, const std::uint8_t* p, std::size_t n, int& error) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

// Every format character (zero-width spaces, the byte order mark, soft
// hyphens, invisible operators, tag characters, ...), the other marks and
// signs that draw nothing, the Hangul and Khitan fillers and the braille
// blank.
bool shows_nothing(UChar32 c) {
  return u_charType(c) == U_FORMAT_CHAR || c == 0x034F || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 ||
         (c >= 0x180B && c <= 0x180F) || c == 0x2028 || c == 0x2029 || c == 0x2800 || c == 0x3164 || c == 0xFFA0 ||
         c == 0x16FE4 || c == 0x1D159 || (c >= 0xE0000 && c <= 0xE007F);
}

bool is_variation_selector(UChar32 c) { return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF); }

// The bases of the sequences Unicode names: text and emoji presentation
// (U+FE0E, U+FE0F) of emoji; ideographic variation sequences (U+E0100 on) of
// ideographs; and the standardized variants (U+FE00 to U+FE0D) of the digit
// zero, mathematical symbols, ideographs, and the Myanmar, Phags-pa,
// Manichaean and Egyptian scripts.
bool takes_variation_selector(UChar32 base, UChar32 selector) {
  if (selector == 0xFE0E || selector == 0xFE0F) return u_hasBinaryProperty(base, UCHAR_EMOJI) != 0;
  const bool ideograph = u_hasBinaryProperty(base, UCHAR_IDEOGRAPHIC) != 0;
  if (selector >= 0xE0100) return ideograph;
  return base == 0x0030 || ideograph || u_charType(base) == U_MATH_SYMBOL || (base >= 0x1000 && base <= 0x109F) ||
         (base >= 0xA9E0 && base <= 0xA9FF) || (base >= 0xAA60 && base <= 0xAA7F) ||
         (base >= 0xA840 && base <= 0xA877) || (base >= 0x10AC0 && base <= 0x10AFF) ||
         (base >= 0x13000 && base <= 0x1343F);
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string clean_file_name(std::string_view wanted) {
  // Invalid bytes decode as negative values, each shown as U+FFFD.
  std::vector<UChar32> text;
  text.reserve(wanted.size());
  for (std::size_t i = 0; i < wanted.size();) text.push_back(utf8::decode_at(wanted, i));
  std::string s;
  s.reserve(wanted.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    const UChar32 c = text[k];
    if (c < 0)
      s.append("\xEF\xBF\xBD");
    else if (replaced_alone(text, k) || (is_joiner(c) && !joins(text, k)))
      s.push_back('_');
    else
      utf8::append(s, c);
  }
  for (std::size_t pos; (pos = s.find("..")) != std::string::npos;) s.erase(pos, 1);
  std::string_view v = trim_unicode_white_space(s);
  while (!v.empty() && (v.front() == '.' || v.front() == ' ')) v.remove_prefix(1);
  v = strip_dots_spaces_end(v);
  std::string out(v);
  if (out.size() > kMaxSavedNameBytes) {
    const std::size_t dot = out.rfind('.');
    if (dot != std::string::npos && dot > 0 && out.size() - dot - 1 <= 10) {
      const std::string ext = out.substr(dot + 1);
      std::string_view stem = cut_bytes(std::string_view(out).substr(0, dot), kMaxSavedNameBytes - 1 - ext.size());
      out = std::string(strip_dots_spaces_end(stem)) + "." + ext;
    } else {
      out = std::string(strip_dots_spaces_end(cut_bytes(out, kMaxSavedNameBytes)));
    }
  }
  if (out.find_first_not_of('_') == std::string::npos) out = "image";
  if (is_device_name(std::string_view(out).substr(0, out.find('.')))) out.insert(0, "_");
  return out;
}

std::string download_extension_for(std::string_view wanted, std::string_view media_type) {
  const std::string name = clean_file_name(wanted);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    const std::string ext = ascii_lowercase(std::string_view(name).substr(dot + 1));
    for (std::string_view a : kAccepted)
      if (a == ext) return name;
  }
  const std::string_view ext = extension_for_type(media_type);
  return std::string(cut_bytes(name, kMaxSavedNameBytes - 1 - ext.size())) + "." + std::string(ext);
}

const FinalNaming& system_final_naming() {
  static const FinalNaming naming{
      [](int dir, const char* from, const char* to) { return ::linkat(dir, from, dir, to, 0); },
      [](const std::filesystem::path& from, const std::filesystem::path& to) {
        return platform::rename_no_replace(from, to);
      }};
  return naming;
}

std::expected<std::filesystem::path, std::string> unique_download_path(const std::filesystem::path& folder,
                                                                       std::string_view file_name,
                                                                       ContentReader& content, std::uint64_t limit,
                                                                       const FinalNaming& naming) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::unexpected("download folder: " + platform::os_error(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(std::string("download folder is not a directory"));
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected("download folder: " + platform::os_error(errno));
  const std::string name = clean_file_name(file_name);

  std::string temp;
  Fd file;
  for (int n = 0; n < 1000 && file.get() < 0; ++n) {
    // Hidden and marked with this process, so a kill's leftover is neither
    // shown nor kept: the next start clears those of dead processes.
    temp = platform::working_file_name(name);
    // Never through a link someone placed under the name.
    file.set(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() < 0 && errno != EEXIST)
      return std::unexpected("cannot write in download folder: " + platform::os_error(errno));
  }
  if (file.get() < 0) return std::unexpected(std::string("too many temp files"));
  auto fail = [&](std::string text) -> std::expected<std::filesystem::path, std::string> {
    file.reset();
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return std::unexpected(std::move(text));
  };

  std::array<std::uint8_t, 8192> buf;
  std::uint64_t copied = 0;
  while (copied <= limit) {
    const std::uint64_t room = limit + 1 - copied;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), room));
    auto got = content.read(std::span(buf.data(), want));
    if (!got) return fail("download failed: " + got.error());
    if (*got == 0) break;
    int error = 0;
    if (!write_all(file.get(), buf.data(), *got, error)) return fail("download failed: " + platform::os_error(error));
    copied += *got;
  }
  if (copied > limit) return fail(fmt::format("file too large (limit {} bytes)", limit));
  if (copied == 0) return fail("empty file");
  if (::fsync(file.get()) != 0) return fail(platform::os_error(errno));
  if (file.release_close() != 0) return fail(platform::os_error(errno));

  for (int n = 1; n <= 9999; ++n) {
    const std::string final = final_name(name, n);
    if (naming.link(dir.get(), temp.c_str(), final.c_str()) == 0) {
      ::unlinkat(dir.get(), temp.c_str(), 0);
      platform::fsync_folder(folder);
      return folder / final;
    }
    if (errno == EEXIST) continue;
    // No hard links here: a rename that refuses to replace.
    struct stat there {};
    if (::fstatat(dir.get(), final.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) continue;
    const int moved = naming.rename_no_replace(folder / temp, folder / final);
    if (moved == 0) {
      platform::fsync_folder(folder);
      return folder / final;
    }
    if (moved == EEXIST) continue;
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return std::unexpected("cannot save file: " + platform::os_error(moved));
  }
  ::unlinkat(dir.get(), temp.c_str(), 0);
  return std::unexpected(std::string("no free file name"));
}

}  // namespace marlun::collect
