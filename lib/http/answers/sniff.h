// Content type of a body from its first bytes, after the WHATWG MIME Sniffing
// standard (the rules a server applies when no type is known): HTML, XML,
// PDF, PostScript, images, audio and video, fonts, archives, and text versus
// binary. Only the first 512 bytes are looked at.
#pragma once

#include <string>
#include <string_view>

namespace http {

std::string detectContentType(std::string_view data);

}  // namespace http
