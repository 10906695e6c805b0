// Arguments a page could send but no user would, through marlun-invoke: a
// NUL byte in a name, names and texts of megabytes, sort keys and search
// fields the commands do not know. Each is refused with the argument's
// name, and nothing of it reaches the library.
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/database/library_db.hpp"
#include "core/json/strict.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::lines_of;
using marlun::testing::read_file;
using marlun::testing::TempDir;
using marlun::testing::write_file;

#ifdef MARLUN_INVOKE

// The reply is matched by substring, so an error's opening words or the start of a result is
// enough and the rest of the line may vary.
struct Call {
  std::string line;
  std::string want;  // a part of the reply
};

// Gives the commands a library with one row of each kind they act on, so a refusal is about the
// argument and not about a missing row.
class ArgumentRules : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "home");
    // This is the same data directory that run() hands to the tool, so the tool finds these rows.
    auto db = open_library(data() / "library.sqlite");
    ASSERT_TRUE(db) << db.error().display();
    auto made = (*db)->write([&](db::Connection& c) -> Result<void> {
      // The ids are fixed because the argument templates below name them: virtual folder 2, tag
      // group 3, smart folder 4, comment 5, item 1 and the tag "keep".
      TRY(
          c.execute_batch("INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/photos','photos',0);\n"
                          "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) "
                          "VALUES(1,1,'a.jpg','a.jpg','jpg',10,1,0);\n"
                          "INSERT INTO tags(id,name) VALUES(1,'keep');\n"
                          "INSERT INTO item_tags(item_id,tag_id) VALUES(1,1);\n"
                          "INSERT INTO vfolders(id,name,created_ms) VALUES(2,'Folder',0);\n"
                          "INSERT INTO tag_groups(id,name,sort_order) VALUES(3,'Group',0);\n"
                          "INSERT INTO smart_folders(id,name,is_group,sort_order,created_ms) VALUES(4,'Smart',0,0,0);\n"
                          "INSERT INTO comments(id,item_id,text,created_ms) VALUES(5,1,'c',0);"));
      return {};
    });
    ASSERT_TRUE(made) << made.error().display();
  }
  fs::path data() const { return tmp_ / "data"; }

  // Every call in one run of the tool, each line's reply checked.
  void run(const std::vector<Call>& calls) {
    // An ASSERT that fails in here leaves just this function; the calling test still goes on to
    // its database checks.
    std::string in;
    for (const Call& c : calls) in += c.line + "\n";
    write_file(tmp_ / "in", in);
    const int code = marlun::testing::run_invoke(MARLUN_INVOKE, tmp_ / "home", data(), tmp_ / "in", tmp_ / "out");
    // The exit code is 0 even when calls are refused: a refusal is an ordinary reply.
    ASSERT_EQ(code, 0);
    const auto replies = lines_of(read_file(tmp_ / "out"));
    // With one reply for each call, reply i belongs to call i. A missing line would pair the later
    // ones wrongly, so the loop is not reached then.
    ASSERT_EQ(replies.size(), calls.size());
    // Both strings are cut in the failure message because a request or reply can run to megabytes.
    for (std::size_t i = 0; i < calls.size(); ++i)
      EXPECT_NE(replies[i].find(calls[i].want), std::string::npos)
          << calls[i].line.substr(0, 160) << "\n  gave " << replies[i].substr(0, 300);
  }

  // Opens the library anew, so it reads what the tool stored. On failure it records the error and
  // returns -1, which no count or length compared here equals.
  std::int64_t scalar(const std::string& sql) {
    auto db = open_library(data() / "library.sqlite");
    EXPECT_TRUE(db) << db.error().display();
    if (!db) return -1;
    auto r = (*db)->read([&](db::Connection& c) { return c.query_scalar<std::int64_t>(sql); });
    EXPECT_TRUE(r) << r.error().display() << "\n" << sql;
    return r ? *r : -1;
  }

  TempDir tmp_;
};

// The commands that make or rename something by a text, with the place of
// that text in their arguments ({} is the JSON string) and the argument the
// refusal names.
struct NamedArgument {
  const char* command;
  // Passes through fmt: doubled braces come out single and the lone {} takes the value, so
  // {{"id":2,"name":{}}} with "x" becomes {"id":2,"name":"x"}.
  const char* args;
  const char* key;
};
// The key is the outermost argument even where the text sits deeper: a bad entry of autoTags is
// reported as `props`. The first entry also serves as the accepted case and must be one that
// creates a virtual folder, as the counts below rely on it.
constexpr NamedArgument kNames[] = {
    {"create_vfolder", R"({{"name":{}}})", "name"},
    {"rename_vfolder", R"({{"id":2,"name":{}}})", "name"},
    {"set_vfolder_props", R"({{"id":2,"props":{{"autoTags":[{}]}}}})", "props"},
    {"create_smart_folder", R"({{"name":{},"isGroup":false}})", "name"},
    {"update_smart_folder", R"({{"id":4,"name":{}}})", "name"},
    {"create_tag_group", R"({{"name":{}}})", "name"},
    {"rename_tag_group", R"({{"id":3,"name":{}}})", "name"},
    {"add_tags_to_group", R"({{"id":3,"names":[{}]}})", "names"},
    {"add_tags", R"({{"ids":[1],"tags":[{}]}})", "tags"},
    {"rename_tag", R"({{"from":"keep","to":{}}})", "to"},
    {"merge_tags", R"({{"sources":["keep"],"target":{}}})", "target"},
    {"rename_tags_bulk", R"({{"renames":[["keep",{}]]}})", "renames"},
    {"set_title", R"({{"id":1,"title":{}}})", "title"},
};
// Free texts, held to kMaxTextBytes. The first entry is used by position as the accepted case in
// both tests, and the second of them looks for its result in the note column.
constexpr NamedArgument kTexts[] = {
    {"set_note", R"({{"id":1,"note":{}}})", "note"},
    {"set_url", R"({{"id":1,"url":{}}})", "url"},
    {"add_comment", R"({{"itemId":1,"text":{}}})", "text"},
    {"update_comment", R"({{"id":5,"text":{}}})", "text"},
    {"set_vfolder_props", R"({{"id":2,"props":{{"description":{}}}}})", "props"},
};

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Formats twice: the inner pass puts the value into the argument template, the outer one wraps the
// result with the command name. The template is a run-time string, hence fmt::runtime.
std::string line_of(const NamedArgument& a, const std::string& value) {
  return fmt::format(R"({{"cmd":"{}","args":{}}})", a.command, fmt::format(fmt::runtime(a.args), value));
}

// The common start of a refusal; callers append the reason.
std::string refusal(const NamedArgument& a) {
  return fmt::format("invalid args `{}` for command `{}`: ", a.key, a.command);
}

TEST_F(ArgumentRules, NamesWithANulByteOrPastTheirSizeAreRefused) {
  // Exactly at the limit, so one more letter gives the shortest name that is too long.
  const std::string longest(json::kMaxNameBytes, 'n');
  std::vector<Call> calls;
  for (const NamedArgument& a : kNames) {
    // The expected text carries extra backslashes because the message is itself inside a JSON
    // reply: its quotes and the backslash of \0 are escaped once more.
    calls.push_back({line_of(a, quoted("a\\u0000b")),
                     refusal(a) + R"(invalid value: string \"a\\0b\", expected a name without NUL bytes)"});
    calls.push_back({line_of(a, quoted(longest + "n")),
                     refusal(a) + fmt::format("invalid length {}, expected a name of at most {} bytes",
                                              json::kMaxNameBytes + 1, json::kMaxNameBytes)});
  }
  // A text that is no name keeps its NUL; the longest name passes.
  calls.push_back({line_of(kTexts[0], quoted("a\\u0000b")), R"({"ok":null})"});
  // Adds the one row that the counts below expect beyond those from SetUp.
  calls.push_back({line_of(kNames[0], quoted(longest)), R"({"ok":{)"});
  run(calls);
  // The sum is 1 new virtual folder, 1 tag, 1 tag group and 1 smart folder, with no titles and no
  // auto tags: 4. A refused call that still created a row would raise it.
  EXPECT_EQ(scalar("SELECT (SELECT COUNT(*) FROM vfolders WHERE name<>'Folder') + (SELECT COUNT(*) FROM tags) + "
                   "(SELECT COUNT(*) FROM tag_groups) + (SELECT COUNT(*) FROM smart_folders) + "
                   "(SELECT COUNT(*) FROM items WHERE title IS NOT NULL) + "
                   "(SELECT COUNT(*) FROM vfolders WHERE auto_tags NOT IN ('','[]'))"),
            1 + 1 + 1 + 1)
      << "only the longest name and the rows made beforehand";
  // SQLite's length() counts characters, which equals bytes for this ASCII name, so the name was
  // stored whole and not cut.
  EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM vfolders WHERE length(name)={}", json::kMaxNameBytes)), 1);
}

TEST_F(ArgumentRules, TextsPastTheirSizeAreRefused) {
  const std::string longest(json::kMaxTextBytes, 't');
  std::vector<Call> calls;
  for (const NamedArgument& a : kTexts)
    calls.push_back({line_of(a, quoted(longest + "t")),
                     refusal(a) + fmt::format("invalid length {}, expected a text of at most {} bytes",
                                              json::kMaxTextBytes + 1, json::kMaxTextBytes)});
  calls.push_back({line_of(kTexts[0], quoted(longest)), R"({"ok":null})"});
  run(calls);
  // The accepted note is stored at full length.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM items WHERE length(note)=" + std::to_string(json::kMaxTextBytes)), 1);
  EXPECT_EQ(scalar("SELECT MAX(length(url)) FROM items"), 0);
  // 1 is the length of the "c" from SetUp; an added or updated comment would be far longer.
  EXPECT_EQ(scalar("SELECT MAX(length(text)) FROM comments"), 1);
  EXPECT_EQ(scalar("SELECT MAX(length(description)) FROM vfolders"), 0);
}

TEST_F(ArgumentRules, UnknownSortKeysAndSearchFieldsAreRefused) {
  // The order of the names is part of the expected message.
  const std::string sorts =
      "expected one of `name`, `dateAdded`, `dateModified`, `dateCreated`, `size`, `rating`, "
      "`extension`, `dimensions`, `title`, `duration`, `random`";
  const std::string fields = "expected one of `name`, `tags`, `note`, `url`, `comment`, `comments`";
  auto list = [](const char* sort) {
    return fmt::format(R"({{"cmd":"list_items","args":{{"sort":"{}","asc":true,"offset":0,"limit":5}}}})", sort);
  };
  // search_fields is a whole JSON array and goes in without quotes.
  auto query = [](const char* command, const char* search_fields) {
    return fmt::format(
        R"({{"cmd":"{}","args":{{"query":{{"scope":{{"type":"all"}},"filter":{{"search":"a","searchFields":{}}}}},)"
        R"("offset":0,"limit":5}}}})",
        command, search_fields);
  };
  const std::string list_refused = "invalid args `sort` for command `list_items`: unknown variant ";
  // Sort keys must match exactly, so "Name" is refused, while search fields are accepted with
  // surrounding spaces and in other letter case, as " NAME " and "Comments" show. The library
  // holds one item, so an accepted list starts with id 1.
  run({
      {list("Name"), list_refused + "`Name`, " + sorts},
      {list(""), list_refused + "``, " + sorts},
      {list("no such sort"), list_refused + "`no such sort`, " + sorts},
      {list("title"), R"({"ok":[{"id":1,)"},
      {list("duration"), R"({"ok":[{"id":1,)"},
      {query("query_items", R"(["name","bogus"])"),
       R"(invalid args `query` for command `query_items`: unknown search field \"bogus\", )" + fields},
      {query("count_query", R"([""])"),
       R"(invalid args `query` for command `count_query`: unknown search field \"\", )" + fields},
      {query("query_items", R"([" NAME ","Comments","tags"])"), R"({"ok":[)"},
  });
}

#endif

}  // namespace
}  // namespace marlun::app
