#pragma once

#include <QString>

// How a presentation shows one object: its line's text and image.
struct TDisplayProperties {
  QString Text;
  int ImageIndex = -1;
};
