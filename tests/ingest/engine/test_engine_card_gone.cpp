// When a read from the card fails, the run ends the card pass only if the
// card is really gone: its root no longer stats, or it sits in a card folder
// and is no longer mounted there (an unmounted card leaves its empty mount
// folder behind, which still stats).

#include "platform/os/volumes.hpp"
#include "tests/ingest/engine/engine_fixture.hpp"

namespace marlun::ingest::testing {
namespace {

const std::string kFailing = "DCIM/IMG_0002.CR3";
const std::string kAfter = "DCIM/IMG_0003.CR3";

struct GoneCase {
  const char* name;
  std::function<void(EngineFixture&, platform::FakeVolumeProvider&)> setup;
  bool gone;
};
void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

void mount_card(EngineFixture& f, platform::FakeVolumeProvider& volumes) {
  platform::VolumeFacts v;
  v.kind = platform::VolumeKind::Removable;
  v.mount_point = f.root.string();
  v.source = "/dev/sdz1";
  volumes.mount(v);
}

// The read of the second file fails half-way, the way a pulled card fails.
void fail_second_read(EngineFixture& f) { f.ops.faults.push_back({Op::read, "card/" + kFailing, EIO, 100000}); }

std::vector<GoneCase> gone_cases() {
  return {
      {"unmounted_but_folder_still_stats",
       [](EngineFixture& f, platform::FakeVolumeProvider& volumes) {
         mount_card(f, volumes);
         auto* v = &volumes;
         const std::string failing = (f.root / kFailing).string();
         const std::string root = f.root.string();
         f.ops.before = [v, failing, root](Op op, const std::filesystem::path& p) {
           if (op == Op::open_read && p.string() == failing) v->unmount(root);
         };
         fail_second_read(f);
       },
       true},
      {"root_no_longer_stats_while_still_mounted",
       [](EngineFixture& f, platform::FakeVolumeProvider& volumes) {
         mount_card(f, volumes);
         Fault fault{Op::read, "card/" + kFailing, ENODEV, 100000};
         fault.vanish_root = f.root.string();
         f.ops.faults.push_back(fault);
       },
       true},
      {"mounted_card_with_a_bad_read",
       [](EngineFixture& f, platform::FakeVolumeProvider& volumes) {
         mount_card(f, volumes);
         fail_second_read(f);
       },
       false},
      {"folder_outside_the_card_folders",
       [](EngineFixture& f, platform::FakeVolumeProvider&) {
         f.places.roots = {f.tmp / "media"};
         fail_second_read(f);
       },
       false},
      {"mount_table_unreadable",
       [](EngineFixture& f, platform::FakeVolumeProvider&) {
         f.places.volumes = nullptr;
         fail_second_read(f);
       },
       false},
  };
}

class EngineCardGone : public ::testing::TestWithParam<GoneCase> {};

TEST_P(EngineCardGone, EndsTheCardPassOnlyWhenTheCardIsGone) {
  const GoneCase& c = GetParam();
  EngineFixture f;
  f.add_three();
  f.job.copies = 1;  // one worker: the files go in order
  auto volumes = std::make_shared<platform::FakeVolumeProvider>();
  f.places.roots = {f.tmp.path()};
  f.places.volumes = volumes;
  c.setup(f, *volumes);
  const RunResult r = f.run();

  ASSERT_FALSE(r.outcome.fatal.has_value());
  ASSERT_EQ(r.outcome.errors.size(), 1u) << r.outcome.errors.front().detail;
  EXPECT_EQ(r.outcome.errors.front().code, IngestErrorCode::ReadCard);
  EXPECT_EQ(r.outcome.errors.front().rel, kFailing);
  EXPECT_EQ(r.outcome.cardRemoved, c.gone);
  EXPECT_EQ(r.outcome.copied, c.gone ? 1u : 2u);
  EXPECT_EQ(f.history.files.contains(kAfter), !c.gone);
  bool after_reported = false;
  for (const auto& e : r.events)
    if (auto* copied = std::get_if<FileCopied>(&e); copied && copied->rel == kAfter) after_reported = true;
  EXPECT_EQ(after_reported, !c.gone);
  EXPECT_FALSE(f.history.files.contains(kFailing));
  f.expect_card_untouched();
  f.expect_no_partials();
  f.expect_copies_equal_card(r);
}

INSTANTIATE_TEST_SUITE_P(Table, EngineCardGone, ::testing::ValuesIn(gone_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marlun::ingest::testing
