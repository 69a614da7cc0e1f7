#include "uCheckServer.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "uJudge.h"
#include "uOSUtils.h"

namespace {

const char* const Unit = "Sources/uCheckServer";

// A client that connects and then says nothing holds a connection thread no
// longer than this per wait.
constexpr int RequestTimeoutMs = 10000;

// The share of descriptors that connections still waiting for their request
// may hold: what the open-file limit leaves once every worker has
// DescriptorsPerWorker and the rest of the program ReservedDescriptors. A
// check holds its connection to the proxy, and the server the proxy's
// connection back to it; the other two are headroom for what libcurl opens
// and for replies on their way. The reserve is for the program's files, the
// page helper, the window and the libraries. Never fewer than a few accept
// batches of the server, so that a prompt request amid a flood is still read
// before newer ones push it out; never more than the server's connections in
// all, however high the limit. At the usual 1,024 with 100 workers: 496. The
// more room, the longer a check's connection may take to deliver its request
// while a flood keeps reconnecting.
constexpr size_t DescriptorsPerWorker = 4;
constexpr size_t ReservedDescriptors = 128;
constexpr int MinWaiting = 64;
constexpr int MaxConnections = 16384;

}  // namespace

TCheckServer::TCheckServer()
    : FServer([this](std::string_view Received, std::string_view Peer) { return Answer(Received, Peer); },
              TEventServer::TLimits{RequestTimeoutMs, (1u << 20) + (1u << 16), MaxConnections}) {}

TCheckServer::~TCheckServer() { FServer.Stop(); }

void TCheckServer::SetDefaultPort(uint16_t Value) {
  Assert(!Active(), Unit);
  FDefaultPort = Value;
}

void TCheckServer::SetScope(TServerScope Value) {
  Assert(!Active(), Unit);
  FScope = Value;
}

void TCheckServer::SetWorkerCount(int Value) {
  Assert(!Active(), Unit);
  FWorkerCount = Value;
}

void TCheckServer::SetMaxWaiting(int Value) {
  Assert(!Active(), Unit);
  FMaxWaiting = Value;
}

int TCheckServer::WaitingCap(size_t FileLimit, int Workers) {
  const size_t Reserved =
      static_cast<size_t>(std::max(Workers, 0)) * DescriptorsPerWorker + ReservedDescriptors;
  if (FileLimit <= Reserved)
    return MinWaiting;
  return static_cast<int>(std::clamp<size_t>(FileLimit - Reserved, MinWaiting, MaxConnections));
}

void TCheckServer::SetOnCommandGet(TCommandGetEvent Handler) {
  Assert(!Active(), Unit);
  FOnCommandGet = Handler;
}

void TCheckServer::SetActive(bool Value) {
  if (Value && !Active()) {
    TEventServer::TLimits Limits = FServer.Limits();
    Limits.MaxWaiting = FMaxWaiting > 0 ? FMaxWaiting : WaitingCap(OpenFileLimit(), FWorkerCount);
    FServer.SetLimits(Limits);
    FServer.Start(FDefaultPort, FScope);
  } else if (!Value) {
    FServer.Stop();
  }
}

std::string TCheckServer::FormatReply(const std::string& Command, const TCheckServerResponse& Response) {
  std::string Reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  if (!Response.ContentText.empty())
    Reply += "Content-Type: " + (Response.ContentType.empty() ? std::string("text/html") : Response.ContentType) + "\r\n";
  Reply += "Content-Length: " + std::to_string(Response.ContentText.size()) + "\r\n\r\n";
  if (Command != "HEAD")
    Reply += Response.ContentText;
  return Reply;
}

namespace {

// A request that has not arrived whole yet.
class ERequestIncomplete : public std::exception {};

// The bytes received so far, as a byte source that runs out.
class TReceivedBytes : public THTTPByteSource {
 public:
  explicit TReceivedBytes(std::string_view Bytes) : FBytes(Bytes) {}
  size_t Read(char* Buffer, size_t Size) override {
    if (FBytes.empty())
      throw ERequestIncomplete();
    const size_t Count = std::min(Size, FBytes.size());
    std::memcpy(Buffer, FBytes.data(), Count);
    FBytes.remove_prefix(Count);
    return Count;
  }

 private:
  std::string_view FBytes;
};

}  // namespace

std::optional<std::string> TCheckServer::Answer(std::string_view Received, std::string_view PeerAddress) {
  TReceivedBytes Source(Received);
  THTTPLimits Limits;
  Limits.MaxBodySize = 1u << 20;
  THTTPReader Reader(Source, Limits);
  THTTPRequest Request;
  try {
    // A request that breaks the protocol raises on: closed without a reply.
    Request = ReadHTTPRequest(Reader);
  } catch (const ERequestIncomplete&) {
    return std::nullopt;
  }
  TCheckServerResponse Response;
  if (Judge() && (Request.Command == "GET" || Request.Command == "HEAD")) {
    if (std::string Token = JudgeToken(Request.Document); !Token.empty()) {
      Response.ContentText = FormatJudgeEcho({std::move(Token), std::string(PeerAddress),
                                              Request.Command + " " + Request.Document + " " + Request.Version,
                                              Request.Headers});
      Response.ContentType = "application/json";
      return FormatReply(Request.Command, Response);
    }
  }
  if ((Request.Command == "GET" || Request.Command == "HEAD" || Request.Command == "POST") && FOnCommandGet)
    FOnCommandGet({PeerAddress}, Request, Response);
  return FormatReply(Request.Command, Response);
}
