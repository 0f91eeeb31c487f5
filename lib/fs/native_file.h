// An open file as the system names it, for code that hands files to the
// system without knowing which system it is.
#pragma once

namespace fs {

#ifdef _WIN32
using NativeFile = void*;  // HANDLE
#else
using NativeFile = int;    // file descriptor
#endif

}  // namespace fs
