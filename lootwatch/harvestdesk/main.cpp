// The farm window on its own: tolvane-farm [Qt options].
#include "harvestdesk/mainwindow.h"

int main(int argc, char** argv) {
    return harvestdesk::run_farm_window(argc, argv);
}
