// Pages through the slot: the built helper and Chromium load loopback pages
// whose table a script writes, and the page-text script reads them back, as
// the slot worker does (a fresh slot after every 30 pages). Prints pages per
// second and the peak memory of the slot's processes (helper plus Chromium,
// summed over the process tree).
//
//   bench_slot_pages [--pages N] [--slot PATH]

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "LoopbackServers.h"
#include "uExtractPageText.h"
#include "uFileIO.h"
#include "uOSUtils.h"
#include "uProcess.h"
#include "uProxyProviderListRetriever.h"
#include "uSlotDriverFrontController.h"

namespace {

using TClock = std::chrono::steady_clock;

bool AlwaysOnline() { return true; }

// A memory figure of one process in KiB ("Rss:" or "Pss:", the resident
// memory with shared pages counted in full or shared out); 0 once it is gone.
long MemoryKiB(int Pid, const char* Field) {
  std::string Rollup;
  if (!ReadWholeFile("/proc/" + std::to_string(Pid) + "/smaps_rollup", Rollup))
    return 0;
  const size_t At = Rollup.find(std::string("\n") + Field);
  return At == std::string::npos ? 0 : std::atol(Rollup.c_str() + At + 1 + std::strlen(Field));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication Application(argc, argv);
  int Pages = 90;
  std::string SlotPath = ORVANE_SLOT_EXECUTABLE;
  for (int I = 1; I + 1 < argc; I += 2) {
    if (std::strcmp(argv[I], "--pages") == 0)
      Pages = std::atoi(argv[I + 1]);
    else if (std::strcmp(argv[I], "--slot") == 0)
      SlotPath = argv[I + 1];
  }
  // Keeps the browser off every address but loopback.
  setenv("ORVANE_SLOT_BROWSER_ARGS",
         "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1\n--proxy-server=http://127.0.0.1:9\n", 1);

  const std::string Page =
      "<html><body><table id=t></table><script>"
      "for (var i = 1; i <= 50; i++) document.getElementById('t').insertRow().innerHTML ="
      " '<td>127.0.1.' + i + '</td><td>' + (3000 + i) + '</td>';"
      "</script></body></html>";
  TLoopbackSite Site(
      [&](const THTTPRequest&) { return MakeReply("200 OK", Page, "Content-Type: text/html\r\n"); });

  std::atomic<bool> Done{false};
  std::atomic<long> PeakRssKiB{0};
  std::atomic<long> PeakPssKiB{0};
  std::thread Sampler([&] {
    while (!Done) {
      long Rss = 0, Pss = 0;
      for (const int Pid : ListDescendantProcesses(GetCurrentProcessId())) {
        Rss += MemoryKiB(Pid, "Rss:");
        Pss += MemoryKiB(Pid, "Pss:");
      }
      if (Rss > PeakRssKiB)
        PeakRssKiB = Rss;
      if (Pss > PeakPssKiB)
        PeakPssKiB = Pss;
      SleepMs(50);
    }
  });

  TSlotFrontControllerSettings Settings;
  Settings.OnlineTest = AlwaysOnline;
  long Found = 0;
  double StartSeconds = 0;
  const auto Start = TClock::now();
  {
    TSlotDriverFrontController Controller(
        SlotPath, {}, [] { return false; },
        [](TObject*, const std::string& Message, bool) {
          std::fprintf(stderr, "slot: %s\n", Message.c_str());
        },
        Settings);
    Controller.Driver();
    StartSeconds = std::chrono::duration<double>(TClock::now() - Start).count();
    for (int I = 0; I < Pages; ++I) {
      const std::string URL = Site.URL("/p" + std::to_string(I));
      Controller.Driver().Navigate(URL, "");
      std::vector<std::string> List;
      ExtractProxies(Controller.Driver().GetFunctionResult("getText", PageTextScript), &List);
      Found += static_cast<long>(List.size());
      if ((I + 1) % TSlotProxyURLListRetrieverThread::SlotPagesPerProcess == 0)
        Controller.CloseSlot();
    }
  }
  const double Seconds = std::chrono::duration<double>(TClock::now() - Start).count();
  Done = true;
  Sampler.join();
  std::printf("pages: %d, proxies found: %ld (expected %d)\n", Pages, Found, Pages * 50);
  std::printf("first slot start: %.2f s\n", StartSeconds);
  std::printf("wall time: %.2f s, pages per second: %.2f (slot restarts every %d pages included)\n", Seconds,
              Pages / Seconds, TSlotProxyURLListRetrieverThread::SlotPagesPerProcess);
  std::printf(
      "slot peak memory (helper + Chromium): %.1f MiB proportional set size, %.1f MiB summed resident\n",
      PeakPssKiB / 1024.0, PeakRssKiB / 1024.0);
  return Found == static_cast<long>(Pages) * 50 ? 0 : 1;
}
