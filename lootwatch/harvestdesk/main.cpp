// The farm window on its own: tolvane-farm [Qt options]; --help prints what it does and touches
// nothing.
#include "config/config.h"
#include "harvestdesk/mainwindow.h"

// The help check comes before anything else, so asking for help returns 0 without a window being
// built. The text is given in Turkish first and then in English. In every other case the exit code
// is whatever the window's run returns.
int main(int argc, char** argv) {
    if (config::print_help_if_asked(
            argc, argv,
            QStringLiteral(
                "Tolvane farm penceresi: oyunun chatini ekrandan okur, coin ve dropları kaydeder,\n"
                "ganimeti parti arasında paylaştırır ve canlı bir sayfa yayınlar. Ayarlar\n"
                "(farm_ayarlari.json), kayıtlar (lootwatch.db) ve hata günlüğü (farm_crash_error.log)\n"
                "veri klasöründedir.\n"
                "Tolvane farm window: reads the game's chat from the screen, books coins and drops,\n"
                "splits the loot among the party and publishes a live page. The settings, the store\n"
                "and the error log are kept in the data folder.\n")))
        return 0;
    return harvestdesk::run_farm_window(argc, argv);
}
