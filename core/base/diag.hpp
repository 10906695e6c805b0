#pragma once
// The back end's one channel for diagnostic lines. Every line carries its
// subsystem's tag, a level and its text, and goes to the one receiver the
// process installed: the programs install write_to_stderr (the application
// through report_diagnostics_on_stderr), tests install one that keeps what
// was emitted. Without a receiver a line is dropped.
//
// The receiver is the process's only slot for diagnostics, as standard error
// is the process's own; nothing else about the channel is shared.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace marlun::diag {

// Error, Warn and Notice reach standard error; Info and Debug only a receiver
// that asks for them.
enum class Level { Error, Warn, Notice, Info, Debug };

struct Line {
  Level level;
  // As the line begins: bracketed for a part of the application ("[collect]"),
  // a word and a colon for a feature that names itself ("proof:"). Empty for a
  // line that says where it comes from in its text: the levelled problems of
  // single items, which standard error tags by level, and a notice read as it is.
  std::string_view tag;
  std::string_view text;
};

// Called from whichever thread emits, possibly several at once.
using Receiver = std::function<void(const Line&)>;

// Installs a receiver (an empty one removes it) and gives back the previous one.
Receiver set_receiver(Receiver r);

void emit(const Line& line);
inline void emit(Level level, std::string_view text) { emit(Line{level, {}, text}); }
inline void warn(std::string_view text) { emit(Level::Warn, text); }

inline void error(std::string_view tag, std::string_view text) { emit(Line{Level::Error, tag, text}); }
inline void warn(std::string_view tag, std::string_view text) { emit(Line{Level::Warn, tag, text}); }
inline void notice(std::string_view tag, std::string_view text) { emit(Line{Level::Notice, tag, text}); }
inline void info(std::string_view tag, std::string_view text) { emit(Line{Level::Info, tag, text}); }
inline void debug(std::string_view tag, std::string_view text) { emit(Line{Level::Debug, tag, text}); }

// The line as it reads, without a level: "[collect] 127.0.0.1:41620", or the
// text alone when it has no tag.
std::string said(const Line& line);

// What standard error shows of a line, with its line break: the tag and the
// text, "[warn] "/"[error] " and the text for an untagged problem, the text
// alone for an untagged notice; nothing below Notice.
std::optional<std::string> stderr_text(const Line& line);

// The sink of the programs: stderr_text in one write, so the lines of several
// threads never interleave.
void write_to_stderr(const Line& line);

}  // namespace marlun::diag
