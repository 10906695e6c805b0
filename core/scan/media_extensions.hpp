#pragma once
// The media extensions live in core/base so that the XMP sidecar index, below the scan, reads
// the same table.
#include "core/base/media_extensions.hpp"
