// The reader of HTTP messages under the check client and the check server:
// replies to a GET, a proxy's answer to CONNECT, and requests.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "uHTTPMessages.h"

namespace {

// Hands out a text in pieces of at most Step bytes, then reports the close.
class TTextSource : public THTTPByteSource {
public:
  TTextSource(std::string Text, size_t Step) : FText(std::move(Text)), FStep(Step) {}
  size_t Read(char* Buffer, size_t Size) override {
    const size_t Count = std::min({Size, FStep, FText.size() - FPosition});
    FText.copy(Buffer, Count, FPosition);
    FPosition += Count;
    return Count;
  }

private:
  std::string FText;
  size_t FStep;
  size_t FPosition = 0;
};

// Every case is read byte by byte and in one piece, so buffer boundaries
// cannot hide a fault.
const size_t Steps[] = {1, 1 << 20};

struct TReplyCase {
  const char* Name;
  std::string Input;
  int Status;               // expected status, or 0 when the reply must be refused
  std::string BodyOrError;  // the body, or a part of the error message
};

const TReplyCase ReplyCases[] = {
    {"by length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOKtrailing", 200, "OK"},
    {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", 200, "abc"},
    {"chunked with extension and trailer",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5;x=1\r\npedia\r\n0\r\nT: v\r\n\r\n",
     200, "Wikipedia"},
    {"chunked last among codings",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", 200, "ab"},
    {"chunked wins over length",
     "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 200,
     "abc"},
    {"other coding runs to the close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nxyz", 200, "xyz"},
    {"to the close", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nup to the end", 200, "up to the end"},
    {"interim reply skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx",
     200, "x"},
    {"no body for 204", "HTTP/1.1 204 No Content\r\n\r\nignored", 204, ""},
    {"no body for 304", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n", 304, ""},
    {"redirect is read, not judged", "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n", 302,
     ""},
    {"header line without colon skipped", "HTTP/1.1 200 OK\r\nnonsense\r\nContent-Length: 1\r\n\r\nz", 200,
     "z"},
    {"repeated equal lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nq", 200,
     "q"},
    {"nothing at all", "", 0, "Connection closed"},
    {"closed in the headers", "HTTP/1.1 200 OK\r\nContent-Len", 0, "Connection closed"},
    {"body shorter than declared", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", 0,
     "Connection closed"},
    {"not a status line", "SSH-2.0-OpenSSH\r\n\r\n", 0, "Invalid status line"},
    {"code not a number", "HTTP/1.1 2x0 OK\r\n\r\n", 0, "Invalid status line"},
    {"status line alone", "HTTP/1.1\r\n\r\n", 0, "Invalid status line"},
    {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 0,
     "Conflicting"},
    {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", 0, "Invalid Content-Length"},
    {"length beyond the limit", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", 0,
     "too large"},
    {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 0,
     "Invalid chunk size"},
    {"empty chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n", 0,
     "Invalid chunk size"},
    {"huge chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n", 0,
     "Invalid chunk size"},
    {"chunk over the limit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffff\r\n", 0,
     "too large"},
    {"chunk without its line end",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX\r\n0\r\n\r\n", 0, "Invalid chunk end"},
    {"chunks cut off", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", 0,
     "Connection closed"},
    {"endless interim replies",
     [] {
       std::string Text;
       for (int I = 0; I < 20; ++I)
         Text += "HTTP/1.1 100 Continue\r\n\r\n";
       return Text;
     }(),
     0, "interim"},
    {"line too long", "HTTP/1.1 200 OK\r\nX: " + std::string(20000, 'a') + "\r\n\r\n", 0, "Line too long"},
    {"too many headers",
     [] {
       std::string Text = "HTTP/1.1 200 OK\r\n";
       for (int I = 0; I < 300; ++I)
         Text += "X: y\r\n";
       return Text + "\r\n";
     }(),
     0, "Too many header lines"},
};

TEST(HTTPReader, RepliesAreReadByLengthChunksOrCloseAndBrokenOnesRefused) {
  for (const TReplyCase& Case : ReplyCases) {
    for (const size_t Step : Steps) {
      SCOPED_TRACE(std::string(Case.Name) + ", step " + std::to_string(Step));
      TTextSource Source(Case.Input, Step);
      THTTPReader Reader(Source);
      if (Case.Status == 0) {
        try {
          ReadHTTPReply(Reader);
          ADD_FAILURE() << "accepted";
        } catch (const EHTTPProtocolError& E) {
          EXPECT_NE(std::string(E.what()).find(Case.BodyOrError), std::string::npos) << E.what();
        }
        continue;
      }
      const THTTPReply Reply = ReadHTTPReply(Reader);
      EXPECT_EQ(Reply.StatusCode, Case.Status);
      EXPECT_EQ(Reply.Body, Case.BodyOrError);
    }
  }
}

TEST(HTTPReader, ReplyKeepsStatusLineAndHeaders) {
  TTextSource Source("HTTP/1.1 404 Not Found\r\nX-One: a b \r\nx-two:c\r\nContent-Length: 0\r\n\r\n", 7);
  THTTPReader Reader(Source);
  const THTTPReply Reply = ReadHTTPReply(Reader);
  EXPECT_EQ(Reply.StatusLine, "HTTP/1.1 404 Not Found");
  ASSERT_NE(FindHeader(Reply.Headers, "x-one"), nullptr);
  EXPECT_EQ(*FindHeader(Reply.Headers, "x-one"), "a b");
  ASSERT_NE(FindHeader(Reply.Headers, "X-TWO"), nullptr);
  EXPECT_EQ(*FindHeader(Reply.Headers, "X-TWO"), "c");
  EXPECT_EQ(FindHeader(Reply.Headers, "X-Three"), nullptr);
}

TEST(HTTPReader, BodyLimitHoldsForEveryKindOfBody) {
  THTTPLimits Limits;
  Limits.MaxBodySize = 4;
  const std::string Cases[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
      "HTTP/1.1 200 OK\r\n\r\nabcde",
  };
  for (const std::string& Input : Cases) {
    SCOPED_TRACE(Input);
    TTextSource Source(Input, 2);
    THTTPReader Reader(Source, Limits);
    EXPECT_THROW(ReadHTTPReply(Reader), EHTTPProtocolError);
  }
  TTextSource Source("HTTP/1.1 200 OK\r\n\r\nabcd", 3);
  THTTPReader Reader(Source, Limits);
  EXPECT_EQ(ReadHTTPReply(Reader).Body, "abcd");
}

struct TTunnelCase {
  const char* Name;
  std::string Input;
  std::string Error;  // the message, or empty when the tunnel is open
};

const TTunnelCase TunnelCases[] = {
    {"established", "HTTP/1.0 200 Connection established\r\nProxy-agent: x\r\n\r\n", ""},
    {"empty status line", "\r\n", ""},
    {"code not a number counts as 200", "HTTP/1.0 OK fine\r\n\r\n", ""},
    {"status line of one field", "HTTP/1.0\r\n\r\n", ""},
    {"non-positive length skips nothing", "HTTP/1.0 200 OK\r\nContent-Length: -3\r\n\r\n", ""},
    {"forbidden", "HTTP/1.0 403 Forbidden\r\nContent-Length: 9\r\n\r\nForbidden", "HTTP/1.0 403 Forbidden"},
    {"method not allowed", "HTTP/1.1 405 Method Not Allowed\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
    {"other success code", "HTTP/1.1 204 No Content\r\n\r\n", "HTTP/1.1 204 No Content"},
    {"closed at once", "", "Connection closed gracefully"},
    {"closed in the headers", "HTTP/1.0 200 OK\r\nX: y\r\n", "Connection closed gracefully"},
    {"announced body cut off", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc",
     "Connection closed gracefully"},
};

TEST(HTTPReader, TunnelRepliesOpenOnlyOn200OrAnEmptyLine) {
  for (const TTunnelCase& Case : TunnelCases) {
    for (const size_t Step : Steps) {
      SCOPED_TRACE(std::string(Case.Name) + ", step " + std::to_string(Step));
      TTextSource Source(Case.Input, Step);
      THTTPReader Reader(Source);
      if (Case.Error.empty()) {
        EXPECT_NO_THROW(ReadTunnelReply(Reader));
        continue;
      }
      try {
        ReadTunnelReply(Reader);
        ADD_FAILURE() << "opened";
      } catch (const EHTTPProtocolError& E) {
        EXPECT_EQ(std::string(E.what()), Case.Error);
      }
    }
  }
}

TEST(HTTPReader, TunnelReplyBodyIsSkippedAndTheReplyThroughTheTunnelFollows) {
  for (const size_t Step : Steps) {
    TTextSource Source(
        "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhelloHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK",
        Step);
    THTTPReader Reader(Source);
    ReadTunnelReply(Reader);
    EXPECT_EQ(ReadHTTPReply(Reader).Body, "OK");
  }
  // After an empty status line nothing else is read as part of the answer.
  TTextSource Source("\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK", 3);
  THTTPReader Reader(Source);
  ReadTunnelReply(Reader);
  EXPECT_EQ(ReadHTTPReply(Reader).Body, "OK");
}

TEST(HTTPReader, RequestsAreSplitAndTheirBodiesDropped) {
  struct {
    std::string Input;
    const char* Command;
    const char* Document;
  } Cases[] = {
      {"GET /any/path?q=1 HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "/any/path?q=1"},
      {"\r\nHEAD / HTTP/1.0\r\n\r\n", "HEAD", "/"},
      {"POST /form HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "POST", "/form"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n", "POST", "/"},
      {"CONNECT example.com:80 HTTP/1.0\r\n\r\n", "CONNECT", "example.com:80"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Input);
    TTextSource Source(Case.Input, 1);
    THTTPReader Reader(Source);
    const THTTPRequest Request = ReadHTTPRequest(Reader);
    EXPECT_EQ(Request.Command, Case.Command);
    EXPECT_EQ(Request.Document, Case.Document);
    // Everything was consumed: the next read finds the close.
    EXPECT_THROW(Reader.ReadLine(), EHTTPProtocolError);
  }
  const std::string Broken[] = {"", "GET\r\n\r\n", "GET / FTP/1.0\r\n\r\n", "GET  / HTTP/1.1\r\n\r\n",
                                "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab"};
  for (const std::string& Input : Broken) {
    SCOPED_TRACE(Input);
    TTextSource Source(Input, 4);
    THTTPReader Reader(Source);
    EXPECT_THROW(ReadHTTPRequest(Reader), EHTTPProtocolError);
  }
}

}  // namespace
