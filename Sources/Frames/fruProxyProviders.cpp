/*
 * Owns a TProxyProviders collection and shows it through an embedded list presentation, with check
 * boxes bound to each provider's enabled state and lines named by kind plus caption. Edit, two add
 * actions and delete sit in the list's context menu; alFrameUpdate enables edit and delete only
 * while a line is selected. Adding creates a provider, opens the modal editor on its line list and
 * removes it again when the edit is cancelled. Both add and edit wrap their work in
 * BeginUpdate/EndUpdate on the collection. The destructor unbinds the presentation before the
 * collection goes.
 */
#include "fruProxyProviders.h"

#include <QAction>
#include <QBoxLayout>
#include <QListWidget>

#include "fruListViewPresentation.h"
#include "fuSimpleProxyProviderEditor.h"
#include "uVCLUtilsGui.h"

namespace {

const char* const Unit = "Sources/Frames/fruProxyProviders";

// Every object the presentation passes back must be a TProxyProvider; anything else raises
// EInvalidCast instead of yielding nil.
TProxyProvider* AsProvider(TObject* Object) {
  auto* Provider = dynamic_cast<TProxyProvider*>(Object);
  if (!Provider)
    throw EInvalidCast("Invalid class typecast");
  return Provider;
}

// fromStdString and toStdString read and write UTF-8, so the round trip keeps non-ASCII lines.
QStringList ToQt(const std::vector<std::string>& Lines) {
  QStringList Result;
  Result.reserve(static_cast<qsizetype>(Lines.size()));
  for (const std::string& Line : Lines)
    Result.append(QString::fromStdString(Line));
  return Result;
}

std::vector<std::string> FromQt(const QStringList& Lines) {
  std::vector<std::string> Result;
  Result.reserve(static_cast<size_t>(Lines.size()));
  for (const QString& Line : Lines)
    Result.push_back(Line.toStdString());
  return Result;
}

}  // namespace

TfrmProxyProviders::TfrmProxyProviders(QWidget* Parent)
    : QWidget(Parent), FProviders(std::make_unique<TProxyProviders>()) {
  setObjectName("frmProxyProviders");
  FAddProxyList = new QAction(this);
  FAddProxyList->setObjectName("aAddProxyListProvider");
  FAddProxyURLList = new QAction(this);
  FAddProxyURLList->setObjectName("aAddProxyURLListProvider");
  FDelete = new QAction(this);
  FDelete->setObjectName("aDelete");
  FEdit = new QAction(this);
  FEdit->setObjectName("aEdit");
  connect(FAddProxyList, &QAction::triggered, this, Guarded([this] { AddNewProvider(ptProxyList); }));
  connect(FAddProxyURLList, &QAction::triggered, this, Guarded([this] { AddNewProvider(ptProxyURLList); }));
  connect(FDelete, &QAction::triggered, this, Guarded([this] { DeleteSelected(); }));
  connect(FEdit, &QAction::triggered, this, Guarded([this] {
            if (TProxyProvider* Provider = SelectedProvider())
              EditProvider(Provider);
          }));
  FActionUpdater = new TIdleUpdater([this] { alFrameUpdate(); }, this);
  FActionUpdater->setObjectName("alFrame");

  FPresentation =
      static_cast<TfrmListViewPresentation*>(EmbedFrame(new TfrmListViewPresentation(this), this));
  // Check boxes are on, so both check callbacks must be bound.
  FPresentation->Bind(
      &FProviders->ObjectCollection(), &NullAccepter(),
      TfrmListViewPresentation::TGetDisplayPropertiesEvent::Bind<
          &TfrmProxyProviders::GetProviderDisplayProperties>(this),
      true, TfrmListViewPresentation::TGetCheckedEvent::Bind<&TfrmProxyProviders::GetProviderEnabled>(this),
      TfrmListViewPresentation::TSetCheckedEvent::Bind<&TfrmProxyProviders::SetProviderEnabled>(this));
  // A double click or Return/Enter on a line goes to EditSelected.
  FPresentation->SetOnOpen(
      TfrmListViewPresentation::TOpenEvent::Bind<&TfrmProxyProviders::EditSelected>(this));

  // The context menu pmProviders.
  QListWidget* List = FPresentation->lvItems();
  List->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto Separator = [this] {
    auto* Line = new QAction(this);
    Line->setSeparator(true);
    return Line;
  };
  List->addActions({FEdit, Separator(), FAddProxyList, FAddProxyURLList, Separator(), FDelete});
  SetActionCaptions();
  // Run once here so edit and delete begin disabled while nothing is selected.
  alFrameUpdate();
}

TfrmProxyProviders::~TfrmProxyProviders() {
  // Members are destroyed before the QWidget base destroys its child frames, so the presentation
  // is unbound here while the collection's notifier still exists, and only then the collection
  // goes.
  FPresentation->Bind(nullptr, &NullAccepter(), {}, false, {}, {});
  FProviders.reset();
}

void TfrmProxyProviders::SetActionCaptions() {
  SetActionCaption(FAddProxyList, tr("Добавить список Прокси"), true);
  SetActionCaption(FAddProxyURLList, tr("Добавить список Прокси листов"), true);
  SetActionCaption(FDelete, tr("Удалить"), false);
  SetActionCaption(FEdit, tr("Изменить"), true);
}

void TfrmProxyProviders::alFrameUpdate() {
  const bool Selected = FPresentation->SelectedObject() != nullptr;
  FEdit->setEnabled(Selected);
  FDelete->setEnabled(Selected);
}

TProxyProvider* TfrmProxyProviders::SelectedProvider() const {
  TObject* Selected = FPresentation->SelectedObject();
  return Selected ? AsProvider(Selected) : nullptr;
}

// The enabled state is brought up to date first, as the selection may have changed since
// alFrameUpdate last ran; the triggered action edits SelectedProvider.
void TfrmProxyProviders::EditSelected(TfrmListViewPresentation*) {
  // As the action would: nothing while it is disabled.
  alFrameUpdate();
  if (FEdit->isEnabled())
    FEdit->trigger();
}

void TfrmProxyProviders::DeleteSelected() {
  // Nothing happens without a selection; removing the provider makes the collection announce,
  // which rebuilds the list.
  if (TProxyProvider* Provider = SelectedProvider())
    FProviders->Remove(Provider);
}

void TfrmProxyProviders::AddNewProvider(TProxyProviderType Kind) {
  // TEndUpdate ends the update on every exit, including an exception from the editor.
  // EditProvider's own pair nests inside this one, so with counting updates the creation, the edit
  // and any removal are announced together when this outer pair ends.
  FProviders->BeginUpdate();
  struct TEndUpdate {
    TProxyProviders& Providers;
    ~TEndUpdate() { Providers.EndUpdate(); }
  } EndUpdate{*FProviders};
  TProxyProvider* Provider = FProviders->CreateProvider(Kind);
  // Only a cancelled edit removes the new provider; a confirmed one stays.
  if (!EditProvider(Provider))
    FProviders->Remove(Provider);
}

bool TfrmProxyProviders::EditProvider(TProxyProvider* Provider) {
  FProviders->BeginUpdate();
  struct TEndUpdate {
    TProxyProviders& Providers;
    ~TEndUpdate() { Providers.EndUpdate(); }
  } EndUpdate{*FProviders};
  Assert(Provider != nullptr, Unit, 68);

  QString Title, Header;
  std::vector<std::string>* Lines = nullptr;
  // Lines points into the provider's own list, so a confirmed edit writes straight back; each
  // static_cast relies on ProviderType matching the provider's class.
  switch (Provider->ProviderType()) {
    case ptProxyList:
      Title = tr("Редактор списка Прокси");
      Header = tr("Список Прокси в формате host:port или host:port:login:password");
      Lines = &static_cast<TProxyListProvider*>(Provider)->ProxyList();
      break;
    case ptProxyURLList:
      Title = tr("Редактор списка Прокси листов");
      Header = tr("Список URL прокси листов");
      Lines = &static_cast<TProxyURLListProvider*>(Provider)->URLList();
      break;
    default:
      throw Exception("Unknown provider type");
  }

  auto Editor = TfmModalForm::Create<TfmSimpleProxyProviderEditor>(window(), Title, Header);
  Assert(Editor != nullptr, Unit, 83);
  Assert(Lines != nullptr, Unit, 85);
  Editor->SetLines(ToQt(*Lines));
  Editor->SetDescription(QString::fromStdString(Provider->Caption()));
  // Only a confirmed edit touches the provider: a cancelled one leaves its lines and caption as
  // they were.
  const bool Confirmed = Editor->Execute();
  if (Confirmed) {
    *Lines = FromQt(Editor->Lines());
    Provider->SetCaption(Editor->GetDescription().toStdString());
  }
  return Confirmed;
}

// For example, a proxy-list provider with caption "Work" shows its kind's text followed by
// "-Work"; an empty caption shows the kind alone.
void TfrmProxyProviders::GetProviderDisplayProperties(TObject* Object, TDisplayProperties& Properties) {
  TProxyProvider* Provider = AsProvider(Object);
  switch (Provider->ProviderType()) {
    case ptProxyList:
      Properties.Text = tr("Список Прокси");
      break;
    case ptProxyURLList:
      Properties.Text = tr("Список Прокси листов");
      break;
    default:
      throw Exception("Unknown provider type");
  }
  if (!Provider->Caption().empty())
    Properties.Text += "-" + QString::fromStdString(Provider->Caption());
}

bool TfrmProxyProviders::GetProviderEnabled(TObject* Object) { return AsProvider(Object)->Enabled(); }

// Called only for a change the user makes to a line while filling is not in progress; the
// provider's enabled state follows the check box.
void TfrmProxyProviders::SetProviderEnabled(TObject* Object, bool Checked) {
  AsProvider(Object)->SetEnabled(Checked);
}
