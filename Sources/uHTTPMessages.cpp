/*
 * Reads HTTP messages through a THTTPReader that refills one buffer from a byte source and hands
 * out lines, header blocks and counted or read-to-close bodies. The buffer and position are shared
 * by all reading methods, and a refill happens only once the buffer is used up. ReadHTTPReply,
 * ReadTunnelReply and ReadHTTPRequest parse their start lines and then let ReadBody pick chunked,
 * Content-Length or read-to-close framing. Every length is checked against the reader's
 * THTTPLimits before bytes are kept.
 */
#include "uHTTPMessages.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace {

// A decimal length no larger than Limit; raises for anything else.
size_t ParseLength(std::string_view Text, size_t Limit) {
  // The limit is checked after each digit, so a long digit string stops early. With the default 8
  // MiB limit, "9999999" already fails at its seventh digit.
  const std::string Value = Trim(Text);
  if (!IsDigits(Value))
    throw EHTTPProtocolError(Format("Invalid Content-Length '%s'", Value.c_str()));
  size_t Length = 0;
  for (const char C : Value) {
    Length = Length * 10 + static_cast<size_t>(C - '0');
    if (Length > Limit)
      throw EHTTPProtocolError("Message body too large");
  }
  return Length;
}

// The body length the headers declare, or npos without Content-Length.
// Repeated headers must agree.
size_t DeclaredLength(const THTTPHeaders& Headers, size_t Limit) {
  size_t Length = std::string::npos;
  for (const auto& [Name, Value] : Headers) {
    if (!SameText(Name, "Content-Length"))
      continue;
    // "Content-Length: 5" given twice is accepted, while 5 and 6 together throw.
    const size_t This = ParseLength(Value, Limit);
    if (Length != std::string::npos && Length != This)
      throw EHTTPProtocolError("Conflicting Content-Length headers");
    Length = This;
  }
  return Length;
}

// Whether the last transfer coding named is "chunked"; false without the header.
bool IsChunked(const THTTPHeaders& Headers, bool& HasTransferEncoding) {
  HasTransferEncoding = false;
  std::string Last;
  for (const auto& [Name, Value] : Headers) {
    if (!SameText(Name, "Transfer-Encoding"))
      continue;
    HasTransferEncoding = true;
    const auto Codings = SplitFields(Value, ',');
    // SplitFields always returns at least one field, so back() is valid even for an empty value.
    // "gzip, chunked" ends in "chunked", and across several headers the last one decides.
    Last = Trim(Codings.back());
  }
  return SameText(Last, "chunked");
}

void ReadChunkedBody(THTTPReader& Reader, std::string* Out) {
  size_t Total = 0;
  for (;;) {
    const std::string Line = Reader.ReadLine();
    // Anything after ';' is dropped, so "1a;x=y" is a chunk of 0x1a = 26 bytes. At most 15 hex
    // digits keeps stoull within range.
    const std::string SizeText = Trim(std::string_view(Line).substr(0, Line.find(';')));
    if (SizeText.empty() || SizeText.size() > 15 ||
        !std::all_of(SizeText.begin(), SizeText.end(),
                     [](char C) { return std::isxdigit(static_cast<unsigned char>(C)) != 0; }))
      throw EHTTPProtocolError("Invalid chunk size");
    const size_t Size = std::stoull(SizeText, nullptr, 16);
    if (Size == 0)
      break;
    // Written as a subtraction so nothing can overflow. Total never exceeds MaxBodySize, so the
    // difference never wraps.
    if (Size > Reader.Limits().MaxBodySize - Total)
      throw EHTTPProtocolError("Message body too large");
    Total += Size;
    Reader.ReadBytes(Size, Out);
    if (!Reader.ReadLine().empty())
      throw EHTTPProtocolError("Invalid chunk end");
  }
  Reader.ReadHeaders();  // the trailer
}

// The body of a message with these headers; without a length and without
// chunks it runs to the close when ToClose, and is empty otherwise.
void ReadBody(THTTPReader& Reader, const THTTPHeaders& Headers, bool ToClose, std::string* Out) {
  bool HasTransferEncoding;
  if (IsChunked(Headers, HasTransferEncoding)) {
    ReadChunkedBody(Reader, Out);
    return;
  }
  // With a Transfer-Encoding that is not chunked, Content-Length is ignored and the body can only
  // run to the close.
  if (!HasTransferEncoding) {
    const size_t Length = DeclaredLength(Headers, Reader.Limits().MaxBodySize);
    if (Length != std::string::npos) {
      Reader.ReadBytes(Length, Out);
      return;
    }
  }
  if (!ToClose)
    return;
  std::string Ignored;
  Reader.ReadToClose(Out ? *Out : Ignored);
}

}  // namespace

std::string EncodeBase64(std::string_view Data) {
  static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string Text;
  Text.reserve((Data.size() + 2) / 3 * 4);
  // Each group of up to three bytes yields four characters. One leftover byte gives two characters
  // plus "==", and two leftover bytes give three plus "=". Five input bytes make eight characters.
  for (size_t I = 0; I < Data.size(); I += 3) {
    const size_t Count = std::min<size_t>(3, Data.size() - I);
    uint32_t Group = 0;
    for (size_t J = 0; J < 3; ++J)
      Group = Group << 8 | (J < Count ? static_cast<unsigned char>(Data[I + J]) : 0u);
    for (size_t J = 0; J < 4; ++J)
      Text += J <= Count ? Alphabet[(Group >> (18 - 6 * J)) & 63] : '=';
  }
  return Text;
}

const std::string* FindHeader(const THTTPHeaders& Headers, std::string_view Name) {
  for (const auto& [HeaderName, Value] : Headers)
    if (SameText(HeaderName, Name))
      return &Value;
  return nullptr;
}

THTTPReader::THTTPReader(THTTPByteSource& Source, const THTTPLimits& Limits)
    : FSource(Source), FLimits(Limits) {}

// Called only when the buffer is used up, since it discards unread bytes. FFirstBytes collects the
// first 8 bytes across refills.
bool THTTPReader::Fill() {
  FBuffer.resize(16384);
  const size_t Read = FSource.Read(FBuffer.data(), FBuffer.size());
  FBuffer.resize(std::min(Read, FBuffer.size()));
  FPosition = 0;
  if (FFirstBytes.size() < 8)
    FFirstBytes.append(FBuffer, 0, 8 - FFirstBytes.size());
  return !FBuffer.empty();
}

std::string THTTPReader::ReadLine() {
  std::string Line;
  for (;;) {
    const size_t End = FBuffer.find('\n', FPosition);
    const size_t Count = (End == std::string::npos ? FBuffer.size() : End) - FPosition;
    // Counts every byte before the '\n', a trailing '\r' included. A close before the '\n' throws
    // even when part of the line has arrived.
    if (Line.size() + Count > FLimits.MaxLineLength)
      throw EHTTPProtocolError("Line too long");
    Line.append(FBuffer, FPosition, Count);
    if (End != std::string::npos) {
      FPosition = End + 1;
      break;
    }
    if (!Fill())
      throw EHTTPConnectionClosed();
  }
  if (!Line.empty() && Line.back() == '\r')
    Line.pop_back();
  return Line;
}

THTTPHeaders THTTPReader::ReadHeaders() {
  THTTPHeaders Headers;
  for (size_t Count = 0;; ++Count) {
    // Lines without a colon are skipped but still count toward the limit.
    if (Count > FLimits.MaxHeaderLines)
      throw EHTTPProtocolError("Too many header lines");
    const std::string Line = ReadLine();
    if (Line.empty())
      return Headers;
    const size_t Colon = Line.find(':');
    if (Colon == std::string::npos)
      continue;
    Headers.emplace_back(Trim(std::string_view(Line).substr(0, Colon)),
                         Trim(std::string_view(Line).substr(Colon + 1)));
  }
}

void THTTPReader::ReadBytes(size_t Count, std::string* Out) {
  while (Count > 0) {
    if (FPosition == FBuffer.size() && !Fill())
      throw EHTTPConnectionClosed();
    const size_t Take = std::min(Count, FBuffer.size() - FPosition);
    if (Out)
      Out->append(FBuffer, FPosition, Take);
    FPosition += Take;
    Count -= Take;
  }
}

void THTTPReader::ReadToClose(std::string& Out) {
  size_t Total = 0;
  for (;;) {
    const size_t Take = FBuffer.size() - FPosition;
    // Starts with whatever is already buffered, so bytes read along with the headers are kept.
    if (Take > FLimits.MaxBodySize - Total)
      throw EHTTPProtocolError("Message body too large");
    Out.append(FBuffer, FPosition, Take);
    Total += Take;
    FPosition = FBuffer.size();
    if (!Fill())
      return;
  }
}

THTTPReply ReadHTTPReply(THTTPReader& Reader) {
  THTTPReply Reply;
  // 100 Continue and its kind come before the real reply; a few at most.
  for (int Interim = 0;; ++Interim) {
    Reply.StatusLine = Reader.ReadLine();
    const auto Fields = SplitFields(Reply.StatusLine, ' ');
    if (Fields.size() < 2 || Fields[0].substr(0, 5) != "HTTP/" || Fields[1].size() != 3 ||
        !IsDigits(Fields[1]))
      throw EHTTPInvalidStatusLine(Format("Invalid status line '%s'", Reply.StatusLine.c_str()));
    Reply.StatusCode = std::stoi(std::string(Fields[1]));
    Reply.Headers = Reader.ReadHeaders();
    // Code 101 ends the interim loop too. Up to eight interim replies are passed over, and a ninth
    // throws.
    if (Reply.StatusCode >= 200 || Reply.StatusCode == 101)
      break;
    if (Interim >= 8)
      throw EHTTPProtocolError("Too many interim replies");
  }
  // These codes carry no body, so nothing more is read for them.
  if (Reply.StatusCode == 101 || Reply.StatusCode == 204 || Reply.StatusCode == 304)
    return Reply;
  ReadBody(Reader, Reply.Headers, true, &Reply.Body);
  return Reply;
}

std::string ReadTunnelReply(THTTPReader& Reader) {
  std::string StatusLine = Reader.ReadLine();
  if (StatusLine.empty())
    return StatusLine;
  const THTTPHeaders Headers = Reader.ReadHeaders();
  // Lenient on purpose: a Content-Length that is not a number, or is 0 or below, skips nothing.
  if (const std::string* Length = FindHeader(Headers, "Content-Length")) {
    int Declared = 0;
    try {
      Declared = StrToInt(Trim(*Length));
    } catch (const EConvertError&) {
      Declared = 0;
    }
    if (Declared > 0) {
      if (static_cast<size_t>(Declared) > Reader.Limits().MaxBodySize)
        throw EHTTPProtocolError("Message body too large");
      Reader.ReadBytes(static_cast<size_t>(Declared), nullptr);
    }
  }
  const auto Fields = SplitFields(StatusLine, ' ');
  // "HTTP/1.0 407 Proxy Authentication Required" throws with 407. A line whose second field is not
  // a number counts as 200.
  int Code = 200;
  if (Fields.size() > 1) {
    try {
      Code = StrToInt(Fields[1]);
    } catch (const EConvertError&) {
      Code = 200;
    }
  }
  if (Code != 200)
    throw EHTTPTunnelRefused(StatusLine, Code);
  return StatusLine;
}

THTTPRequest ReadHTTPRequest(THTTPReader& Reader) {
  // A ninth empty line stays in Line and then fails the three-field test.
  std::string Line = Reader.ReadLine();
  // Empty lines before a request are tolerated, a few of them.
  for (int Blank = 0; Line.empty() && Blank < 8; ++Blank)
    Line = Reader.ReadLine();
  const auto Fields = SplitFields(Line, ' ');
  if (Fields.size() != 3 || Fields[0].empty() || Fields[1].empty() || Fields[2].substr(0, 5) != "HTTP/")
    throw EHTTPProtocolError(Format("Invalid request line '%s'", Line.c_str()));
  THTTPRequest Request;
  Request.Command = Fields[0];
  Request.Document = Fields[1];
  Request.Version = Fields[2];
  Request.Headers = Reader.ReadHeaders();
  // Without a length or chunks a request has no body, so the reader is left at the next request.
  ReadBody(Reader, Request.Headers, false, nullptr);
  return Request;
}
