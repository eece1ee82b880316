/*
 * Turns the command line into LaunchOptions and settles what can be answered before any window or
 * service starts. parse_args reports no problem itself but leaves the first one in the error
 * field; answer_help_or_error then prints help or that error and gives the exit code, or nullopt
 * to go on. make_data_dir comes last, since it creates the chosen or default folder on disk.
 * Messages carry Turkish and English together.
 */
#include "launcher/options.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace launcher {

LaunchOptions parse_args(const QStringList& args) {
    LaunchOptions o;
    // Keeps the first error; the loop below stops on it, so later arguments are not read.
    auto fail = [&o](const QString& tr, const QString& en) {
        if (o.error.isEmpty()) o.error = tr + u" / "_s + en;
    };
    for (qsizetype i = 0; i < args.size() && o.error.isEmpty(); ++i) {
        QString arg = args.at(i);
        QString value;
        bool inline_value = false;
        // The split is at the first '=', so "--data-dir=/a=b" gives the value "/a=b". Short
        // options are not split, which makes "-h=1" an unknown option.
        if (arg.startsWith(u"--"_s) && arg.contains(QLatin1Char('='))) {
            value = arg.mid(arg.indexOf(QLatin1Char('=')) + 1);
            arg = arg.left(arg.indexOf(QLatin1Char('=')));
            inline_value = true;
        }
        auto take_value = [&](const QString& name) -> bool {
            if (inline_value) return true;
            if (i + 1 >= args.size()) {
                fail(name + u" bir değer ister"_s, name + u" needs a value"_s);
                return false;
            }
            // Moves i onto the value so the loop does not read it as an option: for a leading
            // "--port 9000", i becomes 1 here and 2 in the loop.
            value = args.at(++i);
            return true;
        };
        // A flag given a value, such as --serve=1, is an error and stays unset.
        auto no_value = [&](const QString& name) -> bool {
            if (!inline_value) return true;
            fail(name + u" değer almaz"_s, name + u" takes no value"_s);
            return false;
        };
        if (arg == u"--help"_s || arg == u"-h"_s) {
            if (no_value(arg)) o.help = true;
        } else if (arg == u"--serve"_s) {
            if (no_value(arg)) o.serve = true;
        } else if (arg == u"--farm"_s) {
            if (no_value(arg)) o.farm = true;
        } else if (arg == u"--data-dir"_s) {
            // take_value has already set the error; break leaves the argument loop.
            if (!take_value(arg)) break;
            // Only the check is trimmed; an accepted folder name keeps its outer spaces.
            if (value.trimmed().isEmpty())
                fail(u"--data-dir boş olamaz"_s, u"--data-dir cannot be empty"_s);
            else
                o.data_dir = value;
        } else if (arg == u"--port"_s) {
            if (!take_value(arg)) break;
            bool ok = false;
            // toInt reports text such as "80a" through ok, while 0 and 70000 fail the range.
            const int port = value.trimmed().toInt(&ok);
            if (!ok || port < 1 || port > 65535)
                fail(u"--port 1 ile 65535 arasında bir sayı olmalı: "_s + value,
                     u"--port must be a number from 1 to 65535: "_s + value);
            else
                o.port = port;
        } else {
            // Shows the argument as typed, including any "=value" that was split off arg.
            fail(u"Bilinmeyen seçenek: "_s + args.at(i), u"unknown option: "_s + args.at(i));
        }
    }
    // Tested after the loop so that the order of the two flags makes no difference.
    if (o.error.isEmpty() && o.serve && o.farm)
        fail(u"--serve ile --farm birlikte kullanılamaz"_s, u"--serve and --farm cannot be combined"_s);
    return o;
}

// The ports and addresses are typed into the text, not read from constants, so a default changed
// elsewhere must be changed here as well. The default folder is passed in and shown as given.
QString help_text(const QString& program, const QString& default_data_dir) {
    return u"Kullanım / Usage: "_s + program +
           u" [--data-dir KLASÖR] [--port N] [--serve | --farm]\n"_s
           u"\n"_s
           u"Tolvane Tüccar Masası: stok, satış, karakter ve upgrade kayıtları.\n"_s
           u"Tolvane merchant desk: stock, sales, character and upgrade records.\n"_s
           u"\n"_s
           u"  --data-dir KLASÖR  Veri klasörü (veritabanı, ayarlar, hata günlüğü).\n"_s
           u"                     Data folder (database, settings, error log).\n"_s
           u"                     Varsayılan / default: "_s +
           default_data_dir +
           u"\n"_s
           u"  --port N           Veri servisinin portu (varsayılan 8765). Servis yerel ağ paylaşımı için\n"_s
           u"                     tüm adreslerde dinler: bu PC'den http://127.0.0.1:N, oyuncunun diğer\n"_s
           u"                     PC'lerinden bu PC'nin LAN adresiyle (yalnız bu PC Ana Sunucu iken ve\n"_s
           u"                     doğru PIN ile).\n"_s
           u"                     Port of the data service (default 8765). It listens on all addresses for\n"_s
           u"                     LAN sharing: this PC reaches it at http://127.0.0.1:N, the player's other\n"_s
           u"                     PCs at this PC's LAN address (only while this PC is the host, and with\n"_s
           u"                     the right PIN).\n"_s
           u"  --serve            Pencere açmadan yalnız veri servisini çalıştırır (Ctrl+C ile durur);\n"_s
           u"                     yerel ağ paylaşımı pencereli başlatmadaki gibi açıktır.\n"_s
           u"                     Runs only the data service, without a window (stop with Ctrl+C); it\n"_s
           u"                     shares the data on the LAN as the desk does.\n"_s
           u"  --farm             Yalnız farm penceresini açar (chat okuma, droplar, parti payı).\n"_s
           u"                     Opens only the farm window (chat reading, drops, party share).\n"_s
           u"  -h, --help         Bu yardım / this help.\n"_s
           u"\n"_s
           u"Yerel ağ / LAN: bu PC'nin rolü (Ana Sunucu ya da istemci), Ana Sunucu adresi ve PIN pencerede\n"_s
           u"\"🌐 Ağ / LAN\" ile seçilir ve veri klasöründeki ag_ayarlari.json dosyasında saklanır. Ana\n"_s
           u"Sunucu, ağdaki PC'lerin onu bulabilmesi için UDP 18765 portundan yanıt verir. Yeni bir veri\n"_s
           u"klasöründe PIN yoktur: PIN belirlenene kadar diğer PC'lere hiçbir veri sunulmaz.\n"_s
           u"This PC's role (host or client), the host's address and the PIN are chosen with \"🌐 Ağ / LAN\"\n"_s
           u"in the window and kept in ag_ayarlari.json in the data folder. The host answers discovery\n"_s
           u"on UDP port 18765. A new data folder has no PIN: no other PC is served until one is set.\n"_s
           u"\n"_s
           u"Ortam değişkenleri / environment:\n"_s
           u"  TOLVANE_BIND=ADRES          Dinlenecek adres (varsayılan 0.0.0.0, tüm adresler;\n"_s
           u"                              127.0.0.1 ile yalnız bu PC).\n"_s
           u"                              Listen address (default 0.0.0.0, all addresses;\n"_s
           u"                              127.0.0.1 for this PC only).\n"_s
           u"  TOLVANE_DISCOVERY=ADRES:PORT  Ağ keşfinin hedefi ve UDP portu (varsayılan: yerel ağ\n"_s
           u"                              yayını, port 18765).\n"_s
           u"                              Where discovery asks and its UDP port (default: the LAN\n"_s
           u"                              broadcast, port 18765).\n"_s;
}

QString default_data_dir() {
    // The name becomes part of the path Qt answers, so it must be set first. With a different
    // name, records in the existing default folder would no longer be found. The setter is static
    // and works before an application object exists.
    QCoreApplication::setApplicationName(u"TolvaneSuite"_s);
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

std::optional<int> answer_help_or_error(const LaunchOptions& opts, const QString& program) {
    // Help is tested before the error, but parsing stops at the first error: "--help --bogus"
    // prints the help and gives 0, "--bogus --help" gives 2.
    if (opts.help) {
        std::fputs(help_text(program, default_data_dir()).toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (!opts.error.isEmpty()) {
        print_err(opts.error);
        print_err(u"Yardım / help: "_s + program + u" --help"_s);
        return 2;
    }
    return std::nullopt;
}

QString make_data_dir(const LaunchOptions& opts, QString* error) {
    // Made absolute against the current folder, so a later change of that folder does not move the
    // data.
    const QString dir = QDir(opts.data_dir.isEmpty() ? default_data_dir() : opts.data_dir).absolutePath();
    // mkpath creates missing parents and also answers true for a folder that already exists.
    if (QDir().mkpath(dir)) return dir;
    if (error) *error = u"Veri klasörü oluşturulamadı / cannot create the data folder: "_s + dir;
    return QString();
}

void print_err(const QString& text) {
    // Goes through %s because the text may hold percent signs, which would otherwise be read as
    // formats.
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

} // namespace launcher
