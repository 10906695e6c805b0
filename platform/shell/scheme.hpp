#pragma once
// Custom URL schemes of the web views (thumb, preview, media, pin, qplugin).
// A handler gets the shell's own record of the asking web view's label, the
// request and a responder it may complete later from any thread; the shell
// finishes the request on the main loop. Nothing here needs GTK, so handlers
// are tested with a responder of their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marlun::platform::shell {

struct SchemeResponse {
  int status = 200;
  // Sent in this order; names as given (the schemes write them in lower case).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct SchemeRequest {
  std::string uri;     // as the web view asked, e.g. "thumb://localhost/42?s=256&v=1&l=..."
  std::string method;  // "GET" when the web view did not say
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
  // The raw path (from the first "/" after the authority, up to "?" or "#"),
  // never percent-decoded; "" when the URI has none.
  std::string_view path() const;
  // The raw query after the first "?", up to "#"; none without a "?".
  std::optional<std::string_view> query() const;
};

// Completes one request exactly once; later answers are ignored. A responder
// dropped unanswered answers 500 "no answer", so no request hangs.
class SchemeResponder {
 public:
  using Finish = std::function<void(SchemeResponse)>;
  explicit SchemeResponder(Finish finish);
  SchemeResponder(SchemeResponder&&) noexcept;
  SchemeResponder& operator=(SchemeResponder&&) noexcept;
  SchemeResponder(const SchemeResponder&) = delete;
  SchemeResponder& operator=(const SchemeResponder&) = delete;
  ~SchemeResponder();

  void answer(SchemeResponse response);
  bool answered() const { return finish_ == nullptr; }

 private:
  std::unique_ptr<Finish> finish_;
};

using SchemeHandler =
    std::function<void(std::string_view webview_label, SchemeRequest request, SchemeResponder responder)>;

// The address of `path` on an item scheme as a page's bridge builds it:
// "<scheme>://localhost/<key>/<path>", the path encoded as a URI component
// (no "<key>/" for an empty key, which a keyed scheme never serves).
std::string item_scheme_url(std::string_view scheme, std::string_view key, std::string_view path);

}  // namespace marlun::platform::shell
