// The little of HTTP/1.1 that the metrics endpoint speaks: one request for one page, then a close.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace glanth {

inline constexpr std::string_view kEndOfHead = "\r\n\r\n";

inline constexpr std::string_view kForbiddenAnswer =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

enum class HttpRefusal : uint8_t { BadRequest, NotFound, MethodNotAllowed, NotReady };

// Nothing if the bytes begin with a whole request for the metrics page.
std::optional<HttpRefusal> judge_metrics_request(std::string_view received);

std::string refusal_answer(HttpRefusal refusal);

// What goes before a page of that size.
std::string page_head(size_t size);

}  // namespace glanth
