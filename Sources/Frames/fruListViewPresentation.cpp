/*
 * Shows an IObjectCollection in a single-selection QListWidget, each line keeping its member's
 * address in the item's user role. Bind stores the accepter and callbacks, then AttachCollection
 * moves the subscription to the new collection's notifier and rebuilds. Every announcement calls
 * Refresh, which clears the widget and adds a line for each member the accepter accepts. Check
 * states come from OnGetChecked and go back through OnSetChecked only on user changes, with
 * FChangeHandlerOn muting itemChanged while lines are filled. A double click or Return/Enter calls
 * OnOpen when a line is selected.
 */
#include "fruListViewPresentation.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QListWidget>

#include "uVCLUtilsGui.h"

namespace {
const char* const Unit = "Sources/Frames/fruListViewPresentation";
constexpr int ObjectRole = Qt::UserRole;

// The pointer is kept as an integer and carries no ownership; lines are rebuilt on each
// announcement of the collection.
TObject* ObjectOf(const QListWidgetItem* Item) {
  return Item ? reinterpret_cast<TObject*>(Item->data(ObjectRole).value<quintptr>()) : nullptr;
}
}  // namespace

TfrmListViewPresentation::TfrmListViewPresentation(QWidget* Parent) : QWidget(Parent) {
  setObjectName("frmListViewPresentation");
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  FItems = new QListWidget(this);
  FItems->setObjectName("lvItems");
  FItems->setSelectionMode(QAbstractItemView::SingleSelection);
  FItems->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FItems->setDragDropMode(QAbstractItemView::NoDragDrop);
  FItems->setUniformItemSizes(true);
  Layout->addWidget(FItems);

  // itemChanged fires for any data change, including the program's own setText and setCheckState,
  // which is why ItemChanged checks FChangeHandlerOn.
  connect(FItems, &QListWidget::itemChanged, this,
          [this](QListWidgetItem* Item) { CallGuarded([&] { ItemChanged(Item); }); });
  connect(FItems, &QListWidget::itemDoubleClicked, this, Guarded([this] { OpenSelected(); }));
  FItems->installEventFilter(this);
}

// Detaching unsubscribes from the collection's notifier, so announcements stop reaching this frame
// once it is gone.
TfrmListViewPresentation::~TfrmListViewPresentation() {
  AttachCollection(nullptr);
}

void TfrmListViewPresentation::Bind(IObjectCollection* Collection, IObjectAccepter* Accepter,
                                    TGetDisplayPropertiesEvent OnGetDisplayProperties, bool ShowCheckBoxes,
                                    TGetCheckedEvent OnGetChecked, TSetCheckedEvent OnSetChecked) {
  // A nil collection builds no lines, so the display callback is required only when a collection
  // is given.
  Assert(Accepter != nullptr, Unit, 200);
  FAccepter = Accepter;
  if (Collection)
    Assert(OnGetDisplayProperties.Assigned(), Unit, 203);
  FOnGetDisplayProperties = OnGetDisplayProperties;
  FShowCheckBoxes = ShowCheckBoxes;
  if (ShowCheckBoxes) {
    Assert(OnGetChecked.Assigned(), Unit, 209);
    Assert(OnSetChecked.Assigned(), Unit, 210);
  }
  FOnGetChecked = OnGetChecked;
  FOnSetChecked = OnSetChecked;
  AttachCollection(Collection);
}

void TfrmListViewPresentation::AttachCollection(IObjectCollection* Collection) {
  // Rebinding the same non-nil collection returns without a rebuild, so new callbacks passed to
  // Bind take effect at the next announcement; nil to nil still runs Refresh and leaves the list
  // empty.
  if (Collection == FCollection && Collection)
    return;
  const auto Handler = TEventHandler::Bind<&TfrmListViewPresentation::CollectionChanged>(this);
  if (FCollection)
    FCollection->GetNotifier()->Unsubscribe(Handler);
  FCollection = Collection;
  if (FCollection)
    FCollection->GetNotifier()->Subscribe(Handler);
  Refresh();
}

void TfrmListViewPresentation::CollectionChanged(const std::shared_ptr<IEvent>&) {
  Refresh();
}

TObject* TfrmListViewPresentation::SelectedObject() const {
  const QList<QListWidgetItem*> Selected = FItems->selectedItems();
  return Selected.isEmpty() ? nullptr : ObjectOf(Selected.first());
}

// TResume re-enables painting on every exit, including the early return and an exception from a
// callback.
void TfrmListViewPresentation::Refresh() {
  FItems->setUpdatesEnabled(false);
  struct TResume {
    QListWidget* Items;
    ~TResume() { Items->setUpdatesEnabled(true); }
  } Resume{FItems};
  // The flag is saved and restored rather than set to true, so a Refresh run while it is off
  // leaves it off.
  const bool Handler = FChangeHandlerOn;
  FChangeHandlerOn = false;
  FItems->clear();
  FChangeHandlerOn = Handler;
  if (!FCollection)
    return;
  // The count is read again on each pass.
  for (int I = 0; I < FCollection->GetCount(); ++I)
    if (TObject* Object = FCollection->GetItem(I); FAccepter->AcceptObject(Object))
      AddItem(Object);
}

void TfrmListViewPresentation::AddItem(TObject* Object) {
  auto* Item = new QListWidgetItem(FItems);
  Assert(Item != nullptr, Unit, 166);
  // TRestore sets the flag back to true on every exit, including an exception from a callback.
  FChangeHandlerOn = false;
  struct TRestore {
    bool& Flag;
    ~TRestore() { Flag = true; }
  } Restore{FChangeHandlerOn};
  Item->setData(ObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(Object)));
  TDisplayProperties Properties;
  FOnGetDisplayProperties(Object, Properties);
  Item->setText(Properties.Text);
  if (FShowCheckBoxes) {
    // The flag is set before the check state; without ItemIsUserCheckable the user could not
    // toggle the box.
    Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
    Item->setCheckState(FOnGetChecked(Object) ? Qt::Checked : Qt::Unchecked);
  }
}

void TfrmListViewPresentation::ItemChanged(QListWidgetItem* Item) {
  // Once check boxes are shown, any later change to a line, not only a toggle, passes its current
  // check state to OnSetChecked.
  if (!FChangeHandlerOn || !FShowCheckBoxes)
    return;
  if (TObject* Object = ObjectOf(Item))
    FOnSetChecked(Object, Item->checkState() == Qt::Checked);
}

bool TfrmListViewPresentation::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == FItems && Event->type() == QEvent::KeyPress) {
    const int Key = static_cast<QKeyEvent*>(Event)->key();
    // Return and Enter are consumed, so the list does not act on them as well.
    if (Key == Qt::Key_Return || Key == Qt::Key_Enter) {
      CallGuarded([this] { OpenSelected(); });
      return true;
    }
  }
  return QWidget::eventFilter(Watched, Event);
}

void TfrmListViewPresentation::OpenSelected() {
  if (FOnOpen && SelectedObject())
    FOnOpen(this);
}
