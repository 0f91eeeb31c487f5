// How a connection waits for a client that is not taking its answer as
// fast as it comes, one way per platform: the connection has written what
// the socket took at once (OutputQueue::sendSome said kWouldBlock) and
// calls awaitWritable, whose `done(ec)` runs on the event loop once the
// client has made room; the connection then writes on. Internal to lib/http.
//
// The wait is the connection's one operation in flight: until `done` runs
// nothing else touches the socket or the queue (on Windows the system
// reads the queue's bytes meanwhile), and from another thread only
// endSocketWaits may be called.
#pragma once

#include "lib/http/runtime/output_queue.h"
#include "lib/http/runtime/server_core.h"

#ifdef _WIN32
#include "lib/http/runtime/write_wait_windows.h"
#else
#include "lib/http/runtime/write_wait_posix.h"
#endif
