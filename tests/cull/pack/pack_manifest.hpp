/*
 * Turns plain names and bytes into a manifest that matches them, so a test can serve the packed
 * form and compare the installed file with the unpacked one.
 */
#pragma once
// A manifest made by a test from its own file contents, with the digests and
// gzip forms filled in.

#include <fmt/format.h>

#include <string>
#include <vector>

#include "cull/pack/manifest.hpp"
#include "cull/pack/sha256.hpp"
#include "tests/cull/pack/fixtures.hpp"

namespace marlun::cull::pack::testing {

struct TestFile {
  std::string name;
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> packed;
};

inline TestFile make_file(std::string name, std::vector<std::uint8_t> data) {
  // Packed in its own statement, before `data` is moved from.
  auto packed = gzip(data);
  return {std::move(name), std::move(data), std::move(packed)};
}

inline ml::ModelsManifest manifest_of(const std::vector<TestFile>& files, std::string pack = "cull-test") {
  ml::ModelsManifest m;
  m.pack = std::move(pack);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    ml::ModelEntry e;
    e.id = fmt::format("m{}", i);
    e.tag = e.id + "-v1";
    e.file = f.name;
    e.sha256 = digest_hex(sha256_of(f.data));
    e.size = f.data.size();
    // Only the first file is required; entry 0 has the id "m0" and the tag "m0-v1".
    e.required = i == 0;
    e.gz = ml::GzEntry{f.packed.size(), sha256_of(f.packed)};
    m.models.push_back(std::move(e));
  }
  return m;
}

}  // namespace marlun::cull::pack::testing
