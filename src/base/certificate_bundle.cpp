/*
 * Picks certificates out of PEM text and finds the subject inside a DER one, by scanning for
 * markers and by stepping over encoded elements. The DER walk rests on takeElement(), which cuts
 * one element off the front of a view and leaves the view at the next. Descending a level means
 * starting a new view on an element's contents. Unexpected shapes give nothing rather than a
 * partial answer.
 */
#include "base/certificate_bundle.h"

#include <cstdint>

namespace tl {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// One DER element: its tag, its contents and the whole encoding.
struct Element {
  uint8_t tag = 0;
  // Both views point into the caller's buffer, so they are valid only as long as it is.
  std::string_view contents;
  std::string_view whole;
};

// Takes the element at the front of `in`. Only what certificates use: one-byte
// tags and definite lengths of up to four bytes.
std::optional<Element> takeElement(std::string_view& in) {
  if (in.size() < 2) return std::nullopt;
  const uint8_t tag = static_cast<uint8_t>(in[0]);
  // Five low bits all set announce a tag that continues in further bytes.
  if ((tag & 0x1f) == 0x1f) return std::nullopt;
  const uint8_t first = static_cast<uint8_t>(in[1]);
  size_t header = 2;
  size_t length = first;
  if (first & 0x80) {
    const size_t count = first & 0x7f;
    // A count of zero is the indefinite form. Otherwise the bytes 82 01 0A mean two length bytes,
    // giving a length of 266 and a header of 4.
    if (count == 0 || count > 4 || in.size() < 2 + count) return std::nullopt;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<uint8_t>(in[2 + i]);
    header += count;
  }
  // The header is already known to fit, so this subtraction cannot wrap, whereas adding a huge
  // length to it might.
  if (length > in.size() - header) return std::nullopt;
  Element element{tag, in.substr(header, length), in.substr(0, header + length)};
  in.remove_prefix(header + length);
  return element;
}

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kVersionTag = 0xa0;  // [0] EXPLICIT

}  // namespace

// Text without any begin marker yields an empty list, not nothing. The body is not checked to be
// valid base64 here.
std::optional<std::vector<std::string>> certificateBlocks(std::string_view pem) {
  std::vector<std::string> blocks;
  size_t at = 0;
  while ((at = pem.find(kBegin, at)) != std::string_view::npos) {
    const size_t labelStart = at + kBegin.size();
    const size_t labelEnd = pem.find(kDashes, labelStart);
    if (labelEnd == std::string_view::npos) return std::nullopt;
    const std::string_view label = pem.substr(labelStart, labelEnd - labelStart);
    if (label != "CERTIFICATE") return std::nullopt;
    const size_t bodyStart = labelEnd + kDashes.size();
    const size_t end = pem.find(kEnd, bodyStart);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view endLine = pem.substr(end + kEnd.size());
    if (!endLine.starts_with("CERTIFICATE-----")) return std::nullopt;
    std::string body;
    for (char c : pem.substr(bodyStart, end - bodyStart)) {
      // A header line ("Proc-Type: …") has no place in a certificate block.
      if (c == ':') return std::nullopt;
      if (!isSpace(c)) body += c;
    }
    blocks.push_back(std::move(body));
    at = end + kEnd.size();
  }
  return blocks;
}

std::optional<std::string_view> certificateSubject(std::string_view der) {
  auto certificate = takeElement(der);
  if (!certificate || certificate->tag != kSequence) return std::nullopt;
  std::string_view rest = certificate->contents;
  auto tbs = takeElement(rest);
  if (!tbs || tbs->tag != kSequence) return std::nullopt;
  std::string_view fields = tbs->contents;
  auto field = takeElement(fields);
  // The version is optional in the encoding: when it is absent, the first element is already the
  // serial number and must not be skipped.
  if (field && field->tag == kVersionTag) field = takeElement(fields);
  if (!field || field->tag != kInteger) return std::nullopt;  // the serial number
  // The signature algorithm, the issuer, the validity, then the subject.
  for (int i = 0; i < 4; ++i) {
    field = takeElement(fields);
    if (!field || field->tag != kSequence) return std::nullopt;
  }
  return field->whole;
}

}  // namespace tl
