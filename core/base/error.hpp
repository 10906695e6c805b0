#pragma once
// The one error type of the library core, and the helpers that wrap it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace marlun {

// An operating-system I/O failure: the errno value, or a message of our own
// (for example an unexpected end of file) when no errno applies.
struct IoError {
  enum class Kind { Os, UnexpectedEof, Other };
  Kind kind = Kind::Os;
  int code = 0;         // errno for Kind::Os
  std::string message;  // used when kind != Os

  static IoError from_errno(int e);
  static IoError last();  // from the current errno
  static IoError from_error_code(const std::error_code& ec);
  static IoError unexpected_eof();
  static IoError other(std::string message);
  // "<strerror> (os error N)" for OS errors, else the message.
  std::string display() const;
};

// A failure of SQLite or of the database layer's own checks.
struct SqliteError {
  int code = 0;  // SQLite (extended) result code; 0 for the layer's own checks
  std::string message;
};

class CoreError {
 public:
  enum class Kind { Io, Sqlite, Watch, Json, InvalidArgument, NotFound, FolderOffline, SchemaTooNew };

  static CoreError io(IoError e) { return CoreError(Kind::Io, std::move(e)); }
  static CoreError io_errno(int e) { return io(IoError::from_errno(e)); }
  static CoreError io_last() { return io(IoError::last()); }
  static CoreError sqlite(SqliteError e) { return CoreError(Kind::Sqlite, std::move(e)); }
  static CoreError sqlite(int code, std::string msg) { return sqlite(SqliteError{code, std::move(msg)}); }
  static CoreError watch(std::string msg) { return CoreError(Kind::Watch, std::move(msg)); }
  static CoreError json(std::string msg) { return CoreError(Kind::Json, std::move(msg)); }
  static CoreError invalid_argument(std::string msg) { return CoreError(Kind::InvalidArgument, std::move(msg)); }
  static CoreError not_found(std::string msg) { return CoreError(Kind::NotFound, std::move(msg)); }
  static CoreError folder_offline(std::filesystem::path p) { return CoreError(Kind::FolderOffline, p.string()); }
  static CoreError schema_too_new(std::int64_t v) { return CoreError(Kind::SchemaTooNew, v); }

  Kind kind() const { return kind_; }
  bool is(Kind k) const { return kind_ == k; }

  // Payload accessors; valid only for the matching kind.
  const IoError& io_error() const { return std::get<IoError>(payload_); }
  const SqliteError& sqlite_error() const { return std::get<SqliteError>(payload_); }
  const std::string& text() const { return std::get<std::string>(payload_); }
  std::int64_t version() const { return std::get<std::int64_t>(payload_); }

  // The user-visible text: fixed prefix then the payload's own text.
  std::string display() const;
  // Variant name with the payload in parentheses, e.g. SchemaTooNew(8).
  std::string debug() const;

  static const char* kind_name(Kind k);

 private:
  using Payload = std::variant<IoError, SqliteError, std::string, std::int64_t>;
  CoreError(Kind k, Payload p) : kind_(k), payload_(std::move(p)) {}
  Kind kind_;
  Payload payload_;
};

template <class T>
using Result = std::expected<T, CoreError>;
using Status = std::expected<void, CoreError>;

inline std::unexpected<CoreError> fail(CoreError e) { return std::unexpected<CoreError>(std::move(e)); }

std::string format_core_error(const CoreError& e);
std::string format_error_with_context(std::string_view context, const CoreError& e);
std::string format_io_error_with_context(std::string_view context, const IoError& e);
CoreError make_path_io_error(const std::filesystem::path& path, const IoError& e);
CoreError make_path_not_utf8_error();
// A JSON reader error as InvalidArgument; line/column are appended when known (> 0).
CoreError json_error_as_invalid_argument(std::string_view message, std::size_t line = 0, std::size_t column = 0);

}  // namespace marlun

// Early return on failure for std::expected values (GNU statement expressions).
// TRY(expr) yields the value; TRY_VOID(expr) is for expected<void, E>.
#define TRY(...)                                                                  \
  ({                                                                              \
    auto marlun_try_r_ = (__VA_ARGS__);                                           \
    if (!marlun_try_r_) return std::unexpected(std::move(marlun_try_r_).error()); \
    std::move(marlun_try_r_).value();                                             \
  })
#define TRY_VOID(...)                                                             \
  do {                                                                            \
    auto marlun_try_r_ = (__VA_ARGS__);                                           \
    if (!marlun_try_r_) return std::unexpected(std::move(marlun_try_r_).error()); \
  } while (0)
