// Plays another local user's part against a slot helper: run under another
// user ID by the test, it tries to read the paths it is given, then opens a
// connection to the helper, sends one line and reports what came back.
//
//   slot_peer_probe PORT LINE [PATH...]
//
// Prints "PATH: readable" or "PATH: <system error>" for each path, then
// "received: <byte count>" and "closed" or "open" (whether the helper closed
// the connection within 10 seconds).

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "uOSUtils.h"
#include "uSockets.h"
#include "uSysUtils.h"

namespace {

std::string TryToRead(const std::string& Path) {
  struct stat Info {};
  if (::stat(Path.c_str(), &Info) != 0)
    return std::strerror(errno);
  if (S_ISDIR(Info.st_mode)) {
    DIR* Folder = ::opendir(Path.c_str());
    if (!Folder)
      return std::strerror(errno);
    ::closedir(Folder);
    return "readable";
  }
  const int Handle = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Handle < 0)
    return std::strerror(errno);
  ::close(Handle);
  return "readable";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3)
    return 2;
  for (int I = 3; I < argc; ++I)
    std::printf("%s: %s\n", argv[I], TryToRead(argv[I]).c_str());
  try {
    TSocket Connection = TSocket::Connect("127.0.0.1", static_cast<uint16_t>(StrToInt(argv[1])), 10000);
    Connection.Send(std::string(argv[2]) + "\r\n", 10000);
    size_t Received = 0;
    bool Closed = false;
    const uint32_t Start = GetTickCount();
    char Buffer[4096];
    while (!Closed && GetTickCount() - Start < 10000) {
      if (!Connection.WaitReadable(100))
        continue;
      const ssize_t Count = Connection.ReceiveSome(Buffer, sizeof Buffer);
      if (Count == 0)
        Closed = true;
      else if (Count > 0)
        Received += static_cast<size_t>(Count);
    }
    std::printf("received: %zu\n%s\n", Received, Closed ? "closed" : "open");
  } catch (const std::exception& Error) {
    std::printf("error: %s\n", Error.what());
    return 1;
  }
  return 0;
}
