#pragma once

// The slot's protocol server: every connection on the loopback listener must
// open with the slot's secret and a line end within a short time; only then
// is it greeted with a 200 reply, and it may carry out the commands
// "navigate", "get_function_result", "set_options" and "close" on the
// browser, one at a time, on the thread that runs the server. Any other
// connection is closed without a word. New connections are accepted and their
// secret checked on a thread of the server's own, so the first-line limit
// holds while a command keeps the browser busy; a connection that showed the
// secret is handed over and greeted once the browser's thread is free.
// Greeted connections may stay open without commands (the program's ping
// connection) for as long as the slot runs.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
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
  // EBrowserInterrupted when an end request cuts a command short. The
  // connections are all closed when it returns.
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
  // Reads what the client has sent, until more than Limit bytes wait; false
  // when it is gone.
  bool ReadClient(TClient& Client, size_t Limit);
  // Answers the client's complete lines; false when it is to be dropped.
  bool AnswerLines(TClient& Client);
  // Greets the clients the door has handed over and answers what they sent
  // with the secret; false when one closed the slot or broke the browser.
  bool TakeArrivals();

  // The door, on its own thread until Ending becomes readable: accepts
  // connections, drops those that do not show the secret in time, and hands
  // the others over through FArrivals, making Arrived readable.
  void RunDoor(int Ending, int Arrived);
  void AcceptClients(std::vector<std::unique_ptr<TClient>>& Waiting);
  // Checks a waiting client's first line: false when it is to be dropped;
  // Shown tells whether the secret came.
  bool CheckSecret(TClient& Client, bool& Shown);
  // Script and options files: read only from inside the files folder.
  std::string ReadCommandFile(const std::string& FileName, size_t Limit) const;

  TListeningSocket& FListener;
  ISlotBrowser& FBrowser;
  const TSlotAccess FAccess;
  std::string FWorkFolder;
  std::vector<int> FWakeFds;
  TStopQuery FStop;
  TSlotSettings FSettings;
  // Greeted clients, on the server's thread only.
  std::vector<std::unique_ptr<TClient>> FClients;
  // The hand-over from the door: clients that showed the secret, and what
  // ended the door if it failed.
  std::mutex FArrivalsLock;
  std::vector<std::unique_ptr<TClient>> FArrivals;
  std::exception_ptr FDoorFailure;
  bool FClosing = false;
  bool FBrowserBroken = false;
};
