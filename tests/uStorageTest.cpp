#include "uStorage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "StorageDump.h"

namespace {

std::string Dump(const TStorageItem* Item) { return DumpStorageItem(Item); }

TEST(TStorageItem, ValueAndChildrenExcludeEachOther) {
  TStorageItem Root("root", "text");
  Root.Properties().Add("p", "1");
  TStorageItem* Child = Root.AddChild("child", "inner");
  EXPECT_EQ(Child->Parent(), &Root);
  EXPECT_FALSE(Root.HasValue());
  EXPECT_EQ(Dump(&Root), "root[p=1]{child=inner}");

  Root.SetValue("");  // unchanged: the children stay
  EXPECT_EQ(Root.ChildCount(), 1);
  Root.SetValue("new");
  EXPECT_EQ(Dump(&Root), "root[p=1]=new");

  TStorageItem Bare("bare");
  Bare.Properties().Add("p", "1");
  EXPECT_TRUE(Bare.IsEmpty());
}

TEST(TStorageItem, FindChildIgnoresTheCaseOfAToZ) {
  TStorageItem Root("root");
  Root.AddChild("Other");
  TStorageItem* First = Root.AddChild("ProxyList");
  Root.AddChild("proxylist");
  EXPECT_EQ(Root.FindChild("PROXYLIST"), First);
  EXPECT_EQ(Root.FindChild("Proxy"), nullptr);
}

TEST(TStorageItem, ClearKeepsOnlyNameAndParent) {
  TStorageItem Root("root");
  TStorageItem* Node = Root.AddChild("node");
  Node->Properties().Add("p", "1");
  Node->AddChild("leaf", "v");
  Node->Clear();
  EXPECT_EQ(Dump(Node), "node");
  EXPECT_EQ(Node->Parent(), &Root);
}

TEST(TStorageItem, WriteStringsNamesLinesByIndex) {
  std::vector<std::string> Lines(100001);
  Lines[0] = "10.0.0.1:8080";
  Lines[42] = "forty-two";
  Lines[100000] = "last";
  TStorageItem Item("ProxyList");
  TStorageItem::WriteStrings(&Item, &Lines);
  ASSERT_EQ(Item.Properties().Count(), 100001);
  const struct {
    int Index;
    const char* Name;
    const char* Value;
  } Cases[] = {{0, "item_00000", "10.0.0.1:8080"},
               {1, "item_00001", ""},
               {42, "item_00042", "forty-two"},
               {99999, "item_99999", ""},
               {100000, "item_100000", "last"}};
  for (const auto& Case : Cases) {
    EXPECT_EQ(Item.Properties().Items(Case.Index).Name(), Case.Name);
    EXPECT_EQ(Item.Properties().Items(Case.Index).Value(), Case.Value);
  }

  TStorageItem Empty("ProxyList");
  const std::vector<std::string> None;
  TStorageItem::WriteStrings(&Empty, &None);
  EXPECT_EQ(Empty.Properties().Count(), 0);
}

TEST(TStorageItem, ReadStringsTakesEveryValueAndAcceptsAnAbsentNode) {
  TStorageItem Item("list");
  Item.Properties().Add("c", "3");
  Item.Properties().Add("a", "1");
  Item.Properties().Add("b", "");
  std::vector<std::string> Lines{"stale"};
  TStorageItem::ReadStrings(&Item, &Lines);
  EXPECT_EQ(Lines, (std::vector<std::string>{"3", "1", ""}));

  TStorageItem::ReadStrings(Item.FindChild("missing"), &Lines);
  EXPECT_TRUE(Lines.empty());
}

TEST(TStorageItem, ReadStringsPutsNumberedItemsInTheOrderOfTheirNumbers) {
  using TNames = std::vector<std::string>;
  const struct {
    const char* What;
    TNames Names;  // in property order; each property's value is its name
    TNames Lines;
  } Cases[] = {
      {"as the XML reader orders them",
       {"item_10000", "item_100000", "item_10001", "item_99999"},
       {"item_10000", "item_10001", "item_99999", "item_100000"}},
      {"numbers longer than any integer",
       {"item_200000000000000000000", "item_100000000000000000000", "item_3"},
       {"item_3", "item_100000000000000000000", "item_200000000000000000000"}},
      {"the prefix in any case, equal numbers in property order",
       {"ITEM_2", "item_01", "Item_1", "item_0"},
       {"item_0", "item_01", "Item_1", "ITEM_2"}},
      {"a name of another form: property order", {"item_2", "note", "item_1"}, {"item_2", "note", "item_1"}},
      {"digits that do not end the name: property order", {"item_2", "item_1x"}, {"item_2", "item_1x"}},
      {"no digits: property order", {"item_2", "item_"}, {"item_2", "item_"}},
  };
  for (const auto& Case : Cases) {
    TStorageItem Item("list");
    for (const std::string& Name : Case.Names)
      Item.Properties().Add(Name, Name);
    std::vector<std::string> Lines;
    TStorageItem::ReadStrings(&Item, &Lines);
    EXPECT_EQ(Lines, Case.Lines) << Case.What;
  }
}

TEST(TStorageItem, AssignMakesADeepCopy) {
  TStorageItem Source("source");
  Source.Properties().Add("p", "1");
  TStorageItem* A = Source.AddChild("a");
  A->AddChild("a1", "x");
  A->AddChild("a2")->Properties().Add("q", "2");
  Source.AddChild("b", "y");

  TStorageItem Parent("parent");
  TStorageItem* Target = Parent.AddChild("target");
  Target->AddChild("old");
  Target->Assign(&Source);
  EXPECT_EQ(Dump(Target), Dump(&Source));
  EXPECT_EQ(Target->Parent(), &Parent);
  EXPECT_EQ(Target->Children(0)->Children(1)->Parent(), Target->Children(0));

  // The copy is independent of its source.
  Source.Children(0)->SetValue("changed");
  EXPECT_EQ(Dump(Target), "source[p=1]{a{a1=x a2[q=2]} b=y}");
}

TEST(TStorageItem, AssignOfNilOrAnotherClassLeavesAClearedNode) {
  TStorageItem Item("keep");
  Item.AddChild("child");
  Item.Assign(nullptr);
  EXPECT_EQ(Dump(&Item), "keep");

  TPropertySuite Suite;
  Item.AddChild("child");
  try {
    Item.Assign(&Suite);
    ADD_FAILURE() << "accepted a suite";
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "Cannot assign a TPropertySuite to a TStorageItem");
  }
  EXPECT_EQ(Dump(&Item), "keep");
}

TEST(TStorageItem, AssignWithinOneTreeCopiesTheSourceAsItWas) {
  // Copying a node onto itself, onto its own descendant or from its own
  // descendant must not lose or loop over the data being copied.
  TStorageItem Root("root");
  TStorageItem* A = Root.AddChild("a");
  TStorageItem* B = A->AddChild("b");
  B->AddChild("c", "v");

  A->Assign(A);
  EXPECT_EQ(Dump(&Root), "root{a{b{c=v}}}");

  B->Assign(A);
  EXPECT_EQ(Dump(&Root), "root{a{a{b{c=v}}}}");

  TStorageItem* Inner = A->Children(0);
  A->Assign(Inner->Children(0));
  EXPECT_EQ(Dump(&Root), "root{b{c=v}}");
}

TEST(TStorageItem, DeepTreesAreCopiedAndDestroyedWithoutRecursion) {
  const int Depth = 300000;  // far beyond what recursion on an 8 MB stack survives
  auto Root = std::make_unique<TStorageItem>("n");
  TStorageItem* Node = Root.get();
  for (int I = 0; I < Depth; ++I)
    Node = Node->AddChild("n");
  Node->SetValue("bottom");

  TStorageItem Copy("copy");
  Copy.Assign(Root.get());
  const TStorageItem* Walk = &Copy;
  int Levels = 0;
  while (Walk->ChildCount() > 0)
    Walk = Walk->Children(0), ++Levels;
  EXPECT_EQ(Levels, Depth);
  EXPECT_EQ(Walk->Value(), "bottom");
  Root.reset();
  Copy.Clear();
  EXPECT_TRUE(Copy.IsEmpty());
}

class TNameCollector : public TStorageItemVisitor {
 public:
  void Visit(TStorageItem& Item) override {
    Names += Item.Name();
    VisitChildren(Item);
  }
  std::string Names;
};

TEST(TStorageItem, VisitorWalksInTreeOrder) {
  TStorageItem Root("r");
  Root.AddChild("a")->AddChild("b");
  Root.AddChild("c");
  TNameCollector Collector;
  Root.Accept(&Collector);
  EXPECT_EQ(Collector.Names, "rabc");
}

TEST(TStorageItem, MissingArgumentsAreAssertionFailures) {
  TStorageItem Item("item");
  std::vector<std::string> Lines;
  const struct {
    std::function<void()> Call;
    int Line;
  } Cases[] = {
      {[&] { TStorageItem::WriteStrings(nullptr, &Lines); }, 70},
      {[&] { TStorageItem::WriteStrings(&Item, nullptr); }, 71},
      {[&] { TStorageItem::ReadStrings(&Item, nullptr); }, 80},
      {[&] { Item.Accept(nullptr); }, 93},
  };
  for (const auto& Case : Cases) {
    try {
      Case.Call();
      ADD_FAILURE() << "line " << Case.Line;
    } catch (const EAssertionFailed& E) {
      EXPECT_EQ(E.Message(), Format("Assertion failure (Sources/uStorage, line %d)", Case.Line));
    }
  }
  EXPECT_THROW(Item.Children(0), EListError);
}

}  // namespace
