/*
 * Turns an error number into text by one of two routes, chosen at compile time. On Windows the
 * system's message table is asked first, then a short built-in list of socket errors, and last
 * comes a line with the bare number, so the result is never empty there. Elsewhere the standard
 * library's system category answers alone.
 */
#include "lib/base/system_error.h"

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>

#include <string_view>
#else
#include <cstring>
#include <system_error>
#endif

namespace base {

#ifdef _WIN32

namespace {

// Windows's own texts for the socket errors a server shows most, used only
// when the system's message table lacks them (Wine's has no text for
// several Winsock codes), so the log line still says what happened.
struct KnownText {
  int code;
  std::string_view text;
};
constexpr KnownText kWinsockTexts[] = {
    {WSAEACCES, "An attempt was made to access a socket in a way forbidden by its access permissions."},
    {WSAEMFILE, "Too many open sockets."},
    {WSAEADDRINUSE, "Only one usage of each socket address (protocol/network address/port) is normally permitted."},
    {WSAEADDRNOTAVAIL, "The requested address is not valid in its context."},
    {WSAENETUNREACH, "A socket operation was attempted to an unreachable network."},
    {WSAECONNABORTED, "An established connection was aborted by the software in your host machine."},
    {WSAECONNRESET, "An existing connection was forcibly closed by the remote host."},
    {WSAENOBUFS,
     "An operation on a socket could not be performed because the system lacked sufficient buffer space or "
     "because a queue was full."},
    {WSAETIMEDOUT,
     "A connection attempt failed because the connected party did not properly respond after a period of time, "
     "or established connection failed because connected host has failed to respond."},
    {WSAECONNREFUSED, "No connection could be made because the target machine actively refused it."},
    {WSAEHOSTUNREACH, "A socket operation was attempted to an unreachable host."},
    {WSAHOST_NOT_FOUND, "No such host is known."},
};

// Gives empty text when the table has nothing for the code or the conversion fails, which sends
// systemErrorText on to its own list.
std::string fromSystemTable(int code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the call allocates the text itself and writes its address through the
  // buffer argument, hence the cast. IGNORE_INSERTS leaves marks such as %1 as they stand, since
  // no arguments are passed to fill them.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string out;
  if (n > 0 && buf) {
    // The first call only measures the UTF-8 length and the second fills the string. n leaves out
    // the terminating null, so neither length counts one.
    int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<size_t>(len > 0 ? len : 0));
    if (len > 0) WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), out.data(), len, nullptr, nullptr);
  }
  if (buf) LocalFree(buf);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace

std::string systemErrorText(int code) {
  std::string text = fromSystemTable(code);
  if (!text.empty()) return text;
  for (const auto& known : kWinsockTexts)
    if (known.code == code) return std::string(known.text);
  return "Unknown error (" + std::to_string(code) + ")";
}

#else

std::string systemErrorText(int code) { return std::system_category().message(code); }

#endif

}  // namespace base
