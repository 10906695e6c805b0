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

Shape Shape::element(std::size_t index) const {
  switch (kind) {
    case Kind::whole:
    case Kind::kind_only:
      return *this;
    case Kind::each:
      return part(table, 0);
    case Kind::record:
      return index < count ? part(table, index) : kind_only();
  }
  return whole();
}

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

  // text_order: keep a document's order, pass over nesting past the limit
  // rather than fail, build only what `shape` reads, and keep what came
  // before a syntax fault (finish_text_order).
  TreeBuilder(std::string_view text, bool document, bool text_order = false, Shape shape = Shape::whole())
      : text_(text), document_(document || text_order), text_order_(text_order), root_shape_(shape) {}

  std::size_t consumed = 0;

  // Scalars passed over are still placed, so that a leading zero is refused
  // there as anywhere else.
  bool null() { return scalar(Value(), 4); }
  bool boolean(bool b) { return scalar(Value(b), b ? 4 : 5); }
  bool number_unsigned(json_t::number_unsigned_t u) { return number(Value(static_cast<std::uint64_t>(u))); }
  bool number_integer(json_t::number_integer_t i) {
    // "-0" arrives as the integer 0. A reply read in text order (the
    // proofing service's) takes it as the integer it is written as; everywhere
    // else it is the double -0.0, which no integer field accepts.
    if (i == 0 && !text_order_) return number(Value(-0.0));
    if (i == 0) return number(Value(std::uint64_t{0}));
    return number(Value(static_cast<std::int64_t>(i)));
  }
  bool number_float(json_t::number_float_t d, const std::string&) { return number(Value(static_cast<double>(d))); }
  bool string(std::string& s) {
    if (skipping()) {
      cursor_ = consumed;
      return true;
    }
    std::size_t b = value_begin();
    Value v(std::move(s));
    return add(std::move(v), b, consumed);
  }
  bool binary(json_t::binary_t&) { return true; }  // not produced by JSON text

  bool start_object(std::size_t) {
    if (skipping()) return skip_open(false);
    return open(Value::unordered_object({}));
  }
  bool start_array(std::size_t) {
    if (skipping()) return skip_open(true);
    return open(Value(Array{}));
  }
  bool key(std::string& k) {
    cursor_ = consumed;
    if (skipping()) return true;
    auto& f = stack_.back();
    f.member_shape = f.shape.kind == Shape::Kind::each ? f.shape.part(f.shape.table, 0) : f.shape;
    if (f.shape.kind == Shape::Kind::record) {
      const std::size_t i = f.shape.field(f.shape.table, k);
      if (i == Shape::npos) {
        drop_next_ = true;
        return true;
      }
      if (f.seen.size() < f.shape.count) f.seen.resize(f.shape.count);
      f.member_shape = f.seen[i] ? Shape::kind_only() : f.shape.part(f.shape.table, i);
      f.seen[i] = true;
    }
    f.key = std::move(k);
    f.key_end = static_cast<std::uint32_t>(consumed);
    f.has_key = true;
    return true;
  }
  bool end_object() { return skipping() ? skip_close() : close(); }
  bool end_array() { return skipping() ? skip_close() : close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (!error_) error_ = describe(position, ex.what());
    return false;
  }

  std::expected<Value, ParseError> finish(bool ok) {
    if (error_) return std::unexpected(*error_);
    if (!ok || !root_) return std::unexpected(error_at("EOF while parsing a value", text_.size()));
    return std::move(*root_);
  }

  TextOrderTree finish_text_order(bool ok) {
    TextOrderTree out;
    out.deep = std::move(deep_);
    if (!error_ && ok && root_) {
      out.root = std::move(*root_);
      return out;
    }
    if (!error_) error_ = error_at("EOF while parsing a value", text_.size());
    out.fault = std::move(error_);
    // Close what is open from the inside out, each into its holder.
    std::optional<Value> pending;
    if (skipping() && skip_ != Skip::drop) {
      pending = placeholder(skip_kinds_.front());
      pending->begin = skip_begin_;
      pending->end = TextOrderTree::kCut;
      if (skip_ == Skip::deep) out.deep.push_back(skip_begin_);
    }
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      if (!pending && f.has_key) {
        pending = Value();
        pending->begin = pending->end = TextOrderTree::kCut;
      }
      if (pending) attach(f, std::move(*pending));
      Value container = std::move(f.container);
      container.end = TextOrderTree::kCut;
      stack_.pop_back();
      pending = std::move(container);
    }
    if (pending)
      out.root = std::move(pending);
    else if (root_)
      out.root = std::move(root_);
    return out;
  }

 private:
  struct Frame {
    Value container;
    std::string key;
    std::uint32_t key_end = 0;
    bool has_key = false;    // a key whose value has not been added yet
    Shape shape;             // what is read of the container
    Shape member_shape;      // of the value of `key`
    std::vector<bool> seen;  // a record's fields met so far
  };

  // What is passed over: nesting past the limit (a placeholder listed as
  // deep), an unknown member (nothing), content whose kind alone is read (a
  // placeholder).
  enum class Skip : std::uint8_t { deep, drop, kind_only };

  bool skipping() const { return !skip_kinds_.empty(); }
  static Value placeholder(bool is_array) { return is_array ? Value(Array{}) : Value::unordered_object({}); }

  bool skip_open(bool is_array) {
    skip_kinds_.push_back(is_array);
    cursor_ = consumed;
    return true;
  }
  bool skip_close() {
    const bool is_array = skip_kinds_.back();
    skip_kinds_.pop_back();
    cursor_ = consumed;
    if (skipping() || skip_ == Skip::drop) return true;
    if (skip_ == Skip::deep) deep_.push_back(skip_begin_);
    return add(placeholder(is_array), skip_begin_, consumed);
  }

  // Passing over starts at the array or object that opens at `begin`.
  bool skip_from(Skip how, std::size_t begin, bool is_array) {
    skip_ = how;
    skip_begin_ = static_cast<std::uint32_t>(begin);
    return skip_open(is_array);
  }

  // What is read of the next value: the root's, an array element's by its
  // index, or a member's by its key.
  Shape next_shape() const {
    if (stack_.empty()) return root_shape_;
    const Frame& f = stack_.back();
    if (f.container.is_array()) return f.shape.element(f.container.as_array().size());
    return f.member_shape;
  }

  static void attach(Frame& f, Value v) {
    if (f.container.is_array()) {
      f.container.as_array().push_back(std::move(v));
    } else {
      f.container.as_object().push_back(Member{std::move(f.key), std::move(v), f.key_end});
      f.has_key = false;
    }
  }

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
    // "01": reading as the text runs stops at the second digit, before any
    // record has seen the number.
    if (text_order_ && digit(e)) {
      error_ = error_at("invalid number", e + 1);
      return false;
    }
    return add(std::move(v), b, e);
  }

  bool open(Value container) {
    std::size_t b = value_begin();
    // An unknown member is not read, so its nesting counts for nothing.
    if (drop_next_) {
      drop_next_ = false;
      return skip_from(Skip::drop, b, container.is_array());
    }
    if (stack_.size() + 1 >= kMaxDepth) {
      if (text_order_) return skip_from(Skip::deep, b, container.is_array());
      error_ = error_at("recursion limit exceeded", b + 1);
      return false;
    }
    const Shape shape = next_shape();
    if (shape.kind == Shape::Kind::kind_only) return skip_from(Skip::kind_only, b, container.is_array());
    container.begin = static_cast<std::uint32_t>(b);
    stack_.push_back(Frame{std::move(container), {}, 0, false, shape, Shape::whole(), {}});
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
    cursor_ = e;
    if (skipping()) return true;
    if (drop_next_) {
      drop_next_ = false;
      return true;
    }
    v.begin = static_cast<std::uint32_t>(b);
    v.end = static_cast<std::uint32_t>(e);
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
      f.has_key = false;
    }
    return true;
  }

  ParseError error_at(std::string message, std::size_t offset) const {
    offset = std::min(offset, text_.size());
    auto [line, column] = line_and_column(text_, offset);
    return ParseError{std::move(message), line, column, offset};
  }

  // The reader's own wording of a syntax fault, from the parser's report
  // (`position`: bytes read up to and including the offending one).
  ParseError describe(std::size_t position, std::string_view what) const {
    auto has = [&](std::string_view s) { return what.find(s) != std::string_view::npos; };
    bool in_array = skipping() ? skip_kinds_.back() : !stack_.empty() && stack_.back().container.is_array();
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
    if (has("surrogate U+D800..U+DBFF")) {
      // After a leading surrogate: the text ends, the second escape is no
      // trailing surrogate, or no second escape follows at all.
      if (position > text_.size()) return error_at("EOF while parsing a string", text_.size());
      bool second_escape = at >= 6 && text_.compare(at - 6, 2, "\\u") == 0;
      return error_at(second_escape ? "lone leading surrogate in hex escape" : "unexpected end of hex escape", at);
    }
    if (has("surrogate U+DC00..U+DFFF") || has("ill-formed UTF-8")) return error_at("invalid unicode code point", at);
    if (has("number overflow")) return error_at("number out of range", at);
    if (has("invalid number")) return error_at("invalid number", at);
    // A stray byte where a value should start; after a value or a key, the
    // place's own expectation below names what should have come.
    if (has("invalid literal") && has("while parsing value")) {
      // The text ends inside a word: it is cut short rather than wrong.
      if (position > text_.size()) return error_at("EOF while parsing a value", text_.size());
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
  bool text_order_;
  std::size_t cursor_ = 0;
  std::vector<Frame> stack_;
  std::optional<Value> root_;
  std::optional<ParseError> error_;
  // Passing over: one entry per open bracket (true for an array), the first
  // one's place and why it is passed; the places of nesting passed past the
  // limit.
  std::vector<bool> skip_kinds_;
  std::uint32_t skip_begin_ = 0;
  Skip skip_ = Skip::deep;
  std::vector<std::uint32_t> deep_;
  Shape root_shape_;
  bool drop_next_ = false;  // the value of an unknown member comes next
};

// A fault found before the parser runs.
std::optional<ParseError> refused_at_once(std::string_view text) {
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return ParseError{"document too large", 1, 0, 0};
  // The parser would skip a byte-order mark; JSON has none.
  if (text.starts_with("\xEF\xBB\xBF")) return ParseError{"expected value", 1, 1, 1};
  return std::nullopt;
}

bool run_parser(std::string_view text, TreeBuilder& builder) {
  CountingIterator first{text.data(), text.data(), &builder.consumed};
  CountingIterator last{text.data() + text.size(), text.data(), nullptr};
  return nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false);
}

std::expected<Value, ParseError> parse(std::string_view text, bool document) {
  if (auto fault = refused_at_once(text)) return std::unexpected(std::move(*fault));
  TreeBuilder builder(text, document);
  return builder.finish(run_parser(text, builder));
}

}  // namespace

std::expected<Value, ParseError> parse_value(std::string_view text) { return parse(text, false); }
std::expected<Value, ParseError> parse_document(std::string_view text) { return parse(text, true); }

TextOrderTree parse_text_order(std::string_view text, Shape shape) {
  if (auto fault = refused_at_once(text)) {
    TextOrderTree out;
    out.fault = std::move(fault);
    return out;
  }
  TreeBuilder builder(text, true, true, shape);
  return builder.finish_text_order(run_parser(text, builder));
}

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
