#pragma once

// The main window.

#include <QMainWindow>

class TfmMain : public QMainWindow {
public:
  explicit TfmMain(QWidget* Parent = nullptr);
};
