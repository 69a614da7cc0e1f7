// Arbitrary bytes as providers.xml: the scanner, the tree builder, the
// provider restore and the writer must never crash nor read out of bounds.
// What the collection writes must read back to the same collection: after
// two round trips (the first one may still turn tabs and line breaks of a
// caption into spaces), saving gives the same bytes again.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "uProxyProvider.h"
#include "uXMLStoringImp.h"

namespace {

// The tree's depth, without recursion; the written form of a deep tree grows
// with the square of its depth, so only shallow trees are written.
int Depth(const TStorageItem& Root) {
  int Result = 0;
  for (const TStorageItem* Node = &Root; Node->ChildCount() > 0;
       Node = Node->Children(Node->ChildCount() - 1))
    ++Result;
  return Result;
}

std::string RoundTrip(const std::string& Document) {
  TXMLRestorer Restorer;
  Restorer.LoadFromText(Document);
  TProxyProviders Providers;
  if (Restorer.Root())
    Providers.Restore(*Restorer.Root());
  return SaveToXMLString(Providers, "providers");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Input(reinterpret_cast<const char*>(Data), Size);
  TXMLRestorer Restorer;
  Restorer.LoadFromText(Input);
  if (!Restorer.Root())
    return 0;
  if (Depth(*Restorer.Root()) <= 64) {
    TXMLRestorer Again;
    Again.LoadFromText(StorageItemToXML(Restorer.Root()));
  }

  TProxyProviders Providers;
  try {
    Providers.Restore(*Restorer.Root());
  } catch (const Exception& E) {
    if (E.Message() != "Unknown provider type")
      std::abort();
  }
  const std::string First = SaveToXMLString(Providers, "providers");
  const std::string Second = RoundTrip(First);
  const std::string Third = RoundTrip(Second);
  if (Third != Second)
    std::abort();
  return 0;
}
