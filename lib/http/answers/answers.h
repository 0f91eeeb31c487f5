// The two answers every part of the server gives in the same form.
#pragma once

#include <string>
#include <string_view>

#include "lib/http/answers/response_writer.h"
#include "lib/http/message/request.h"

namespace http {

// Redirect with the given status (303 from handlers, 301 from the router and
// file delivery). Location holds the target with bytes at 0x80 and above as
// "%xx" (lower-case hex) and "\" as "%5C" (a browser would read it as "/").
// When the handler set no Content-Type, GET and HEAD get
// "text/html; charset=utf-8" and GET a short anchor body linking the target.
void redirect(ResponseWriter& w, const Request& r, std::string_view target, int status);

// Plain-text error answer: Content-Length dropped, Content-Type
// "text/plain; charset=utf-8", X-Content-Type-Options "nosniff", the status,
// and the message followed by a newline.
void plainError(ResponseWriter& w, std::string_view message, int status);

// & < > " ' as &amp; &lt; &gt; &#34; &#39;.
std::string htmlEscape(std::string_view s);

// Bytes at 0x80 and above as "%xx".
std::string hexEscapeNonAscii(std::string_view s);

}  // namespace http
