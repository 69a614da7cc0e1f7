#pragma once

// The storage tree: model objects write their state into a tree of named
// nodes and read it back from one (IStorable); uXMLStoringImp turns trees
// into XML text and back.
//
// A node has a name, properties, and either a text value or children, never
// both. A tree belongs to whoever created its root; destroying a node
// destroys its subtree. Trees are built and read by one thread at a time.
// Deep trees are fine: nothing here walks a tree by recursion.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "uPropertySuite.h"

class TStorageItemVisitor;

class TStorageItem : public TPersistent {
 public:
  explicit TStorageItem(std::string Name, std::string Value = {}, TStorageItem* Parent = nullptr);
  ~TStorageItem() override;
  TStorageItem(const TStorageItem&) = delete;
  TStorageItem& operator=(const TStorageItem&) = delete;

  const std::string& Name() const { return FName; }
  void SetName(std::string Value) { FName = std::move(Value); }
  // Nil for a root.
  TStorageItem* Parent() const { return FParent; }

  // The empty value means that the node has none.
  const std::string& Value() const { return FValue; }
  bool HasValue() const { return !FValue.empty(); }
  // A changed value replaces the old one and destroys all children.
  void SetValue(std::string V);
  // No children and no value; properties do not count.
  bool IsEmpty() const { return FChildren.empty() && FValue.empty(); }

  TPropertySuite& Properties() { return FProperties; }
  const TPropertySuite& Properties() const { return FProperties; }

  int ChildCount() const { return static_cast<int>(FChildren.size()); }
  // Raises EListError "List index out of bounds (%d)" outside the children.
  TStorageItem* Children(int Index) const;
  // Appends a child and empties this node's value.
  TStorageItem* AddChild(std::string Name, std::string Value = {});
  // The first child named Name, ignoring the case of A to Z; nil if none.
  TStorageItem* FindChild(std::string_view Name) const;

  // Destroys the children, empties the value and the properties; the name
  // and the parent stay.
  void Clear();
  // A deep copy of Source's name, properties, value and subtree (the parent
  // link stays); nil leaves the node cleared; a source that is no node raises
  // the assign error. Source may lie inside this node's tree.
  void Assign(const TPersistent* Source) override;

  // Appends one property per line, named item_00000, item_00001, ...
  // Item and List must exist.
  static void WriteStrings(TStorageItem* Item, const std::vector<std::string>* List);
  // Fills List with the values of all properties of Item; an absent Item
  // (nil, as FindChild gives) means no lines. List must exist. When every
  // property is named item_ followed by digits (as WriteStrings names them),
  // the lines come in the order of those numbers, whatever the order of the
  // properties; otherwise in property order.
  static void ReadStrings(const TStorageItem* Item, std::vector<std::string>* List);

  // Visitor.Visit(*this); Visitor must exist.
  void Accept(TStorageItemVisitor* Visitor);

 private:
  void DestroyChildren();

  std::vector<std::unique_ptr<TStorageItem>> FChildren;
  TPropertySuite FProperties;
  std::string FName;
  TStorageItem* FParent;
  std::string FValue;
};

// A walk over nodes. Visit decides whether to go down, by VisitChildren.
class TStorageItemVisitor : public TObject {
 public:
  virtual void Visit(TStorageItem& Item);
  // The walk is over.
  virtual void Finish();
  // Accept on each child of Item, in order.
  void VisitChildren(TStorageItem& Item);
};

// Objects that write their state into a storage node and read it back.
// Interface references do not own the object.
class IStorable {
 public:
  // Item was created empty and named by the caller; the object adds
  // properties and children.
  virtual void Store(TStorageItem& Item) = 0;
  // Item is a node of a tree read from storage.
  virtual void Restore(const TStorageItem& Item) = 0;

 protected:
  ~IStorable() = default;
};
