/*
 * Tests looking up a model's file by id, checking it against the manifest and remembering the
 * result in a small JSON cache. A file whose size and modification time match a cached entry with
 * the right digest is not hashed again; otherwise its bytes decide. The result has two layers: an
 * error for a bad file or unknown id, and an empty value when no file is there. Tests therefore
 * set modification times by hand, to choose whether the cache still applies.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "cull/pack/verified.hpp"
#include "tests/cull/pack/pack_manifest.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::cull::pack {
namespace {

namespace fs = std::filesystem;
using marlun::testing::read_file;
using marlun::testing::TempDir;
using marlun::testing::write_file;
using testing::make_file;
using testing::manifest_of;
using testing::noise;
using testing::str;

void set_mtime(const fs::path& p, long sec) {
  // Access and modification time both get this whole second with 0 nanoseconds, which makes the
  // cached time predictable to the digit.
  timespec times[2] = {{sec, 0}, {sec, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// Members are initialised in the order they stand in: `manifest` needs `files`, `folder` needs
// `tmp`, and `cache` needs `folder`.
struct VerifiedFixture {
  std::vector<testing::TestFile> files{make_file("a.onnx", noise(4000, 1)), make_file("b.npy", noise(64, 2))};
  ml::ModelsManifest manifest = manifest_of(files);
  TempDir tmp;
  fs::path folder = tmp / "cull-pack";
  fs::path cache = folder / ".verified.json";
  void install(std::size_t i) { write_file(folder / files[i].name, str(files[i].data)); }
};

TEST(ModelCheck, AbsentFileOrFolderIsNoModel) {
  VerifiedFixture fx;
  auto r = resolve_model_files(fx.folder, fx.manifest, "m0");
  ASSERT_TRUE(r.has_value());
  // The outer value is there, the inner one is not: an absent model is a normal answer, not an
  // error.
  EXPECT_FALSE(r->has_value());
  // A folder under the model's name is treated like an absent file.
  fs::create_directories(fx.folder / "a.onnx");
  r = resolve_model_files(fx.folder, fx.manifest, "m0");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
}

TEST(ModelCheck, GoodFileIsHashedOnceAndCached) {
  VerifiedFixture fx;
  fx.install(0);
  set_mtime(fx.folder / "a.onnx", 1700000000);
  auto r = resolve_model_files(fx.folder, fx.manifest, "m0");
  ASSERT_TRUE(r.has_value() && r->has_value());
  EXPECT_EQ((*r)->bytes, fx.files[0].data);
  EXPECT_EQ((*r)->entry->id, "m0");
  // The whole text is compared, so indentation, key order and the missing final newline are all
  // fixed by this test. The time is 1700000000 s times 10^9.
  EXPECT_EQ(read_file(fx.cache),
            "{\n  \"a.onnx\": {\n    \"size\": 4000,\n    \"mtime_ns\": 1700000000000000000,\n"
            "    \"sha256\": \"" +
                fx.manifest.models[0].sha256 + "\"\n  }\n}");
  // The temporary file, named after the process id, must not be left behind.
  EXPECT_FALSE(fs::exists(fx.folder / fmt::format(".verified.{}.tmp", ::getpid())));

  // Changed bytes restored with the old time and size pass on the cache's word.
  auto changed = fx.files[0].data;
  changed[7] ^= 1;
  write_file(fx.folder / "a.onnx", str(changed));
  set_mtime(fx.folder / "a.onnx", 1700000000);
  r = resolve_model_files(fx.folder, fx.manifest, "m0");
  ASSERT_TRUE(r.has_value() && r->has_value());

  // With a new time they are hashed again and refused.
  set_mtime(fx.folder / "a.onnx", 1700000001);
  r = resolve_model_files(fx.folder, fx.manifest, "m0");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (MlError::checksum_mismatch("a.onnx")));
}

TEST(ModelCheck, WrongSizeAndUnknownIdFail) {
  VerifiedFixture fx;
  // The sizes alone settle this case, 5 against 4000, and the message gives both.
  write_file(fx.folder / "a.onnx", "short");
  auto r = resolve_model_files(fx.folder, fx.manifest, "m0");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (MlError::checksum_mismatch("a.onnx (size 5 instead of 4000)")));
  r = resolve_model_files(fx.folder, fx.manifest, "M0");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (MlError::runtime("model 'M0' not in models-manifest.json")));
}

TEST(ModelCheck, UpperCaseDigestsStillMatch) {
  VerifiedFixture fx;
  // Digits stay as they are and a to f become capitals, so the manifest's text now differs from
  // the lower-case digest that hashing yields.
  for (char& c : fx.manifest.models[1].sha256) c = static_cast<char>(std::toupper(c));
  fx.install(1);
  auto r = resolve_model_files(fx.folder, fx.manifest, "m1");
  ASSERT_TRUE(r.has_value() && r->has_value());
  auto cache = load_verified_cache(fx.folder);
  ASSERT_TRUE(cache.contains("b.npy"));
  // The cache holds the lower-case digest and still vouches for the file.
  EXPECT_EQ(cache["b.npy"].sha256, digest_hex(sha256_of(fx.files[1].data)));
  r = resolve_model_files(fx.folder, fx.manifest, "m1");
  EXPECT_TRUE(r.has_value() && r->has_value());
}

TEST(VerifiedCache, BrokenCacheIsTreatedAsEmptyAndRewritten) {
  // In turn: not an object, cut-off JSON, an entry without its time, and an entry that is no
  // object.
  for (const char* text : {"[]", "{", R"({"b.npy": {"size": 64, "sha256": "00"}})", R"({"b.npy": 5})"}) {
    VerifiedFixture fx;
    write_file(fx.cache, text);
    EXPECT_TRUE(load_verified_cache(fx.folder).empty()) << text;
    fx.install(1);
    // A broken cache costs only a new hash: the model is still accepted, and the cache is written
    // anew with this one entry.
    ASSERT_TRUE(resolve_model_files(fx.folder, fx.manifest, "m1").has_value());
    EXPECT_EQ(load_verified_cache(fx.folder).size(), 1u) << text;
  }
}

TEST(VerifiedCache, RendersSortedAndReadsBack) {
  VerifiedCache c;
  c["z.onnx"] = ml::CacheEntry{1, 2, "ab"};
  // 2^64 is the first value that no longer fits in 64 bits; it has to appear in full below as
  // 18446744073709551616. The quotes in the name test the escaping.
  c["a \"q\".onnx"] = ml::CacheEntry{3, static_cast<unsigned __int128>(1) << 64, "cd"};
  EXPECT_EQ(render_verified_cache({}), "{}");
  std::string text = render_verified_cache(c);
  EXPECT_LT(text.find("a \\\"q\\\".onnx"), text.find("z.onnx"));
  EXPECT_NE(text.find("\"mtime_ns\": 18446744073709551616"), std::string::npos);
  TempDir tmp;
  // Just the entry with the plain name and small time makes the round trip.
  c.erase("a \"q\".onnx");
  save_verified_cache(tmp.path(), c);
  auto back = load_verified_cache(tmp.path());
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back["z.onnx"].mtime_ns, 2u);
  EXPECT_EQ(back["z.onnx"].sha256, "ab");
}

TEST(VerifiedCache, OffMeansNeitherReadNorWritten) {
  VerifiedFixture fx;
  fx.install(0);
  set_mtime(fx.folder / "a.onnx", 1700000000);
  ASSERT_TRUE(resolve_model_files(fx.folder, fx.manifest, "m0").has_value());
  // Corrupt the file behind the cache's back, then turn the cache off.
  auto changed = fx.files[0].data;
  changed[0] ^= 1;
  write_file(fx.folder / "a.onnx", str(changed));
  // Size and time now agree with the cached entry again, so with the cache on this file would
  // pass, as in the test of the good file above.
  set_mtime(fx.folder / "a.onnx", 1700000000);
  const std::string before = read_file(fx.cache);
  // The first field switches the cache off, the second names no other folder for it.
  const VerifiedCacheOptions off{false, std::nullopt};
  auto r = resolve_model_files(fx.folder, fx.manifest, "m0", off);
  ASSERT_FALSE(r.has_value()) << "the cache must not be asked";
  EXPECT_EQ(read_file(fx.cache), before);
  fs::remove(fx.cache);
  write_file(fx.folder / "a.onnx", str(fx.files[0].data));
  ASSERT_TRUE(resolve_model_files(fx.folder, fx.manifest, "m0", off).has_value());
  // The good file passed by its hash alone, and no cache was written for it.
  EXPECT_FALSE(fs::exists(fx.cache));
}

TEST(VerifiedCache, AnotherFolderCanHoldTheCache) {
  VerifiedFixture fx;
  // The second field replaces the folder of the cache only; the model is still looked for in
  // `fx.folder`.
  const VerifiedCacheOptions here{true, fx.tmp / "cache-here"};
  EXPECT_EQ(verified_cache_path(fx.folder, here), fx.tmp / "cache-here" / ".verified.json");
  fx.install(1);
  ASSERT_TRUE(resolve_model_files(fx.folder, fx.manifest, "m1", here).has_value());
  // Nothing here made `cache-here`, so saving the cache has to create the folder too.
  EXPECT_TRUE(fs::exists(fx.tmp / "cache-here" / ".verified.json"));
  EXPECT_FALSE(fs::exists(fx.cache));
}

}  // namespace
}  // namespace marlun::cull::pack
