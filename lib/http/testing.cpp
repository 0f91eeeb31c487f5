/*
 * Runs a handler without a socket: a request is built from raw text, the answer is collected in
 * memory, then parsed back into its parts. makeRequest sends the text through parseRequestHead, so
 * a test request has to satisfy the real parser. serve joins both ends: it works out the
 * connection facts from the request, runs the handler, finishes the writer and gives the collected
 * bytes to parseAnswer.
 */
#include "lib/http/testing.h"

#include <stdexcept>
#include <vector>

#include "lib/base/ascii.h"
#include "lib/fs/fs.h"

namespace http::testing {

bool MemoryTransport::write(std::span<const std::string_view> pieces) {
  for (auto p : pieces) bytes.append(p);
  return true;
}

// Copies in pieces of up to 64 KiB: 100000 bytes need at least two reads. A file that ends before
// length gives false, with the bytes read so far kept.
bool MemoryTransport::sendFile(NativeFile file, uint64_t offset, uint64_t length) {
  ++sendFileCalls;
  std::vector<char> buf(65536);
  while (length > 0) {
    size_t got = 0;
    if (!fs::readAt(file, buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), length)), offset, got).ok() ||
        got == 0)
      return false;
    bytes.append(buf.data(), got);
    offset += got;
    length -= got;
  }
  return true;
}

Answer parseAnswer(const std::string& raw) {
  Answer a;
  a.raw = raw;
  size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) throw std::runtime_error("answer without a complete head: " + raw);
  size_t lineEnd = raw.find("\r\n");
  a.statusLine = raw.substr(0, lineEnd);
  // In "HTTP/1.1 200 OK" the version and space fill indexes 0 to 8, so the code starts at 9.
  a.status = std::stoi(a.statusLine.substr(9, 3));
  size_t pos = lineEnd + 2;
  // The last header's line break is the one at headEnd, so pos then passes headEnd and the loop
  // ends.
  while (pos < headEnd) {
    size_t e = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, e - pos);
    size_t colon = line.find(": ");
    a.headers.add(line.substr(0, colon), line.substr(colon + 2));
    pos = e + 2;
  }
  std::string rest = raw.substr(headEnd + 4);
  if (equalsIgnoreCase(a.headers.get("Transfer-Encoding"), "chunked")) {
    ChunkedDecoder d;
    d.feed(rest, a.body, std::string::npos);
    if (!d.done()) throw std::runtime_error("bad chunked answer");
  } else {
    a.body = rest;
  }
  return a;
}

TestRequest makeRequest(std::string_view head, std::string body) {
  TestRequest t;
  HeadResult r = parseRequestHead(head, t.request);
  if (r.kind != HeadResult::kComplete) throw std::runtime_error("test request does not parse: " + std::string(head));
  t.body = std::make_unique<StringBody>(std::move(body));
  // Points into the object t.body owns, so it survives a move of the TestRequest but not its
  // destruction.
  t.request.body = t.body.get();
  t.request.remoteAddr = "127.0.0.1:50000";
  return t;
}

TestRequest makeRequest(std::string_view method, std::string_view target, std::string_view extraHeaders,
                        std::string body) {
  std::string head = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: example\r\n";
  head += extraHeaders;
  if (!body.empty()) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "\r\n";
  return makeRequest(head, std::move(body));
}

Answer serve(const Handler& handler, Request& request) {
  MemoryTransport t;
  RequestInfo info;
  info.head = request.method == "HEAD";
  info.versionMajor = request.versionMajor;
  info.versionMinor = request.versionMinor;
  const std::string connection = base::asciiLowerCopy(request.header.get("Connection"));
  // "close" wins over "keep-alive"; with neither, minor version 1 stays open and 0 closes.
  info.keepAlive = connection.find("close") == std::string::npos &&
                   (request.versionMinor >= 1 || connection.find("keep-alive") != std::string::npos);
  ResponseWriter w(t, info);
  handler(w, request);
  w.finish();
  Answer a = parseAnswer(t.bytes);
  a.closeAfter = w.closeAfter();
  return a;
}

}  // namespace http::testing
