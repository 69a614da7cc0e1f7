#include "uSlotStartup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "uFileIO.h"
#include "uFileUtils.h"
#include "uHeadlessBrowser.h"
#include "uNamedSemaphore.h"
#include "uOSUtils.h"
#include "uProcess.h"
#include "uSignals.h"
#include "uSlotHandshake.h"
#include "uSlotServer.h"

namespace {

// A private folder (browser profile, result files) removed with everything
// in it when the slot ends.
class TWorkFolder {
 public:
  TWorkFolder() : FPath(MakePrivateTempFolder("orvane_slot")) {}
  ~TWorkFolder() {
    std::error_code Ignored;
    std::filesystem::remove_all(FPath, Ignored);
  }
  TWorkFolder(const TWorkFolder&) = delete;
  TWorkFolder& operator=(const TWorkFolder&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

std::string Environment(const char* Name) {
  const char* Value = std::getenv(Name);
  return Value ? Value : "";
}

std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> Lines;
  std::istringstream Stream(Text);
  std::string Line;
  while (std::getline(Stream, Line))
    if (!Trim(Line).empty())
      Lines.push_back(Trim(Line));
  return Lines;
}

// Writes the reply file whole under a temporary name first, so that the
// parent never reads half of it. It holds the secret: the file is the user's
// alone (0600), in a folder nobody else may enter (0700).
void WriteReplyFile(int ParentPid, const std::string& Text) {
  const std::string FileName = GetReplyFileName(ParentPid);
  const std::string Partial = FileName + Format(".%d.partial", GetCurrentProcessId());
  try {
    ForcePrivateFolder(GetSlotsFolder());
    SavePrivateFile(Partial, Text + "\r\n");
    std::filesystem::rename(Partial, FileName);
  } catch (const std::exception& Error) {
    RemoveFile(Partial);
    std::fprintf(stderr, "orvane_slot: cannot write %s: %s\n", FileName.c_str(), Error.what());
  }
}

void SignalParent(int ParentPid) {
  try {
    if (const std::unique_ptr<TNamedSemaphore> Event = TNamedSemaphore::Open(GetStartEventName(ParentPid)))
      Event->Post();
    else
      std::fprintf(stderr, "orvane_slot: process %d has no start event %s\n", ParentPid,
                   GetStartEventName(ParentPid).c_str());
  } catch (const Exception& Error) {
    std::fprintf(stderr, "orvane_slot: %s\n", Error.Message().c_str());
  }
}

// The folder named by the program, resolved; raises Exception when it is not
// a folder of this user that only this user may write to.
std::string FilesFolder() {
  const std::string Given = Environment(SlotFilesFolderVariable);
  if (Given.empty() || Given.front() != '/')
    throw Exception(std::string(SlotFilesFolderVariable) + " does not name the program's temporary folder");
  const std::string Folder = ResolvePath(Given);
  struct stat Info {};
  if (Folder.empty() || ::stat(Folder.c_str(), &Info) != 0 || !S_ISDIR(Info.st_mode) ||
      Info.st_uid != ::geteuid() || (Info.st_mode & 022) != 0)
    throw Exception("The program's temporary folder " + Given + " is not a private folder of this user");
  return Folder;
}

}  // namespace

int RunSlot(int ParentPid) {
  const int TerminationFd = InstallTerminationHandlers();
  const TProcessWatch Parent(ParentPid);
  if (Parent.Ended()) {
    std::fprintf(stderr, "orvane_slot: process %d is not running\n", ParentPid);
    return 1;
  }
  auto Stop = [&Parent] { return TerminationRequested() || Parent.Ended(); };
  // Browser processes that outlive their own parent become ours, and end
  // with the slot.
  AdoptOrphanedDescendants();
  const std::vector<int> WakeFds{TerminationFd, Parent.Fd()};

  std::unique_ptr<TWorkFolder> Work;
  std::unique_ptr<TListeningSocket> Listener;
  // Ends what is left after the browser has been closed, before the work
  // folder is removed.
  struct TEndDescendants {
    ~TEndDescendants() { EndAllDescendants(5000); }
  } EndDescendants;
  std::unique_ptr<THeadlessBrowser> Browser;
  std::string Reply;
  TSlotAccess Access;
  try {
    Access.FilesFolder = FilesFolder();
    Access.Secret = MakeSlotSecret();
    Work = std::make_unique<TWorkFolder>();
    Listener = std::make_unique<TListeningSocket>(lsLoopback);
    TBrowserSettings Settings;
    Settings.Executable = Environment("ORVANE_SLOT_BROWSER");
    if (Settings.Executable.empty())
      Settings.Executable = DefaultBrowserPath();
    Settings.ExtraArguments = SplitLines(Environment("ORVANE_SLOT_BROWSER_ARGS"));
    if (const std::string Limit = Environment("ORVANE_SLOT_NAVIGATE_TIMEOUT_MS"); !Limit.empty())
      Settings.NavigateTimeoutMs = static_cast<uint32_t>(std::max(1000, StrToInt(Limit)));
    Settings.WorkFolder = Work->Path();
    Browser = std::make_unique<THeadlessBrowser>(Settings, WakeFds, Stop);
    Browser->Start();
    Reply = FormatSlotReplyFile(Listener->Port(), Access.Secret);
  } catch (const EBrowserInterrupted&) {
    return 1;
  } catch (const Exception& Error) {
    Reply = "ERROR " + Error.Message();
  }
  WriteReplyFile(ParentPid, Reply);
  SignalParent(ParentPid);
  if (Reply.rfind("ERROR", 0) == 0) {
    std::fprintf(stderr, "orvane_slot: %s\n", Reply.c_str());
    return 1;
  }

  TSlotEnd End;
  {
    TSlotServer Server(*Listener, *Browser, Access, Work->Path(), WakeFds, Stop);
    try {
      End = Server.Run();
    } catch (const EBrowserInterrupted&) {
      End = TSlotEnd::Stopped;
    }
  }
  Browser->Close();
  if (End == TSlotEnd::BrowserEnded || End == TSlotEnd::BrowserFailed) {
    std::fprintf(stderr, "orvane_slot: the browser %s; the slot ends\n",
                 End == TSlotEnd::BrowserEnded ? "has ended" : "failed");
    return 1;
  }
  return 0;
}
