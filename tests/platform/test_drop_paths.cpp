/*
 * Checks how the text of a drop becomes local paths: each row runs as a test of its own, which
 * passes its text to file_paths_of_uri_list and compares the whole result, order included. An
 * entry that cannot be used is left out and does not spoil the others.
 */
#include "platform/shell/drop_paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using marlun::platform::shell::file_paths_of_uri_list;
using Paths = std::vector<std::string>;

// `name` becomes part of the test's name, so it must be unique and hold only letters and digits.
struct UriCase {
  const char* name;
  std::string text;
  Paths want;
};

class UriListTest : public testing::TestWithParam<UriCase> {};

TEST_P(UriListTest, DecodesTheLocalFiles) { EXPECT_EQ(file_paths_of_uri_list(GetParam().text), GetParam().want); }

// Escapes are decoded once, so "%23x%25" gives "#x%". An escaped slash is refused because
// "a%2Fb.jpg" would turn into a file b.jpg in a folder a, and an escaped NUL because it would cut
// the path short in system calls.
INSTANTIATE_TEST_SUITE_P(
    Lists, UriListTest,
    testing::Values(
        UriCase{"CrlfLines",
                "file:///home/a/one.jpg\r\nfile:///home/a/two.png\r\n",
                {"/home/a/one.jpg", "/home/a/two.png"}},
        UriCase{"LfAndNoFinalNewline", "file:///a\nfile:///b", {"/a", "/b"}},
        UriCase{"PercentEscapesDecoded", "file:///home/a/Ng%C3%A0y%201/%23x%25.jpg\r\n", {"/home/a/Ngày 1/#x%.jpg"}},
        UriCase{"CommentsAndBlankLinesSkipped", "# dragged from Files\r\n\r\nfile:///x.jpg\r\n", {"/x.jpg"}},
        UriCase{"OtherSchemesIgnored",
                "https://example.com/a.jpg\r\nsmb://nas/share/a.jpg\r\ntrash:///a.jpg\r\nfile:///ok.jpg\r\n",
                {"/ok.jpg"}},
        UriCase{"LocalhostAccepted", "file://localhost/srv/p.jpg\r\n", {"/srv/p.jpg"}},
        UriCase{"OtherHostsRefused", "file://nas/srv/p.jpg\r\n", {}},
        UriCase{"EscapedSlashOrNulRefused", "file:///a%2Fb.jpg\r\nfile:///a%00b.jpg\r\n", {}},
        UriCase{"NonUtf8NameLeftOut", "file:///a/%FF.jpg\r\nfile:///a/b.jpg\r\n", {"/a/b.jpg"}},
        UriCase{"RelativeOrBrokenLeftOut", "file:relative.jpg\r\nfile://\r\n", {}},
        UriCase{"UpperCaseScheme", "FILE:///A.JPG\r\n", {"/A.JPG"}}, UriCase{"Empty", "", {}}),
    [](const testing::TestParamInfo<UriCase>& info) { return std::string(info.param.name); });

}  // namespace
