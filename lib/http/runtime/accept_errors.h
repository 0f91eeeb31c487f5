// Which failures of accepting a connection the server waits out instead of
// stopping: running out of descriptors, sockets, buffers or memory, and a
// connection reset or aborted before it was taken. The listener is still
// good then; the accept loop backs off (5 ms doubling to 1 s) and goes on.
// Anything else means the listener itself is broken, and serving ends.
#pragma once

namespace http {

// code: the system's error number as the socket layer reports it (errno on
// Linux; the Winsock or Win32 error code on Windows).
bool acceptErrorIsTemporary(int code);

}  // namespace http
