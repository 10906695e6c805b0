// Every argument that names a file or folder is read by the toolkit's path
// reader: a NUL byte would cut the path the system sees, so the command
// would act on a shorter one (a card root walked again and again, an
// auto-import folder stored as its parent). The table covers every path
// argument of every declared command; a new argument with a path's name that
// is in neither list below fails the check at the end.
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/all.hpp"
#include "app/runtime/command_types.hpp"
#include "tests/app/test_app.hpp"

namespace marlun::app {
namespace {

using marlun::testing::TestApp;

struct PathArg {
  const char* command;
  const char* key;   // the argument's place, dotted below the top key
  const char* args;  // @ stands for the path
};

// Arguments read in the table's order: those before the path are valid.
const PathArg kPathArgs[] = {
    {"reveal_path", "path", R"({"path":@})"},
    {"add_folder", "path", R"({"path":@})"},
    {"add_to_other_library", "target", R"({"target":@,"scope":{"kind":"items","ids":[1]}})"},
    {"classify_drop", "paths", R"({"paths":[@]})"},
    {"copy_into_library", "dest", R"({"dest":@,"paths":["/a"]})"},
    {"copy_into_library", "paths", R"({"dest":"/a","paths":["/b",@]})"},
    {"delete_library", "path", R"({"path":@})"},
    {"disk_free", "path", R"({"path":@})"},
    {"import_dropped", "paths", R"({"paths":[@]})"},
    {"merge_library", "path", R"({"path":@})"},
    {"merge_library_preview", "path", R"({"path":@})"},
    {"switch_library", "path", R"({"path":@})"},
    {"export_conflicts", "destDir",
     R"({"ids":[1],"options":{"format":"jpeg","quality":90,"keepMetadata":true,"stripGps":false},"destDir":@})"},
    {"export_conflicts", "options.watermark.image",
     R"({"ids":[1],"options":{"format":"jpeg","quality":90,"keepMetadata":true,"stripGps":false,)"
     R"("watermark":{"image":@,"pos":"center","opacity":1,"scale":1,"margin":0,"color":[0,0,0]}},"destDir":"/a"})"},
    {"export_items", "destDir",
     R"({"ids":[1],"options":{"format":"jpeg","quality":90,"keepMetadata":true,"stripGps":false},"destDir":@})"},
    {"export_items", "options.watermark.image",
     R"({"ids":[1],"options":{"format":"jpeg","quality":90,"keepMetadata":true,"stripGps":false,)"
     R"("watermark":{"image":@,"pos":"center","opacity":1,"scale":1,"margin":0,"color":[0,0,0]}},"destDir":"/a"})"},
    {"set_auto_import", "settings.folder", R"({"settings":{"enabled":true,"folder":@,"notify":false}})"},
    {"export_develop_settings", "dest", R"({"id":1,"name":"p","dest":@})"},
    {"reveal_develop_export", "path", R"({"path":@})"},
    {"convert_start", "dest.path", R"({"ids":[1],"options":{"kind":"pngToWebp"},"dest":{"kind":"folder","path":@}})"},
    {"open_library_file", "path", R"({"path":@})"},
    {"open_library_backup", "path", R"({"path":@,"name":"n"})"},
    {"ingest_analyze", "root", R"({"root":@,"clockOffsetS":0,"gapMin":20,"show":"s"})"},
    {"ingest_cancel", "root", R"({"root":@})"},
    {"ingest_group_bursts", "root", R"({"root":@,"parent":"p","child":"c"})"},
    {"ingest_library_ids", "root", R"({"root":@})"},
    {"ingest_library_ids", "paths", R"({"root":"/m/c","paths":[@]})"},
    {"ingest_preview_name", "root", R"({"root":@,"folderTemplate":"","fileTemplate":"","show":"","client":""})"},
    {"ingest_reveal", "path", R"({"path":@})"},
    {"ingest_scan_card", "root", R"({"root":@})"},
    {"ingest_set_settings", "settings.dests", R"({"settings":{"dests":[@]}})"},
    {"ingest_start", "req.root",
     R"({"req":{"root":@,"show":"s","dests":["/a"],"folderTemplate":"","fileTemplate":""}})"},
    {"ingest_start", "req.dests",
     R"({"req":{"root":"/m/c","show":"s","dests":[@],"folderTemplate":"","fileTemplate":""}})"},
    {"stage_plugin_install", "path", R"({"path":@})"},
    {"proof_brand_logo", "path", R"({"path":@})"},
    {"proof_final_album", "path", R"({"path":@})"},
    {"proof_create_album", "req.watermark.image",
     R"({"ids":[1],"req":{"album":{"title":"t","selectionRule":{"kind":"none"},"package":{"extraPrice":0,"currency":"VND"},)"
     R"("permissions":{"rating":true,"tags":[],"regions":true,"photoNotes":true,"generalNote":true,)"
     R"("download":"off"},"theme":"gray","watermarked":true,"showFileNames":false},)"
     R"("watermark":{"image":@,"pos":"center","opacity":1,"scale":1,"margin":0,"color":[0,0,0]}}})"},
    {"plugin:dialog|open", "defaultPath", R"({"defaultPath":@})"},
    {"plugin:dialog|save", "defaultPath", R"({"defaultPath":@})"},
};

// Arguments with a path's name that name no file: folders inside a library
// (compared with its rows, never handed to the system), a tag, a name pattern.
const std::set<std::pair<std::string, std::string>> kNotPaths = {
    {"merge_tags", "target"},
    {"cull_results", "subDir"},
    {"cull_start", "subDir"},
    {"count_query", "query.scope.subPath"},
    {"filter_counts", "query.scope.subPath"},
    {"query_ids", "query.scope.subPath"},
    {"query_items", "query.scope.subPath"},
};

std::string with_path(std::string_view args, std::string_view path) {
  std::string out(args);
  const std::size_t at = out.find('@');
  out.replace(at, 1, std::string(path));
  return out;
}

TEST(PathArguments, EveryPathArgumentRefusesANulByte) {
  TestApp test;
  // The arguments are read before any state is asked for, so no library is needed.
  for (const PathArg& a : kPathArgs) {
    SCOPED_TRACE(std::string(a.command) + " " + a.key);
    const std::string top(std::string_view(a.key).substr(0, std::string_view(a.key).find('.')));
    const std::string got = test.call(a.command, with_path(a.args, R"("/photos/\u0000x")"));
    EXPECT_TRUE(got.starts_with("err \"invalid args `" + top + "` for command `" + std::string(a.command) + "`: "))
        << got;
    EXPECT_NE(got.find("expected a path without NUL bytes"), std::string::npos) << got;
    // The same arguments with a plain path get past the reading.
    const std::string plain = test.call(a.command, with_path(a.args, R"("/photos/x")"));
    EXPECT_EQ(plain.find("invalid args"), std::string::npos) << plain;
  }
}

// ---- the table covers every argument with a path's name ----

// `export interface Name {` ... `}` and `export type Name = ...;` bodies.
std::map<std::string, std::string> declarations(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line, name, body;
  bool open = false;
  static const std::regex head(R"(^export (?:interface|type) (\w+)(?: =)?(.*)$)");
  for (std::smatch m; std::getline(in, line);) {
    if (!open && std::regex_match(line, m, head)) {
      name = m[1];
      body = std::string(m[2]) + "\n";
      open = !(line.ends_with(";") || line.ends_with("{}"));
      if (!open) out[name] = body;
      continue;
    }
    if (!open) continue;
    body += line + "\n";
    if (line == "}" || (!line.empty() && line[0] != ' ' && line.ends_with(";"))) {
      out[name] = body;
      open = false;
    }
  }
  return out;
}

// Every (dotted key, type) below a declaration, through the types it names.
void walk(const std::map<std::string, std::string>& decls, const std::string& name, const std::string& prefix,
          std::set<std::string>& seen, std::vector<std::pair<std::string, std::string>>& out) {
  auto it = decls.find(name);
  if (it == decls.end() || !seen.insert(name).second) return;
  static const std::regex member(R"re(^\s+"?([\w-]+)"?\??: (.*);$)re");
  static const std::regex type_name(R"(\b([A-Z]\w*)\b)");
  std::istringstream in(it->second);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, member)) continue;
    const std::string key = prefix + std::string(m[1]);
    const std::string type = m[2];
    out.emplace_back(key, type);
    for (std::sregex_iterator r(type.begin(), type.end(), type_name), end; r != end; ++r)
      walk(decls, (*r)[1], key + ".", seen, out);
  }
}

TEST(PathArguments, TheTableHoldsEveryArgumentNamedLikeAPath) {
  const std::string text = commands_typescript(app_commands());
  const auto decls = declarations(text);
  std::set<std::pair<std::string, std::string>> listed;
  for (const PathArg& a : kPathArgs) listed.emplace(a.command, a.key);

  static const std::regex command_line(R"re(^  "([^"]+)": \{ args: (\w+); reply)re");
  // The last part of the key.
  static const std::regex path_name(
      R"((path|paths|root|dest|dests|dir|folder|target|image|\w*(Path|Dir|Folder|Root)))");
  std::istringstream in(text);
  std::size_t commands = 0;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, command_line)) continue;
    ++commands;
    const std::string command = m[1];
    std::set<std::string> seen;
    std::vector<std::pair<std::string, std::string>> members;
    walk(decls, m[2], "", seen, members);
    for (const auto& [key, type] : members) {
      const std::size_t dot = key.rfind('.');
      const std::string last = dot == std::string::npos ? key : key.substr(dot + 1);
      if (type.find("string") == std::string::npos || !std::regex_match(last, path_name)) continue;
      EXPECT_TRUE(listed.contains({command, key}) || kNotPaths.contains({command, key})) << command << " " << key;
    }
  }
  EXPECT_GT(commands, 100u);  // the text was read
}

}  // namespace
}  // namespace marlun::app
