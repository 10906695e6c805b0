#pragma once
// A benchmark that cannot go on says why, under its own name, and exits 1.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/base/error.hpp"

namespace marlun::bench {

struct Fatal {
  std::string_view program;

  [[noreturn]] void die(const std::string& what) const {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(), what.c_str());
    std::exit(1);
  }
  template <class T>
  T must(Result<T> r, const char* what) const {
    if (!r) die(fmt::format("{}: {}", what, r.error().display()));
    return std::move(*r);
  }
  void must(Status r, const char* what) const {
    if (!r) die(fmt::format("{}: {}", what, r.error().display()));
  }
};

}  // namespace marlun::bench
