// The band threads of a decode step come from the caller's workers: every
// band runs once whatever is lent, in start order, one that throws costs its
// own result only, and a step leaves no thread of its own behind.

#include <unistd.h>

#include <atomic>
#include <functional>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/threads.hpp"
#include "decode/hdr/hdr_image.hpp"
#include "decode/io/resize_fit.hpp"
#include "decode/io/scoped_workers.hpp"
#include "decode/jpeg/jpeg_encode.hpp"
#include "decode/psd/psd_composite.hpp"
#include "tests/decode/fixtures.hpp"
#include "tests/decode/psd_writer.hpp"
#include "tests/support/process_threads.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::decode {
namespace {

using testing::Bytes;
using testing::process_threads;
using testing::TempDir;
using testing::threads_added;

// Lends what `inner` lends, `allowed` times at most (all when negative), and
// notes the name of every thread it lent.
class Lending final : public Workers {
 public:
  explicit Lending(Workers& inner, int allowed = -1) : inner_(inner), left_(allowed) {}
  std::expected<void, std::string> launch(std::string name, ThreadBody body) override {
    {
      std::lock_guard lock(mutex_);
      if (left_ == 0) return std::unexpected(std::string("Resource temporarily unavailable"));
      if (left_ > 0) --left_;
    }
    auto launched = inner_.launch(name, std::move(body));
    if (launched) {
      std::lock_guard lock(mutex_);
      names_.push_back(std::move(name));
    }
    return launched;
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  Workers& inner_;
  mutable std::mutex mutex_;
  int left_;
  std::vector<std::string> names_;
};

struct Lender {
  const char* name;
  Workers& workers;
};

TEST(ScopedWorkers, EveryWorkerRunsAndAThrowingOneIsReportedAlone) {
  Threads threads;
  NoThreads none;
  Lending one(threads, 1);
  for (const Lender& l : {Lender{"own threads", threads}, Lender{"no threads", none}, Lender{"one thread", one}}) {
    for (unsigned n : {1u, 2u, 8u}) {
      auto results = run_scoped_workers(l.workers, n, [](unsigned k) -> int {
        if (k == 1) throw std::runtime_error("bad tile");
        return int(k) * 10;
      });
      ASSERT_EQ(results.size(), n) << l.name;
      for (unsigned k = 0; k < n; ++k) {
        if (k == 1)
          EXPECT_FALSE(results[k].has_value()) << l.name;
        else
          EXPECT_EQ(results[k], int(k) * 10) << l.name;
      }
    }
  }
}

// The first band is the caller's own; the others borrow a thread each, named
// for what they do, and run on the caller only when none can be had.
TEST(ScopedWorkers, TheCallerRunsTheFirstBandAndTheLentThreadsTheRest) {
  Threads threads;
  NoThreads none;
  Lending all(threads), two(threads, 2), refused(none);
  struct Case {
    const char* name;
    Lending& workers;
    unsigned off_caller;
  };
  const Case cases[] = {{"all lent", all, 4}, {"two lent", two, 2}, {"none lent", refused, 0}};
  for (const Case& c : cases) {
    const pid_t caller = ::gettid();
    auto results = run_scoped_workers(c.workers, 5, [&](unsigned) { return ::gettid(); });
    ASSERT_EQ(results.size(), 5u) << c.name;
    EXPECT_EQ(results[0], caller) << c.name;
    unsigned elsewhere = 0;
    for (const auto& tid : results) elsewhere += *tid != caller ? 1 : 0;
    EXPECT_EQ(elsewhere, c.off_caller) << c.name;
    EXPECT_EQ(c.workers.names(), std::vector<std::string>(c.off_caller, kBandThreadName)) << c.name;
  }
}

// The other bands wait for the first to end, so a call that returned before
// joining them would find some unfinished.
TEST(ScopedWorkers, EveryBandHasEndedWhenTheCallReturns) {
  Threads threads;
  NoThreads none;
  for (const Lender& l : {Lender{"own threads", threads}, Lender{"no threads", none}}) {
    std::latch first_done(1);
    std::vector<std::atomic<bool>> ended(6);
    (void)run_scoped_workers(l.workers, 6, [&](unsigned k) {
      if (k == 0)
        first_done.count_down();
      else
        first_done.wait();
      ended[k] = true;
      return k;
    });
    for (std::size_t k = 0; k < ended.size(); ++k) EXPECT_TRUE(ended[k].load()) << l.name << " band " << k;
  }
}

Rgba8Image gradient(std::uint32_t w, std::uint32_t h) {
  Rgba8Image im = Rgba8Image::unfilled(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &im.pixels[(std::size_t(y) * w + x) * 4];
      p[0] = std::uint8_t(x * 7 + y), p[1] = std::uint8_t(y * 5), p[2] = std::uint8_t((x ^ y) * 3), p[3] = 255;
    }
  return im;
}

template <class Buffer>
std::vector<std::uint8_t> copied_bytes(const Buffer& b) {
  return std::vector<std::uint8_t>(b.begin(), b.end());
}

// Each step large enough for its banded path; what it gives, as bytes.
struct Step {
  const char* name;
  std::function<std::vector<std::uint8_t>(const DecodeEnv&)> run;
};

std::vector<Step> banded_steps(const std::filesystem::path& psd) {
  return {
      {"HDR tone map",
       [](const DecodeEnv& env) {
         std::vector<float> px(64 * 48 * 3);
         for (std::size_t i = 0; i < px.size(); ++i) px[i] = float(i % 97) / 10.0f;
         return copied_bytes(tone_map_hdr(px, 3, 64, 48, env).pixels);
       }},
      {"PSD composite",
       [psd](const DecodeEnv& env) {
         auto img = decode_psd_composite(psd, kPsdFullSize, env);
         EXPECT_TRUE(img) << img.error().display();
         return img ? copied_bytes(img->pixels) : std::vector<std::uint8_t>{};
       }},
      {"JPEG encode",
       [](const DecodeEnv& env) {
         auto jpeg = encode_jpeg_parallel(gradient(1280, 1280), 85, env);
         EXPECT_TRUE(jpeg) << jpeg.error().display();
         return jpeg ? copied_bytes(*jpeg) : std::vector<std::uint8_t>{};
       }},
      {"resize",
       [](const DecodeEnv& env) {
         auto fitted = resize_rgba_to_fit(gradient(2400, 1200), 1800, env);
         EXPECT_TRUE(fitted) << fitted.error().display();
         return fitted ? copied_bytes(fitted->pixels) : std::vector<std::uint8_t>{};
       }},
  };
}

TEST(BandedDecode, ATestsOwnThreadsGiveThePixelsOfNoneAndLeaveNoThreadBehind) {
  TempDir dir;
  testing::PsdSpec grey;
  grey.mode = 1;
  grey.channels = 1;
  grey.width = grey.height = 2000;  // kPsdParallelPixels
  Bytes plane(std::size_t(grey.width) * grey.height);
  for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = std::uint8_t((i * 7 + i / grey.width * 3) & 0xFF);
  grey.planes = {plane};
  const Bytes psd = testing::psd_bytes(grey);
  testing::write_file(dir / "large.psd", std::string(psd.begin(), psd.end()));

  for (const Step& step : banded_steps(dir / "large.psd")) {
    NoThreads none;
    const std::vector<std::uint8_t> alone = step.run(DecodeEnv{nullptr, 4, nullptr, &none});
    ASSERT_FALSE(alone.empty()) << step.name;

    const auto before = process_threads();
    std::vector<std::uint8_t> lent;
    {
      Threads threads;
      Lending counted(threads);
      lent = step.run(DecodeEnv{nullptr, 4, nullptr, &counted});
      // The banded path ran, on the test's threads.
      EXPECT_FALSE(counted.names().empty()) << step.name;
    }
    EXPECT_TRUE(lent == alone) << step.name;
    for (const auto& [tid, name] : threads_added(before, process_threads()))
      ADD_FAILURE() << step.name << " left running: " << name;
  }
}

}  // namespace
}  // namespace marlun::decode
