/*
 * Builds errors and turns them into text. An IoError renders itself, and a CoreError puts a prefix
 * chosen by its kind before its payload's text. The context and path helpers build on those
 * renderings, so wording changed in a display method shows up in them too.
 */
#include "core/base/error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace marlun {

IoError IoError::from_errno(int e) { return IoError{Kind::Os, e, {}}; }
// errno must be read before another library call can overwrite it, so this belongs directly after
// the failed call.
IoError IoError::last() { return from_errno(errno); }
IoError IoError::from_error_code(const std::error_code& ec) {
  // Only these two categories carry numbers that strerror_r can explain here. A code of another
  // category keeps its message and loses its number.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return from_errno(ec.value());
  return other(ec.message());
}
IoError IoError::unexpected_eof() { return IoError{Kind::UnexpectedEof, 0, "failed to fill whole buffer"}; }
IoError IoError::other(std::string message) { return IoError{Kind::Other, 0, std::move(message)}; }

std::string IoError::display() const {
  if (kind != Kind::Os) return message;
  char buf[256];
  // GNU strerror_r returns the message pointer, which may not be buf.
  const char* s = strerror_r(code, buf, sizeof buf);
  return fmt::format("{} (os error {})", s, code);
}

const char* CoreError::kind_name(Kind k) {
  switch (k) {
    case Kind::Io:
      return "Io";
    case Kind::Sqlite:
      return "Sqlite";
    case Kind::Watch:
      return "Watch";
    case Kind::Json:
      return "Json";
    case Kind::InvalidArgument:
      return "InvalidArgument";
    case Kind::NotFound:
      return "NotFound";
    case Kind::FolderOffline:
      return "FolderOffline";
    case Kind::SchemaTooNew:
      return "SchemaTooNew";
  }
  return "?";
}

namespace {
// Each case must read the alternative that the kind's factory stored, as std::get throws on a
// mismatch. The default serves the kinds that hold a string; a new kind with another payload needs
// its own case.
std::string payload_text(const CoreError& e) {
  switch (e.kind()) {
    case CoreError::Kind::Io:
      return e.io_error().display();
    case CoreError::Kind::Sqlite:
      return e.sqlite_error().message;
    case CoreError::Kind::SchemaTooNew:
      return std::to_string(e.version());
    default:
      return e.text();
  }
}
}  // namespace

std::string CoreError::display() const {
  switch (kind_) {
    case Kind::Io:
      return "io: " + payload_text(*this);
    case Kind::Sqlite:
      return "sqlite: " + payload_text(*this);
    case Kind::Watch:
      return "watcher: " + payload_text(*this);
    case Kind::Json:
      return "json: " + payload_text(*this);
    case Kind::InvalidArgument:
      return "invalid argument: " + payload_text(*this);
    case Kind::NotFound:
      return "not found: " + payload_text(*this);
    case Kind::FolderOffline:
      return "folder offline or unreadable: " + payload_text(*this);
    case Kind::SchemaTooNew:
      // The number stands inside the sentence here, so this kind does not follow the
      // prefix-and-payload pattern.
      return fmt::format("database schema version {} is newer than this app supports", version());
  }
  return {};
}

std::string CoreError::debug() const { return fmt::format("{}({})", kind_name(kind_), payload_text(*this)); }

std::string format_core_error(const CoreError& e) { return e.display(); }

std::string format_error_with_context(std::string_view context, const CoreError& e) {
  return fmt::format("{}: {}", context, e.display());
}

std::string format_io_error_with_context(std::string_view context, const IoError& e) {
  return fmt::format("{}: {}", context, e.display());
}

// The result is an InvalidArgument holding only text: the errno survives as "(os error 2)" in the
// message, but io_error() can no longer be called on it.
CoreError make_path_io_error(const std::filesystem::path& path, const IoError& e) {
  return CoreError::invalid_argument(fmt::format("{}: {}", path.string(), e.display()));
}

CoreError make_path_not_utf8_error() { return CoreError::invalid_argument("path is not valid UTF-8"); }

CoreError json_error_as_invalid_argument(std::string_view message, std::size_t line, std::size_t column) {
  // The line number alone decides: 0 means no known position, and the column is then left out as
  // well.
  if (line > 0) return CoreError::invalid_argument(fmt::format("{} at line {} column {}", message, line, column));
  return CoreError::invalid_argument(std::string(message));
}

}  // namespace marlun
