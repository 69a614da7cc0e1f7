#include "uStorage.h"

#include <algorithm>
#include <utility>

namespace {

// Whether Name is "item_" (A to Z in any case) followed by decimal digits
// only; Number is then the digits without leading zeros.
bool ItemNumber(std::string_view Name, std::string_view& Number) {
  constexpr std::string_view Prefix = "item_";
  if (Name.size() <= Prefix.size() || !SameName(Name.substr(0, Prefix.size()), Prefix))
    return false;
  const std::string_view Digits = Name.substr(Prefix.size());
  if (Digits.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  const size_t First = Digits.find_first_not_of('0');
  Number = First == std::string_view::npos ? std::string_view() : Digits.substr(First);
  return true;
}

// Numbers of any length, as ItemNumber gives them.
bool NumberLess(std::string_view A, std::string_view B) {
  return A.size() != B.size() ? A.size() < B.size() : A < B;
}

}  // namespace

TStorageItem::TStorageItem(std::string Name, std::string Value, TStorageItem* Parent)
    : FName(std::move(Name)), FParent(Parent), FValue(std::move(Value)) {}

TStorageItem::~TStorageItem() { DestroyChildren(); }

void TStorageItem::DestroyChildren() {
  // Flattens the subtree before destroying it, so that a deep tree does not
  // exhaust the call stack.
  std::vector<std::unique_ptr<TStorageItem>> Pending = std::move(FChildren);
  FChildren.clear();
  while (!Pending.empty()) {
    std::unique_ptr<TStorageItem> Node = std::move(Pending.back());
    Pending.pop_back();
    for (std::unique_ptr<TStorageItem>& Child : Node->FChildren)
      Pending.push_back(std::move(Child));
    Node->FChildren.clear();
  }
}

void TStorageItem::SetValue(std::string V) {
  if (V == FValue)
    return;
  FValue = std::move(V);
  DestroyChildren();
}

TStorageItem* TStorageItem::Children(int Index) const {
  if (Index < 0 || Index >= ChildCount())
    throw EListError(Format("List index out of bounds (%d)", Index));
  return FChildren[static_cast<size_t>(Index)].get();
}

TStorageItem* TStorageItem::AddChild(std::string Name, std::string Value) {
  TStorageItem* Child =
      FChildren.emplace_back(std::make_unique<TStorageItem>(std::move(Name), std::move(Value), this)).get();
  FValue.clear();
  return Child;
}

TStorageItem* TStorageItem::FindChild(std::string_view Name) const {
  for (const std::unique_ptr<TStorageItem>& Child : FChildren)
    if (SameName(Child->FName, Name))
      return Child.get();
  return nullptr;
}

void TStorageItem::Clear() {
  DestroyChildren();
  FValue.clear();
  FProperties.Clear();
}

void TStorageItem::Assign(const TPersistent* Source) {
  if (Source == this)
    return;
  const auto* Item = dynamic_cast<const TStorageItem*>(Source);
  // Clearing this node would destroy a source that lies below it, and
  // copying a source that lies above it would copy into the copy: take a
  // detached copy of the source first.
  bool Related = false;
  for (const TStorageItem* Node = Item ? Item->FParent : nullptr; Node && !Related; Node = Node->FParent)
    Related = Node == this;
  for (const TStorageItem* Node = FParent; Item && Node && !Related; Node = Node->FParent)
    Related = Node == Item;
  if (Related) {
    TStorageItem Copy(std::string{});
    Copy.Assign(Item);
    Assign(&Copy);
    return;
  }

  Clear();
  if (!Source)
    return;
  if (!Item)
    AssignError(Source);
  // Pairs of (source node, its copy), walked without recursion.
  std::vector<std::pair<const TStorageItem*, TStorageItem*>> Pending{{Item, this}};
  while (!Pending.empty()) {
    const auto [From, To] = Pending.back();
    Pending.pop_back();
    To->FName = From->FName;
    To->FProperties.Assign(&From->FProperties);
    To->SetValue(From->FValue);
    for (const std::unique_ptr<TStorageItem>& Child : From->FChildren)
      Pending.emplace_back(Child.get(), To->AddChild(std::string{}));
  }
}

void TStorageItem::WriteStrings(TStorageItem* Item, const std::vector<std::string>* List) {
  Assert(Item != nullptr, "Sources/uStorage", 70);
  Assert(List != nullptr, "Sources/uStorage", 71);
  for (size_t I = 0; I < List->size(); ++I)
    Item->FProperties.Add(Format("item_%.5zu", I), (*List)[I]);
}

void TStorageItem::ReadStrings(const TStorageItem* Item, std::vector<std::string>* List) {
  Assert(List != nullptr, "Sources/uStorage", 80);
  List->clear();
  if (!Item)
    return;
  const TPropertySuite& Properties = Item->FProperties;
  // The XML reader hands attributes over ordered by name, which puts
  // item_100000 between item_10000 and item_10001: lines named by
  // WriteStrings are put back in the order of their numbers.
  std::vector<std::pair<std::string_view, int>> Numbered;
  Numbered.reserve(static_cast<size_t>(Properties.Count()));
  for (int I = 0; I < Properties.Count(); ++I) {
    std::string_view Number;
    if (!ItemNumber(Properties.Items(I).Name(), Number)) {
      Numbered.clear();
      break;
    }
    Numbered.emplace_back(Number, I);
  }
  const auto ByNumber = [](const auto& A, const auto& B) { return NumberLess(A.first, B.first); };
  if (!Numbered.empty() && !std::is_sorted(Numbered.begin(), Numbered.end(), ByNumber))
    std::stable_sort(Numbered.begin(), Numbered.end(), ByNumber);
  List->reserve(static_cast<size_t>(Properties.Count()));
  for (int I = 0; I < Properties.Count(); ++I)
    List->push_back(Properties.Items(Numbered.empty() ? I : Numbered[static_cast<size_t>(I)].second).Value());
}

void TStorageItem::Accept(TStorageItemVisitor* Visitor) {
  Assert(Visitor != nullptr, "Sources/uStorage", 93);
  Visitor->Visit(*this);
}

void TStorageItemVisitor::Visit(TStorageItem&) {}

void TStorageItemVisitor::Finish() {}

void TStorageItemVisitor::VisitChildren(TStorageItem& Item) {
  for (int I = 0; I < Item.ChildCount(); ++I)
    Item.Children(I)->Accept(this);
}
