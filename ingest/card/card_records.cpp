/*
 * Maps each card enum to a fixed word through a switch that returns a view of a string literal, so
 * the result never dangles. With no default label, a compiler that checks enum switches can report
 * a new enumerator left out here.
 */
#include "ingest/card/card_records.hpp"

namespace marlun::ingest {

std::string_view card_file_kind_name(CardFileKind kind) {
  switch (kind) {
    case CardFileKind::Photo:
      return "photo";
    case CardFileKind::Video:
      return "video";
    case CardFileKind::Audio:
      return "audio";
    case CardFileKind::Sidecar:
      return "sidecar";
    case CardFileKind::Other:
      break;
  }
  return "other";
}

std::string_view card_bus_name(CardBus bus) {
  switch (bus) {
    case CardBus::Sd:
      return "sd";
    case CardBus::CfExpress:
      return "cfExpress";
    case CardBus::Usb:
      return "usb";
    case CardBus::Internal:
      return "internal";
    case CardBus::Unknown:
      break;
  }
  return "unknown";
}

std::string_view card_copy_state_name(CardCopyState state) {
  switch (state) {
    case CardCopyState::New:
      return "new";
    case CardCopyState::Partial:
      return "partial";
    case CardCopyState::OneCopy:
      return "oneCopy";
    case CardCopyState::Safe:
      return "safe";
  }
  // Reached only by a value outside the enumerators, which then claims no copies.
  return "new";
}

}  // namespace marlun::ingest
