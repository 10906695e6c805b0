// marlun-pack-assets DIST OUT.cpp: the built front end as C++ source. The
// output is rewritten only when it changes, so an unchanged front end does
// not recompile the program.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "app/context/asset_pack.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: marlun-pack-assets DIST OUT.cpp\n");
    return 2;
  }
  auto pack = marlun::context::pack_folder(argv[1]);
  if (!pack) {
    std::fprintf(stderr, "marlun-pack-assets: %s\n", pack.error().c_str());
    return 1;
  }
  bool has_page = false;
  for (const auto& a : pack->assets) has_page = has_page || a.key == "/index.html";
  if (!has_page) {
    std::fprintf(stderr, "marlun-pack-assets: %s has no index.html\n", argv[1]);
    return 1;
  }
  const std::string text = marlun::context::pack_to_cpp(*pack);
  {
    std::ifstream old(argv[2], std::ios::binary);
    if (old && std::string((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>()) == text) return 0;
  }
  const std::string tmp = std::string(argv[2]) + ".tmp";
  std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out || std::rename(tmp.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "marlun-pack-assets: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
