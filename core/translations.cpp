/*
 * Loads Qt's Turkish texts into the application at most once, with a named child object of the
 * application as the mark that this was done.
 */
#include "translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

using namespace Qt::StringLiterals;

namespace core {

bool install_qt_translations(QCoreApplication& app, QString* why) {
    const QString name = u"qtbase_tr"_s;
    if (app.findChild<QTranslator*>(name, Qt::FindDirectChildrenOnly)) return true;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(&app);
    translator->setObjectName(name);
    // On failure the translator is deleted, which also takes it off the application's children, so
    // a later call tries again instead of finding the name and reporting success.
    if (!translator->load(name, folder) || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        if (why)
            *why = u"Qt'nin Türkçe çevirisi yüklenemedi ("_s + folder + u"/"_s + name +
                   u".qm); düğmeler İngilizce görünecek. Debian paketi: qt6-translations-l10n"_s;
        return false;
    }
    return true;
}

} // namespace core
