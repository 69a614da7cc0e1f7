/*
 * Copies, stores and restores the providers and their owning collection. Each provider handles its
 * shared fields in TProxyProvider and its own list through the virtual Lines. The collection
 * builds providers by kind with CreateProvider, and wraps its bulk changes, Assign and Restore, in
 * a TUpdateScope so that listeners hear one announcement.
 */
#include "uProxyProvider.h"

#include "uMainThread.h"

namespace {

// Runs EndUpdate of the collection when it goes out of scope, also while an
// exception propagates; an exception of the announcement itself then goes
// to the application's error display.
class TUpdateScope {
 public:
  // BeginUpdate runs here and EndUpdate runs in the destructor. FUncaught records the exceptions
  // already in flight, so the destructor can tell whether it runs during unwinding.
  explicit TUpdateScope(TProxyProviders& Providers) : FProviders(Providers) { FProviders.BeginUpdate(); }
  ~TUpdateScope() noexcept(false) {
    // An exception thrown from a destructor during unwinding would terminate the program, so
    // EndUpdate goes through CallGuarded there. Otherwise its exception propagates, which
    // noexcept(false) allows.
    if (std::uncaught_exceptions() > FUncaught)
      CallGuarded([this] { FProviders.EndUpdate(); });
    else
      FProviders.EndUpdate();
  }
  TUpdateScope(const TUpdateScope&) = delete;
  TUpdateScope& operator=(const TUpdateScope&) = delete;

 private:
  TProxyProviders& FProviders;
  const int FUncaught = std::uncaught_exceptions();
};

}  // namespace

void CheckProviderType(TProxyProviderType Value) {
  if (Value != ptProxyList && Value != ptProxyURLList)
    throw Exception("Unknown provider type");
}

void TProxyProvider::Assign(const TPersistent* Source) {
  const auto* Provider = dynamic_cast<const TProxyProvider*>(Source);
  if (!Provider)
    AssignError(Source);
  FEnabled = Provider->FEnabled;
  FCaption = Provider->FCaption;
}

void TProxyProvider::Store(TStorageItem& Item) {
  TPropertySuite& Properties = Item.Properties();
  Properties.AddBoolIfNotDefault("enabled", FEnabled, true);
  // The caption goes through TextToWide and UTF8Encode, and Restore reverses this with
  // ReadWideString and WideToText.
  Properties.AddIfNotDefault("caption", UTF8Encode(TextToWide(FCaption)), "");
  Properties.AddInt("provider_type", ProviderType());
  // Lines dispatches to the kind's own list, so one Store serves both kinds.
  TStorageItem::WriteStrings(Item.AddChild("ProxyList"), &Lines());
}

void TProxyProvider::Restore(const TStorageItem& Item) {
  const TPropertySuite& Properties = Item.Properties();
  FEnabled = Properties.ReadBool("enabled", true);
  FCaption = WideToText(Properties.ReadWideString("caption", u""));
  TStorageItem::ReadStrings(Item.FindChild("ProxyList"), &Lines());
}

void TProxyListProvider::Assign(const TPersistent* Source) {
  TProxyProvider::Assign(Source);
  // From a provider of the other kind, only Enabled and Caption are copied and this list stays as
  // it was.
  if (const auto* Provider = dynamic_cast<const TProxyListProvider*>(Source))
    FProxyList = Provider->FProxyList;
}

void TProxyURLListProvider::Assign(const TPersistent* Source) {
  TProxyProvider::Assign(Source);
  if (const auto* Provider = dynamic_cast<const TProxyURLListProvider*>(Source))
    FURLList = Provider->FURLList;
}

TProxyProviders::TProxyProviders() : FList(true) {}

TProxyProvider* TProxyProviders::Items(int Index) const {
  return static_cast<TProxyProvider*>(FList.Items(Index));
}

TProxyProvider* TProxyProviders::CreateProvider(TProxyProviderType ProviderType) {
  switch (ProviderType) {
    case ptProxyList:
      return FList.Add(std::make_unique<TProxyListProvider>());
    case ptProxyURLList:
      return FList.Add(std::make_unique<TProxyURLListProvider>());
  }
  // This is reached only for a value outside both cases; CheckProviderType then throws.
  CheckProviderType(ProviderType);
  return nullptr;
}

void TProxyProviders::Assign(const TPersistent* Source) {
  // The scope opens before the self-assignment check, so even that early return passes through
  // EndUpdate.
  TUpdateScope Update(*this);
  // Assigning the collection to itself would clear the source first.
  if (Source == this)
    return;
  Clear();
  const auto* Providers = dynamic_cast<const TProxyProviders*>(Source);
  if (!Providers)
    AssignError(Source);
  for (int I = 0; I < Providers->Count(); ++I) {
    const TProxyProvider* From = Providers->Items(I);
    // Each copy is created with its source's kind, so the derived Assign also copies the list.
    CreateProvider(From->ProviderType())->Assign(From);
  }
}

void TProxyProviders::Store(TStorageItem& Item) {
  for (int I = 0; I < Count(); ++I)
    Items(I)->Store(*Item.AddChild(std::to_string(I)));
}

void TProxyProviders::Restore(const TStorageItem& Item) {
  TUpdateScope Update(*this);
  Clear();
  for (int I = 0; I < Item.ChildCount(); ++I) {
    const TStorageItem& Child = *Item.Children(I);
    // Children without a kind are skipped and create nothing.
    if (!Child.Properties().Exists("provider_type"))
      continue;
    // Only the low eight bits of the stored number count.
    const auto ProviderType =
        static_cast<TProxyProviderType>(static_cast<uint8_t>(Child.Properties().ReadInt("provider_type", 0)));
    // An unknown kind throws from CreateProvider. The scope still ends the update, and the
    // providers restored before it stay.
    CreateProvider(ProviderType)->Restore(Child);
  }
}
