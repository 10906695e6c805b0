#pragma once
// Models for the culling-model tests: protocol-buffer messages built by hand,
// and real ONNX files that python3-onnx makes at test time.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::cull::ml::testing {

using Bytes = std::vector<std::uint8_t>;

inline void put_varint(Bytes& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

inline Bytes varint_field(std::uint32_t number, std::uint64_t v) {
  Bytes out;
  put_varint(out, number * 8u);
  put_varint(out, v);
  return out;
}

inline Bytes len_field(std::uint32_t number, const Bytes& payload) {
  Bytes out;
  put_varint(out, number * 8u + 2);
  put_varint(out, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ONNX messages: Dimension, TensorShapeProto, TypeProto, ValueInfoProto.
inline Bytes dim_value(std::int64_t v) { return varint_field(1, static_cast<std::uint64_t>(v)); }
inline Bytes dim_param(std::string_view name) { return len_field(2, text(name)); }
inline Bytes tensor_type(const std::vector<Bytes>& dims) {
  Bytes shape;
  for (const Bytes& d : dims) {
    const Bytes f = len_field(1, d);
    shape.insert(shape.end(), f.begin(), f.end());
  }
  return len_field(1, cat({varint_field(1, 1), len_field(2, shape)}));
}
inline Bytes value_info(std::string_view name, const std::vector<Bytes>& dims) {
  return cat({len_field(1, text(name)), len_field(2, tensor_type(dims))});
}

inline std::string python() { return "/usr/bin/python3"; }
inline std::string models_script() { return std::string(MARLUN_SOURCE_DIR) + "/tests/cull/ml/make_models.py"; }

// "detector": input `input_name` [1,3,640,640], outputs cls_8 [1,6400,1] and bbox_8 [1,6400,3].
inline Bytes make_detector(const marlun::testing::TempDir& dir, std::string_view input_name = "input") {
  const std::filesystem::path out = dir / "detector.onnx";
  const auto r = marlun::testing::run_shell(python() + " " + models_script() + " detector " + out.string() + " " +
                                            std::string(input_name) + " 2>&1");
  if (r.second != 0) throw std::runtime_error("make_models.py detector: " + r.first);
  const std::string bytes = marlun::testing::read_file(out);
  return Bytes(bytes.begin(), bytes.end());
}

// Any model of make_models.py by its command ("yunet", "mesh", "blendshapes",
// "clip", "charm", "pos SIDE DIM"), written to `file` in `dir`; its bytes.
inline Bytes make_model(const marlun::testing::TempDir& dir, const std::string& command, const std::string& file,
                        const std::string& extra = "") {
  const std::filesystem::path out = dir / file;
  const auto r = marlun::testing::run_shell(python() + " " + models_script() + " " + command + " " + out.string() +
                                            (extra.empty() ? "" : " " + extra) + " 2>&1");
  if (r.second != 0) throw std::runtime_error("make_models.py " + command + ": " + r.first);
  const std::string bytes = marlun::testing::read_file(out);
  return Bytes(bytes.begin(), bytes.end());
}

// The fixed values a stand-in model answers with ("mesh", "blendshapes", "clip", "yunet-kps").
inline std::vector<double> model_values(const std::string& which) {
  const auto r = marlun::testing::run_shell(python() + " " + models_script() + " print " + which + " 2>&1");
  if (r.second != 0) throw std::runtime_error("make_models.py print " + which + ": " + r.first);
  std::vector<double> out;
  std::size_t at = 0;
  while (at < r.first.size()) {
    std::size_t used = 0;
    const std::string rest = r.first.substr(at);
    if (rest.find_first_not_of(" \n") == std::string::npos) break;
    out.push_back(std::stod(rest, &used));
    at += used;
  }
  return out;
}

// The checker's verdict and each graph input's and output's dimensions, or its complaint.
inline std::pair<std::string, int> describe(const marlun::testing::TempDir& dir, const Bytes& model) {
  const std::filesystem::path p = dir / "described.onnx";
  marlun::testing::write_file(p, std::string(model.begin(), model.end()));
  return marlun::testing::run_shell(python() + " " + models_script() + " describe " + p.string() + " 2>&1");
}

}  // namespace marlun::cull::ml::testing
