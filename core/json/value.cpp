#include "core/json/value.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <limits>
#include <optional>

#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace marlun::json {

namespace {

// Sorts members by key and keeps the last of each repeated key.
void sort_members(Object& members) {
  if (std::is_sorted(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key <= b.key; }))
    return;
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
  Object kept;
  kept.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
    kept.push_back(std::move(members[i]));
  }
  members = std::move(kept);
}

}  // namespace

Value::Value(std::int64_t i) {
  if (i < 0)
    v_ = i;
  else
    v_ = static_cast<std::uint64_t>(i);
}

Value::Value(Object o) {
  sort_members(o);
  v_ = std::move(o);
}

Value Value::object(std::initializer_list<std::pair<std::string_view, Value>> members) {
  Object o;
  o.reserve(members.size());
  for (const auto& [k, v] : members) o.push_back(Member{std::string(k), v});
  return Value(std::move(o));
}

Value Value::unordered_object(Object o) {
  Value v;
  v.v_ = std::move(o);
  return v;
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const auto& members = as_object();
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

std::optional<std::int64_t> Value::to_i64() const {
  if (kind() == Kind::Int) return as_int();
  if (kind() == Kind::UInt && as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(as_uint());
  return std::nullopt;
}

std::optional<std::uint64_t> Value::to_u64() const {
  if (kind() == Kind::UInt) return as_uint();
  return std::nullopt;
}

void Value::normalize() {
  if (is_array()) {
    for (auto& v : as_array()) v.normalize();
  } else if (is_object()) {
    auto& members = as_object();
    for (auto& m : members) m.value.normalize();
    sort_members(members);
  }
}

bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

std::string ParseError::display() const { return fmt::format("{} at line {} column {}", message, line, column); }

std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, offset - line_start};
}

namespace {

constexpr std::size_t kMaxDepth = 128;  // this many open brackets at once is refused

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Iterator over the text that lets the builder see how far the lexer has read.
// The lexer takes a NUL byte for the end of the input even when the input has
// a length, which would let anything after it through unread; it is handed
// \x01 instead, a byte that is a fault wherever it stands (a control
// character in a string, a stray byte elsewhere), so the NUL is refused at
// its own place.
struct CountingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  const char* p = nullptr;
  const char* base = nullptr;
  std::size_t* consumed = nullptr;

  reference operator*() const { return *p == '\0' ? '\x01' : *p; }
  CountingIterator& operator++() {
    ++p;
    if (consumed != nullptr) *consumed = static_cast<std::size_t>(p - base);
    return *this;
  }
  CountingIterator operator++(int) {
    auto old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p == o.p; }
};

class TreeBuilder {
 public:
  using json_t = nlohmann::json;

  TreeBuilder(std::string_view text, bool document) : text_(text), document_(document) {}

  std::size_t consumed = 0;

  bool null() { return scalar(Value(), 4); }
  bool boolean(bool b) { return scalar(Value(b), b ? 4 : 5); }
  bool number_unsigned(json_t::number_unsigned_t u) { return number(Value(static_cast<std::uint64_t>(u))); }
  bool number_integer(json_t::number_integer_t i) {
    std::size_t b = value_begin();
    // "-0" arrives as the integer 0; it is the double -0.0.
    if (i == 0 && b < text_.size() && text_[b] == '-') return number(Value(-0.0));
    return number(Value(static_cast<std::int64_t>(i)));
  }
  bool number_float(json_t::number_float_t d, const std::string&) { return number(Value(static_cast<double>(d))); }
  bool string(std::string& s) {
    std::size_t b = value_begin();
    Value v(std::move(s));
    return add(std::move(v), b, consumed);
  }
  bool binary(json_t::binary_t&) { return true; }  // not produced by JSON text

  bool start_object(std::size_t) { return open(Value::unordered_object({})); }
  bool start_array(std::size_t) { return open(Value(Array{})); }
  bool key(std::string& k) {
    auto& f = stack_.back();
    f.key = std::move(k);
    f.key_end = static_cast<std::uint32_t>(consumed);
    cursor_ = consumed;
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (!error_) error_ = describe(position, ex.what());
    return false;
  }

  std::expected<Value, ParseError> finish(bool ok) {
    if (error_) return std::unexpected(*error_);
    if (!ok || !root_) return std::unexpected(error_at("EOF while parsing a value", text_.size()));
    return std::move(*root_);
  }

 private:
  struct Frame {
    Value container;
    std::string key;
    std::uint32_t key_end = 0;
  };

  // First byte of the value that the lexer has just read: past white space
  // and one separator after the last token whose end is known.
  std::size_t value_begin() const {
    std::size_t p = cursor_;
    while (p < text_.size() && is_space(text_[p])) ++p;
    if (p < text_.size() && (text_[p] == ',' || text_[p] == ':')) {
      ++p;
      while (p < text_.size() && is_space(text_[p])) ++p;
    }
    return p;
  }

  bool scalar(Value v, std::size_t length) {
    std::size_t b = value_begin();
    return add(std::move(v), b, b + length);
  }

  bool number(Value v) {
    std::size_t b = value_begin();
    // The token as the JSON grammar has it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    auto digit = [&](std::size_t i) { return i < text_.size() && std::isdigit(static_cast<unsigned char>(text_[i])); };
    std::size_t e = b;
    if (e < text_.size() && text_[e] == '-') ++e;
    if (e < text_.size() && text_[e] == '0') {
      ++e;
    } else {
      while (digit(e)) ++e;
    }
    if (e < text_.size() && text_[e] == '.') {
      ++e;
      while (digit(e)) ++e;
    }
    if (e < text_.size() && (text_[e] == 'e' || text_[e] == 'E')) {
      ++e;
      if (e < text_.size() && (text_[e] == '+' || text_[e] == '-')) ++e;
      while (digit(e)) ++e;
    }
    return add(std::move(v), b, e);
  }

  bool open(Value container) {
    std::size_t b = value_begin();
    if (stack_.size() + 1 >= kMaxDepth) {
      error_ = error_at("recursion limit exceeded", b + 1);
      return false;
    }
    container.begin = static_cast<std::uint32_t>(b);
    stack_.push_back(Frame{std::move(container), {}, 0});
    cursor_ = consumed;
    return true;
  }

  bool close() {
    Value v = std::move(stack_.back().container);
    stack_.pop_back();
    if (!document_ && v.is_object()) sort_members(v.as_object());
    std::size_t b = v.begin;
    return add(std::move(v), b, consumed);
  }

  bool add(Value v, std::size_t b, std::size_t e) {
    v.begin = static_cast<std::uint32_t>(b);
    v.end = static_cast<std::uint32_t>(e);
    cursor_ = e;
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    auto& f = stack_.back();
    if (f.container.is_array()) {
      f.container.as_array().push_back(std::move(v));
    } else {
      f.container.as_object().push_back(Member{std::move(f.key), std::move(v), f.key_end});
      f.key.clear();
    }
    return true;
  }

  ParseError error_at(std::string message, std::size_t offset) const {
    auto [line, column] = line_and_column(text_, offset);
    return ParseError{std::move(message), line, column};
  }

  // The reader's own wording of a syntax fault, from the parser's report
  // (`position`: bytes read up to and including the offending one).
  ParseError describe(std::size_t position, std::string_view what) const {
    auto has = [&](std::string_view s) { return what.find(s) != std::string_view::npos; };
    bool in_array = !stack_.empty() && stack_.back().container.is_array();
    std::size_t at = std::min(position, text_.size());
    if (has("; expected end of input")) {
      std::size_t p = root_ ? root_->end : 0;
      // "01": a number may not have a leading zero.
      if (root_ && root_->is_number() && p < text_.size() && std::isdigit(static_cast<unsigned char>(text_[p])))
        return error_at("invalid number", p + 1);
      while (p < text_.size() && is_space(text_[p])) ++p;
      return error_at("trailing characters", p + 1);
    }
    if (has("missing closing quote")) return error_at("EOF while parsing a string", text_.size());
    if (has("control character"))
      return error_at("control character (\\u0000-\\u001F) found while parsing a string", at);
    if (has("forbidden character after backslash") || has("must be followed by 4 hex digits"))
      return error_at("invalid escape", at);
    if (has("surrogate U+D800..U+DBFF")) return error_at("lone leading surrogate in hex escape", at);
    if (has("surrogate U+DC00..U+DFFF") || has("ill-formed UTF-8")) return error_at("invalid unicode code point", at);
    if (has("number overflow")) return error_at("number out of range", at);
    if (has("invalid number")) return error_at("invalid number", at);
    // A stray byte where a value should start; after a value or a key, the
    // place's own expectation below names what should have come.
    if (has("invalid literal") && has("while parsing value")) {
      // Letters before the offending byte: a literal that went wrong.
      bool partial = at >= 2 && std::isalpha(static_cast<unsigned char>(text_[at - 2]));
      return error_at(partial ? "expected ident" : "expected value", at);
    }
    if (has("unexpected end of input")) {
      if (has("while parsing array")) return error_at("EOF while parsing a list", text_.size());
      if (has("while parsing object")) return error_at("EOF while parsing an object", text_.size());
      return error_at("EOF while parsing a value", text_.size());
    }
    if (has("while parsing object key"))
      return error_at(has("unexpected '}'") ? "trailing comma" : "key must be a string", at);
    if (has("while parsing object separator")) return error_at("expected `:`", at);
    if (has("while parsing array")) return error_at("expected `,` or `]`", at);
    if (has("while parsing object")) return error_at("expected `,` or `}`", at);
    if (in_array && has("unexpected ']'")) return error_at("trailing comma", at);
    return error_at("expected value", at);
  }

  std::string_view text_;
  bool document_;
  std::size_t cursor_ = 0;
  std::vector<Frame> stack_;
  std::optional<Value> root_;
  std::optional<ParseError> error_;
};

std::expected<Value, ParseError> parse(std::string_view text, bool document) {
  if (text.size() >= std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(ParseError{"document too large", 1, 0});
  // The parser would skip a byte-order mark; JSON has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(ParseError{"expected value", 1, 1});
  TreeBuilder builder(text, document);
  CountingIterator first{text.data(), text.data(), &builder.consumed};
  CountingIterator last{text.data() + text.size(), text.data(), nullptr};
  bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  return builder.finish(ok);
}

}  // namespace

std::expected<Value, ParseError> parse_value(std::string_view text) { return parse(text, false); }
std::expected<Value, ParseError> parse_document(std::string_view text) { return parse(text, true); }

namespace {

const Member* first_repeated_key(const Value& v) {
  if (v.is_array()) {
    for (const Value& e : v.as_array())
      if (const Member* m = first_repeated_key(e)) return m;
  } else if (v.is_object()) {
    std::unordered_set<std::string_view> seen;
    for (const Member& m : v.as_object())
      if (!seen.insert(m.key).second) return &m;
    for (const Member& m : v.as_object())
      if (const Member* inner = first_repeated_key(m.value)) return inner;
  }
  return nullptr;
}

}  // namespace

std::expected<Value, ParseError> parse_command_args(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return doc;
  if (const Member* repeated = first_repeated_key(*doc)) {
    const auto [line, column] = line_and_column(text, repeated->key_end);
    return std::unexpected(ParseError{fmt::format("duplicate field `{}`", repeated->key), line, column});
  }
  doc->normalize();
  return doc;
}

}  // namespace marlun::json
