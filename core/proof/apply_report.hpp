/*
 * Plain records for the figures and per-photo findings of one round, each paired with a
 * json_record overload that ties its members to JSON keys. ProofApplyReport holds the other
 * records, so describing it nests their descriptions in turn. The pointer parameter of each
 * overload is unnamed and unread: its type alone selects the record. The order of the fields in an
 * overload is the order of the keys, and a new member reaches the stored text only once it is
 * listed there too.
 */
#pragma once
// The report of one applied client round, stored with the round and handed
// to the front end with the same keys in the same order. Written compactly
// with every key, none as null; read back strictly (required keys, no
// repeated key, no fraction or exponent in a count) since a damaged report
// must read as no report rather than as wrong figures.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/strict.hpp"
#include "core/query/facets.hpp"

namespace marlun {

// The apply calls take this by reference and add to it, so one instance gathers the whole round.
// An item counts once in `items` however much of it changed: a new rating and two added tags on
// one item make items 1, ratings 1 and tagsAdded 2.
struct ProofChanged {
  std::uint64_t items = 0;  // distinct items, twins included
  std::uint64_t ratings = 0;
  std::uint64_t tagsAdded = 0;
  std::uint64_t tagsRemoved = 0;
  std::uint64_t labels = 0;
  std::uint64_t notes = 0;
  std::uint64_t regionsAdded = 0;
  std::uint64_t regionsUpdated = 0;
  std::uint64_t regionsRemoved = 0;
  friend bool operator==(const ProofChanged&, const ProofChanged&) = default;
};

struct ProofConflict {
  std::int64_t itemId = 0;
  std::string fileName;
  std::string field;  // "rating"
  // Both values are reported whichever side won, so the one that was given up can still be shown;
  // `kept` tells which of the two stands.
  std::int64_t studio = 0;
  std::int64_t client = 0;
  std::string kept;  // "studio" or "client"
  friend bool operator==(const ProofConflict&, const ProofConflict&) = default;
};

struct ProofRematch {
  std::string photoId;
  // None when the photo had no earlier item to name.
  std::optional<std::int64_t> oldItemId;
  std::int64_t newItemId = 0;
  std::string by;  // "quickHash"
  friend bool operator==(const ProofRematch&, const ProofRematch&) = default;
};

struct ProofUnmatched {
  std::string photoId;
  std::int64_t quarnItemId = 0;
  std::string fileName;
  friend bool operator==(const ProofUnmatched&, const ProofUnmatched&) = default;
};

struct ProofHashChanged {
  std::string photoId;
  std::int64_t itemId = 0;
  std::string fileName;
  friend bool operator==(const ProofHashChanged&, const ProofHashChanged&) = default;
};

struct ProofApplyReport {
  std::int64_t albumLocalId = 0;
  std::optional<std::string> albumRemoteId;
  std::vector<std::int64_t> fetchedSeqs;
  // A single number beside the list above: several rounds may be fetched, but at most one is
  // reported as applied.
  std::optional<std::int64_t> appliedSeq;
  std::optional<std::string> client;
  std::optional<std::int64_t> submittedAt;
  std::string generalNote;
  std::int64_t pickedCount = 0;
  std::int64_t extraCount = 0;
  std::int64_t extraAmount = 0;
  // This default serves a freshly built report only. On reading, the key is required, so a stored
  // text without it is rejected instead of being taken as VND.
  std::string currency = "VND";
  ProofChanged changed;
  std::vector<ProofConflict> conflicts;
  std::vector<ProofUnmatched> unmatched;
  std::vector<ProofRematch> rematched;
  std::vector<ProofHashChanged> hashChanged;
  std::vector<std::string> serverHashMismatch;
  std::uint64_t xmpWritten = 0;
  std::uint64_t elapsedMs = 0;
  std::uint64_t notePhotos = 0;
  std::uint64_t regionPhotos = 0;
  friend bool operator==(const ProofApplyReport&, const ProofApplyReport&) = default;
};

constexpr auto json_record(const ProofChanged*) {
  using C = ProofChanged;
  using json::field;
  // The quoted names are the stored format. A member may be renamed freely, but a changed string
  // makes reports that are already stored unreadable, as their old key no longer answers a
  // required one.
  return json::record<C>(kProofChangedForm, field<&C::items>("items"), field<&C::ratings>("ratings"),
                         field<&C::tagsAdded>("tagsAdded"), field<&C::tagsRemoved>("tagsRemoved"),
                         field<&C::labels>("labels"), field<&C::notes>("notes"),
                         field<&C::regionsAdded>("regionsAdded"), field<&C::regionsUpdated>("regionsUpdated"),
                         field<&C::regionsRemoved>("regionsRemoved"));
}

constexpr auto json_record(const ProofConflict*) {
  using C = ProofConflict;
  using json::field;
  return json::record<C>(kProofConflictForm, field<&C::itemId>("itemId"), field<&C::fileName>("fileName"),
                         field<&C::field>("field"), field<&C::studio>("studio"), field<&C::client>("client"),
                         field<&C::kept>("kept"));
}

constexpr auto json_record(const ProofRematch*) {
  using R = ProofRematch;
  using json::field;
  return json::record<R>(kProofRematchForm, field<&R::photoId>("photoId"), field<&R::oldItemId>("oldItemId"),
                         field<&R::newItemId>("newItemId"), field<&R::by>("by"));
}

constexpr auto json_record(const ProofUnmatched*) {
  using U = ProofUnmatched;
  using json::field;
  return json::record<U>(kProofUnmatchedForm, field<&U::photoId>("photoId"), field<&U::quarnItemId>("quarnItemId"),
                         field<&U::fileName>("fileName"));
}

constexpr auto json_record(const ProofHashChanged*) {
  using H = ProofHashChanged;
  using json::field;
  return json::record<H>(kProofHashChangedForm, field<&H::photoId>("photoId"), field<&H::itemId>("itemId"),
                         field<&H::fileName>("fileName"));
}

constexpr auto json_record(const ProofApplyReport*) {
  using R = ProofApplyReport;
  using json::field;
  using json::Missing;
  // Three keys are marked Missing::Default: a stored text without serverHashMismatch, notePhotos
  // or regionPhotos still reads, with an empty list and zeros. Leaving out another key, such as
  // elapsedMs, fails the whole report. A key added later needs the same mark if reports stored
  // before it are to stay readable.
  return json::record<R>(
      kProofApplyReportForm, field<&R::albumLocalId>("albumLocalId"), field<&R::albumRemoteId>("albumRemoteId"),
      field<&R::fetchedSeqs>("fetchedSeqs"), field<&R::appliedSeq>("appliedSeq"), field<&R::client>("client"),
      field<&R::submittedAt>("submittedAt"), field<&R::generalNote>("generalNote"),
      field<&R::pickedCount>("pickedCount"), field<&R::extraCount>("extraCount"), field<&R::extraAmount>("extraAmount"),
      field<&R::currency>("currency"), field<&R::changed>("changed"), field<&R::conflicts>("conflicts"),
      field<&R::unmatched>("unmatched"), field<&R::rematched>("rematched"), field<&R::hashChanged>("hashChanged"),
      field<&R::serverHashMismatch>("serverHashMismatch", Missing::Default), field<&R::xmpWritten>("xmpWritten"),
      field<&R::elapsedMs>("elapsedMs"), field<&R::notePhotos>("notePhotos", Missing::Default),
      field<&R::regionPhotos>("regionPhotos", Missing::Default));
}

std::string serialize_proof_apply_report(const ProofApplyReport& report);
// The report from a stored text; white space alone may surround it.
json::Decoded<ProofApplyReport> deserialize_proof_apply_report(std::string_view text);

}  // namespace marlun
