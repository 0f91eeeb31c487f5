// How much of a request's body its handler reads. The server receives that
// much before the handler runs, so no handler waits on its client.
#pragma once

#include <cstdint>

#include "lib/http/message/request.h"

namespace server {

// A sign-in's form: up to the form limit, and one byte more to tell a
// longer body. Nothing else here reads a body: the branch lookup takes only
// the query string, and pages and files ignore what is sent.
uint64_t requestBodyLimit(const http::Request& r);

}  // namespace server
