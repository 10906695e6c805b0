/*
 * Pins the exact texts and kinds that CoreError, IoError and the context helpers produce, so a
 * change in wording, punctuation or the mapping from one error to another shows up here.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "core/base/error.hpp"

using marlun::CoreError;
using marlun::IoError;

TEST(CoreError, DisplayTextsPerKind) {
  struct Case {
    CoreError err;
    std::string text;
  };
  // The io text joins the system's message with the errno number, ENOENT being 2 on Linux. An
  // empty payload keeps the prefix and its trailing space, as in "not found: ".
  const Case cases[] = {
      {CoreError::io_errno(ENOENT), "io: No such file or directory (os error 2)"},
      {CoreError::sqlite(0, "Query returned no rows"), "sqlite: Query returned no rows"},
      {CoreError::watch("inotify limit"), "watcher: inotify limit"},
      {CoreError::json("expected value"), "json: expected value"},
      {CoreError::invalid_argument("bad"), "invalid argument: bad"},
      {CoreError::not_found(""), "not found: "},
      {CoreError::folder_offline("/mnt/photos"), "folder offline or unreadable: /mnt/photos"},
      {CoreError::schema_too_new(8), "database schema version 8 is newer than this app supports"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.err.display(), c.text);
}

TEST(CoreError, DebugNamesVariantWithPayload) {
  EXPECT_EQ(CoreError::schema_too_new(8).debug(), "SchemaTooNew(8)");
  EXPECT_EQ(CoreError::not_found("item 4").debug(), "NotFound(item 4)");
}

TEST(CoreError, ContextHelpers) {
  EXPECT_EQ(marlun::format_error_with_context("rescan", CoreError::not_found("item 7")), "rescan: not found: item 7");
  EXPECT_EQ(marlun::format_io_error_with_context("copy", IoError::from_errno(EACCES)),
            "copy: Permission denied (os error 13)");
  // Adding a path changes the kind: a missing file arrives as InvalidArgument, so callers can't
  // recognise it by an io kind.
  auto e = marlun::make_path_io_error("/x/missing.jpg", IoError::from_errno(ENOENT));
  EXPECT_EQ(e.kind(), CoreError::Kind::InvalidArgument);
  EXPECT_EQ(e.display(), "invalid argument: /x/missing.jpg: No such file or directory (os error 2)");
  EXPECT_EQ(marlun::make_path_not_utf8_error().display(), "invalid argument: path is not valid UTF-8");
  // A given position is appended as line and column; the call without one leaves the message as it
  // is.
  EXPECT_EQ(marlun::json_error_as_invalid_argument("expected `,`", 3, 14).display(),
            "invalid argument: expected `,` at line 3 column 14");
  EXPECT_EQ(marlun::json_error_as_invalid_argument("EOF while parsing").display(),
            "invalid argument: EOF while parsing");
}
