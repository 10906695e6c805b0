// Starting the publish job through the application: its slot, its one done
// report on the gate's refusal, and the report's access code reaching the
// main window alone.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/commands/proof/proof_events.hpp"
#include "app/commands/proof/proof_state.hpp"
#include "app/commands/proof/publish_start.hpp"
#include "platform/os/credentials.hpp"
#include "tests/app/recording_windows.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/library_fixture.hpp"

namespace marlun::app {
namespace {

using testing::RecordingWindows;

// Publish jobs run here against a window recorder and a fake credential store that starts empty,
// so a started job ends at the pairing gate with one done report. `with` gives that store to both
// the services and the cloud setup, so both see the same pairing. A test starts a job, waits on
// its slot through `wait_idle`, and then reads what the recorder holds.
Services with(std::shared_ptr<RecordingWindows> windows) {
  Services s;
  s.windows = std::move(windows);
  auto setup = std::make_shared<cloud::CloudSetup>();
  setup->credentials = std::make_shared<platform::FakeCredentialStore>();
  s.credentials = setup->credentials;
  s.cloud = setup;
  return s;
}

// Polls every 10 ms for up to 2000 rounds, about 20 seconds, then asks once more, so a job that
// ends during the last sleep still counts as idle.
bool wait_idle(Proof& proof) {
  for (int i = 0; i < 2000 && busy_proof_album(proof); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !busy_proof_album(proof);
}

TEST(ProofStart, TheDoneReportWithItsCodeReachesTheMainWindowAlone) {
  auto windows = std::make_shared<RecordingWindows>();
  windows->add_app_window("main");
  windows->add_app_window("item-1");
  testing::TestApp app(with(windows));
  ProofDone d = proof_done_error(3, "x");
  d.access_code = "K0de";
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  ASSERT_TRUE((emit<ProofEvents, "proof://done">(app, d)));
  ASSERT_TRUE((emit<ProofEvents, "proof://progress">(app, ProofProgress{.album_local_id = 3, .phase = "zoom"})));
  ASSERT_EQ(windows->events.size(), 1u);
  EXPECT_EQ(windows->events[0].view, "main");
  EXPECT_EQ(windows->events[0].text, "proof://done");
  EXPECT_NE(windows->events[0].payload.find("\"accessCode\":\"K0de\""), std::string::npos);
  for (const auto& e : app.events()) EXPECT_NE(e.name, "proof://done");
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].name, "proof://progress");
  const EventRow* row = app_events().find("proof://done");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->to, EventTo::MainWindow);
}

TEST(ProofStart, OneJobAtATimeAndItsSlotIsFreedWhateverTheEnd) {
  auto windows = std::make_shared<RecordingWindows>();
  windows->add_app_window("main");
  testing::TestApp app(with(windows));
  testing::TestLibrary lib;
  auto session = testing::test_session(lib.db);
  Proof& proof = *app.app.states().try_get<Proof>();

  // Claiming the slot by hand makes the refusal certain, with no race against a running job.
  ASSERT_TRUE(claim_proof_job(proof, 1));
  auto busy = spawn_proof_upload_job(app, session, 2);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "proof-busy");
  EXPECT_EQ(busy_proof_album(proof), 1);
  clear_proof_job(proof);

  // Not paired: one short report, then the slot is free for the next job.
  ASSERT_TRUE(spawn_proof_upload_job(app, session, 2));
  // The events are counted as soon as the slot is free, so the job has to send its report before
  // it clears the slot.
  ASSERT_TRUE(wait_idle(proof));
  ASSERT_EQ(windows->events.size(), 1u);
  EXPECT_EQ(windows->events[0].payload,
            R"({"albumLocalId":2,"title":"","url":null,"accessCode":null,"published":false,"ready":0,"total":0,)"
            R"("failed":[],"failedMore":0,"cancelled":false,"error":"proof-not-paired"})");
  ASSERT_TRUE(spawn_proof_upload_job(app, session, 4));
  ASSERT_TRUE(wait_idle(proof));
  EXPECT_EQ(windows->events.size(), 2u);
}

}  // namespace
}  // namespace marlun::app
