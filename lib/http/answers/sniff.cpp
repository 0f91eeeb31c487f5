#include "lib/http/answers/sniff.h"

#include <cstdint>
#include <cstring>

namespace http {

namespace {

using Bytes = std::string_view;

constexpr size_t kSniffLength = 512;

uint8_t at(Bytes d, size_t i) { return static_cast<uint8_t>(d[i]); }

bool isWhitespaceByte(uint8_t c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }

bool isBinaryDataByte(uint8_t c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// A byte pattern with a mask, matched at the start of the data (after
// leading whitespace when skipWs is set). A 0 mask byte matches anything.
struct MaskedPattern {
  std::string_view pattern;
  std::string_view mask;  // empty: every byte must be equal
  bool skipWs;
  const char* type;
};

bool matches(Bytes d, const MaskedPattern& p) {
  size_t s = 0;
  if (p.skipWs)
    while (s < d.size() && isWhitespaceByte(at(d, s))) ++s;
  if (d.size() - s < p.pattern.size()) return false;
  for (size_t i = 0; i < p.pattern.size(); ++i) {
    uint8_t m = p.mask.empty() ? 0xFF : static_cast<uint8_t>(p.mask[i]);
    if ((at(d, s + i) & m) != static_cast<uint8_t>(p.pattern[i])) return false;
  }
  return true;
}

// The HTML signatures: a tag name compared without regard to ASCII case,
// after leading whitespace, followed by a space or ">".
bool matchesHtmlTag(Bytes d, std::string_view tag) {
  size_t s = 0;
  while (s < d.size() && isWhitespaceByte(at(d, s))) ++s;
  if (d.size() - s < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    uint8_t c = at(d, s + i);
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 0x20);
    if (c != static_cast<uint8_t>(tag[i])) return false;
  }
  uint8_t tt = at(d, s + tag.size());
  return tt == 0x20 || tt == 0x3E;
}

constexpr std::string_view kHtmlTags[] = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
    "<A",             "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--",
};

using namespace std::string_view_literals;

// Signatures checked in order after the scriptable ones: PostScript, the
// byte order marks, images, audio and video, fonts, archives.
const MaskedPattern kPatterns[] = {
    {"%!PS-Adobe-"sv, {}, false, "application/postscript"},
    {"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"},
    {"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, false, "text/plain; charset=utf-8"},
};

const MaskedPattern kImagePatterns[] = {
    {"\x00\x00\x01\x00"sv, {}, false, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, {}, false, "image/x-icon"},
    {"BM"sv, {}, false, "image/bmp"},
    {"GIF87a"sv, {}, false, "image/gif"},
    {"GIF89a"sv, {}, false, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "image/webp"},
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, {}, false, "image/png"},
    {"\xFF\xD8\xFF"sv, {}, false, "image/jpeg"},
};

const MaskedPattern kAudioVideoPatterns[] = {
    {".snd"sv, {}, false, "audio/basic"},
    {"FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "audio/aiff"},
    {"ID3"sv, {}, false, "audio/mpeg"},
    {"OggS\x00"sv, {}, false, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, {}, false, "audio/midi"},
    {"RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "audio/wave"},
};

const MaskedPattern kFontPatterns[] = {
    {std::string_view("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP", 36),
     std::string_view("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF", 36),
     false, "application/vnd.ms-fontobject"},
    {"\x00\x01\x00\x00"sv, {}, false, "font/ttf"},
    {"OTTO"sv, {}, false, "font/otf"},
    {"ttcf"sv, {}, false, "font/collection"},
    {"wOFF"sv, {}, false, "font/woff"},
    {"wOF2"sv, {}, false, "font/woff2"},
};

const MaskedPattern kArchivePatterns[] = {
    {"\x1F\x8B\x08"sv, {}, false, "application/x-gzip"},
    {"PK\x03\x04"sv, {}, false, "application/zip"},
    {"Rar \x1A\x07\x00"sv, {}, false, "application/x-rar-compressed"},
};

template <size_t N>
const char* firstMatch(Bytes d, const MaskedPattern (&table)[N]) {
  for (const auto& p : table)
    if (matches(d, p)) return p.type;
  return nullptr;
}

// An ISO base media file whose "ftyp" box names the mp4 brand, as major
// brand or among the compatible brands.
bool isMp4(Bytes d) {
  if (d.size() < 12) return false;
  uint32_t boxSize = (uint32_t{at(d, 0)} << 24) | (uint32_t{at(d, 1)} << 16) | (uint32_t{at(d, 2)} << 8) | at(d, 3);
  if (d.size() < boxSize || boxSize % 4 != 0) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  if (d.substr(8, 3) == "mp4") return true;
  for (size_t i = 16; i < boxSize && i + 3 <= d.size(); i += 4)
    if (d.substr(i, 3) == "mp4") return true;
  return false;
}

// Length of an EBML variable-size integer from its first byte.
size_t vintLength(Bytes d, size_t i) {
  uint8_t mask = 0x80;
  size_t n = 1;
  while (n < 8 && i < d.size() && (at(d, i) & mask) == 0) {
    mask >>= 1;
    ++n;
  }
  return n;
}

// An EBML header whose DocType element (0x42 0x82) says "webm".
bool isWebm(Bytes d) {
  if (d.size() < 4 || d.substr(0, 4) != "\x1A\x45\xDF\xA3") return false;
  for (size_t i = 4; i < d.size() && i < 38; ++i) {
    if (i + 1 < d.size() && at(d, i) == 0x42 && at(d, i + 1) == 0x82) {
      size_t j = i + 2;
      if (j >= d.size()) return false;
      j += vintLength(d, j);
      while (j < d.size() && at(d, j) == 0x00) ++j;  // the value may be padded with NULs
      if (j + 4 > d.size()) return false;
      return d.substr(j, 4) == "webm";
    }
  }
  return false;
}

// MPEG audio layer III frame header at s: sync bits, a layer III tag, a
// usable bit rate and sample rate.
bool mp3Header(Bytes d, size_t s) {
  if (s + 4 > d.size()) return false;
  if (at(d, s) != 0xFF || (at(d, s + 1) & 0xE0) != 0xE0) return false;
  const int version = (at(d, s + 1) & 0x18) >> 3;
  if (version == 1) return false;  // reserved
  const int layer = (at(d, s + 1) & 0x06) >> 1;
  if (layer != 1) return false;  // layer III
  const int bitrate = (at(d, s + 2) & 0xF0) >> 4;
  if (bitrate == 15) return false;
  const int sampleRate = (at(d, s + 2) & 0x0C) >> 2;
  return sampleRate != 3;
}

size_t mp3FrameSize(Bytes d, size_t s) {
  static const uint32_t kMpeg1Rates[] = {0, 32000, 40000, 48000, 56000, 64000, 80000, 96000,
                                         112000, 128000, 160000, 192000, 224000, 256000, 320000};
  static const uint32_t kMpeg2Rates[] = {0, 8000, 16000, 24000, 32000, 40000, 48000, 56000,
                                         64000, 80000, 96000, 112000, 128000, 144000, 160000};
  static const uint32_t kSampleRates[] = {44100, 48000, 32000};
  const int version = (at(d, s + 1) & 0x18) >> 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const int bitrateIndex = (at(d, s + 2) & 0xF0) >> 4;
  const int sampleIndex = (at(d, s + 2) & 0x0C) >> 2;
  const bool pad = (at(d, s + 2) & 0x02) != 0;
  uint32_t freq = kSampleRates[sampleIndex];
  if (version == 2) freq /= 2;
  if (version == 0) freq /= 4;
  const uint32_t bitrate = version == 3 ? kMpeg1Rates[bitrateIndex] : kMpeg2Rates[bitrateIndex];
  const uint32_t scale = version == 3 ? 144 : 72;
  return bitrate * scale / freq + (pad ? 1 : 0);
}

// Two consecutive layer III frame headers at the start.
bool isMp3WithoutId3(Bytes d) {
  if (!mp3Header(d, 0)) return false;
  size_t skip = mp3FrameSize(d, 0);
  if (skip < 4 || skip > d.size()) return false;
  return mp3Header(d, skip);
}

}  // namespace

std::string detectContentType(std::string_view data) {
  Bytes d = data.substr(0, std::min(data.size(), kSniffLength));

  // Scriptable types: HTML, XML and PDF.
  for (std::string_view tag : kHtmlTags)
    if (matchesHtmlTag(d, tag)) return "text/html; charset=utf-8";
  if (matches(d, {"<?xml", {}, true, nullptr})) return "text/xml; charset=utf-8";
  if (matches(d, {"%PDF-", {}, false, nullptr})) return "application/pdf";

  if (const char* t = firstMatch(d, kPatterns)) return t;
  if (const char* t = firstMatch(d, kImagePatterns)) return t;
  if (const char* t = firstMatch(d, kAudioVideoPatterns)) return t;
  if (isMp4(d)) return "video/mp4";
  if (isWebm(d)) return "video/webm";
  if (isMp3WithoutId3(d)) return "audio/mpeg";
  if (const char* t = firstMatch(d, kFontPatterns)) return t;
  if (const char* t = firstMatch(d, kArchivePatterns)) return t;

  for (char c : d)
    if (isBinaryDataByte(static_cast<uint8_t>(c))) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

}  // namespace http
