/*
 * Tests how a TProxyProviders collection of proxy-list and URL-list providers is written to and
 * read back from XML files and storage items, how providers are assigned, created and removed, and
 * how many change announcements each operation raises. AddList and AddURLs build providers inside
 * a collection. Describe flattens a collection to one string, so two collections compare as text.
 * The file fixture writes documents into a scratch folder and reloads them through
 * LoadFromXMLFile. TAnnouncements counts the collection's events only while it lives, so each test
 * creates it after its setup providers are added.
 */
#include "uProxyProvider.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "StorageDump.h"
#include "TestUtils.h"
#include "uXMLStoringImp.h"

namespace {

using TLines = std::vector<std::string>;

// Counts the collection's announcements while it lives.
class TAnnouncements {
 public:
  // Subscribes here and unsubscribes in the destructor, which reaches the collection through the
  // stored reference, so the collection must outlive this object.
  explicit TAnnouncements(TProxyProviders& Providers) : FProviders(Providers) {
    FProviders.Notifier().Subscribe(Handler());
  }
  ~TAnnouncements() { FProviders.Notifier().Unsubscribe(Handler()); }
  // Copies are refused because every subscription is bound to this object's own address.
  TAnnouncements(const TAnnouncements&) = delete;
  TAnnouncements& operator=(const TAnnouncements&) = delete;
  int Calls = 0;

 private:
  // Subscribe and Unsubscribe each get a freshly built handler bound to Handle on this object.
  TEventHandler Handler() { return TEventHandler::Bind<&TAnnouncements::Handle>(this); }
  // Every event counts, whatever its kind or sender.
  void Handle(const std::shared_ptr<IEvent>&) { ++Calls; }

  TProxyProviders& FProviders;
};

TProxyListProvider& AddList(TProxyProviders& Providers, const std::string& Caption, TLines Lines,
                            bool Enabled = true) {
  // CreateProvider puts the new provider into the collection and returns it; the cast holds only
  // because ptProxyList was asked for.
  auto& Provider = static_cast<TProxyListProvider&>(*Providers.CreateProvider(ptProxyList));
  Provider.SetCaption(Caption);
  // The given lines replace whatever list the new provider started with.
  Provider.ProxyList() = std::move(Lines);
  Provider.SetEnabled(Enabled);
  return Provider;
}

TProxyURLListProvider& AddURLs(TProxyProviders& Providers, const std::string& Caption, TLines Lines,
                               bool Enabled = true) {
  // The cast holds only because ptProxyURLList was asked for; the lines then replace the
  // provider's URL list.
  auto& Provider = static_cast<TProxyURLListProvider&>(*Providers.CreateProvider(ptProxyURLList));
  Provider.SetCaption(Caption);
  Provider.URLList() = std::move(Lines);
  Provider.SetEnabled(Enabled);
  return Provider;
}

// Kind, flag, caption and lines of every provider, for comparing collections.
std::string Describe(const TProxyProviders& Providers) {
  std::string Text;
  for (int I = 0; I < Providers.Count(); ++I) {
    const TProxyProvider* Provider = Providers.Items(I);
    Text += Format("%d:%s:%s[", Provider->ProviderType(), Provider->Enabled() ? "on" : "off",
                   Provider->Caption().c_str());
    // Every kind other than ptProxyList is read as a URL list.
    const TLines& Lines = Provider->ProviderType() == ptProxyList
                              ? static_cast<const TProxyListProvider*>(Provider)->ProxyList()
                              : static_cast<const TProxyURLListProvider*>(Provider)->URLList();
    for (size_t K = 0; K < Lines.size(); ++K)
      Text += (K ? "|" : "") + Lines[K];
    Text += "] ";
  }
  return Text;
}

// The exact bytes written for one enabled list and one disabled URL list: CRLF line ends,
// two-space indentation, elements named by position, enabled only when false, "&" escaped, and URL
// lines stored under a child also named ProxyList.
const std::string ExampleFile =
    "<providers>\r\n"
    "  <0 caption=\"My list\" provider_type=\"0\">\r\n"
    "    <ProxyList item_00000=\"10.0.0.1:8080\" item_00001=\"10.0.0.2:3128\"/>\r\n"
    "  </0>\r\n"
    "  <1 enabled=\"false\" caption=\"Pages &amp; lists\" provider_type=\"1\">\r\n"
    "    <ProxyList/>\r\n"
    "  </1>\r\n"
    "</providers>\r\n";

class TProvidersFileTest : public testing::Test {
 protected:
  // Saves Providers to providers.xml and loads the file into a new collection.
  void SaveAndLoad(TProxyProviders& Providers, TProxyProviders& Loaded) {
    // Both the save and the load use the fixture's single file, so each call overwrites the
    // previous one's output.
    SaveToXMLFile(Providers, FileName, "providers");
    LoadFromXMLFile(Loaded, FileName);
  }
  std::unique_ptr<TProxyProviders> Load(const std::string& Document) {
    // Writes Document's bytes unchanged and reads them into a new empty collection, so loops can
    // reuse the one file.
    SaveFileAtomically(FileName, Document);
    auto Loaded = std::make_unique<TProxyProviders>();
    LoadFromXMLFile(*Loaded, FileName);
    return Loaded;
  }

  // Scratch is declared before FileName, so it already exists when FileName is built from its
  // path; members are initialised in declaration order.
  TScratchFolder Scratch;
  const std::string FileName = Scratch / "providers.xml";
};

TEST_F(TProvidersFileTest, ExampleCollectionIsStoredAsItsEightLines) {
  TProxyProviders Providers;
  AddList(Providers, "My list", {"10.0.0.1:8080", "10.0.0.2:3128"});
  AddURLs(Providers, "Pages & lists", {}, false);
  // The file writer and the string writer must produce the same bytes.
  SaveToXMLFile(Providers, FileName, "providers");
  EXPECT_EQ(Scratch.Read("providers.xml"), ExampleFile);
  EXPECT_EQ(SaveToXMLString(Providers, "providers"), ExampleFile);
}

TEST_F(TProvidersFileTest, EmptyCollectionIsOneLine) {
  TProxyProviders Providers;
  SaveToXMLFile(Providers, FileName, "providers");
  // With no providers, the root collapses to a self-closing element.
  EXPECT_EQ(Scratch.Read("providers.xml"), "<providers/>\r\n");
}

TEST_F(TProvidersFileTest, LoadingAndSavingAgainGivesTheSameBytes) {
  // Covers an empty item, spaces inside a value, all five escapes and a provider without a
  // caption; the load-and-save cycle must keep every byte, including attribute order.
  const std::string Cyrillic =
      "<providers>\r\n"
      "  <0 caption=\"\xD0\xA1\xD0\xBF\xD0\xB8\xD1\x81\xD0\xBE\xD0\xBA \xE2\x84\x96 1\" "
      "provider_type=\"0\">\r\n"
      "    <ProxyList item_00000=\"\" item_00001=\" spaced \" item_00002=\"a&amp;b&lt;c&gt;d&quot;e'f\"/>\r\n"
      "  </0>\r\n"
      "  <1 enabled=\"false\" provider_type=\"1\">\r\n"
      "    <ProxyList item_00000=\"http://example.com/list?a=1&amp;b=2\"/>\r\n"
      "  </1>\r\n"
      "</providers>\r\n";
  // Each document goes into a fresh collection and is written back over the file it came from.
  for (const std::string& Document : {ExampleFile, Cyrillic}) {
    auto Loaded = Load(Document);
    SaveToXMLFile(*Loaded, FileName, "providers");
    EXPECT_EQ(Scratch.Read("providers.xml"), Document);
  }
}

TEST_F(TProvidersFileTest, RoundTripsKeepEveryField) {
  TProxyProviders Providers;
  // Markup characters, non-ASCII text, an empty caption, empty lists and empty lines at both ends
  // must all survive a save and a load.
  AddURLs(Providers, "Fish & <chips> \"quoted\"", {"http://a.example/x?y=1&z=2", "https://b.example/"},
          false);
  AddList(Providers, "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xBA\xD1\x81\xD0\xB8 \xF0\x9F\x98\x80", {"1.2.3.4:80"});
  AddList(Providers, "", {});
  AddURLs(Providers, "empty pages", {});
  AddList(Providers, "blank lines", {"", "5.6.7.8:3128:user:pass", ""});
  TProxyProviders Loaded;
  SaveAndLoad(Providers, Loaded);
  EXPECT_EQ(Describe(Loaded), Describe(Providers));
}

TEST_F(TProvidersFileTest, ListOfMoreThan99999LinesKeepsItsOrderAndItsBytes) {
  // Lines are named item_00000 ... item_99999, item_100000: the reader
  // orders attributes by name, the lines come back by their numbers.
  TLines Lines;
  // With 100001 lines, the last one is named item_100000, and as text that name sorts before
  // item_10001.
  for (int I = 0; I < 100001; ++I)
    Lines.push_back(std::to_string(I));
  TProxyProviders Providers;
  AddList(Providers, "long", Lines);
  SaveToXMLFile(Providers, FileName, "providers");
  const std::string Written = Scratch.Read("providers.xml");
  // On writing, the six-digit name follows item_99999, so attributes are written in number order.
  EXPECT_NE(Written.find(" item_99999=\"99999\" item_100000=\"100000\"/>\r\n"), std::string::npos);

  TProxyProviders Loaded;
  LoadFromXMLFile(Loaded, FileName);
  ASSERT_EQ(Loaded.Count(), 1);
  const TLines& Back = static_cast<TProxyListProvider*>(Loaded.Items(0))->ProxyList();
  ASSERT_EQ(Back.size(), Lines.size());
  // Had the lines been kept in name order, item_100000 would land before item_10001 and both
  // checks would fail.
  EXPECT_EQ(Back[10001], "10001");
  EXPECT_EQ(Back.back(), "100000");
  EXPECT_TRUE(Back == Lines);

  // Saved and loaded again, nothing moves.
  SaveToXMLFile(Loaded, FileName, "providers");
  // EXPECT_TRUE keeps a failure from printing both multi-megabyte files.
  EXPECT_TRUE(Scratch.Read("providers.xml") == Written);
}

TEST_F(TProvidersFileTest, HandWrittenFiles) {
  // Each case pairs a hand-written document with the Describe text expected after loading it.
  // References are decoded once, so "&#65;" gives "A" and "&amp;#65;" gives the literal "&#65;". A
  // type of 256, or one that is not a number, falls back to the list type 0.
  const struct {
    const char* What;
    std::string Document;
    std::string Providers;
  } Cases[] = {
      {"type 1 restores a URL list from its ProxyList child",
       "<providers><x provider_type=\"1\"><proxylist a=\"http://p/\"/></x></providers>", "1:on:[http://p/] "},
      {"children without provider_type are skipped",
       "<providers><skip caption=\"s\"/><y provider_type=\"0\" caption=\"kept\"/></providers>",
       "0:on:kept[] "},
      {"256 is a typed list", "<providers><0 provider_type=\"256\"/></providers>", "0:on:[] "},
      {"a type that is no number is a typed list", "<providers><0 provider_type=\"web\"/></providers>",
       "0:on:[] "},
      {"type and flag in other spellings", "<providers><0 PROVIDER_TYPE=\"$1\" Enabled=\"0\"/></providers>",
       "1:off:[] "},
      {"a caption that is no UTF-8 is empty",
       "<providers><0 caption=\"\xE9t\xE9\" provider_type=\"0\"/></providers>", "0:on:[] "},
      {"a declaration without encoding turns Cyrillic into inverted question marks",
       "<?xml version=\"1.0\"?>\r\n<providers><0 provider_type=\"0\"><ProxyList i=\"\xD0\x9F\xD1\x80\"/></0>"
       "</providers>",
       "0:on:[\xBF\xBF] "},
      {"comments, CDATA and references",
       "<!-- saved by hand --><providers><0 provider_type=\"0\" caption=\"&#65;&amp;#65;\"><![CDATA[x]]>"
       "<ProxyList item_00000=\"1.1.1.1:1\"/></0></providers>",
       "0:on:A&#65;[1.1.1.1:1] "},
  };
  // Load returns a fresh collection for each case, so no case sees another case's providers.
  for (const auto& Case : Cases)
    EXPECT_EQ(Describe(*Load(Case.Document)), Case.Providers) << Case.What;
}

TEST_F(TProvidersFileTest, UnknownTypeStopsTheRestoreAndKeepsWhatCameBefore) {
  // The third child is never read, and the provider already in the collection is gone afterwards,
  // so the collection is emptied before restoring starts.
  SaveFileAtomically(FileName,
                     "<providers><0 provider_type=\"0\" caption=\"first\"/><1 provider_type=\"2\"/>"
                     "<2 provider_type=\"1\"/></providers>");
  TProxyProviders Providers;
  AddList(Providers, "old", {});
  TAnnouncements Announcements(Providers);
  try {
    LoadFromXMLFile(Providers, FileName);
    FAIL() << "no error";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Unknown provider type");
  }
  EXPECT_EQ(Describe(Providers), "0:on:first[] ");
  // One announcement covers the dropped old provider, the added "first" and the failure.
  EXPECT_EQ(Announcements.Calls, 1);
}

// The provider file as UTF-16 text, with or without a byte order mark.
std::string UTF16(const std::string& Text, bool BigEndian, bool Mark) {
  // The mark is the standard byte order mark. Widening each byte with a zero is right only for
  // ASCII, which ExampleFile is.
  std::string Result = Mark ? (BigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
  for (const char C : Text)
    Result += BigEndian ? std::string{'\0', C} : std::string{C, '\0'};
  return Result;
}

TEST_F(TProvidersFileTest, FileThatCannotBeReadCompletelyRaisesAndLeavesTheCollectionAlone) {
  // Between is the offset of the second provider's element, so the inserted NUL sits just before
  // it and is reported at exactly that offset.
  const size_t Between = ExampleFile.find("  <1 ");
  std::string WithNul = ExampleFile;
  WithNul.insert(Between, 1, '\0');
  const struct {
    const char* What;
    std::string Bytes;  // empty: a folder of that name
    std::string Reason;
  } Cases[] = {
      {"a NUL byte between two providers", WithNul, Format("It holds a NUL byte at offset %zu", Between)},
      {"a NUL byte at the very end", ExampleFile + '\0',
       Format("It holds a NUL byte at offset %zu", ExampleFile.size())},
      {"UTF-16, little-endian", UTF16(ExampleFile, false, true),
       "It is UTF-16 text; only single-byte or UTF-8 text can be read"},
      {"UTF-16, big-endian", UTF16(ExampleFile, true, true),
       "It is UTF-16 text; only single-byte or UTF-8 text can be read"},
      {"UTF-16 without a byte order mark", UTF16(ExampleFile, false, false),
       "It holds a NUL byte at offset 1"},
      {"a folder", "", "Is a directory"},
  };
  for (const auto& Case : Cases) {
    // Clears the previous case's file or folder, so each case starts from nothing.
    std::filesystem::remove_all(FileName);
    if (Case.Bytes.empty())
      std::filesystem::create_directory(FileName);
    else
      SaveFileAtomically(FileName, Case.Bytes);
    TProxyProviders Providers;
    AddList(Providers, "kept", {"1.1.1.1:1"});
    // Subscribing after AddList leaves that provider's own announcement uncounted.
    TAnnouncements Announcements(Providers);
    try {
      LoadFromXMLFile(Providers, FileName);
      ADD_FAILURE() << Case.What << ": loaded " << Describe(Providers);
    } catch (const EInOutError& E) {
      EXPECT_EQ(E.Message(), "Cannot read file \"" + FileName + "\". " + Case.Reason) << Case.What;
    }
    // A read error is raised before the collection changes, so the old provider stays and nothing
    // is announced.
    EXPECT_EQ(Describe(Providers), "0:on:kept[1.1.1.1:1] ") << Case.What;
    EXPECT_EQ(Announcements.Calls, 0) << Case.What;
  }
}

// Runs Check in a child process as the unprivileged user 65534 when this
// process is root (root reads a file whatever its mode), else right here;
// Folder and what lies in it are handed to that user first. Returns what
// Check returned, or what went wrong in the child.
std::string AsUnprivilegedUser(const std::string& Folder, const std::function<std::string()>& Check) {
  // Without root, the file's mode already blocks reading, so Check runs in this process.
  if (geteuid() != 0)
    return Check();
  constexpr uid_t Nobody = 65534;
  // Entries are handed over before the folder itself; lchown changes a symbolic link rather than
  // what it points to.
  for (const auto& Entry : std::filesystem::recursive_directory_iterator(Folder))
    if (lchown(Entry.path().c_str(), Nobody, Nobody) != 0)
      return "cannot hand over " + Entry.path().string();
  if (chown(Folder.c_str(), Nobody, Nobody) != 0)
    return "cannot hand over " + Folder;
  return RunAsOtherUser(Check);
}

TEST_F(TProvidersFileTest, FileThatMayNotBeReadRaises) {
  SaveFileAtomically(FileName, ExampleFile);
  // 0200 lets the owner write but not read.
  ASSERT_EQ(chmod(FileName.c_str(), 0200), 0);  // writable, not readable
  const std::string Result = AsUnprivilegedUser(Scratch.Path(), [&]() -> std::string {
    // Only the file's own mode may stand in the way: the folder is open.
    struct stat Info {};
    // A distinct message for an unreachable file means "Permission denied" can only come from
    // reading.
    if (stat(FileName.c_str(), &Info) != 0 || access(FileName.c_str(), W_OK) != 0)
      return "the file cannot be reached";
    TProxyProviders Providers;
    try {
      LoadFromXMLFile(Providers, FileName);
      return "loaded " + Describe(Providers);
    } catch (const EInOutError& E) {
      return E.Message();
    }
  });
  EXPECT_EQ(Result, "Cannot read file \"" + FileName + "\". Permission denied");
}

TEST_F(TProvidersFileTest, MissingFileLeavesTheCollectionAsItWas) {
  TProxyProviders Providers;
  AddList(Providers, "kept", {});
  TAnnouncements Announcements(Providers);
  // A missing file is not an error: the load returns quietly and raises no announcement.
  LoadFromXMLFile(Providers, Scratch / "nothing.xml");
  EXPECT_EQ(Describe(Providers), "0:on:kept[] ");
  EXPECT_EQ(Announcements.Calls, 0);
}

// A new provider stores only provider_type and an empty ProxyList child; an empty caption and the
// enabled flag left on are not written.
TEST(TProxyProvider, NewProviderStoresOnlyItsType) {
  TProxyProviders Providers;
  Providers.CreateProvider(ptProxyList);
  Providers.CreateProvider(ptProxyURLList);
  TStorageItem Root("providers");
  Providers.Store(Root);
  EXPECT_EQ(DumpStorageItem(&Root), "providers{0[provider_type=0]{ProxyList} 1[provider_type=1]{ProxyList}}");
}

TEST(TProxyProvider, DisabledProviderWithAnAmpersandStoresItsCaptionUnchanged) {
  TProxyProviders Providers;
  AddList(Providers, "Tom & Jerry", {"1.2.3.4:80"}, false);
  TStorageItem Root("providers");
  // The storage tree holds the plain "&": escaping happens only when it is written as XML text.
  Providers.Store(Root);
  EXPECT_EQ(
      DumpStorageItem(&Root),
      "providers{0[enabled=false,caption=Tom & Jerry,provider_type=0]{ProxyList[item_00000=1.2.3.4:80]}}");
  TProxyProviders Restored;
  Restored.Restore(Root);
  EXPECT_EQ(Describe(Restored), "0:off:Tom & Jerry[1.2.3.4:80] ");
}

// Assigning between kinds copies only the caption and the flag; the target keeps its own lines.
TEST(TProxyProvider, AssignBetweenKindsCopiesOnlyCaptionAndFlag) {
  TProxyProviders Providers;
  TProxyURLListProvider& Pages = AddURLs(Providers, "pages", {"http://a/"}, false);
  TProxyListProvider& Proxies = AddList(Providers, "proxies", {"1.1.1.1:1"});
  Proxies.Assign(&Pages);
  EXPECT_EQ(Proxies.Caption(), "pages");
  EXPECT_FALSE(Proxies.Enabled());
  EXPECT_EQ(Proxies.ProxyList(), TLines{"1.1.1.1:1"});

  TProxyURLListProvider Copy;
  // Same-kind assignment also copies the lines, even to a provider outside any collection.
  Copy.Assign(&Pages);
  EXPECT_EQ(Copy.URLList(), TLines{"http://a/"});

  const struct {
    const TPersistent* Source;
    const char* Message;
  } Refused[] = {{nullptr, "Cannot assign a nil to a TProxyListProvider"},
                 {&Providers, "Cannot assign a TProxyProviders to a TProxyListProvider"}};
  for (const auto& Case : Refused) {
    try {
      Proxies.Assign(Case.Source);
      ADD_FAILURE() << "accepted: " << Case.Message;
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), Case.Message);
    }
  }
}

TEST(TProxyProviders, AssignCopiesEveryProviderWithOneAnnouncement) {
  TProxyProviders Source, Target;
  AddList(Source, "a", {"1.1.1.1:1"}, false);
  AddURLs(Source, "b", {"http://b/"});
  AddList(Target, "old", {});
  TAnnouncements Announcements(Target);
  // The target's old provider is replaced by copies (see the pointer check) with a single
  // announcement.
  Target.Assign(&Source);
  EXPECT_EQ(Describe(Target), Describe(Source));
  EXPECT_EQ(Announcements.Calls, 1);
  EXPECT_NE(Target.Items(0), Source.Items(0));

  // The collection assigned to itself keeps its providers.
  Target.Assign(&Target);
  EXPECT_EQ(Describe(Target), Describe(Source));

  TProxyListProvider Stranger;
  // A refused source still leaves the target empty. Together with the self-assignment, it raises
  // the count from 1 to 3.
  EXPECT_THROW(Target.Assign(&Stranger), EConvertError);
  EXPECT_EQ(Target.Count(), 0);
  EXPECT_EQ(Announcements.Calls, 3);
}

TEST(TProxyProviders, UnknownKindCreatesNothing) {
  TProxyProviders Providers;
  TAnnouncements Announcements(Providers);
  try {
    // Type 2 raises before anything is added or announced.
    Providers.CreateProvider(static_cast<TProxyProviderType>(2));
    FAIL() << "no error";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Unknown provider type");
  }
  EXPECT_EQ(Providers.Count(), 0);
  EXPECT_EQ(Announcements.Calls, 0);
}

TEST(TProxyProviders, RemovedProviderIsWholeWhileItsDestructionIsAnnounced) {
  TProxyProviders Providers;
  AddList(Providers, "first", {});
  TProxyProvider* Second = &AddList(Providers, "second", {"9.9.9.9:9"});
  TAnnouncements Announcements(Providers);

  // A subscriber of the provider itself still sees the whole provider.
  struct TWatcher {
    void Handle(const std::shared_ptr<IEvent>& Event) {
      // GetSender gives the provider being removed; if the sender is not a list provider, the cast
      // fails and Seen becomes "?".
      const auto* Provider = dynamic_cast<TProxyListProvider*>(Event->GetSender());
      Seen =
          Provider ? Provider->ClassName() + ":" + Provider->Caption() + ":" + Provider->ProxyList()[0] : "?";
    }
    std::string Seen;
  } Watcher;
  // The watcher listens to the removed provider's own notifier, not the collection's.
  Second->Notifier().Subscribe(TEventHandler::Bind<&TWatcher::Handle>(&Watcher));

  Providers.Remove(Second);
  EXPECT_EQ(Watcher.Seen, "TProxyListProvider:second:9.9.9.9:9");
  EXPECT_EQ(Announcements.Calls, 1);
  EXPECT_EQ(Describe(Providers), "0:on:first[] ");

  // The object-collection view shows the same items and shares the collection's notifier.
  IObjectCollection& View = Providers.ObjectCollection();
  EXPECT_EQ(View.GetCount(), 1);
  EXPECT_EQ(View.GetItem(0), Providers.Items(0));
  EXPECT_EQ(View.GetNotifier(), &Providers.Notifier());
}

}  // namespace
