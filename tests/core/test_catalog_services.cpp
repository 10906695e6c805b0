/*
 * Checks three separate services: reading keywords out of IPTC blocks, ranking file extensions,
 * and counting the items a query matches. The keyword test puts its blocks together from raw
 * bytes, so that damaged ones can be written as easily as sound ones. Only the count test needs a
 * library, and it also watches the pool of reader connections.
 */
#include "core/editing/catalog_services.hpp"

#include <gtest/gtest.h>

#include "core/text/list_order.hpp"
#include "tests/support/library_fixture.hpp"

namespace marlun {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Names = std::vector<std::string>;

// One dataset with a plain size field.
Bytes dataset(std::uint8_t record, std::uint8_t number, std::string_view value) {
  // Marker, record, number, then the size as two bytes, high byte first: dataset(2, 25, "Sea")
  // gives 1C 02 19 00 03 and the three letters. Values must stay below 32,768 bytes, as the top
  // bit of the size marks the extended form.
  Bytes out = {0x1C, record, number, static_cast<std::uint8_t>(value.size() >> 8),
               static_cast<std::uint8_t>(value.size() & 0xFF)};
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(CatalogServices, IptcKeywordsAreReadInBlockOrderWithTheirCharacterSet) {
  const std::string latin1 = "Caf\xe9";  // not UTF-8
  // ESC % G in dataset 1:90 declares the text after it to be UTF-8.
  const Bytes utf8_declared = dataset(1, 90, "\x1B%G");
  struct Case {
    const char* what;
    Bytes block;
    Names keywords;
  };
  // In the extended form 0x80 0x02 says that the length takes the next two bytes, here 00 02 for
  // "ok". A length that cannot be used or runs past the end stops the reading, and the keywords
  // found before it are kept.
  const Case cases[] = {
      {"noise before the first marker", join({{0, 1, 2}, dataset(2, 25, "Sea")}), {"Sea"}},
      {"2:20 and 2:25 interleaved",
       join({dataset(2, 25, "a"), dataset(2, 20, "b"), dataset(2, 5, "title"), dataset(2, 25, "")}),
       {"a", "b", ""}},
      {"Latin-1 without a character set", dataset(2, 25, latin1), {"Café"}},
      {"invalid UTF-8 after a UTF-8 declaration", join({utf8_declared, dataset(2, 25, latin1)}), {"Caf\uFFFD"}},
      {"valid UTF-8 either way",
       join({utf8_declared, dataset(2, 25, "Đà Lạt"), dataset(1, 90, "x"), dataset(2, 25, "Huế")}),
       {"Đà Lạt", "Huế"}},
      {"extended length", Bytes{0x1C, 2, 25, 0x80, 0x02, 0x00, 0x02, 'o', 'k'}, {"ok"}},
      {"length of length 0", join({dataset(2, 25, "a"), Bytes{0x1C, 2, 25, 0x80, 0x00, 'x'}}), {"a"}},
      {"length of length 5", join({dataset(2, 25, "a"), Bytes{0x1C, 2, 25, 0x80, 0x05, 0, 0, 0, 0, 1, 'x'}}), {"a"}},
      {"value past the end", join({dataset(2, 25, "a"), Bytes{0x1C, 2, 25, 0x00, 0x09, 'x'}}), {"a"}},
      {"short tail", Bytes{0x1C, 2, 25, 0}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_iptc_keywords(c.block), c.keywords) << c.what;
}

TEST(CatalogServices, CompanionRanks) {
  // The match is case-sensitive: "CR3" gets 4, the same rank as png and an empty extension.
  const std::pair<const char*, int> cases[] = {{"cr3", 0}, {"dng", 1}, {"jpeg", 2}, {"hif", 3},
                                               {"png", 4}, {"CR3", 4}, {"", 4}};
  for (const auto& [ext, rank] : cases) EXPECT_EQ(companion_rank_of_ext(ext), rank) << ext;
}

TEST(CatalogServices, CountQueriesGiveTheirRefusalsBackAndTheReaderToThePool) {
  testing::TestLibrary lib;
  records::ItemQuery query;
  auto all = run_count_query(*lib.db, query);
  ASSERT_TRUE(all) << all.error().display();
  EXPECT_EQ(*all, 0);
  // Taken after a count that succeeded, so a reader opened for it is already back in the pool. A
  // refused query that kept its reader would leave one fewer.
  const std::size_t idle = lib.db->idle_reader_count();
  // The new library has no smart folder 77, so the query is refused.
  query.scope.value = records::Scope::SmartFolder{77};
  EXPECT_FALSE(run_count_query(*lib.db, query));
  EXPECT_EQ(lib.db->idle_reader_count(), idle);
}

}  // namespace
}  // namespace marlun
