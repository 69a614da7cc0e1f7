#pragma once

// The user's proxy providers as a checked list, with actions to add either
// kind, edit and delete. Owns the provider collection. Main thread only.

#include <QWidget>
#include <memory>

#include "uObjectDisplayProperties.h"
#include "uProxyProvider.h"

class QAction;
class QMenu;
class TfrmListViewPresentation;
class TIdleUpdater;

class TfrmProxyProviders : public QWidget {
  Q_OBJECT

public:
  explicit TfrmProxyProviders(QWidget* Parent = nullptr);
  ~TfrmProxyProviders() override;

  TProxyProviders& Providers() { return *FProviders; }
  TfrmListViewPresentation* Presentation() const { return FPresentation; }

  QAction* aAddProxyListProvider() const { return FAddProxyList; }
  QAction* aAddProxyURLListProvider() const { return FAddProxyURLList; }
  QAction* aDelete() const { return FDelete; }
  QAction* aEdit() const { return FEdit; }

  // Appends a provider of that kind and opens the editor on it; a cancelled
  // edit removes it again. One announcement either way.
  void AddNewProvider(TProxyProviderType Kind);
  // Edits the provider in the modal editor; true when it was confirmed.
  bool EditProvider(TProxyProvider* Provider);

private:
  void SetActionCaptions();
  void alFrameUpdate();
  void EditSelected(TfrmListViewPresentation* Sender);
  void DeleteSelected();
  TProxyProvider* SelectedProvider() const;

  void GetProviderDisplayProperties(TObject* Object, TDisplayProperties& Properties);
  bool GetProviderEnabled(TObject* Object);
  void SetProviderEnabled(TObject* Object, bool Checked);

  std::unique_ptr<TProxyProviders> FProviders;
  TfrmListViewPresentation* FPresentation;
  QAction* FAddProxyList;
  QAction* FAddProxyURLList;
  QAction* FDelete;
  QAction* FEdit;
  TIdleUpdater* FActionUpdater;
};
