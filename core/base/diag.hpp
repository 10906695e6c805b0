#pragma once
// Levelled diagnostics for per-item problems that do not fail an operation.
// Nothing is reported until a receiver is installed; the application installs
// none, tests install one to look at what was emitted.

#include <functional>
#include <string_view>

namespace marlun::diag {

enum class Level { Error, Warn, Info, Debug };

// Called from whichever thread emits, possibly several at once.
using Receiver = std::function<void(Level, std::string_view text)>;

// Installs a receiver (an empty one removes it) and gives back the previous one.
Receiver set_receiver(Receiver r);

void emit(Level level, std::string_view text);
inline void warn(std::string_view text) { emit(Level::Warn, text); }

}  // namespace marlun::diag
