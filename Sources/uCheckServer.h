#pragma once

// The internal check server: the small HTTP server whose page the checks
// fetch through each proxy, and the request handler it calls.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "uEventServer.h"
#include "uHTTPMessages.h"
#include "uSysUtils.h"

// What the internal check server's handler may set for a reply.
struct TCheckServerResponse {
  std::string ContentText;
  // Empty: "text/html" for a reply with content, as always.
  std::string ContentType;
};

// The connection a request came on.
struct TCheckServerContext {
  std::string_view PeerAddress;  // PeerAddressText's
};

// Runs on a connection thread of the server, in parallel with everything else.
using TCommandGetEvent = TMethod<void(const TCheckServerContext& Context, const THTTPRequest& Request,
                                      TCheckServerResponse& Response)>;

// A small HTTP/1.1 server: one request per connection, all connections on
// one event loop, listening on every local IPv4 address (and IPv6 where the
// machine has it). A request must arrive whole within 10 seconds of the
// accept; connections still waiting for theirs are capped (MaxWaiting), the
// oldest closed first, so that a flood of slow peers cannot take the
// descriptors the checks need. GET, HEAD and POST go to OnCommandGet; other
// requests get an empty page. Started and stopped on the main thread.
class TCheckServer : public TObject {
 public:
  TCheckServer();
  ~TCheckServer() override;

  uint16_t DefaultPort() const { return FDefaultPort; }
  // While inactive only.
  void SetDefaultPort(uint16_t Value);

  bool Active() const { return FServer.Active(); }
  // Listens at DefaultPort, or closes the listening sockets and the open
  // connections. Raises ESocketError when it cannot listen.
  void SetActive(bool Value);
  bool ListensIPv6() const { return FServer.ListensIPv6(); }
  // The port listened at while active: DefaultPort, or the one the operating
  // system picked for 0.
  uint16_t Port() const { return FServer.Port(); }

  // Where it listens: every local address (the default), or 127.0.0.1 only.
  // While inactive only.
  void SetScope(TServerScope Value);

  // The checks that run beside the server, each with descriptors of its own.
  // While inactive only.
  void SetWorkerCount(int Value);
  // The most connections kept waiting for their whole request. 0 (the
  // default): WaitingCap of the open-file limit at each start. While
  // inactive only.
  int MaxWaiting() const { return FMaxWaiting; }
  void SetMaxWaiting(int Value);
  // The waiting connections' share of FileLimit descriptors with Workers
  // checks beside the server.
  static int WaitingCap(size_t FileLimit, int Workers);

  // While inactive only.
  void SetOnCommandGet(TCommandGetEvent Handler);
  // On: a GET or HEAD of the judge's path (uJudge.h) is answered with the
  // judge's echo of the peer's address and the request's headers, instead of
  // going to OnCommandGet. Off (the default): every path is alike. Any time.
  void SetJudge(bool Value) { FJudge.store(Value, std::memory_order_relaxed); }
  bool Judge() const { return FJudge.load(std::memory_order_relaxed); }

  // The bytes sent in reply to a request with Command.
  static std::string FormatReply(const std::string& Command, const TCheckServerResponse& Response);

 private:
  // The reply to the bytes of a request so far; nullopt while it is not whole.
  std::optional<std::string> Answer(std::string_view Received, std::string_view PeerAddress);

  uint16_t FDefaultPort = 0;
  int FWorkerCount = 0;
  TServerScope FScope = ssAnyAddress;
  int FMaxWaiting = 0;
  TCommandGetEvent FOnCommandGet;
  std::atomic<bool> FJudge = false;
  TEventServer FServer;
};
