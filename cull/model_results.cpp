#include "cull/model_results.hpp"

namespace marlun::cull {

std::string MlError::display() const {
  switch (kind_) {
    case Kind::Missing:
      return "model file missing: " + text_;
    case Kind::Checksum:
      return "model checksum mismatch for " + text_;
    case Kind::Onnx:
      break;
  }
  return "onnx runtime error: " + text_;
}

}  // namespace marlun::cull
