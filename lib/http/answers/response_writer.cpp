#include "lib/http/answers/response_writer.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "lib/fs/fs.h"
#include "lib/http/answers/sniff.h"
#include "lib/http/message/http_date.h"
#include "lib/http/message/syntax.h"

namespace http {

namespace {

// Files up to this size are read and sent together with the headers in one
// write: fewer system calls than a separate zero-copy send.
constexpr uint64_t kInlineFileLimit = 16 * 1024;


// Header values never carry line breaks onto the wire.
std::string_view cleanValue(std::string_view v, std::string& scratch) {
  // A plain loop: find_first_of with a set calls memchr once per character.
  if (std::none_of(v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n'; })) return v;
  scratch.assign(v);
  std::replace(scratch.begin(), scratch.end(), '\r', ' ');
  std::replace(scratch.begin(), scratch.end(), '\n', ' ');
  return scratch;
}

bool validName(std::string_view n) {
  if (n.empty()) return false;
  for (unsigned char c : n)
    if (c <= 0x20 || c >= 0x7f || c == ':') return false;
  return true;
}

int64_t parseLength(std::string_view v) {
  int64_t n = -1;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size() || n < 0) return -1;
  return n;
}

// The Date header changes once a second; format it once a second per thread.
const std::string& currentDate() {
  thread_local int64_t second = -1;
  thread_local std::string text;
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  if (now != second) {
    second = now;
    text = formatHttpDate(now);
  }
  return text;
}

}  // namespace

ResponseWriter::ResponseWriter(Transport& transport, RequestInfo info)
    : transport_(transport), info_(info) {
  close_ = !info.keepAlive;
  header_.reserve(8);  // a file answer has five or six fields: one allocation, not four
}

void ResponseWriter::writeHeader(int status) {
  if (status_ == 0 && !committed_) status_ = status;
}

bool ResponseWriter::bodyAllowed() const {
  int s = status();
  return !(s >= 100 && s < 200) && s != 204 && s != 304;
}

bool ResponseWriter::reset() {
  if (committed_) return false;
  header_.clear();
  status_ = 0;
  buffer_.clear();
  written_ = 0;
  return true;
}

bool ResponseWriter::write(std::string_view data) {
  if (broken_ || finished_) return false;
  if (status_ == 0) status_ = 200;
  if (!bodyAllowed()) return false;
  if (data.empty()) return true;
  written_ += data.size();
  if (!committed_) {
    if (buffer_.size() + data.size() <= kBufferLimit) {
      buffer_.append(data);
      return true;
    }
    if (!commit(false, data)) return false;
  }
  return queue(data);
}

bool ResponseWriter::writeOwned(std::string&& data) {
  if (broken_ || finished_) return false;
  if (status_ == 0) status_ = 200;
  if (!bodyAllowed()) return false;
  if (data.empty()) return true;
  if (!committed_ && buffer_.size() + data.size() <= kBufferLimit) return write(std::string_view(data));
  written_ += data.size();
  if (!committed_ && !commit(false, data)) return false;
  // Where queue() would copy the bytes into a buffer that holds no body yet,
  // they wait for the rest of the answer as they are.
  if (held_.empty() && buffer_.size() == headBytes_ && data.size() < kFlushLimit) {
    held_ = std::move(data);
    return true;
  }
  return queue(data);
}

bool ResponseWriter::queue(std::string_view data) {
  // Small writes gather into one piece: fewer system calls and chunks.
  if (buffer_.size() - headBytes_ + held_.size() + data.size() < kFlushLimit) {
    (held_.empty() ? buffer_ : held_).append(data);
    return true;
  }
  return sendBuffered(data);
}

bool ResponseWriter::sendFile(NativeFile file, uint64_t offset, uint64_t length) {
  if (broken_ || finished_) return false;
  if (status_ == 0) status_ = 200;
  if (!bodyAllowed()) return false;
  if (length == 0) return true;
  const bool lengthKnown = header_.has("Content-Length");
  if (!committed_ && lengthKnown && buffer_.empty() && length <= kInlineFileLimit) {
    // Small file: one write for headers and bytes together (room left for
    // the header block that goes in front).
    std::string bytes;
    bytes.reserve(length + 512);
    bytes.resize(length);
    size_t got = 0, total = 0;
    while (total < length) {
      if (!fs::readAt(file, bytes.data() + total, length - total, offset + total, got).ok() || got == 0) {
        broken_ = close_ = true;
        return false;
      }
      total += got;
    }
    buffer_ = std::move(bytes);
    written_ += length;
    if (!commit(false)) return false;
    return sendBuffered({});
  }
  if ((committed_ || (lengthKnown && buffer_.empty())) && !chunked_) {
    if (!committed_ && !commit(false)) return false;
    if (!sendBuffered({})) return false;
    written_ += length;
    if (info_.head) return true;
    if (declaredLength_ >= 0) {
      // Never past the declared length, as for bytes from memory.
      uint64_t room = static_cast<uint64_t>(declaredLength_) > sentBody_
                          ? static_cast<uint64_t>(declaredLength_) - sentBody_
                          : 0;
      if (length > room) {
        length = room;
        close_ = true;
      }
    }
    sentBody_ += length;
    if (length == 0) return true;
    if (!transport_.sendFile(file, offset, length)) {
      broken_ = close_ = true;
      return false;
    }
    return true;
  }
  // Framing needs the bytes themselves (chunked, or still deciding): copy.
  std::vector<char> buf(64 * 1024);
  uint64_t done = 0;
  while (done < length) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), length - done));
    size_t got = 0;
    if (!fs::readAt(file, buf.data(), want, offset + done, got).ok() || got == 0) {
      broken_ = close_ = true;
      return false;
    }
    if (!write(std::string_view(buf.data(), got))) return false;
    done += got;
  }
  return true;
}

bool ResponseWriter::commit(bool complete, std::string_view pending) {
  committed_ = true;
  const int code = status();
  const bool allowed = bodyAllowed();

  // The Date field takes its place now; its text goes straight into the
  // header block below, not through a copy kept in the field.
  const bool addDate = !header_.has("Date");
  if (addDate) header_.add("Date", std::string());

  const bool hasTE = header_.has("Transfer-Encoding");
  if (!header_.has("Content-Type") && !hasTE && allowed && (!buffer_.empty() || !pending.empty())) {
    // The type comes from the first bytes written, whether they were
    // gathered here or arrive with the write that ends the gathering.
    std::string first = buffer_.substr(0, kSniffLength);
    first.append(pending.substr(0, kSniffLength - first.size()));
    header_.set("Content-Type", detectContentType(first));
  }

  if (const std::string* cl = header_.find("Content-Length")) {
    declaredLength_ = parseLength(*cl);
    if (declaredLength_ < 0) header_.erase("Content-Length");
  }
  if (!allowed) {
    // 1xx, 204 and 304 carry no body and no framing headers of their own.
    if (code == 204 || code < 200) header_.erase("Content-Length");
    header_.erase("Transfer-Encoding");
  } else if (declaredLength_ < 0) {
    if (complete && !hasTE && (!info_.head || !buffer_.empty())) {
      header_.set("Content-Length", std::to_string(buffer_.size()));
      declaredLength_ = static_cast<int64_t>(buffer_.size());
    } else if (!complete && !info_.head) {
      if (info_.versionMajor == 1 && info_.versionMinor >= 1) {
        header_.set("Transfer-Encoding", "chunked");
        chunked_ = true;
      } else {
        closeDelimited_ = true;
        close_ = true;
      }
    }
  }

  if (const std::string* c = header_.find("Connection"); c && listHasToken(*c, "close")) close_ = true;
  const bool http11 = info_.versionMajor == 1 && info_.versionMinor >= 1;
  if (close_) {
    if (http11)
      header_.set("Connection", "close");
    else
      header_.erase("Connection");
  } else if (!http11) {
    header_.set("Connection", "keep-alive");
  }

  // Built on the side, then put in front of the body bytes: a string of the
  // thread's own that keeps its room from one answer to the next.
  thread_local std::string head;
  head.clear();
  head += http11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  head += std::to_string(code);
  head += ' ';
  std::string_view text = statusText(code);
  head += text.empty() ? std::string_view("status code ") : text;
  if (text.empty()) head += std::to_string(code);
  head += "\r\n";
  std::string scratch;
  for (const auto& [name, value] : header_) {
    if (!validName(name)) continue;
    head += name;
    head += ": ";
    if (addDate && value.empty() && name == "Date")
      head += currentDate();
    else
      head += cleanValue(value, scratch);
    head += "\r\n";
  }
  head += "\r\n";
  buffer_.insert(0, head);
  headBytes_ = head.size();
  return true;
}

bool ResponseWriter::sendBuffered(std::string_view extra, bool last) {
  // buffer_ holds the header block (when just committed) followed by body
  // bytes; extra is more body. HEAD answers drop every body byte.
  std::string_view head(buffer_.data(), headBytes_);
  std::string_view body(buffer_.data() + headBytes_, buffer_.size() - headBytes_);
  std::string_view held(held_);
  if (info_.head) {
    body = {};
    held = {};
    extra = {};
  }
  if (declaredLength_ >= 0 && !info_.head) {
    // Never send more than was declared: the client would read it as the next answer.
    uint64_t room = static_cast<uint64_t>(declaredLength_) > sentBody_
                        ? static_cast<uint64_t>(declaredLength_) - sentBody_
                        : 0;
    if (body.size() > room) {
      body = body.substr(0, room);
      close_ = true;
    }
    room -= body.size();
    if (held.size() > room) {
      held = held.substr(0, room);
      close_ = true;
    }
    room -= held.size();
    if (extra.size() > room) {
      extra = extra.substr(0, room);
      close_ = true;
    }
  }
  std::string sizeLine;
  std::string_view pieces[7];
  size_t n = 0;
  if (!head.empty()) pieces[n++] = head;
  const uint64_t bodyLen = body.size() + held.size() + extra.size();
  if (chunked_ && bodyLen > 0) {
    char hex[20];
    auto r = std::to_chars(hex, hex + sizeof hex, bodyLen, 16);
    sizeLine.assign(hex, r.ptr);
    sizeLine += "\r\n";
    pieces[n++] = sizeLine;
  }
  if (!body.empty()) pieces[n++] = body;
  if (!held.empty()) pieces[n++] = held;
  if (!extra.empty()) pieces[n++] = extra;
  if (chunked_ && bodyLen > 0) pieces[n++] = "\r\n";
  if (chunked_ && last) pieces[n++] = "0\r\n\r\n";
  sentBody_ += bodyLen;
  bool ok = n == 0 || transport_.write(std::span<const std::string_view>(pieces, n));
  buffer_.clear();
  held_.clear();
  headBytes_ = 0;
  if (!ok) broken_ = close_ = true;
  return ok;
}

bool ResponseWriter::finish() {
  if (finished_) return !broken_;
  if (status_ == 0) status_ = 200;
  if (!committed_) {
    commit(true);
    sendBuffered({});
  } else if (!broken_) {
    sendBuffered({}, /*last=*/true);
  }
  finished_ = true;
  if (declaredLength_ >= 0 && !info_.head && bodyAllowed() &&
      sentBody_ < static_cast<uint64_t>(declaredLength_)) {
    // The handler promised more than it wrote: the framing is lost.
    close_ = true;
  }
  return !broken_;
}

std::string_view statusText(int s) {
  switch (s) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

}  // namespace http
