#include "shell/desk.h"

#include "datadesk/datadesk.h"
#include "dataservice/dataservice.h"
#include "widgets/messages.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QThread>
#include <QTranslator>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace shell {

std::unique_ptr<Desk> Desk::open(const DeskOptions& options, QString* error_title, QString* error) {
    auto fail = [&](const QString& title, const QString& text) {
        if (error_title) *error_title = title;
        if (error) *error = text;
        return std::unique_ptr<Desk>();
    };
    std::unique_ptr<Desk> desk(new Desk());

    QString why;
    desk->m_service = dataservice::Service::open(options.data_dir, &why);
    if (!desk->m_service)
        return fail(u"Veri Servisi Başlatılamadı"_s,
                    u"Veri servisi başlatılamadı, program kapanacak.\n\n"_s + why + u"\n\nVeri klasörü: "_s +
                        options.data_dir);
    desk->m_service->set_folder_opener([](const QString& path) {
        const QUrl url = QUrl::fromLocalFile(path);
        if (QThread::currentThread() == qApp->thread()) return QDesktopServices::openUrl(url);
        return QMetaObject::invokeMethod(qApp, [url] { QDesktopServices::openUrl(url); }); // a request that came over HTTP
    });

    QString lan_note;
    if (options.port >= 0) {
        desk->m_front = std::make_unique<dataservice::HttpFront>(desk->m_service);
        if (options.lan) desk->m_lan = dataservice::LanShare::start(desk->m_service, *desk->m_front,
                                                                    dataservice::LanShare::options_from_environment(options.port),
                                                                    &why, &lan_note);
        if (options.lan ? !desk->m_lan : !desk->m_front->start(options.host, options.port, &why)) {
            desk->shutdown();
            return fail(u"Veri Servisi Başlatılamadı"_s,
                        u"Veri servisi "_s + options.host + u":"_s + QString::number(options.port) +
                            u" adresinde açılamadı, program kapanacak.\n\n"_s + why +
                            u"\n\nProgram zaten açık olabilir; değilse başka bir port seçin (--port)."_s);
        }
        desk->m_service->set_http_port(desk->m_front->port());
    }

    desk->m_api = std::make_unique<datadesk::Datadesk>(std::make_shared<datadesk::InProcessTransport>(desk->m_service));
    WindowOptions wopts = options.window;
    wopts.data_dir = options.data_dir;
    desk->m_window = std::make_unique<MerchantWindow>(desk->m_api.get(), wopts);
    if (!desk->m_window->start(&why)) {
        desk->shutdown();
        return fail(u"Veriler Yüklenemedi"_s,
                    why + (lan_note.isEmpty() ? QString() : u"\n\nYerel ağ: "_s + lan_note) + u"\n\nProgram kapanacak."_s);
    }
    return desk;
}

std::unique_ptr<Desk> Desk::open_or_report(const DeskOptions& options) {
    QString title;
    QString text;
    std::unique_ptr<Desk> desk = open(options, &title, &text);
    if (!desk) widgets::critical(nullptr, title, text);
    return desk;
}

Desk::~Desk() { shutdown(); }

int Desk::http_port() const { return m_front ? m_front->port() : 0; }

void Desk::shutdown() {
    if (m_window) m_window->prepare_shutdown(); // in-place edits and strips saved while the service still answers
    if (m_front) m_front->stop();               // no other PC writes from here on
    m_window.reset();
    m_api.reset();
    m_lan.reset();
    m_front.reset();
    m_service.reset(); // the last holder: the database is closed
}

void apply_app_font(QApplication& app) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    QStringList families{u"Segoe UI"_s, u"Noto Sans"_s, u"DejaVu Sans"_s, u"Arial"_s};
    families << font.family() << u"Noto Color Emoji"_s << u"Segoe UI Emoji"_s;
    families.removeDuplicates();
    font.setFamilies(families);
    font.setPointSize(10);
    app.setFont(font);
}

bool install_qt_translations(QCoreApplication& app, QString* why) {
    const QString name = u"qtbase_tr"_s;
    if (app.findChild<QTranslator*>(name, Qt::FindDirectChildrenOnly)) return true;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(&app);
    translator->setObjectName(name);
    if (!translator->load(name, folder) || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        if (why)
            *why = u"Qt'nin Türkçe çevirisi yüklenemedi ("_s + folder + u"/"_s + name +
                   u".qm); düğmeler İngilizce görünecek. Debian paketi: qt6-translations-l10n"_s;
        return false;
    }
    return true;
}

} // namespace shell
