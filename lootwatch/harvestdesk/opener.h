#pragma once
// How the desk and the launcher open the farm window, without the farm window's own headers (the
// chat scanner's, and OpenCV with them).
#include <QString>

#include <functional>

class QApplication;
class QMainWindow;

namespace harvestdesk {

// A new farm window on `data_dir`, not shown yet; `on_closed` is called from its close. Throws
// what the window's construction throws (std::exception).
QMainWindow* make_farm_window(const QString& data_dir, std::function<void()> on_closed);

// The farm window as a program of its own (mainwindow.h gives its defaults and says more).
int run_farm_window(int argc, char** argv, const QString& data_dir, bool install_hook,
                    const std::function<void(QApplication&)>& prepare);

} // namespace harvestdesk
