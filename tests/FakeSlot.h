#pragma once

// A slot that speaks the wire protocol on loopback with scripted answers, for
// the driver's tests. Started by the driver's Execute hook (in process, on the
// driver's thread); it serves each connection on a thread of its own.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "uSlotDriver.h"
#include "uSockets.h"

class TFakeSlot {
 public:
  TFakeSlot();
  ~TFakeSlot();
  TFakeSlot(const TFakeSlot&) = delete;
  TFakeSlot& operator=(const TFakeSlot&) = delete;

  // What the fake does at a start. Reply: the reply file's text; nullopt
  // writes none. "{PORT}" in it becomes the fake's port. The line "secret "
  // + Secret follows it when Secret is not empty; a connection that does
  // not open with that line is closed without a greeting.
  std::optional<std::string> Reply = "{PORT}";
  std::string Secret = "0123456789abcdef0123456789abcdef";
  // The secret the fake takes, when it is not the one in the reply file.
  std::optional<std::string> AcceptedSecret;
  bool Signal = true;
  // Milliseconds between the start and the signal.
  int SignalDelayMs = 0;
  // Raw answers after the greeting, by command word; missing words get
  // "200 OK" and (but for "close") an empty data block.
  void SetAnswer(const std::string& Command, const std::string& Answer);
  // "{RESULT_FILE}" in an answer becomes the hex form of the file marker and
  // the path beside the command's last argument (its script), where this
  // text is written first.
  std::string ResultFileText;

  // The hook for TSlotDriverSettings::Execute.
  TSlotDriverSettings Settings(uint32_t StartTimeoutMs = 2000);
  void Start(const std::string& Parameters);

  uint16_t Port() const { return FListener.Port(); }
  // Ends every connection, as a slot that exits.
  void Quit() { FQuit = true; }
  int StartCount() const { return FStartCount; }
  // Command lines received, in order.
  std::vector<std::string> Lines() const;
  // Connections closed because they did not open with the secret.
  int Refused() const { return FRefused; }
  // The content of each file named by a command when it arrived, by path.
  std::map<std::string, std::string> Files() const;

 private:
  void Listen();
  void Serve(TSocket Connection);

  TListeningSocket FListener{lsLoopback};
  std::atomic<bool> FStopping{false};
  std::atomic<bool> FQuit{false};
  std::atomic<int> FStartCount{0};
  std::atomic<int> FRefused{0};
  mutable std::mutex FLock;
  std::vector<std::string> FLines;
  std::map<std::string, std::string> FFiles;
  std::map<std::string, std::string> FAnswers;
  // The secret connections must open with, as of the last start.
  std::string FServedSecret;
  std::vector<std::thread> FThreads;
  std::thread FListenThread;
  std::thread FSignalThread;
};
