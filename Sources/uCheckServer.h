#pragma once

// The internal check server: the small HTTP server whose page the checks
// fetch through each proxy, and the request handler it calls.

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
};

// Runs on a connection thread of the server, in parallel with everything else.
using TCommandGetEvent = TMethod<void(const THTTPRequest& Request, TCheckServerResponse& Response)>;

// A small HTTP/1.1 server: one request per connection, all connections on
// one event loop, listening on every local IPv4 address (and IPv6 where the
// machine has it). A request must arrive whole within 10 seconds of the
// accept. GET, HEAD and POST go to OnCommandGet; other requests get an empty
// page. Started and stopped on the main thread.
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

  // While inactive only.
  void SetOnCommandGet(TCommandGetEvent Handler);

  // The bytes sent in reply to a request with Command.
  static std::string FormatReply(const std::string& Command, const TCheckServerResponse& Response);

 private:
  // The reply to the bytes of a request so far; nullopt while it is not whole.
  std::optional<std::string> Answer(std::string_view Received);

  uint16_t FDefaultPort = 0;
  TCommandGetEvent FOnCommandGet;
  TEventServer FServer;
};
