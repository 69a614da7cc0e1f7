#include "fuMain.h"

TfmMain::TfmMain(QWidget* Parent) : QMainWindow(Parent) {
  setObjectName("fmMain");
  setWindowTitle("Proxy checker");
  resize(800, 560);
}
