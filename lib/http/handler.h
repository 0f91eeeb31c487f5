// A handler answers one request: a plain synchronous function that may block
// (on the database, the disk); it runs on a worker thread.
#pragma once

#include <functional>

#include "lib/http/answers/response_writer.h"
#include "lib/http/message/request.h"

namespace http {

using Handler = std::function<void(ResponseWriter&, Request&)>;

}  // namespace http
