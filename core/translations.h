#pragma once
// Qt's own Turkish texts (buttons of message boxes, file dialogs, context menus).

#include <QString>

class QCoreApplication;

namespace core {

// Installs qtbase_tr from Qt's translations folder once per application; true when it is (or
// already was) installed, else false with a Turkish reason naming the Debian package.
bool install_qt_translations(QCoreApplication& app, QString* why = nullptr);

} // namespace core
