// The farm window on its own: tolvane-farm [Qt options]; --help prints what it does and touches
// nothing.
#include "config/config.h"
#include "harvestdesk/mainwindow.h"

#include <QString>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") != 0 && std::strcmp(argv[i], "-h") != 0) continue;
        const QString text =
            QStringLiteral("Kullanım / Usage: ") + QString::fromLocal8Bit(argv[0]) +
            QStringLiteral(
                " [Qt seçenekleri / Qt options]\n"
                "\n"
                "Tolvane farm penceresi: oyunun chatini ekrandan okur, coin ve dropları kaydeder,\n"
                "ganimeti parti arasında paylaştırır ve canlı bir sayfa yayınlar.\n"
                "Tolvane farm window: reads the game's chat from the screen, books coins and drops,\n"
                "splits the loot among the party and publishes a live page.\n"
                "\n"
                "Ayarlar (farm_ayarlari.json), kayıtlar (lootwatch.db) ve hata günlüğü\n"
                "(farm_crash_error.log) veri klasöründedir / The settings, the store and the error\n"
                "log are kept in the data folder:\n  ") +
            config::default_data_dir() +
            QStringLiteral("\n"
                           "\n"
                           "  -h, --help   Bu yardım; pencere açılmaz, hiçbir şey yazılmaz.\n"
                           "               This help; no window opens, nothing is written.\n");
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return 0;
    }
    return harvestdesk::run_farm_window(argc, argv);
}
