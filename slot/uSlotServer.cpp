#include "uSlotServer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "uDevToolsClient.h"
#include "uFileIO.h"
#include "uFileUtils.h"
#include "uOSUtils.h"
#include "uSlotHandshake.h"
#include "uSlotProtocol.h"

namespace {

// Longest command line taken; a longer one is refused and its connection
// dropped.
constexpr size_t MaxLineLength = 65536;
constexpr size_t MaxScriptSize = 16u << 20;
constexpr size_t MaxOptionsSize = 64u << 10;
// A client that takes no reply data for this long is dropped.
constexpr int SendTimeoutMs = 30000;
// At most this many greeted connections are kept; more are closed at once.
constexpr size_t MaxClients = 64;
// Connections that have not shown the secret yet. When there are this many,
// the oldest makes room for a new one, so that idle peers cannot keep the
// program's own connections out; each goes at its first-line deadline anyway.
constexpr size_t MaxWaitingClients = 256;
// The secret's line is short; a longer first line is no secret.
constexpr size_t MaxSecretLineLength = 256;
// Connections taken per turn of the loop, so that the clients already there
// are read in between.
constexpr int AcceptBatch = 64;

const char* const Greeting = "Orvane slot ready";

// The file's bytes, up to Limit; raises EInOutError naming it as Name when
// it cannot be read or is longer. The message never holds the file's content.
std::string ReadWholeFile(const std::string& FileName, size_t Limit, const std::string& Name) {
  std::string Text;
  const int Error = ReadFileBytes(FileName, Text, Limit);
  if (Error == EFBIG)
    throw EInOutError("The file " + Name + " is too large");
  if (Error != 0)
    throw EInOutError("Cannot read the file " + Name);
  return Text;
}

std::string FirstLine(const std::string& Text) { return Text.substr(0, Text.find_first_of("\r\n")); }

// Sends Text; false when the client is gone or takes nothing for too long.
bool SendTo(TSocket& Connection, const std::string& Text) {
  try {
    return Connection.Send(Text, SendTimeoutMs);
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace

struct TSlotServer::TClient {
  TSocket Connection;
  std::string Input;
  // Set once the secret came; only then is the client greeted and heard.
  bool Authenticated = false;
  uint32_t AcceptTick = 0;
};

TSlotServer::TSlotServer(TListeningSocket& Listener, ISlotBrowser& Browser, TSlotAccess Access,
                         std::string WorkFolder, std::vector<int> WakeFds, TStopQuery Stop)
    : FListener(Listener),
      FBrowser(Browser),
      FAccess(std::move(Access)),
      FWorkFolder(std::move(WorkFolder)),
      FWakeFds(std::move(WakeFds)),
      FStop(std::move(Stop)) {}

TSlotServer::~TSlotServer() = default;

TSlotEnd TSlotServer::Run() {
  // Every connection is closed when serving ends, however it ends.
  struct TDropClients {
    std::vector<std::unique_ptr<TClient>>& Clients;
    ~TDropClients() { Clients.clear(); }
  } Dropper{FClients};
  for (;;) {
    if (FStop && FStop())
      return TSlotEnd::Stopped;
    if (!FBrowser.Alive())
      return TSlotEnd::BrowserEnded;
    const int WaitMs = DropLateClients(500);
    std::vector<int> Fds{FListener.Handle(), FBrowser.EventFd()};
    Fds.insert(Fds.end(), FWakeFds.begin(), FWakeFds.end());
    const size_t FirstClient = Fds.size();
    for (const auto& Client : FClients)
      Fds.push_back(Client->Connection.Handle());
    // The limit only matters where an end cannot be waited for on a
    // descriptor, and for the first-line deadlines.
    const std::vector<size_t> Ready = WaitForReadable(Fds, WaitMs);

    std::vector<bool> Drop(FClients.size(), false);
    for (const size_t Index : Ready) {
      if (Index == 1) {
        FBrowser.Pump();
      } else if (Index >= FirstClient) {
        const size_t Number = Index - FirstClient;
        Drop[Number] = !ServeClient(*FClients[Number]);
        if (FClosing)
          return TSlotEnd::Closed;
        if (FBrowserBroken)
          return TSlotEnd::BrowserFailed;
      }
    }
    for (size_t I = Drop.size(); I-- > 0;)
      if (Drop[I])
        FClients.erase(FClients.begin() + static_cast<std::ptrdiff_t>(I));
    // New clients are taken after the old ones are served, so indexes stay.
    if (!Ready.empty() && Ready.front() == 0)
      AcceptClients();
  }
}

void TSlotServer::AcceptClients() {
  for (int Taken = 0; Taken < AcceptBatch; ++Taken) {
    TSocket Connection = FListener.Accept();
    if (!Connection.Valid())
      return;
    size_t Waiting = 0;
    for (const auto& Client : FClients)
      Waiting += Client->Authenticated ? 0 : 1;
    if (Waiting >= MaxWaitingClients) {
      // Clients are kept in the order they came: the first waiting one is
      // the oldest.
      for (auto Client = FClients.begin(); Client != FClients.end(); ++Client)
        if (!(*Client)->Authenticated) {
          FClients.erase(Client);
          break;
        }
    }
    auto Client = std::make_unique<TClient>();
    Client->Connection = std::move(Connection);
    Client->AcceptTick = GetTickCount();
    FClients.push_back(std::move(Client));
  }
}

int TSlotServer::DropLateClients(int Limit) {
  const uint32_t Now = GetTickCount();
  const auto Timeout = static_cast<uint32_t>(FAccess.FirstLineTimeoutMs);
  int Next = Limit;
  for (size_t I = FClients.size(); I-- > 0;) {
    const TClient& Client = *FClients[I];
    if (Client.Authenticated)
      continue;
    const uint32_t Waited = Now - Client.AcceptTick;
    if (Waited >= Timeout)
      FClients.erase(FClients.begin() + static_cast<std::ptrdiff_t>(I));
    else
      Next = std::min(Next, static_cast<int>(Timeout - Waited));
  }
  return Next;
}

bool TSlotServer::Authenticate(TClient& Client) {
  const size_t End = Client.Input.find('\n');
  if (End == std::string::npos)
    return Client.Input.size() <= MaxSecretLineLength;
  if (End > MaxSecretLineLength)
    return false;
  std::string Line = Client.Input.substr(0, End);
  Client.Input.erase(0, End + 1);
  if (!Line.empty() && Line.back() == '\r')
    Line.pop_back();
  if (!SlotSecretsMatch(FAccess.Secret, Line))
    return false;
  size_t Greeted = 0;
  for (const auto& Other : FClients)
    Greeted += Other->Authenticated ? 1 : 0;
  if (Greeted >= MaxClients || !SendTo(Client.Connection, FormatSlotReply(200, Greeting)))
    return false;
  Client.Authenticated = true;
  return true;
}

bool TSlotServer::ServeClient(TClient& Client) {
  char Buffer[65536];
  for (;;) {
    ssize_t Count;
    try {
      Count = Client.Connection.ReceiveSome(Buffer, sizeof Buffer);
    } catch (const Exception&) {
      return false;
    }
    if (Count == 0)
      return false;
    if (Count < 0)
      break;
    Client.Input.append(Buffer, static_cast<size_t>(Count));
    if (Client.Input.size() > 2 * MaxLineLength)
      break;
  }
  if (!Client.Authenticated) {
    if (!Authenticate(Client))
      return false;
    if (!Client.Authenticated)
      return true;
  }
  size_t LineEnd;
  while ((LineEnd = Client.Input.find('\n')) != std::string::npos) {
    std::string Line = Client.Input.substr(0, LineEnd);
    Client.Input.erase(0, LineEnd + 1);
    if (!Line.empty() && Line.back() == '\r')
      Line.pop_back();
    if (Line.size() > MaxLineLength) {
      SendTo(Client.Connection, FormatSlotReply(500, "Line too long"));
      return false;
    }
    if (!SendTo(Client.Connection, Execute(Line)))
      return false;
    if (FClosing || FBrowserBroken)
      return false;
  }
  if (Client.Input.size() > MaxLineLength) {
    SendTo(Client.Connection, FormatSlotReply(500, "Line too long"));
    return false;
  }
  return true;
}

std::string TSlotServer::Execute(const std::string& Line) {
  std::string Answer;
  try {
    const TSlotCommand Command = ParseSlotCommand(Line);
    if (Command.Name == "navigate")
      Answer = Navigate(Command.Arguments);
    else if (Command.Name == "get_function_result")
      Answer = GetFunctionResult(Command.Arguments);
    else if (Command.Name == "set_options")
      Answer = SetOptions(Command.Arguments);
    else if (Command.Name == "close" && Command.Arguments.empty()) {
      FClosing = true;
      Answer = FormatSlotReply(200, "Closing");
    } else if (Command.Name == "close")
      Answer = FormatSlotReply(501, "Syntax error in parameters or arguments");
    else
      Answer = FormatSlotReply(500, "Syntax error, command unrecognized");
  } catch (const ESlotCommandError& Error) {
    Answer = FormatSlotReply(500, "Syntax error: " + Error.Message());
  } catch (const EBrowserInterrupted&) {
    throw;
  } catch (const EBrowserError& Error) {
    // The browser cannot go on: the slot ends after this reply, and the
    // program starts a new one.
    FBrowserBroken = true;
    Answer = FormatSlotReply(451, "Browser failure: " + Error.Message());
  } catch (const EDevToolsError& Error) {
    Answer = FormatSlotReply(501, "Refused by the browser: " + Error.Message());
  } catch (const EScriptError& Error) {
    Answer = FormatSlotReply(451, Error.Message());
  } catch (const EInOutError& Error) {
    Answer = FormatSlotReply(550, Error.Message());
  } catch (const ESlotSettingsError& Error) {
    Answer = FormatSlotReply(501, "Bad options: " + Error.Message());
  } catch (const Exception& Error) {
    Answer = FormatSlotReply(451, Error.Message());
  }
  LogCommand(Line, Answer);
  return Answer;
}

std::string TSlotServer::Navigate(const std::vector<std::string>& Arguments) {
  if (Arguments.empty() || Arguments.size() > 2)
    return FormatSlotReply(501, "Syntax error in parameters or arguments");
  const std::string& Address = Arguments[0];
  if (!IsPageAddress(Address))
    return FormatSlotReply(501, "Only http and https addresses are loaded");
  // The second address is sent as the referrer, when it is a page address.
  const std::string Referrer =
      Arguments.size() > 1 && IsPageAddress(Arguments[1]) ? Arguments[1] : std::string();
  const std::string Outcome = FBrowser.Navigate(Address, Referrer, FSettings.CompletelyDownload);
  return FormatSlotReply(200, "Page ready") + FormatDataBlock(Outcome);
}

std::string TSlotServer::GetFunctionResult(const std::vector<std::string>& Arguments) {
  if (Arguments.size() != 2)
    return FormatSlotReply(501, "Syntax error in parameters or arguments");
  const std::string Script = ReadCommandFile(Arguments[1], MaxScriptSize);
  const std::string Result = FBrowser.CallFunction(Script, Arguments[0]);
  // A result that begins with the file marker would read as a file reply:
  // page text must never name a file, so such a result always goes in one.
  if (Result.size() <= InlineResultLimit && !BeginsWithFileResponseMarker(Result))
    return FormatSlotReply(200, "Function result") + FormatDataBlock(HexEncode(Result));
  // Beside the script, in the folder of the program that sent it: the only
  // place it takes a result file from.
  const std::string FileName = Arguments[1] + ".result";
  SaveStringToFile(FileName, Result);
  return FormatSlotReply(200, "Function result in a file") +
         FormatDataBlock(HexEncode(FileResponseMarker + FileName));
}

std::string TSlotServer::SetOptions(const std::vector<std::string>& Arguments) {
  if (Arguments.size() != 1)
    return FormatSlotReply(501, "Syntax error in parameters or arguments");
  TSlotSettings Settings = ReadSlotSettings(ReadCommandFile(Arguments[0], MaxOptionsSize));
  // A log is kept only in the slots folder; a relative name is taken from it.
  if (!Settings.LogFileName.empty()) {
    ForcePrivateFolder(GetSlotsFolder());
    if (Settings.LogFileName.front() != '/')
      Settings.LogFileName = GetSlotsFolder() + Settings.LogFileName;
    if (!IsInsideFolder(Settings.LogFileName, GetSlotsFolder()))
      throw EInOutError("A log file is kept only in the slots folder");
  }
  if (!Settings.LogFileName.empty() && Settings.LogFileName != FSettings.LogFileName)
    // Fails with EInOutError now rather than silently on every command.
    AppendLineToFile(Settings.LogFileName,
                     FormatLogEntry(Format("Slot %d logs its commands here", GetCurrentProcessId())));
  FSettings = Settings;
  return FormatSlotReply(200, "Options set") +
         FormatDataBlock(Format("completely_download=%s\r\nlog_file_name=%s",
                                FSettings.CompletelyDownload ? "true" : "false",
                                FSettings.LogFileName.c_str()));
}

std::string TSlotServer::ReadCommandFile(const std::string& FileName, size_t Limit) const {
  if (FAccess.FilesFolder.empty() || !IsInsideFolder(FileName, FAccess.FilesFolder))
    throw EInOutError("Files are taken only from the program's temporary folder");
  // The name that was checked is the one read.
  return ReadWholeFile(ResolvePath(FileName), Limit, FileName);
}

void TSlotServer::LogCommand(const std::string& Line, const std::string& Answer) {
  if (FSettings.LogFileName.empty())
    return;
  try {
    AppendLineToFile(FSettings.LogFileName, FormatLogEntry(Line + " -> " + FirstLine(Answer)));
  } catch (const Exception& Error) {
    std::fprintf(stderr, "orvane_slot: %s\n", Error.Message().c_str());
  }
}
