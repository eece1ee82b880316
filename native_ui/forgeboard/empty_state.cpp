/*
 * Builds a card with a title, a four-step guide and two buttons, and rewords the title later to
 * suit the session list. The constructor makes the widgets once and passes the button clicks on as
 * the card's own signals, so the owner decides what they open. show_for touches only the title and
 * the second button, so it can be called again after each change of the sessions or the filter.
 */
#include "forgeboard/empty_state.h"

#include "forgeboard/part_widgets.h"
#include "forgeboard/tab_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace forgeboard {

EmptyState::EmptyState(QWidget* parent) : QFrame(parent) {
    setObjectName(u"Card"_s);
    auto* esl = new QVBoxLayout(this);
    esl->setContentsMargins(24, 24, 24, 24);
    esl->setSpacing(10);
    lbl_empty_title = new QLabel(u"<b>📦 Henüz Seçili Toplu Upgrade Seansı Yok</b>"_s);
    lbl_empty_title->setObjectName(u"lbl_empty_title"_s);
    lbl_empty_title->setTextFormat(Qt::RichText);
    lbl_empty_title->setAlignment(Qt::AlignCenter);
    lbl_empty_desc = new QLabel(QStringList{
        u"1) Sol üstten <b>➕ Yeni Toplu Seans Başlat</b> ile aldığın BUS ve hedef pazar çarını gir."_s,
        u"2) Upgrade yapacağın itemleri (veya eldeki stoktan çektiklerini) çantaya ekle."_s,
        u"3) Anvil sonucuna göre Geçti / Yandı işaretle, artan (kalan) BUS miktarını yaz ve Seansı Tamamla."_s,
        u"4) Geçen itemler toplam seans maliyetiyle otomatik Pazar Çarına/Stoka işlenir!"_s}
                                    .join(u'\n'));
    lbl_empty_desc->setObjectName(u"lbl_empty_desc"_s);
    lbl_empty_desc->setProperty("role", u"muted"_s);
    lbl_empty_desc->setAlignment(Qt::AlignCenter);
    lbl_empty_desc->setWordWrap(true);
    auto* empty_btn_row = new QHBoxLayout();
    btn_empty_new = named_button(u"btn_empty_new"_s, u"➕ Yeni Toplu Seans Başlat"_s,
                                 widgets::btn_opts(u"gold"_s, QString()));
    btn_empty_show_all = named_button(u"btn_empty_show_all"_s, u"📋 Tüm Seansları Göster"_s,
                                      widgets::btn_opts(QString(), QString()));
    // Signals are chained to signals, so the card holds no logic about sessions.
    connect(btn_empty_new, &QPushButton::clicked, this, &EmptyState::new_wanted);
    connect(btn_empty_show_all, &QPushButton::clicked, this, &EmptyState::show_all_wanted);
    empty_btn_row->addStretch(1);
    empty_btn_row->addWidget(btn_empty_new);
    empty_btn_row->addWidget(btn_empty_show_all);
    empty_btn_row->addStretch(1);
    // This stretch and the one after the buttons share the spare height, which keeps the content
    // centred.
    esl->addStretch(1);
    esl->addWidget(lbl_empty_title);
    esl->addWidget(lbl_empty_desc);
    esl->addLayout(empty_btn_row);
    esl->addStretch(1);
}

void EmptyState::show_for(const TabContext& ctx) {
    // With no sessions on the server, or with the filter already at "all", showing all would
    // change nothing, so the button stays hidden. With three completed sessions under the "active"
    // filter, the title names "Aktif" and the button appears.
    const bool hides = !ctx._get_server_sessions().isEmpty() && ctx._session_filter() != u"all"_s;
    btn_empty_show_all->setVisible(hides);
    if (hides)
        lbl_empty_title->setText(u"<b>📭 '"_s +
                                 (ctx._session_filter() == u"active"_s ? u"Aktif"_s : u"Tamamlanan"_s) +
                                 u"' Filtresinde Seans Bulunamadı</b>"_s);
    else
        lbl_empty_title->setText(u"<b>📦 Henüz Toplu Upgrade Seansı Oluşturulmadı</b>"_s);
}

} // namespace forgeboard
