// Every reply reader of the proofing service over any text: no crash, no
// stack overflow however deep the brackets nest, memory in step with the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloud/proof/album.hpp"
#include "cloud/proof/changes.hpp"
#include "cloud/proof/final_log.hpp"
#include "cloud/proof/final_state.hpp"
#include "cloud/proof/messages.hpp"
#include "cloud/proof/reply.hpp"
#include "cloud/proof/uploads.hpp"

namespace {

template <class... T>
void read_as(std::string_view text) {
  (static_cast<void>(marlun::proof::read_reply<T>(text)), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlun::proof;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  read_as<Album, Message, Delivery, MessageList, DevicePairing, StudioMe, StudioFinal, Changes, Results, FinalLog,
          PhotoSlotsList, PhotoReadyList, FinalSlotsList, FinalReadyList, PackageCatalog, marlun::json::Value>(text);
  return 0;
}
