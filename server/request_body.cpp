/*
 * Lets a body in only for a POST to exactly /login; otherwise 0.
 */
#include "server/request_body.h"

#include "lib/http/forms/forms.h"

namespace server {

uint64_t requestBodyLimit(const http::Request& r) {
  if (r.path == "/login" && r.method == "POST") return http::kMaxFormBodyBytes + 1;
  return 0;
}

}  // namespace server
