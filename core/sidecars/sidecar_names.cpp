#include "core/sidecars/sidecar_names.hpp"

#include "core/paths/paths.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace {

// The last component of a "/"-separated name: empty segments and "." after the first are
// not components, so "a/b/" and "a/b/." both end in "b".
std::string_view last_component(std::string_view name) {
  std::string_view last;
  bool first = true;
  std::size_t pos = 0;
  while (pos <= name.size()) {
    std::size_t slash = name.find('/', pos);
    if (slash == std::string_view::npos) slash = name.size();
    std::string_view seg = name.substr(pos, slash - pos);
    if (!seg.empty() && (seg != "." || first)) last = seg;
    if (!seg.empty() || slash == 0) first = false;
    pos = slash + 1;
  }
  return last;
}

// The part before the last ".", unless that "." leads the name or there is none.
std::string_view stem_of(std::string_view name) {
  std::string_view file = last_component(name);
  if (file == "..") return file;
  auto dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return file;
  const std::string_view stem = file.substr(0, dot);
  return utf8_error_offset(stem) ? file : stem;
}

std::string xmp_key(std::string_view name) { return sidecar_name_key(make_path_key(name)) + ".xmp"; }

}  // namespace

std::filesystem::path build_sidecar_path(const std::filesystem::path& folder, std::string_view file_name) {
  // The stem never holds a "/", so the sidecar always lands directly in the folder.
  std::string name(stem_of(file_name));
  name += ".xmp";
  return folder / name;
}

std::string sidecar_name_key(std::string_view name) { return lowercase_text(nfc_text(name)); }

std::string sidecar_stem_key(std::string_view file_name) { return xmp_key(stem_of(file_name)); }

std::string sidecar_file_name_key(std::string_view file_name) { return xmp_key(file_name); }

}  // namespace marlun
