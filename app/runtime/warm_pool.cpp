#include "app/runtime/warm_pool.hpp"

namespace marlun::app {

namespace {

class InlinePool final : public WarmPool {
 public:
  unsigned threads() const override { return 1; }
  void for_each_index(std::size_t n, const std::function<void(std::size_t)>& f) override {
    for (std::size_t i = 0; i < n; ++i) f(i);
  }
  void run(const std::function<void()>& f) override { f(); }
};

}  // namespace

std::expected<std::shared_ptr<WarmPool>, std::string> WarmPool::create(std::string, unsigned) {
  return std::make_shared<InlinePool>();
}

}  // namespace marlun::app
