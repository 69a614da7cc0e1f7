// Plays the program's part in a slot start for the tests that kill the
// parent: starts the helper given as the only argument with this process as
// its parent, prints "<helper pid> <port> <secret>" (or "<helper pid> <reply
// file text>" when the start failed) and waits to be killed.

#include <cstdio>
#include <memory>

#include "uFileUtils.h"
#include "uNamedSemaphore.h"
#include "uOSUtils.h"
#include "uProcess.h"
#include "uSlotHandshake.h"

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  try {
    const int Pid = GetCurrentProcessId();
    std::unique_ptr<TNamedSemaphore> Event = TNamedSemaphore::Create(GetStartEventName(Pid));
    RemoveFile(GetReplyFileName(Pid));
    TSpawnOptions Options;
    Options.Arguments = {std::to_string(Pid)};
    TChildProcess Slot(argv[1], Options);
    const bool Signalled = Event->Wait(90000);
    // Done with, as the program is after a start; a killed stub leaves no name.
    Event.reset();
    std::string Secret;
    const std::string Reply = Signalled && IsExistingFile(GetReplyFileName(Pid))
                                  ? SplitSlotReplyFile(LoadStringFromFile(GetReplyFileName(Pid)), Secret)
                                  : "none";
    std::printf("%d %s %s\n", Slot.Pid(), Reply.c_str(), Secret.c_str());
    std::fflush(stdout);
    // Killed here by the test; the helper must then end by itself.
    for (;;)
      SleepMs(1000);
  } catch (const std::exception& Error) {
    std::printf("0 %s\n", Error.what());
    return 1;
  }
}
