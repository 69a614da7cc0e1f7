#pragma once

// Shows the members of any object collection in a one-column list, filtered
// by an accepter, with a check box per line when asked, and rebuilds the list
// after every announcement of the collection. It owns neither the collection
// nor its members. Main thread only.

#include <QWidget>

#include "uAccepter.h"
#include "uMultiNotifier.h"
#include "uObjectCollection.h"
#include "uObjectDisplayProperties.h"

class QListWidget;
class QListWidgetItem;

class TfrmListViewPresentation : public QWidget {
  Q_OBJECT

public:
  using TGetDisplayPropertiesEvent = TMethod<void(TObject* Object, TDisplayProperties& Properties)>;
  using TGetCheckedEvent = TMethod<bool(TObject* Object)>;
  using TSetCheckedEvent = TMethod<void(TObject* Object, bool Checked)>;
  using TOpenEvent = TMethod<void(TfrmListViewPresentation* Sender)>;

  explicit TfrmListViewPresentation(QWidget* Parent = nullptr);
  ~TfrmListViewPresentation() override;

  // Attaches a collection (may be nil) and everything that shows it, then
  // rebuilds the list. The callbacks a collection or the check boxes need
  // are required (assertions).
  void Bind(IObjectCollection* Collection, IObjectAccepter* Accepter,
            TGetDisplayPropertiesEvent OnGetDisplayProperties, bool ShowCheckBoxes, TGetCheckedEvent OnGetChecked,
            TSetCheckedEvent OnSetChecked);
  // The member behind the selected line; nil without a selection.
  TObject* SelectedObject() const;
  void SetOnOpen(TOpenEvent Handler) { FOnOpen = Handler; }
  // Rebuilds the list from the collection; nothing stays selected.
  void Refresh();

  QListWidget* lvItems() const { return FItems; }

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  void AddItem(TObject* Object);
  void CollectionChanged(const std::shared_ptr<IEvent>& Event);
  void ItemChanged(QListWidgetItem* Item);
  void OpenSelected();
  void AttachCollection(IObjectCollection* Collection);

  QListWidget* FItems;
  IObjectAccepter* FAccepter = &NullAccepter();
  IObjectCollection* FCollection = nullptr;
  TGetDisplayPropertiesEvent FOnGetDisplayProperties;
  TOpenEvent FOnOpen;
  TGetCheckedEvent FOnGetChecked;
  TSetCheckedEvent FOnSetChecked;
  bool FShowCheckBoxes = false;
  // Off while an item is being filled, so filling never writes back.
  bool FChangeHandlerOn = true;
};
