// Round trips with independent tools: what the writer produces, exiftool reads as we do and
// xmllint accepts; what exiftool writes, the reader reads as exiftool does. Each test skips
// when its tool is not installed; the corpus tests skip when the corpus is absent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/xmp/xmp_reader.hpp"
#include "core/xmp/xmp_writer.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/u8_text.hpp"

using namespace marlun;
namespace fs = std::filesystem;

namespace {

using marlun::testing::u8;

using Strings = std::vector<std::string>;

// An absolute path outside the source tree, so on many machines it does not exist; corpus_files
// then gives an empty list and the tests skip.
const fs::path kCorpus = "/work/shared/corpus/xmp";

// A tool counts as present when its probe command exits with 0. The probes send their output away,
// so only the status matters.
bool have(const char* probe) { return marlun::testing::run_shell(probe).second == 0; }
bool have_exiftool() { return have("exiftool -ver >/dev/null 2>&1"); }
bool have_xmllint() { return have("xmllint --version >/dev/null 2>&1"); }

// Wraps text in single quotes for the shell. A quote inside has to close the string, add an
// escaped quote and open it again: it's becomes 'it'\''s'. The values under test hold &, <, | and
// both kinds of quotes, which the shell would otherwise act on.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// exiftool's reading of the XMP of each file, grouped by family 1, with its warnings.
std::vector<nlohmann::json> exiftool_read(const std::vector<fs::path>& files) {
  // The keys that come back carry the group, as in XMP-dc:Subject, and the other helpers look
  // fields up by exactly these names. Warnings have to be asked for by name because -XMP:all
  // limits the output to XMP.
  std::string command = "exiftool -j -a -G1 -XMP:all -Warning -Error -charset filename=utf8";
  for (const auto& f : files) command += " " + quote(f.string());
  auto [out, status] = marlun::testing::run_shell(command + " 2>/dev/null");
  EXPECT_EQ(status, 0) << command;
  // With exceptions turned off, unreadable output gives a value that is not an array, so the test
  // fails with the output in its message instead of ending in an exception.
  nlohmann::json parsed = nlohmann::json::parse(out, nullptr, false);
  EXPECT_TRUE(parsed.is_array()) << out;
  // Entries are matched by SourceFile and put at the index of their file, so callers may pair
  // result k with file k. A file exiftool left out keeps a null entry, in which no key is found.
  std::vector<nlohmann::json> by_file(files.size());
  if (!parsed.is_array()) return by_file;
  for (const nlohmann::json& entry : parsed) {
    const std::string source = entry.value("SourceFile", "");
    for (std::size_t k = 0; k < files.size(); ++k)
      if (files[k].string() == source) by_file[k] = entry;
  }
  return by_file;
}

// The four fields as exiftool gives them: lists come as a scalar when they have one item.
struct Reading {
  std::optional<std::int64_t> rating;
  std::optional<std::string> label;
  std::optional<Strings> subjects;
  std::optional<Strings> hierarchical;
  // An absent list and an empty one are unequal here, which is why both readings turn empty lists
  // into absent ones before they are compared.
  bool operator==(const Reading&) const = default;
};

// Lets googletest print the fields when a comparison fails, with "-" for an absent one. It stands
// in the namespace of Reading so that it is found by argument lookup.
std::ostream& operator<<(std::ostream& os, const Reading& r) {
  os << "{rating " << (r.rating ? std::to_string(*r.rating) : "-") << ", label " << r.label.value_or("-");
  for (const auto* list : {&r.subjects, &r.hierarchical}) {
    os << ", [";
    if (*list)
      for (const auto& s : **list) os << "\"" << s << "\" ";
    else
      os << "-";
    os << "]";
  }
  return os << "}";
}

// exiftool writes text that looks like a number without quotes in its JSON, so a tag 12 arrives as
// a number and dump() gives back its digits.
std::string scalar_text(const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// The reader trims list items and drops blank ones; exiftool keeps them as written.
std::optional<Strings> list_of(const nlohmann::json& entry, const char* key) {
  if (!entry.contains(key)) return std::nullopt;
  const nlohmann::json& v = entry.at(key);
  Strings out;
  const auto add = [&](const nlohmann::json& item) {
    const std::string text = scalar_text(item);
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return;
    // For "  padded  " the first kept character is at 2 and the last at 7, so 7 - 2 + 1 = 6
    // characters remain.
    out.push_back(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
  };
  if (v.is_array())
    for (const nlohmann::json& item : v) add(item);
  else
    add(v);
  // A list of nothing but blank items ends up absent, just as our_fields treats it.
  if (out.empty()) return std::nullopt;
  return out;
}

Reading exiftool_fields(const nlohmann::json& entry) {
  Reading r;
  if (entry.contains("XMP-xmp:Rating")) {
    const nlohmann::json& v = entry.at("XMP-xmp:Rating");
    // A rating that exiftool does not report as a number stays unset, and then matches only a
    // reading without a rating.
    if (v.is_number()) r.rating = v.get<std::int64_t>();
  }
  if (entry.contains("XMP-xmp:Label")) r.label = scalar_text(entry.at("XMP-xmp:Label"));
  r.subjects = list_of(entry, "XMP-dc:Subject");
  r.hierarchical = list_of(entry, "XMP-lr:HierarchicalSubject");
  return r;
}

// Our reading, with empty lists as absent: exiftool does not report an empty list.
Reading our_fields(const std::string& text) {
  auto record = read_xmp_record(text);
  EXPECT_TRUE(record) << record.error().display();
  // The failure is already recorded; an empty reading lets the remaining files of the test be
  // compared.
  if (!record) return {};
  Reading r{record->rating, record->label, record->subjects, record->hierarchical_subjects};
  if (r.subjects && r.subjects->empty()) r.subjects.reset();
  if (r.hierarchical && r.hierarchical->empty()) r.hierarchical.reset();
  return r;
}

// No warning and no error give an empty list, so a test can either demand none at all or compare
// the lists from before and after an edit.
std::vector<std::string> warnings_of(const nlohmann::json& entry) {
  std::vector<std::string> out;
  for (const char* key : {"ExifTool:Warning", "ExifTool:Error"})
    if (entry.contains(key)) out.push_back(scalar_text(entry.at(key)));
  return out;
}

// Leaves just what an edit must not touch. The entry is taken by value because the keys are erased
// from it, and SourceFile goes as well since the edited copy lies at another path.
nlohmann::json without_our_fields(nlohmann::json entry) {
  for (const char* key :
       {"SourceFile", "XMP-xmp:Rating", "XMP-xmp:Label", "XMP-dc:Subject", "XMP-lr:HierarchicalSubject"})
    entry.erase(key);
  return entry;
}

// The values every round trip runs through.
struct Row {
  const char* name;
  XmpUpdate update;
};

// Built once and kept until the program ends, so the tests can hold pointers to its rows. They
// cover ratings outside 0 to 5, a missing label, labels in unusual forms, blank and repeated tags,
// and text that XML or the shell would treat specially.
const std::vector<Row>& value_table() {
  static const std::vector<Row> rows = [] {
    auto row = [](const char* name, std::int64_t rating, std::optional<std::string> label, Strings tags) {
      XmpUpdate u;
      u.rating = rating;
      u.label = std::move(label);
      u.tags = std::move(tags);
      return Row{name, std::move(u)};
    };
    return std::vector<Row>{
        row("plain", 3, "red", {"Family", "Trip"}),
        row("vietnamese", 4, "green", {u8(u8"Hạ Long"), u8(u8"Phở"), u8(u8"Đà Lạt")}),
        row("markup", 2, "blue", {"& < >", "\"quoted\" 'single'", "a|b|c"}),
        row("blanks", 1, "aqua", {"  padded  ", "   ", "", "inner  two"}),
        row("below", -1, "pink", {}),
        row("above", 7, "purple", {"x"}),
        row("zero", 0, std::nullopt, {}),
        row("not a code", 5, "teal", {"Teal"}),
        row("library case", 2, "Orange", {"dup", "DUP", "Dup"}),
        row("yellow", 3, "yellow", {u8(u8"ÀÉÎ"), u8(u8"àéî")}),
    };
  }();
  return rows;
}

// Says what a sidecar should hold after an update. The hierarchical list stays unset, so a
// comparison of the whole reading also demands that the file has none.
Reading expected_reading(const XmpUpdate& u) {
  Reading r;
  // The writer clamps: -1 is expected back as 0 and 7 as 5.
  r.rating = std::clamp<std::int64_t>(u.rating, 0, 5);
  if (u.label) {
    // A label without an XMP name is expected to be absent, the same as no label at all.
    if (auto name = label_to_xmp(*u.label)) r.label = std::string(*name);
  }
  // The tags are run through the library's own collecting as subjects of an otherwise empty
  // record, so the expectation follows its rules for blanks and repeats instead of restating them
  // here.
  XmpRecord tags;
  tags.subjects = u.tags;
  auto names = collect_sidecar_tags(tags);
  if (names && !names->empty()) r.subjects = *names;
  return r;
}

bool xmllint_accepts(const fs::path& file) {
  return marlun::testing::run_shell("xmllint --noout " + quote(file.string()) + " 2>/dev/null").second == 0;
}

// Checks the files in a single run and puts xmllint's complaints in the failure message. Without
// xmllint or without files it does nothing, so the rest of the calling test still counts.
void expect_xmllint_accepts(const std::vector<fs::path>& files) {
  if (!have_xmllint() || files.empty()) return;
  std::string command = "xmllint --noout";
  for (const auto& f : files) command += " " + quote(f.string());
  auto [out, status] = marlun::testing::run_shell(command + " 2>&1");
  EXPECT_EQ(status, 0) << out;
}

std::vector<fs::path> corpus_files() {
  std::vector<fs::path> files;
  std::error_code ec;
  // The error_code form gives an empty range for a missing folder instead of throwing.
  for (const auto& e : fs::directory_iterator(kCorpus, ec))
    if (e.path().extension() == ".xmp") files.push_back(e.path());
  // Directory order is not defined, and sorting keeps the file numbers and messages the same from
  // run to run.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

TEST(XmpExiftool, NewSidecarsReadIdentically) {
  if (!have_exiftool()) GTEST_SKIP() << "exiftool is not installed";
  marlun::testing::TempDir dir;
  std::vector<fs::path> files;
  for (std::size_t k = 0; k < value_table().size(); ++k) {
    // With no existing packet the writer has to build a whole sidecar by itself.
    auto text = update_xmp_packet(std::nullopt, value_table()[k].update);
    ASSERT_TRUE(text) << text.error().display();
    files.push_back(dir / ("new-" + std::to_string(k) + ".xmp"));
    marlun::testing::write_file(files.back(), *text);
  }
  // One run reads all files, which spares starting exiftool once for each of them.
  const auto read = exiftool_read(files);
  for (std::size_t k = 0; k < files.size(); ++k) {
    const Row& row = value_table()[k];
    EXPECT_EQ(warnings_of(read[k]), Strings{}) << row.name;
    // Both readers are held against the expected values and not merely against each other, so a
    // mistake they share would still be noticed.
    EXPECT_EQ(exiftool_fields(read[k]), expected_reading(row.update)) << row.name;
    EXPECT_EQ(our_fields(marlun::testing::read_file(files[k])), expected_reading(row.update)) << row.name;
  }
  expect_xmllint_accepts(files);
}

// Applies each row to each corpus file. The four fields must change as asked, and whatever else
// exiftool reports, warnings included, must stay as it was.
TEST(XmpExiftool, EditedCorpusSidecarsKeepEverythingElse) {
  if (!have_exiftool()) GTEST_SKIP() << "exiftool is not installed";
  const auto corpus = corpus_files();
  if (corpus.empty()) GTEST_SKIP() << "no XMP corpus";
  marlun::testing::TempDir dir;

  std::vector<fs::path> originals;
  for (const auto& src : corpus) {
    // The prefix keeps these copies apart from the written files, whose names begin with a number.
    originals.push_back(dir / ("orig-" + src.filename().string()));
    fs::copy_file(src, originals.back());
  }
  const auto before = exiftool_read(originals);

  struct Written {
    // Index into corpus, originals and before alike, which all run in the same order.
    std::size_t original;
    const Row* row;
    fs::path path;
  };
  std::vector<Written> written;
  for (std::size_t f = 0; f < originals.size(); ++f) {
    auto text = read_sidecar_text(originals[f]);
    ASSERT_TRUE(text) << originals[f] << ": " << text.error().display();
    for (const Row& row : value_table()) {
      auto out = update_xmp_packet(*text, row.update);
      if (!out) {
        // Packets the writer refuses must be refused for a documented reason.
        ADD_FAILURE() << corpus[f].filename() << " / " << row.name << ": " << out.error().display();
        // Nothing is added to written for a refused packet, so its entries stay in step with the
        // results read later.
        continue;
      }
      // The number is the index the file will have in written. It keeps the ten outputs made from
      // one corpus file apart.
      const fs::path path = dir / (std::to_string(written.size()) + "-" + corpus[f].filename().string());
      marlun::testing::write_file(path, *out);
      written.push_back({f, &row, path});
      // Writing again changes nothing.
      auto again = update_xmp_packet(*out, row.update);
      ASSERT_TRUE(again);
      // Applying the same update to its own result must give the same bytes, so saving repeatedly
      // does not make a file grow or drift.
      EXPECT_EQ(*again, *out) << corpus[f].filename() << " / " << row.name;
    }
  }
  std::vector<fs::path> paths;
  for (const auto& w : written) paths.push_back(w.path);
  const auto after = exiftool_read(paths);
  // What was well-formed stays so (one corpus file holds a control character from the start).
  std::vector<fs::path> well_formed;
  if (have_xmllint()) {
    std::vector<bool> source_ok;
    // Checked one at a time because a verdict is needed for each source, while a joint run gives
    // only one status for them all.
    for (const auto& o : originals) source_ok.push_back(xmllint_accepts(o));
    for (const auto& w : written)
      if (source_ok[w.original]) well_formed.push_back(w.path);
    // Guards against the check becoming hollow: if most sources were rejected, hardly any edited
    // file would be tested.
    EXPECT_GE(std::count(source_ok.begin(), source_ok.end(), true), 10);
  }
  for (std::size_t k = 0; k < written.size(); ++k) {
    const Written& w = written[k];
    const std::string where = corpus[w.original].filename().string() + " / " + w.row->name;
    // Compared with the source rather than with an empty list, as some corpus files may draw
    // warnings before they are edited.
    EXPECT_EQ(warnings_of(after[k]), warnings_of(before[w.original])) << where;
    EXPECT_EQ(without_our_fields(after[k]), without_our_fields(before[w.original])) << where;
    const Reading ours = our_fields(marlun::testing::read_file(w.path));
    const Reading theirs = exiftool_fields(after[k]);
    // Takes in the hierarchical list as well. The comparisons with want leave it out, because a
    // source may bring its own paths and expected_reading says nothing about them.
    EXPECT_EQ(theirs, ours) << where;
    const Reading want = expected_reading(w.row->update);
    EXPECT_EQ(ours.rating, want.rating) << where;
    EXPECT_EQ(ours.label, want.label) << where;
    EXPECT_EQ(ours.subjects, want.subjects) << where;
  }
  expect_xmllint_accepts(well_formed);
}

TEST(XmpExiftool, SidecarsExiftoolMadeAreEditedAndReadBack) {
  if (!have_exiftool()) GTEST_SKIP() << "exiftool is not installed";
  marlun::testing::TempDir dir;
  // Sidecars of exiftool's own layout: one rdf:Description per namespace, properties as elements.
  const std::vector<std::string> recipes = {
      "-XMP:Rating=3",
      "-XMP:Rating=1 -XMP:Label=Magenta -XMP:Subject=old -XMP:Subject=keep",
      "-XMP:Subject=only -XMP:HierarchicalSubject='Places|only' -XMP:HierarchicalSubject='Gone|x'",
      "-XMP:Title=Kept -XMP:Label=Red",
  };
  std::vector<fs::path> made;
  for (std::size_t k = 0; k < recipes.size(); ++k) {
    made.push_back(dir / ("made-" + std::to_string(k) + ".xmp"));
    // Given only tags and an output name, exiftool makes the sidecar from nothing. The recipe goes
    // in without quote() because it is several arguments with shell quotes of its own.
    auto [out, status] =
        marlun::testing::run_shell("exiftool -q -o " + quote(made.back().string()) + " " + recipes[k] + " 2>&1");
    ASSERT_EQ(status, 0) << out;
  }
  const auto before = exiftool_read(made);
  std::vector<fs::path> edited;
  std::vector<std::pair<std::size_t, const Row*>> origin;
  for (std::size_t k = 0; k < made.size(); ++k) {
    const std::string text = marlun::testing::read_file(made[k]);
    // Reader and exiftool must agree on the file before it is edited, so that a later difference
    // can be put down to the edit.
    EXPECT_EQ(our_fields(text), exiftool_fields(before[k])) << recipes[k];
    for (const Row& row : value_table()) {
      auto out = update_xmp_packet(text, row.update);
      ASSERT_TRUE(out) << recipes[k] << " / " << row.name << ": " << out.error().display();
      edited.push_back(dir / ("edited-" + std::to_string(edited.size()) + ".xmp"));
      marlun::testing::write_file(edited.back(), *out);
      // Filled in step with edited, so entry e tells which recipe and which row made file e.
      origin.emplace_back(k, &row);
    }
  }
  const auto after = exiftool_read(edited);
  for (std::size_t e = 0; e < edited.size(); ++e) {
    const auto [k, row] = origin[e];
    const std::string where = recipes[k] + " / " + row->name;
    // Stricter than for the corpus: exiftool made these sources itself, so no warning is accepted
    // at all.
    EXPECT_EQ(warnings_of(after[e]), Strings{}) << where;
    EXPECT_EQ(without_our_fields(after[e]), without_our_fields(before[k])) << where;
    const Reading ours = our_fields(marlun::testing::read_file(edited[e]));
    EXPECT_EQ(exiftool_fields(after[e]), ours) << where;
    const Reading want = expected_reading(row->update);
    EXPECT_EQ(ours.rating, want.rating) << where;
    EXPECT_EQ(ours.label, want.label) << where;
    EXPECT_EQ(ours.subjects, want.subjects) << where;
  }
  expect_xmllint_accepts(edited);
}

TEST(XmpExiftool, WhatExiftoolWritesWeRead) {
  if (!have_exiftool()) GTEST_SKIP() << "exiftool is not installed";
  marlun::testing::TempDir dir;
  struct Case {
    std::int64_t rating;
    std::string label;  // as exiftool writes it
    // The library's own code that the label should map to, or nothing for a label it does not
    // know, such as Second.
    std::optional<std::string> code;
    Strings subjects;
    Strings hierarchical;
  };
  std::vector<Case> cases = {
      {-1, "Red", "red", {"Family"}, {}},
      {0, "Magenta", "pink", {u8(u8"Hạ Long"), u8(u8"Phở")}, {u8(u8"Places|Việt Nam|Hạ Long")}},
      {3, "violet", "purple", {"& < >", "a|b|c"}, {"a|b|c"}},
      {5, "TEAL", "aqua", {"x"}, {"People|", "|lead"}},
      {7, "Cyan", "aqua", {"two words", "more"}, {}},
      {2, "Second", std::nullopt, {"'single' \"double\""}, {}},
      {4, "turquoise", "aqua", {}, {"T|u"}},
  };
  // The shared rows too: the rating as it is, the label as the library writes it (or the row's
  // text when that is no code), tags as subjects and as leaves of a path.
  for (const Row& row : value_table()) {
    // Starts with the row's label as it stands, which is kept only when label_to_xmp has no name
    // for it.
    Case c{row.update.rating, row.update.label.value_or(""), std::nullopt, {}, {}};
    if (row.update.label) {
      if (auto name = label_to_xmp(*row.update.label)) c.label = std::string(*name);
    }
    if (auto code = label_from_xmp(c.label)) c.code = std::string(*code);
    // An empty value would make exiftool leave the label out, yet the check below needs one to be
    // present. The code was looked up before this from the empty text, so None has to map to the
    // same result.
    if (c.label.empty()) c.label = "None";
    for (const auto& tag : row.update.tags) {
      if (tag.find_first_not_of(' ') == std::string::npos) continue;  // exiftool writes no blank items
      c.subjects.push_back(tag);
      // Each tag appears twice, as a subject and as the leaf of a path, so the collected tags must
      // merge the two. For the tag a|b|c the leaf is only c.
      c.hierarchical.push_back("Parent|" + tag);
    }
    cases.push_back(std::move(c));
  }
  std::vector<fs::path> files;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    // The whole argument is quoted, name and value together, so blanks and markup reach exiftool
    // unchanged.
    std::string args = "-XMP:Rating=" + std::to_string(c.rating) + " " + quote("-XMP:Label=" + c.label);
    for (const auto& s : c.subjects) args += " " + quote("-XMP:Subject=" + s);
    for (const auto& h : c.hierarchical) args += " " + quote("-XMP:HierarchicalSubject=" + h);
    files.push_back(dir / ("exif-" + std::to_string(k) + ".xmp"));
    auto [out, status] =
        marlun::testing::run_shell("exiftool -q -o " + quote(files.back().string()) + " " + args + " 2>&1");
    ASSERT_EQ(status, 0) << out;
  }
  const auto read = exiftool_read(files);
  for (std::size_t k = 0; k < files.size(); ++k) {
    const Case& c = cases[k];
    auto text = read_sidecar_text(files[k]);
    ASSERT_TRUE(text) << text.error().display();
    auto record = read_xmp_record(*text);
    ASSERT_TRUE(record);
    EXPECT_EQ(our_fields(*text), exiftool_fields(read[k])) << c.label;
    // The reader hands the rating on as written, so -1 and 7 come back unclamped; it is the writer
    // that limits the range.
    EXPECT_EQ(record->rating, c.rating);
    ASSERT_TRUE(record->label);
    auto code = label_from_xmp(*record->label);
    EXPECT_EQ(code ? std::optional<std::string>(*code) : std::nullopt, c.code) << c.label;
    Strings want_tags = c.subjects;
    // The leaf is what follows the last bar: "T|u" gives u, "|lead" gives lead and "People|" gives
    // an empty text. Without a bar, rfind gives npos, and adding 1 wraps it to 0, which takes the
    // whole text.
    for (const auto& h : c.hierarchical) want_tags.push_back(h.substr(h.rfind('|') + 1));
    // Collecting from the paths must give the same as collecting their leaves as plain subjects.
    // Both sides go through the same function, so blanks and repeats are treated alike.
    XmpRecord flat;
    flat.subjects = want_tags;
    if (c.subjects.empty() && c.hierarchical.empty()) {
      // Without either list there must be no result at all, which is not the same as an empty list
      // of tags.
      EXPECT_FALSE(collect_sidecar_tags(*record)) << c.label;
    } else {
      EXPECT_EQ(collect_sidecar_tags(*record), collect_sidecar_tags(flat)) << c.label;
    }
  }
}

TEST(XmpExiftool, CorpusSidecarsReadAsExiftoolReadsThem) {
  if (!have_exiftool()) GTEST_SKIP() << "exiftool is not installed";
  const auto corpus = corpus_files();
  if (corpus.empty()) GTEST_SKIP() << "no XMP corpus";
  // Where the reader is simpler than exiftool by design: a CDATA section inside one rdf:li
  // splits it into pieces, and a list given by rdf:nodeID reference is not followed.
  std::map<std::string, std::function<void(Reading&)>> by_design = {
      {"XMP.xmp",
       [](Reading& r) {
         // The text exiftool gives as one item. The reader's three pieces "&-", "&amp;" and "-&"
         // make it up when joined.
         r.subjects = Strings{"test1", "&-&amp;-&"};
       }},
      {"XMP2.xmp",
       [](Reading& r) {
         // The items exiftool finds by following the reference, where the reader sees only an
         // empty list.
         r.subjects = Strings{"ExifTool", "XMP", "nodeID", "test"};
       }},
  };
  const auto theirs = exiftool_read(corpus);
  for (std::size_t k = 0; k < corpus.size(); ++k) {
    auto text = read_sidecar_text(corpus[k]);
    ASSERT_TRUE(text) << corpus[k] << ": " << text.error().display();
    Reading ours = our_fields(*text);
    const std::string name = corpus[k].filename().string();
    // The known difference is first pinned down exactly, then the subjects are replaced by
    // exiftool's, so the remaining fields of these files are still compared. Should the reader
    // learn one of these forms, the check here fails and the entry has to go.
    if (auto it = by_design.find(name); it != by_design.end()) {
      if (name == "XMP.xmp") {
        EXPECT_EQ(ours.subjects, (Strings{"test1", "&-", "&amp;", "-&"}));
      } else {
        EXPECT_FALSE(ours.subjects);  // present but empty
      }
      it->second(ours);
    }
    EXPECT_EQ(ours, exiftool_fields(theirs[k])) << name;
  }
}
