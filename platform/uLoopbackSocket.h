#pragma once

// TCP on the loopback address 127.0.0.1 only: a listener and its
// connections, non-blocking, with time limits. Errors raise EOSError.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "uDescriptors.h"

class TLoopbackConnection {
 public:
  explicit TLoopbackConnection(TFileDescriptor Socket);

  // Connects to 127.0.0.1:Port within TimeoutMs.
  static std::unique_ptr<TLoopbackConnection> Connect(uint16_t Port, int TimeoutMs);

  int Fd() const { return FSocket.Get(); }

  // Bytes that are there, up to Size: the count, 0 when the peer has closed,
  // -1 when nothing has arrived yet.
  ssize_t Receive(char* Buffer, size_t Size);

  // Waits for data or the peer's close; false when TimeoutMs ran out first.
  bool WaitReadable(int TimeoutMs);

  // Sends all of Data; false when the peer took nothing for TimeoutMs.
  // Never raises SIGPIPE.
  bool Send(std::string_view Data, int TimeoutMs);

  // Tells the peer that nothing more will be sent.
  void ShutdownSend();

 private:
  TFileDescriptor FSocket;
};

class TLoopbackListener {
 public:
  // Listens on 127.0.0.1:Port; port 0 lets the system choose one.
  explicit TLoopbackListener(uint16_t Port = 0);

  uint16_t Port() const { return FPort; }
  int Fd() const { return FSocket.Get(); }

  // The next waiting connection, or nullptr when none is waiting.
  std::unique_ptr<TLoopbackConnection> Accept();

 private:
  TFileDescriptor FSocket;
  uint16_t FPort = 0;
};
