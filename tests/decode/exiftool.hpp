#pragma once
// The exiftool runner moved to tests/support, where every test folder reaches it.
#include "tests/support/exiftool.hpp"
