/*
 * Feeds byte strings to detectContentType and compares the type it names. The table holds one
 * sample for most signatures, with near misses beside them that must fall through to the text or
 * binary answer. Two further tests build longer data, where the position of a byte decides: the
 * second frame header of an MP3 and the 512-byte limit.
 */
#include "lib/http/answers/sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace http {
namespace {

using namespace std::string_literals;

// Data without a matching signature is plain text unless it holds a binary control byte. So
// "<html", lacking the byte that ends the tag, is text, while "\v<html>" is binary: the vertical
// tab is not skipped as whitespace and is itself a binary byte. Escape and form feed still count
// as text. Leading whitespace is skipped before HTML and XML, but not before "%PDF-".
TEST(Sniff, Table) {
  struct Case {
    const char* what;
    // Samples with NUL bytes need the s suffix, because a std::string made from a plain literal
    // ends at the first NUL: "abc\x00" would arrive as "abc" and pass for text. Some literals are
    // split in two since a hex escape takes in every hex digit after it, as the "A" of "AVI" or
    // the "f" of "ftyp" would be.
    std::string data;
    const char* type;
  } cases[] = {
      {"empty", "", "text/plain; charset=utf-8"},
      {"doctype", "<!DOCTYPE html>\n<html>", "text/html; charset=utf-8"},
      {"doctype lower case after whitespace", " \t\r\n\f<!doctype HTML>", "text/html; charset=utf-8"},
      {"html tag with space", "<HTML lang=th>", "text/html; charset=utf-8"},
      {"head", "<head>", "text/html; charset=utf-8"},
      {"script", "<script>x</script>", "text/html; charset=utf-8"},
      {"iframe", "<iframe>", "text/html; charset=utf-8"},
      {"h1", "<h1>t</h1>", "text/html; charset=utf-8"},
      {"div", "<div>", "text/html; charset=utf-8"},
      {"font", "<font>", "text/html; charset=utf-8"},
      {"table", "<table>", "text/html; charset=utf-8"},
      {"anchor", "<a href=x>", "text/html; charset=utf-8"},
      {"style", "<style>", "text/html; charset=utf-8"},
      {"title", "<title>", "text/html; charset=utf-8"},
      {"bold", "<b>", "text/html; charset=utf-8"},
      {"body", "<BODY>", "text/html; charset=utf-8"},
      {"br", "<br>", "text/html; charset=utf-8"},
      {"paragraph", "<p>", "text/html; charset=utf-8"},
      {"comment", "<!-- x -->", "text/html; charset=utf-8"},
      {"tag needs a terminating byte", "<html", "text/plain; charset=utf-8"},
      {"other tag", "<bx>", "text/plain; charset=utf-8"},
      {"tag ended by slash does not count", "<br/>", "text/plain; charset=utf-8"},
      {"vertical tab is not whitespace", "\v<html>", "application/octet-stream"},
      {"xml", "\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"xml is case-sensitive", "<?XML ", "text/plain; charset=utf-8"},
      {"pdf", "%PDF-1.7", "application/pdf"},
      {"pdf not after whitespace", " %PDF-1.7", "text/plain; charset=utf-8"},
      {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
      {"utf-16be bom", "\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"utf-16le bom", "\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
      {"utf-8 bom before html is text", "\xEF\xBB\xBF<html>", "text/plain; charset=utf-8"},
      {"icon", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"cursor", "\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
      {"bmp", "BM\x3e\x00\x00\x00"s, "image/bmp"},
      {"gif87", "GIF87a", "image/gif"},
      {"gif89", "GIF89a\x01\x00"s, "image/gif"},
      {"webp", "RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"png", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
      {"basic audio", ".snd\x00\x00\x00\x18"s, "audio/basic"},
      {"aiff", "FORM\x00\x00\x10\x00" "AIFFCOMM"s, "audio/aiff"},
      {"mp3 with id3", "ID3\x03\x00"s, "audio/mpeg"},
      {"ogg", "OggS\x00\x02"s, "application/ogg"},
      {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"avi", "RIFF\x00\x10\x00\x00" "AVI LIST"s, "video/avi"},
      {"wave", "RIFF\x00\x10\x00\x00WAVEfmt "s, "audio/wave"},
      {"mp4 major brand", "\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00isommp42"s, "video/mp4"},
      {"mp4 compatible brand", "\x00\x00\x00\x18" "ftypisom\x00\x00\x02\x00mp41iso2"s, "video/mp4"},
      {"ftyp without mp4 brand", "\x00\x00\x00\x14" "ftypqt  \x00\x00\x02\x00qt  "s, "application/octet-stream"},
      {"webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s, "video/webm"},
      {"matroska is not webm", "\x1A\x45\xDF\xA3\x9F\x42\x82\x88matroska"s, "application/octet-stream"},
      {"woff", "wOFF\x00\x01\x00\x00"s, "font/woff"},
      {"woff2", "wOF2\x00\x01\x00\x00"s, "font/woff2"},
      {"truetype", "\x00\x01\x00\x00\x00\x0F"s, "font/ttf"},
      {"opentype", "OTTO\x00\x0B"s, "font/otf"},
      {"font collection", "ttcf\x00\x01\x00\x00"s, "font/collection"},
      {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
      {"rar", "Rar \x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
      {"plain text", "body { color: red }\n", "text/plain; charset=utf-8"},
      {"utf-8 text", "สวัสดี\r\n", "text/plain; charset=utf-8"},
      {"escape and form feed are text", "\x1B[0m\f", "text/plain; charset=utf-8"},
      {"NUL byte is binary", "abc\x00"s, "application/octet-stream"},
      {"control byte is binary", "abc\x01", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(detectContentType(c.data), c.type) << c.what;
}

// One frame header is too weak a sign, as its few bytes can occur by chance, so a second header
// must stand where the first says the next frame begins. The length is 144 * 128000 / 44100, cut
// to 417: 4 header bytes and 413 of filling.
TEST(Sniff, Mp3WithoutId3NeedsTwoFrames) {
  // MPEG-1 layer III, 128 kbit/s, 44100 Hz, no padding: 417-byte frames.
  std::string frame = "\xFF\xFB\x90\x44"s + std::string(413, 'U');
  // The second header lies at bytes 417 to 420, within the 512 that are looked at.
  EXPECT_EQ(detectContentType(frame + frame.substr(0, 4)), "audio/mpeg");
  EXPECT_EQ(detectContentType(frame + "xxxx"), "text/plain; charset=utf-8") << "no second frame header";
  // The data ends long before byte 417, so the second header cannot be confirmed.
  EXPECT_EQ(detectContentType(frame.substr(0, 100)), "text/plain; charset=utf-8");
}

TEST(Sniff, OnlyTheFirst512BytesCount) {
  std::string text(512, 'a');
  // The NUL is at index 512, just past the limit; in the next check it is at index 511, the last
  // byte that counts.
  EXPECT_EQ(detectContentType(text + "\x00"s), "text/plain; charset=utf-8");
  EXPECT_EQ(detectContentType(std::string(511, 'a') + "\x00"s), "application/octet-stream");
}

}  // namespace
}  // namespace http
