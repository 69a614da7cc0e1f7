#pragma once

// What the slot tests share: a loopback page server, a client that speaks
// the slot's wire protocol as the program's driver does, and the program's
// part of a slot start (start event, reply file) for the real helper.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ScopedEnvironment.h"
#include "TestUtils.h"
#include "uNamedSemaphore.h"
#include "uProcess.h"
#include "uSockets.h"

// Skips the test without a browser, or fails it under CI=true.
#define REQUIRE_BROWSER()                                                                       \
  do {                                                                                          \
    if (DefaultBrowserPath().empty()) {                                                         \
      if (RunningUnderCI())                                                                     \
        FAIL() << "Chromium is missing; scripts/install-deps installs it";                      \
      GTEST_SKIP() << "Chromium is missing (apt-get install chromium); the slot tests need it"; \
    }                                                                                           \
  } while (0)

// A folder of the test's own, removed with everything in it.
class TTestFolder {
 public:
  TTestFolder();
  ~TTestFolder();
  TTestFolder(const TTestFolder&) = delete;
  TTestFolder& operator=(const TTestFolder&) = delete;
  const std::string& Path() const { return FPath; }
  // Writes Text into Name inside the folder and returns the full path.
  std::string Write(const std::string& Name, const std::string& Text) const;

 private:
  std::string FPath;
};

// Serves fixed pages over HTTP on 127.0.0.1, one thread per connection.
class TLoopbackPageServer {
 public:
  struct TPage {
    std::string Body;
    std::string ContentType = "text/html; charset=utf-8";
    // After sending this much of Body, wait until the server stops; -1 sends
    // all. 0 sends not even the headers.
    long HangAfter = -1;
  };

  // Pages by path ("/list.html").
  using TPages = std::map<std::string, TPage>;
  explicit TLoopbackPageServer(TPages Pages);
  ~TLoopbackPageServer();

  // "http://127.0.0.1:<port>" + Path.
  std::string Url(const std::string& Path) const;
  int RequestCount(const std::string& Path) const;
  // The Referer header of the last request for Path.
  std::string LastReferrer(const std::string& Path) const;

 private:
  void Listen();
  void Answer(TSocket& Connection);

  const std::map<std::string, TPage> FPages;
  TListeningSocket FListener{lsLoopback};
  std::atomic<bool> FStopping{false};
  mutable std::mutex FLock;
  std::map<std::string, int> FRequests;
  std::map<std::string, std::string> FReferrers;
  std::vector<std::thread> FAnswerThreads;
  std::thread FListenThread;
};

// Where a slot listens and the secret its connections open with.
struct TSlotEndpoint {
  uint16_t Port = 0;
  std::string Secret;
};

// One reply: the code and text of its last line.
struct TSlotReply {
  int Code = 0;
  std::string Text;
};

// The program's side of one command connection, written to the wire format
// the driver uses: the secret, greeting, one command line, reply, data block.
class TSlotTestClient {
 public:
  explicit TSlotTestClient(const TSlotEndpoint& Slot);

  const TSlotReply& Greeting() const { return FGreeting; }
  // Sends Line and CR LF and reads the reply.
  TSlotReply Command(const std::string& Line);
  // Sends Text as it is.
  void SendRaw(const std::string& Text);
  // Reads a data block: lines up to ".", with dot-stuffing undone, joined by
  // CR LF.
  std::string ReadDataBlock();
  // True when the slot closes the connection within TimeoutMs.
  bool ClosedByPeer(int TimeoutMs);

 private:
  TSlotReply ReadReply();
  std::string ReadLine();

  TSocket FConnection;
  std::string FInput;
  TSlotReply FGreeting;
};

// The result of get_function_result, read as the driver reads it.
struct TFunctionResult {
  TSlotReply Reply;
  std::string Text;
  // Set when the result came as "{FILE_RESPONSE}" + this path (the file is
  // deleted after reading, as the driver does).
  std::string ResultFile;
};

// Runs "navigate" for Address (and Referrer when given); returns the reply
// and stores the data block in Outcome.
TSlotReply NavigateSlot(const TSlotEndpoint& Slot, const std::string& Address, std::string* Outcome = nullptr,
                        const std::string& Referrer = {});

// Writes Script to a file in Folder's "files" folder (the helper's files
// folder, see TPrivateFolders) and runs get_function_result for Call.
TFunctionResult CallSlotFunction(const TSlotEndpoint& Slot, const TTestFolder& Folder,
                                 const std::string& Call, const std::string& Script);

std::string HexDecode(const std::string& Hex);

// The real helper, started as the program starts it: this process is its
// parent, with a start event and a reply file in XDG_DATA_HOME, and it takes
// files from the folder in ORVANE_SLOT_FILES_FOLDER (TPrivateFolders points
// both at the test's own folder).
class TSlotProcess {
 public:
  // Environment: entries added to the helper's environment. By default the
  // browser is kept off every address but loopback.
  explicit TSlotProcess(std::vector<std::string> Environment = {});
  // Asks the helper to end (SIGTERM) and waits for it.
  ~TSlotProcess();

  // The reply file's text without its secret line, trimmed.
  const std::string& Reply() const { return FReply; }
  // The port in the reply and the secret; fails the test when there is no
  // port.
  TSlotEndpoint Endpoint() const;
  // The reply file's permission bits, as the helper left them.
  unsigned ReplyFileMode() const { return FReplyFileMode; }
  TChildProcess& Process() { return *FProcess; }

 private:
  std::string FReply;
  std::string FSecret;
  unsigned FReplyFileMode = 0;
  std::unique_ptr<TChildProcess> FProcess;
};

// Arguments that keep the browser off every address but loopback: names do
// not resolve, and anything not on loopback goes to a closed proxy port.
std::string LoopbackOnlyBrowserArguments();

// Path of the built helper, and of the small program that starts it as its
// parent and then stays away (tests/SlotParentStub.cpp).
std::string SlotExecutable();
std::string SlotParentStub();

// What slot_peer_probe reported, run as user and group 65534 (nobody) with
// no supplementary groups: Arguments are its port, its line and the paths
// it tries to read.
std::string RunAsAnotherUser(const std::vector<std::string>& Arguments, const std::string& OutputFile);

// Points XDG_DATA_HOME, TMPDIR and the helper's files folder
// (ORVANE_SLOT_FILES_FOLDER) at the folders data, tmp and files in Folder for
// as long as it lives (the helper inherits all three); the previous values come back when it goes.
// Make it before the test starts threads, after Folder, so that it goes first.
class TPrivateFolders {
 public:
  explicit TPrivateFolders(const TTestFolder& Folder);

 private:
  TScopedEnvironment FEnvironment;
};

// Waits up to TimeoutMs until none of Pids runs; the ones still running.
std::vector<int> WaitUntilEnded(const std::vector<int>& Pids, uint32_t TimeoutMs);
