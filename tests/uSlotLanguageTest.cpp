#include "uSlotLanguage.h"

#include <gtest/gtest.h>

#include <string>

#include "uVCLObjects.h"
#include "uXMLStoringImp.h"

namespace {

// Counts the announcements of a notifier.
class TCounter : public TObject {
 public:
  void Handle(const std::shared_ptr<IEvent>& Event) {
    ++Count;
    LastSender = Event->GetSender();
  }
  TEventHandler Handler() { return TEventHandler::Bind<&TCounter::Handle>(this); }
  int Count = 0;
  TObject* LastSender = nullptr;
};

TEST(TSlotOptions, DefaultsAreWrittenAsTheSingleEmptyLogFileName) {
  TSlotOptions Options;
  EXPECT_TRUE(Options.CompletelyDownload());
  EXPECT_EQ(SaveToXMLString(Options, "slot_options"), "<slot_options log_file_name=\"\"/>\r\n");
}

TEST(TSlotOptions, ChangedValuesAreWrittenInOrderAndEscaped) {
  TSlotOptions Options;
  Options.SetCompletelyDownload(false);
  Options.SetLogFileName("/tmp/a \"b\" & c.log");
  EXPECT_EQ(
      SaveToXMLString(Options, "slot_options"),
      "<slot_options completely_download=\"false\" log_file_name=\"/tmp/a &quot;b&quot; &amp; c.log\"/>\r\n");
}

TEST(TSlotOptions, OnlyRealChangesAreAnnounced) {
  TSlotOptions Options;
  TCounter Counter;
  Options.Notifier().Subscribe(Counter.Handler());
  Options.SetLogFileName("");
  Options.SetCompletelyDownload(true);
  EXPECT_EQ(Counter.Count, 0);
  Options.SetLogFileName("slot.log");
  Options.SetLogFileName("slot.log");
  Options.SetCompletelyDownload(false);
  EXPECT_EQ(Counter.Count, 2);
  EXPECT_EQ(Counter.LastSender, &Options);
}

TEST(TSlotOptions, RestoreReadsMissingOrOddValuesAsDefaults) {
  struct TCase {
    const char* Document;
    bool CompletelyDownload;
    const char* LogFileName;
  };
  const TCase Cases[] = {
      {"<slot_options/>", true, ""},
      {"<slot_options completely_download=\"maybe\" log_file_name=\"x.log\"/>", true, "x.log"},
      {"<slot_options completely_download=\"False\"/>", false, ""},
      {"<slot_options completely_download=\"0\" log_file_name=\"\"/>", false, ""},
  };
  for (const TCase& Case : Cases) {
    TXMLRestorer Restorer;
    Restorer.LoadFromText(Case.Document);
    ASSERT_NE(Restorer.Root(), nullptr) << Case.Document;
    TSlotOptions Options;
    Options.SetLogFileName("old.log");
    Options.SetCompletelyDownload(false);
    Options.Restore(*Restorer.Root());
    EXPECT_EQ(Options.CompletelyDownload(), Case.CompletelyDownload) << Case.Document;
    EXPECT_EQ(Options.LogFileName(), Case.LogFileName) << Case.Document;
  }
}

TEST(TComponentLink, ClearsItselfWhenTheLinkedObjectIsDestroyed) {
  auto Component = std::make_unique<TCoreObject>();
  TComponentLink Link(Component.get());
  EXPECT_EQ(Link.Component(), Component.get());
  Component.reset();
  EXPECT_EQ(Link.Component(), nullptr);
}

TEST(TComponentLink, LinkingTheSameObjectTwiceListensOnce) {
  TCoreObject Component;
  TComponentLink Link;
  Link.SetComponent(&Component);
  Link.SetComponent(&Component);
  EXPECT_EQ(Component.Notifier().HandlerCount(), 1);
}

TEST(TComponentLink, RelinkingAndDestroyingTheLinkStopListening) {
  TCoreObject First;
  TCoreObject Second;
  {
    TComponentLink Link(&First);
    Link.SetComponent(&Second);
    EXPECT_EQ(First.Notifier().HandlerCount(), 0);
    EXPECT_EQ(Second.Notifier().HandlerCount(), 1);
  }
  // The link is gone; destroying Second later must not reach it.
  EXPECT_EQ(Second.Notifier().HandlerCount(), 0);
}

}  // namespace
