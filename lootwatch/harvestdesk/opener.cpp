/*
 * Allocates the farm window, moving on_closed into it, and returns it as a QMainWindow.
 */
#include "harvestdesk/opener.h"

#include "harvestdesk/mainwindow.h"

namespace harvestdesk {

QMainWindow* make_farm_window(const QString& data_dir, std::function<void()> on_closed) {
    return new MainWindow(data_dir, std::move(on_closed));
}

} // namespace harvestdesk
