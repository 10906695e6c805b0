// The AI bridge's request line as any peer may send it: the judge of the
// connection's bytes never lets a line through without the token, never
// answers a line past the limit, and a decoded request normalises to one
// without repeated ids or blank tags.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "ai/bridge.hpp"
#include "ai/request.hpp"

namespace {

using namespace marlun::ai;

class NeverAsked final : public AiConfirmHost {
 public:
  BridgeReply confirm_ai_edit_request(const std::string&, const EditRequest&,
                                      std::chrono::steady_clock::time_point) override {
    __builtin_trap();
  }
};

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto shared = [] {
    auto s = std::make_shared<BridgeShared>();
    s->token = std::string(kToken);
    s->host = std::make_shared<NeverAsked>();
    return s;
  }();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto envelope = decode_envelope(text)) {
    const EditRequest n = normalize_edit_request(envelope->request);
    std::unordered_set<std::int64_t> ids(n.ids.begin(), n.ids.end());
    if (ids.size() != n.ids.size()) __builtin_trap();
    for (const std::string& tag : n.tags)
      if (tag.empty()) __builtin_trap();
    if (n.label && n.label->empty()) __builtin_trap();
  }

  AiBridgeProtocol protocol(shared);
  std::string received(text);
  const bool ended = size > 0 && (data[0] & 1);
  const auto verdict = protocol.judge(received, ended);
  const std::size_t eol = std::string_view(received).find('\n');
  using Kind = marlun::net::LoopbackVerdict::Kind;
  if (verdict.kind != Kind::Close && verdict.kind != Kind::More) {
    // An answer or a hand-off only for a whole line within the limit that
    // carries the token.
    if (eol == std::string::npos || eol > kMaxLineBytes) __builtin_trap();
    if (std::string_view(received).substr(0, eol).find(kToken) == std::string::npos &&
        std::string_view(received).substr(0, eol).find("\\u") == std::string::npos)
      __builtin_trap();
  }
  if (verdict.kind == Kind::More && (eol != std::string::npos || ended)) __builtin_trap();
  return 0;
}
