// How long it takes to fill a large provider collection and to let go of it
// again: Clear, the destruction of the collection, and a restore over a full
// collection (which clears it first).
//
//   build/release/bench/bench_providers_clear [--providers 200000] [--rounds 3]
//
// Prints the median of the rounds and the announcements a subscriber heard.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "uProxyProvider.h"

namespace {

// Fill appends here on every call, so its median spans every fill: the one for the stored source,
// then three per round, so 3 rounds give 10 timings.
std::vector<double> Fills;

// Builds Count providers inside one BeginUpdate/EndUpdate pair, and the timing includes EndUpdate;
// every fourth one (I % 4 == 3) is a URL list, the rest plain lists.
void Fill(TProxyProviders& Providers, int Count) {
  const auto Start = std::chrono::steady_clock::now();
  Providers.BeginUpdate();
  for (int I = 0; I < Count; ++I) {
    TProxyProvider* Provider = Providers.CreateProvider(I % 4 == 3 ? ptProxyURLList : ptProxyList);
    Provider->SetCaption("provider " + std::to_string(I));
  }
  Providers.EndUpdate();
  Fills.push_back(MillisecondsSince(Start));
}

class TAnnouncements {
 public:
  void Handle(const std::shared_ptr<IEvent>&) { ++Calls; }
  // Binds Handle to this object; main passes a second Handler() of the same object to Unsubscribe.
  TEventHandler Handler() { return TEventHandler::Bind<&TAnnouncements::Handle>(this); }
  int Calls = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int Count = 200000;
  int Rounds = 3;
  // Options come in name-value pairs; unknown names are skipped, a trailing name without a value
  // is ignored, and atoi gives 0 for non-numbers, which the check below rejects.
  for (int I = 1; I + 1 < argc; I += 2) {
    if (std::strcmp(argv[I], "--providers") == 0)
      Count = std::atoi(argv[I + 1]);
    else if (std::strcmp(argv[I], "--rounds") == 0)
      Rounds = std::atoi(argv[I + 1]);
  }
  if (Count <= 0 || Rounds <= 0) {
    std::fprintf(stderr, "usage: %s [--providers N] [--rounds N]\n", argv[0]);
    return 2;
  }

  std::vector<double> Clears, Destructions, Restores;
  int ClearAnnouncements = 0;
  // Filled once from a separate collection, so every Restore reads the same Count providers.
  TStorageItem Stored("providers");
  {
    TProxyProviders Source;
    Fill(Source, Count);
    Source.Store(Stored);
  }
  for (int Round = 0; Round < Rounds; ++Round) {
    {
      TProxyProviders Providers;
      Fill(Providers, Count);
      TAnnouncements Announcements;
      Providers.Notifier().Subscribe(Announcements.Handler());
      const auto Start = std::chrono::steady_clock::now();
      Providers.Clear();
      Clears.push_back(MillisecondsSince(Start));
      // Overwritten each round, so the report shows only the last round's count.
      ClearAnnouncements = Announcements.Calls;
      Providers.Notifier().Unsubscribe(Announcements.Handler());
      if (Providers.Count() != 0) {
        std::fprintf(stderr, "%d providers left after Clear\n", Providers.Count());
        return 1;
      }
    }
    {
      auto Providers = std::make_unique<TProxyProviders>();
      Fill(*Providers, Count);
      const auto Start = std::chrono::steady_clock::now();
      // The destruction happens here, inside the timed span.
      Providers.reset();
      Destructions.push_back(MillisecondsSince(Start));
    }
    {
      TProxyProviders Providers;
      Fill(Providers, Count);
      const auto Start = std::chrono::steady_clock::now();
      // Restore lands on a full collection; the check below expects exactly Count afterwards, not
      // the old providers plus the restored ones.
      Providers.Restore(Stored);
      Restores.push_back(MillisecondsSince(Start));
      if (Providers.Count() != Count) {
        std::fprintf(stderr, "restored %d providers of %d\n", Providers.Count(), Count);
        return 1;
      }
    }
  }

  std::printf("%d providers, %d rounds\n", Count, Rounds);
  std::printf("adding them in one update:          median %.1f ms\n", Median(Fills));
  std::printf("Clear:                              median %.1f ms (%d announcement%s)\n", Median(Clears),
              ClearAnnouncements, ClearAnnouncements == 1 ? "" : "s");
  std::printf("destroying the collection:          median %.1f ms\n", Median(Destructions));
  std::printf("Restore over a full collection:     median %.1f ms\n", Median(Restores));
  return 0;
}
