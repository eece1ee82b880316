/*
 * Resolves one data folder and reads or writes the settings record inside it. Paths are not kept:
 * load_config and save_config ask config_path again each time, and that asks DATA_DIR, so a folder
 * set with set_data_dir applies from the next load or save on. The folder text is the one piece of
 * changing state, and its lock covers that text alone, not the file, so a load, a change and a
 * save together are three separate steps. The default spots are a table built once and then only
 * read.
 */
#include "config/config.h"

#include "core/files.h"

#include <QDir>
#include <QStandardPaths>

#include <cstdio>
#include <cstring>

#include <mutex>

using namespace Qt::StringLiterals;

namespace config {

namespace {

// A settings file is a few kilobytes; anything much larger is not ours.
constexpr qint64 MAX_CONFIG_BYTES = 8LL * 1024 * 1024;

std::mutex g_dir_lock; // guards g_data_dir
QString g_data_dir;    // empty: the default folder

} // namespace

// Built on the generic data location, which holds no application name, so programs with different
// names reach the same folder. It is worked out afresh at each call, so Qt's test mode for
// standard paths changes the answer too.
QString default_data_dir() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .absoluteFilePath(u"TolvaneSuite"_s);
}

// Compares whole arguments and starts at index 1, since argv[0] is the program itself; other
// arguments are passed over without complaint.
bool print_help_if_asked(int argc, char** argv, const QString& what) {
    bool asked = false;
    for (int i = 1; i < argc; ++i)
        asked = asked || std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
    if (!asked) return false;
    // With argc at 0 there may be no argv[0] to read, so an empty name is printed. The folder
    // shown is the default one, whatever set_data_dir was given.
    const QString text = u"Kullanım / Usage: "_s + QString::fromLocal8Bit(argc > 0 ? argv[0] : "") +
                         u" [Qt seçenekleri / Qt options]\n\n"_s + what +
                         u"\nVeri klasörü / data folder:\n  "_s + default_data_dir() +
                         u"\n\n  -h, --help   Bu yardım; pencere açılmaz, hiçbir şey yazılmaz.\n"_s
                         u"               This help; no window opens, nothing is written.\n"_s;
    std::fputs(text.toLocal8Bit().constData(), stdout);
    return true;
}

void set_data_dir(const QString& dir) {
    // A relative folder is tied to the working folder of this moment: in /home/u, "alt/../x" is
    // kept as "/home/u/x". The path is worked out before the lock is taken, so readers wait only
    // for the assignment.
    const QString cleaned = dir.trimmed().isEmpty() ? QString() : QDir::cleanPath(QDir(dir).absolutePath());
    std::lock_guard guard(g_dir_lock);
    g_data_dir = cleaned;
}

QString DATA_DIR() {
    {
        std::lock_guard guard(g_dir_lock);
        // The returned copy is made while the lock is still held; handing out a reference would
        // let a writer change the text under the reader. The default needs no lock, as it does not
        // touch g_data_dir.
        if (!g_data_dir.isEmpty()) return g_data_dir;
    }
    return default_data_dir();
}

QString config_path() {
    return QDir(DATA_DIR()).filePath(QString::fromLatin1(CONFIG_FILE_NAME));
}

QVariantMap load_config() {
    QByteArray raw;
    if (!core::read_file(config_path(), &raw, MAX_CONFIG_BYTES)) return {};
    QString error;
    const QVariant doc = core::parse_json(raw, &error);
    // Valid JSON is not enough: a list or a text at the top has another type id and is turned down
    // here. The parser's message is dropped, so a caller cannot tell a broken file from a first
    // run.
    if (!doc.isValid() || doc.typeId() != QMetaType::QVariantMap) return {};
    return doc.toMap();
}

bool save_config(const QVariantMap& cfg, QString* error) {
    QString why;
    const bool ok = core::write_file_atomic(config_path(), core::write_json(cfg), &why);
    // *error is written only on failure and keeps its earlier content after a success, so go by
    // the result, not by the text.
    if (!ok && error) *error = u"Farm ayarları kaydedilemedi: "_s + why;
    return ok;
}

const core::OrderedMap& DEFAULT_SLOTS() {
    // A function's static is initialised once even when several threads arrive together, and the
    // reference stays valid until the program ends.
    static const core::OrderedMap slots = [] {
        // Wraps a spot's items in a QVariant, because the outer map holds variants; readers take
        // them out with value<core::OrderedMap>().
        const auto spot = [](std::initializer_list<std::pair<QString, QVariant>> items) {
            return QVariant::fromValue(core::OrderedMap(items));
        };
        return core::OrderedMap{
            {u"Stone Golem"_s, spot({{u"Blessed Upgrade Scroll"_s, true},
                                     {u"Monster Stone"_s, true},
                                     {u"Upgrade Scroll"_s, true},
                                     {u"Stone Golem Heart"_s, true},
                                     {u"Golem Core"_s, true},
                                     {u"Stone Golem Core"_s, false},
                                     {u"Opal"_s, false},
                                     {u"Crystal"_s, false}})},
            {u"Giant Golem"_s, spot({{u"Blessed Upgrade Scroll"_s, true},
                                     {u"Monster Stone"_s, true},
                                     {u"Golem Core"_s, true},
                                     {u"Giant Golem Core"_s, false},
                                     {u"Iron Bar"_s, false}})},
            {u"Troll"_s, spot({{u"Blessed Upgrade Scroll"_s, true},
                               {u"Monster Stone"_s, true},
                               {u"Troll Captain Bone"_s, true},
                               {u"Troll Blood"_s, true},
                               {u"Troll Horn"_s, false},
                               {u"Troll Mane"_s, false},
                               {u"Troll Berserker Skin"_s, false}})},
            {u"Harpy"_s, spot({{u"Blessed Upgrade Scroll"_s, true},
                               {u"Monster Stone"_s, true},
                               {u"Fang of Harpy"_s, true},
                               {u"Raven Harpy Feather"_s, true},
                               {u"Feather of Harpy"_s, false},
                               {u"Harpy Feather"_s, false}})},
            {u"Apostle"_s, spot({{u"Blessed Upgrade Scroll"_s, true},
                                 {u"Monster Stone"_s, true},
                                 {u"Nightmare Crystal"_s, true},
                                 {u"Apostle Blood"_s, false},
                                 {u"Apostle Tooth"_s, false}})},
            {u"Deruvish"_s, spot({{u"Blessed Upgrade Scroll"_s, true},
                                  {u"Monster Stone"_s, true},
                                  {u"Spell Stone of Powder"_s, true},
                                  {u"Deruvish Powder"_s, false},
                                  {u"Deruvish Shard"_s, false}})},
        };
    }();
    return slots;
}

} // namespace config
