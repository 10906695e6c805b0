#pragma once
// The small texts of HTTP the program's loopback doors (and the tests' fake
// services) share: the reason phrase of a status line, and field names and
// values as they are read.

#include <cstdint>
#include <string_view>

namespace marlun::net {

// "Not Found" for 404; "Error" for a status none of the doors answers.
std::string_view http_reason_phrase(std::uint16_t status);
// Field names compare without regard to ASCII case.
bool same_http_name(std::string_view a, std::string_view b);
// A field's value without the blanks and tabs around it.
std::string_view trim_http_blanks(std::string_view value);

}  // namespace marlun::net
