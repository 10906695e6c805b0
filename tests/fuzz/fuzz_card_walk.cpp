// The walk of a card's folders over a folder tree that the input describes:
// folders (deeper than the walk goes), files of every kind by name, links
// (to the root, to a parent, to nowhere), named pipes and hidden names. The
// walk must end, never open a pipe, list only regular files it was given,
// each once, and never list anything below its depth bound.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ingest/card/card_walk.hpp"
#include "tests/fuzz/fuzz_scratch.hpp"

namespace {

namespace fs = std::filesystem;

// Names the tree may use: camera names, hidden names, every extension kind,
// and now and then a byte that is not UTF-8.
std::string name_from(const std::uint8_t*& p, const std::uint8_t* end, bool& plain) {
  static const char* const kStems[] = {"DCIM",   "100CANON",     "IMG_0001", "DSC00002",
                                       "Thumbs", "$RECYCLE.BIN", ".hidden",  "C0001"};
  static const char* const kExts[] = {"", ".JPG", ".cr3", ".XMP", ".MP4", ".wav", ".db", ".txt", ".heic"};
  if (p + 2 > end) return "n";
  std::string name = kStems[p[0] % 8];
  name += kExts[p[1] % 9];
  if (p[0] & 0x80) {
    name += static_cast<char>(0xFF);
    plain = false;
  }
  if (p[1] & 0x80) name += std::to_string(p[1] & 0x0F);
  p += 2;
  return name;
}

const fs::path& scratch() { return marlun::fuzz::scratch_dir("marlun-fuzz-card"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path root = scratch() / "card";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root);

  std::vector<std::string> stack;  // the folder being filled, below the root
  std::set<std::string> regular;   // card-relative names of the regular files made
  bool plain = true;
  const std::uint8_t* p = data;
  const std::uint8_t* end = data + size;
  for (int ops = 0; p < end && ops < 256; ++ops) {
    const std::uint8_t op = *p++;
    std::string rel;
    for (const auto& s : stack) rel += s + "/";
    const fs::path here = root / rel;
    switch (op % 7) {
      case 0:
      case 1: {  // a folder, entered
        const std::string name = name_from(p, end, plain);
        // Never into a link: what is made below must stay on the card (the
        // fuzzer may run as root, and a link may lead to "/").
        if (::mkdir((here / name).c_str(), 0755) == 0 || fs::is_directory(fs::symlink_status(here / name, ec)))
          stack.push_back(name);
        break;
      }
      case 2: {  // a file
        const std::string name = name_from(p, end, plain);
        const int fd = ::open((here / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
          // Its size from the next byte.
          const std::string bytes(p < end ? *p++ : 0, 'x');
          (void)!::write(fd, bytes.data(), bytes.size());
          ::close(fd);
          regular.insert(rel + name);
        }
        break;
      }
      case 3: {  // a link: to the root, to its own folder, to a parent, or to nowhere
        const std::string name = name_from(p, end, plain);
        static const char* const kTargets[] = {"/", ".", "..", "missing"};
        const std::string target = (op >> 3) % 5 == 4 ? root.string() : kTargets[(op >> 3) % 4];
        (void)::symlink(target.c_str(), (here / name).c_str());
        break;
      }
      case 4: {  // a named pipe, named like anything
        const std::string name = name_from(p, end, plain);
        (void)::mkfifo((here / name).c_str(), 0644);
        break;
      }
      case 5:  // back up one folder
        if (!stack.empty()) stack.pop_back();
        break;
      case 6: {  // a run of plain folders, entered: deeper than the walk goes
        const int run = (op >> 3) + 1;
        for (int i = 0; i < run && stack.size() < 48; ++i) {
          rel += "d/";
          if (::mkdir((root / rel).c_str(), 0755) != 0 && !fs::is_directory(fs::symlink_status(root / rel, ec))) break;
          stack.push_back("d");
        }
        break;
      }
    }
  }

  const marlun::ingest::CardListing listing = marlun::ingest::walk_card_folder(root);
  std::set<std::string> seen;
  for (const marlun::ingest::CardFile& f : listing.files) {
    if (!seen.insert(f.rel).second) __builtin_trap();
    if (f.kind == marlun::ingest::CardFileKind::Other) __builtin_trap();
    std::size_t components = 1;
    for (std::size_t at = 0; (at = f.rel.find('/', at)) != std::string::npos; ++at) ++components;
    // Files of the deepest folder walked sit one below it.
    if (components > static_cast<std::size_t>(marlun::ingest::kMaxCardFolderDepth) + 1) __builtin_trap();
    if (f.rel.starts_with('.') || f.rel.find("/.") != std::string::npos) __builtin_trap();
    // Only the regular files made here, never a pipe or a link's target.
    if (plain && !regular.contains(f.rel)) __builtin_trap();
  }
  if (listing.files.size() > regular.size()) __builtin_trap();
  return 0;
}
