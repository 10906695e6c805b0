/*
 * Ties the drive records to JSON in two ways. The three option records from core get hand-written
 * codecs, since their tagged shapes need a reader, a writer and a TypeScript type that agree. The
 * plain structs each get a json_record overload that pairs members with camelCase keys. The
 * argument structs embed the option records, so their fields go through those codecs, while the
 * status, done and progress structs carry values towards the page.
 */
#pragma once
// The records the drive commands read and answer, and their events' payloads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "core/records/drive_options.hpp"

namespace marlun::json {

// The shape stands in three places: the deserializer, write() and the ts() text. A new alternative
// or a renamed key has to change in all of them, or the page's types stop matching the JSON.
template <>
struct Codec<records::Mode> {
  static Decoded<records::Mode> read(const Value& v, const Source& s) { return records::deserialize_drive_mode(v, s); }
  static void write(Writer& w, const records::Mode& m);
  static std::string ts(TsTypes&) {
    return R"({ kind: "original" } | { kind: "jpeg"; maxEdge: number; quality: number })";
  }
};

// The ts() text is wider than what write() produces: the link alternative may carry a null emails,
// so a page can send one object shape for both kinds, while write() omits the key.
template <>
struct Codec<records::Share> {
  static Decoded<records::Share> read(const Value& v, const Source& s) {
    return records::deserialize_drive_share(v, s);
  }
  static void write(Writer& w, const records::Share& m);
  static std::string ts(TsTypes&) {
    return R"({ kind: "anyone_with_link"; emails?: null } | { kind: "emails"; emails: string[] })";
  }
};

template <>
struct Codec<records::Finals> {
  static Decoded<records::Finals> read(const Value& v, const Source& s) { return records::deserialize_finals(v, s); }
  static void write(Writer& w, const records::Finals& f);
  static std::string ts(TsTypes&) { return "{ albumId: number; withOriginals: boolean }"; }
};

}  // namespace marlun::json

namespace marlun::app {

// Holds the request before it is brought into shape: the folder name is not yet trimmed and the
// mode not yet clamped. DriveUploadRequest carries the values after both steps.
struct DriveUploadArgs {
  std::vector<std::int64_t> ids;
  std::string folder_name;
  records::Mode mode;
  records::Share share;
  // When set, the upload is a delivery of an album's finals; when empty, it is an ordinary upload
  // of the listed ids.
  std::optional<records::Finals> finals;
};
// The pointer parameter is unnamed and never read; its type alone selects the overload. A member
// missing from this list would not appear in the JSON, and the quoted keys are the names the page
// sees, so renaming a member is harmless but renaming a key is not.
constexpr auto json_record(const DriveUploadArgs*) {
  using A = DriveUploadArgs;
  return json::record<A>("struct DriveUploadArgs", json::field<&A::ids>("ids"),
                         json::field<&A::folder_name>("folderName"), json::field<&A::mode>("mode"),
                         json::field<&A::share>("share"), json::field<&A::finals>("finals"));
}

// Takes the same ids and finals pair as the upload, without the folder, mode and share, which a
// count of files and bytes does not need.
struct DriveSummaryArgs {
  std::vector<std::int64_t> ids;
  std::optional<records::Finals> finals;
};
constexpr auto json_record(const DriveSummaryArgs*) {
  using A = DriveSummaryArgs;
  return json::record<A>("struct DriveSummaryArgs", json::field<&A::ids>("ids"), json::field<&A::finals>("finals"));
}

// Everything starts at zero, so a selection with no files is a valid answer and not an error.
struct DriveSummary {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  std::uint64_t missing = 0;
  friend bool operator==(const DriveSummary&, const DriveSummary&) = default;
};
constexpr auto json_record(const DriveSummary*) {
  using S = DriveSummary;
  return json::record<S>("struct DriveSummary", json::field<&S::count>("count"), json::field<&S::bytes>("bytes"),
                         json::field<&S::missing>("missing"));
}

// The configuration and the account each have their own optional error, so one can be reported
// without hiding the other. An empty optional means there is no value to show, which the page can
// tell from an empty string.
struct DriveStatus {
  bool configured = false;
  bool embedded = false;
  std::optional<std::string> config_error;
  std::string config_dir;
  std::string config_file;
  std::optional<std::string> email;
  std::optional<std::string> account_error;
  bool signing_in = false;
  bool uploading = false;
  std::string root_folder_name;
  // Google ended the stored sign-in: the account is shown, a new sign-in is needed.
  bool sign_in_needed = false;
};
constexpr auto json_record(const DriveStatus*) {
  using S = DriveStatus;
  return json::record<S>("struct DriveStatus", json::field<&S::configured>("configured"),
                         json::field<&S::embedded>("embedded"), json::field<&S::config_error>("configError"),
                         json::field<&S::config_dir>("configDir"), json::field<&S::config_file>("configFile"),
                         json::field<&S::email>("email"), json::field<&S::account_error>("accountError"),
                         json::field<&S::signing_in>("signingIn"), json::field<&S::uploading>("uploading"),
                         json::field<&S::root_folder_name>("rootFolderName"),
                         json::field<&S::sign_in_needed>("signInNeeded"));
}

struct DriveFailure {
  std::string name;
  std::string error;
  friend bool operator==(const DriveFailure&, const DriveFailure&) = default;
};
constexpr auto json_record(const DriveFailure*) {
  return json::record<DriveFailure>("struct DriveFailure", json::field<&DriveFailure::name>("name"),
                                    json::field<&DriveFailure::error>("error"));
}

// Kept apart from DriveFailure because it concerns an address the folder could not be shared with,
// not a file; files may all have arrived while this list is not empty.
struct DriveShareFailure {
  std::string email;
  std::string error;
  friend bool operator==(const DriveShareFailure&, const DriveShareFailure&) = default;
};
// The record label is "struct ShareFailure", without the Drive prefix of the C++ type.
constexpr auto json_record(const DriveShareFailure*) {
  return json::record<DriveShareFailure>("struct ShareFailure", json::field<&DriveShareFailure::email>("email"),
                                         json::field<&DriveShareFailure::error>("error"));
}

// A failed or cancelled upload is answered with this struct too, so error, cancelled and failed
// have to be looked at before uploaded is taken as success.
struct DriveDone {
  std::string name;
  std::optional<std::string> link;
  std::uint64_t uploaded = 0;
  std::uint64_t total = 0;
  std::vector<DriveFailure> failed;
  std::uint64_t failed_more = 0;
  std::vector<DriveShareFailure> share_failed;
  bool cancelled = false;
  std::optional<std::string> error;
  // A finals delivery the proofing service did not record: kept and sent again.
  bool delivery_unsent = false;
  friend bool operator==(const DriveDone&, const DriveDone&) = default;
};
constexpr auto json_record(const DriveDone*) {
  using D = DriveDone;
  return json::record<D>("struct DriveDone", json::field<&D::name>("name"), json::field<&D::link>("link"),
                         json::field<&D::uploaded>("uploaded"), json::field<&D::total>("total"),
                         json::field<&D::failed>("failed"), json::field<&D::failed_more>("failedMore"),
                         json::field<&D::share_failed>("shareFailed"), json::field<&D::cancelled>("cancelled"),
                         json::field<&D::error>("error"), json::field<&D::delivery_unsent>("deliveryUnsent"));
}

// A full snapshot and not a difference from the last one. That is what lets DriveProgressNotifier
// drop events: the next one to pass replaces whatever was lost.
struct DriveProgress {
  std::string phase;
  std::uint64_t done = 0;
  std::uint64_t failed = 0;
  std::uint64_t total = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_total = 0;
  double speed = 0;
  // Compares speed exactly as a double, so two snapshots that differ only by rounding in the speed
  // are unequal.
  friend bool operator==(const DriveProgress&, const DriveProgress&) = default;
};
constexpr auto json_record(const DriveProgress*) {
  using P = DriveProgress;
  return json::record<P>("struct DriveProgress", json::field<&P::phase>("phase"), json::field<&P::done>("done"),
                         json::field<&P::failed>("failed"), json::field<&P::total>("total"),
                         json::field<&P::bytes_sent>("bytesSent"), json::field<&P::bytes_total>("bytesTotal"),
                         json::field<&P::speed>("speed"));
}

// Cancelled is separate from error, so a sign-in the user gave up can be told from one that
// failed.
struct DriveAuthDone {
  bool ok = false;
  bool cancelled = false;
  std::optional<std::string> error;
  friend bool operator==(const DriveAuthDone&, const DriveAuthDone&) = default;
};
constexpr auto json_record(const DriveAuthDone*) {
  using D = DriveAuthDone;
  return json::record<D>("struct DriveAuthDone", json::field<&D::ok>("ok"), json::field<&D::cancelled>("cancelled"),
                         json::field<&D::error>("error"));
}

}  // namespace marlun::app
