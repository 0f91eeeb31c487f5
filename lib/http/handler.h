// A handler answers one request: a plain synchronous function that may block
// (on the database, the disk); it runs on a worker thread.
#pragma once

#include <functional>

#include "lib/http/request.h"
#include "lib/http/response_writer.h"

namespace http {

using Handler = std::function<void(ResponseWriter&, Request&)>;

}  // namespace http
