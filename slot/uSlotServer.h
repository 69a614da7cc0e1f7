#pragma once

// The slot's protocol server: every connection on the loopback listener must
// open with the slot's secret and a line end within a short time; only then
// is it greeted with a 200 reply, and it may carry out the commands
// "navigate", "get_function_result", "set_options" and "close" on the
// browser, one at a time, on the slot's one thread. Any other connection is
// closed without a word. Greeted connections may stay open without commands
// (the program's ping connection) for as long as the slot runs.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uSlotBrowser.h"
#include "uSlotSettings.h"
#include "uSockets.h"

// Results of get_function_result longer than this many UTF-8 bytes are
// handed over in a file beside the script ("{FILE_RESPONSE}" + its path)
// instead of inline hex, which keeps reply lines well below the 16 KiB that
// line readers take; so is every result that begins with that marker.
constexpr size_t InlineResultLimit = 4096;

// Who may command the slot, and which files it takes.
struct TSlotAccess {
  // The first line every connection must send; never empty.
  std::string Secret;
  // Script and options files are read only from inside this folder (the
  // program's private temporary folder).
  std::string FilesFolder;
  // From the accept to the secret's line end; a connection that is slower
  // is closed.
  int FirstLineTimeoutMs = 2000;
};

// Why the server stopped serving.
enum class TSlotEnd {
  Closed,         // the "close" command
  Stopped,        // an end request or the parent's end
  BrowserEnded,   // the browser ended or lost its page between commands
  BrowserFailed,  // the browser failed a command
};

class TSlotServer {
 public:
  using TStopQuery = std::function<bool()>;

  // WorkFolder: a private folder for result files. WakeFds become readable
  // and Stop answers true when the slot must end (end requests, the parent's
  // end).
  TSlotServer(TListeningSocket& Listener, ISlotBrowser& Browser, TSlotAccess Access, std::string WorkFolder,
              std::vector<int> WakeFds, TStopQuery Stop);
  ~TSlotServer();

  // Serves until "close", an end request or the browser's end. Raises
  // EBrowserInterrupted when an end request cuts a command short.
  TSlotEnd Run();

  // Carries out one command line and returns its whole answer: the reply
  // line, then the data block where the command has one.
  std::string Execute(const std::string& Line);

  const TSlotSettings& Settings() const { return FSettings; }
  bool Closing() const { return FClosing; }

 private:
  struct TClient;

  std::string Navigate(const std::vector<std::string>& Arguments);
  std::string GetFunctionResult(const std::vector<std::string>& Arguments);
  std::string SetOptions(const std::vector<std::string>& Arguments);
  void LogCommand(const std::string& Line, const std::string& Answer);
  void AcceptClients();
  // Reads from the client and answers its complete lines; false when the
  // client is to be dropped.
  bool ServeClient(TClient& Client);
  // Checks the first line of a client that has not shown the secret yet;
  // false when the client is to be dropped.
  bool Authenticate(TClient& Client);
  // Drops clients that have not shown the secret in time; returns the
  // milliseconds until the next such deadline (at most Limit).
  int DropLateClients(int Limit);
  // Script and options files: read only from inside the files folder.
  std::string ReadCommandFile(const std::string& FileName, size_t Limit) const;

  TListeningSocket& FListener;
  ISlotBrowser& FBrowser;
  const TSlotAccess FAccess;
  std::string FWorkFolder;
  std::vector<int> FWakeFds;
  TStopQuery FStop;
  TSlotSettings FSettings;
  std::vector<std::unique_ptr<TClient>> FClients;
  bool FClosing = false;
  bool FBrowserBroken = false;
};
