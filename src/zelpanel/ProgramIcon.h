#pragma once

#include <QIcon>

namespace zel {

// The program's icon: a small two-row character display.
QIcon programIcon();

}  // namespace zel
