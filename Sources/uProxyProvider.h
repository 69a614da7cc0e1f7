#pragma once

// The user's proxy providers: typed lists of proxies and lists of pages
// that publish proxies, each with a caption and an enabled flag, and the
// owning collection that is stored in providers.xml. Main thread only.
//
// Captions are UTF-8 in memory and are stored as the UTF-16 code units of
// the text, encoded one by one (uPropertySuite.h); list lines are stored as
// the bytes they are.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uCoreObjectList.h"
#include "uStorage.h"

enum TProxyProviderType : uint8_t { ptProxyList = 0, ptProxyURLList = 1 };

// Raises Exception "Unknown provider type" unless Value is one of the kinds.
void CheckProviderType(TProxyProviderType Value);

class TProxyProvider : public TCoreObject, public IStorable {
 public:
  // Copies Enabled and Caption from any provider; raises the assign error
  // for anything else.
  void Assign(const TPersistent* Source) override;
  // Writes "enabled" (only "false"), "caption" (only when not empty),
  // "provider_type" and the "ProxyList" child with the lines.
  void Store(TStorageItem& Item) override;
  // Reads "enabled", "caption" and the lines of the "ProxyList" child;
  // missing parts give the defaults.
  void Restore(const TStorageItem& Item) override;
  virtual TProxyProviderType ProviderType() const = 0;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value) { FEnabled = Value; }
  // UTF-8.
  const std::string& Caption() const { return FCaption; }
  void SetCaption(std::string Value) { FCaption = std::move(Value); }

 protected:
  TProxyProvider() = default;
  // The kind's own list.
  virtual std::vector<std::string>& Lines() = 0;

 private:
  bool FEnabled = true;
  std::string FCaption;
};

// A typed list: one proxy definition per line, kept verbatim.
class TProxyListProvider final : public TProxyProvider {
 public:
  TProxyListProvider() = default;
  ~TProxyListProvider() override { AnnounceDestruction(); }
  // Also copies the list from another TProxyListProvider.
  void Assign(const TPersistent* Source) override;
  TProxyProviderType ProviderType() const override { return ptProxyList; }

  std::vector<std::string>& ProxyList() { return FProxyList; }
  const std::vector<std::string>& ProxyList() const { return FProxyList; }

 protected:
  std::vector<std::string>& Lines() override { return FProxyList; }

 private:
  std::vector<std::string> FProxyList;
};

// Page addresses, one per line, kept verbatim.
class TProxyURLListProvider final : public TProxyProvider {
 public:
  TProxyURLListProvider() = default;
  ~TProxyURLListProvider() override { AnnounceDestruction(); }
  // Also copies the list from another TProxyURLListProvider.
  void Assign(const TPersistent* Source) override;
  TProxyProviderType ProviderType() const override { return ptProxyURLList; }

  std::vector<std::string>& URLList() { return FURLList; }
  const std::vector<std::string>& URLList() const { return FURLList; }

 protected:
  std::vector<std::string>& Lines() override { return FURLList; }

 private:
  std::vector<std::string> FURLList;
};

// The providers in the user's order; owns them. Announces membership
// changes only (through its list): edits of a provider's fields are
// bracketed in BeginUpdate / EndUpdate by whoever makes them.
class TProxyProviders : public TPersistent, public IStorable {
 public:
  TProxyProviders();
  TProxyProviders(const TProxyProviders&) = delete;
  TProxyProviders& operator=(const TProxyProviders&) = delete;

  int Count() const { return FList.Count(); }
  // Raises EListError outside 0 .. Count - 1.
  TProxyProvider* Items(int Index) const;

  // Appends a new provider of that kind and returns it; raises "Unknown
  // provider type" for any other value, creating nothing.
  TProxyProvider* CreateProvider(TProxyProviderType ProviderType);
  // Takes the provider out and destroys it.
  void Remove(TProxyProvider* Provider) { FList.Remove(Provider); }
  // Destroys every provider, with one announcement.
  void Clear() { FList.Clear(); }
  void BeginUpdate() { FList.BeginUpdate(); }
  void EndUpdate() { FList.EndUpdate(); }

  // The read-only view for presentations; announcements come from it.
  IObjectCollection& ObjectCollection() { return FList; }
  TMultiNotifier& Notifier() { return FList.Notifier(); }

  // A full copy of another collection; one announcement.
  void Assign(const TPersistent* Source) override;
  // One child per provider, named "0", "1", ...
  void Store(TStorageItem& Item) override;
  // Re-creates the providers from the children that have "provider_type",
  // in order, with one announcement. An unknown kind raises "Unknown provider
  // type" and keeps the providers restored before it.
  void Restore(const TStorageItem& Item) override;

 private:
  TCoreObjectList FList;
};
