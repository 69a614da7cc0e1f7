// orvane_slot: the page-loading helper of the proxy checker. Started by the
// checker with its own process ID as the only argument; see uSlotStartup.h.

#include <cstdio>
#include <exception>

#include "uSlotStartup.h"
#include "uSysUtils.h"

int main(int argc, char** argv) {
  int ParentPid = 0;
  try {
    if (argc == 2)
      ParentPid = StrToInt(argv[1]);
  } catch (const EConvertError&) {
  }
  if (ParentPid <= 0) {
    std::fprintf(stderr, "usage: orvane_slot PARENT_PID\n");
    return 2;
  }
  try {
    return RunSlot(ParentPid);
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "orvane_slot: %s\n", Error.what());
    return 1;
  }
}
