#pragma once
// The open session's bag: one row per item with its in-place editors (cost; level, sale,
// character and disposition of a passed item), its status buttons and its row actions (edit,
// copy, remove). Edits are saved as patches of the item, the row's live values feed the closing
// preview, and the metric column shows what each item carries of the session.
#include "merchant/session_metrics.h"
#include "themes/themes.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

class QFontMetrics;
class QLineEdit;
class QTableView;

namespace widgets {
class OnScreenRowWidgets;
}

namespace forgeboard {

class BagModel;
class ClosingPanel;
class TabContext;
struct BagRow;

class BagTable : public QWidget {
    Q_OBJECT
public:
    // A status change or a removal re-renders every row: the closing panel is saved first.
    BagTable(TabContext& ctx, ClosingPanel& closing, QWidget* parent = nullptr);
    ~BagTable() override;

    // While it lives, the editors' signals are ignored: rows are being drawn.
    class Drawing {
    public:
        explicit Drawing(BagTable& t) : m_t(t), m_was(t.m_rendering) { t.m_rendering = true; }
        ~Drawing() { m_t.m_rendering = m_was; }
        Drawing(const Drawing&) = delete;
        Drawing& operator=(const Drawing&) = delete;

    private:
        BagTable& m_t;
        bool m_was;
    };

    // Empties the table; the rows it showed, with what their editors held.
    QList<BagRow> take_rows();
    // The rows of session `s` (its editors for an active one); rows drawn before for it keep what
    // their editors held and no save took, unless the stored value changed meanwhile.
    void show_rows(const QVariantMap& s, const QList<BagRow>& previous, const themes::ThemePalette& t,
                   const QString& u);
    // The metric column for the figures `m` of session `sess`.
    void show_figures(const QVariantMap& sess, const merchant::SessionMetrics& m,
                      const themes::ThemePalette& t, const QString& u);
    // The rows' typed amounts as the live figures count them (what cannot be saved does not count).
    QMap<qint64, QVariantMap> live_overrides(const QVariantMap& sess) const;

    // The in-place values of a drawn bag row, or null.
    BagRow* row_editors(qint64 iid);
    // What is wrong with the first row whose cost or sale shows a value the service would refuse,
    // naming the row ("#2 +6 → +7 Raptor"); that editor is scrolled to and given the focus.
    // Empty when every row may be saved.
    QString show_refused_row();

    QVariantMap _collect_dirty_row_patch(qint64 sid, qint64 iid) const;
    // True while a row of session `sid` holds an edit not yet saved.
    bool has_row_edits(qint64 sid) const;
    // Saves the pending edits of every row of session `sid` but `except`; false when a row could
    // not be saved (its warning was shown).
    bool save_row_edits(qint64 sid, std::optional<qint64> except = std::nullopt);
    // False when a request was sent and refused.
    bool _save_bag_item_inline(qint64 sid, qint64 iid, const QVariantMap& patch);
    void _set_bag_item_status(qint64 sid, qint64 iid, const QString& new_status);
    void _duplicate_bag_item(qint64 sid, const QVariantMap& it);
    void _open_edit_bag_item(const QVariantMap& sess, const QVariantMap& it);
    void _delete_bag_item(qint64 sid, qint64 iid);

Q_SIGNALS:
    // A row's live values changed (typed or saved): the live figures follow.
    void figures_changed();

private:
    // Saves the closing panel and the pending edits of every bag row but `iid`, before an answer
    // re-renders the table. False when something could not be saved, after a warning titled
    // `title` (saying `rows_failed` when rows failed and it is given).
    bool save_other_edits(qint64 sid, qint64 iid, const QString& title,
                          const QString& rows_failed = QString());
    QList<BagRow> make_rows(const QVariantMap& s, const QList<BagRow>& previous,
                            const themes::ThemePalette& t, const QString& u);
    // The in-place editors of the rows on screen: made once, filled for the row they show.
    void make_bag_editors();
    QWidget* make_cost_cell();
    QWidget* make_level_sale_cell();
    QWidget* make_char_disp_cell();
    bool bind_cost_cell(QWidget* cell, int row);
    bool bind_level_sale_cell(QWidget* cell, int row);
    bool bind_char_disp_cell(QWidget* cell, int row);
    // The bag item an editor of column `column` stands for now, or nothing.
    std::optional<qint64> editor_item(int column, const QObject* editor) const;
    widgets::OnScreenRowWidgets* cells_of(int column) const;
    // Runs `work(sid, iid)` for the bag item that `editor` (in `cell`, of `column`) stands for;
    // nothing while rows are drawn or when it stands for none. The cell is never handed to another
    // row meanwhile; what `work` throws is reported under `where`.
    void on_row_edit(int column, QWidget* cell, const QObject* editor, const QString& where,
                     const std::function<void(qint64 sid, qint64 iid)>& work);
    // An amount in "M" of a bag row: the typed text is the row's live value (the preview follows
    // it), and leaving the field saves it as `key`; a text that cannot be read is refused with a
    // warning naming `label`, and the stored amount stays.
    QLineEdit* amount_editor(QWidget* cell, int column, const QString& name, const QString& placeholder,
                             QString BagRow::*typed, const QString& key, const QString& label);
    void on_bag_action(int column, int row, const QString& key);
    // The width of a row's disposition choice, and of the cell holding it beside the character.
    static int disp_combo_width(const QFontMetrics& fm);
    static int char_disp_cell_width(const QFontMetrics& fm);

    TabContext& m_ctx;
    ClosingPanel& m_closing;
    QTableView* tbl_bag = nullptr;
    BagModel* bag_model = nullptr;
    widgets::OnScreenRowWidgets* m_cost_cells = nullptr;       // column 2
    widgets::OnScreenRowWidgets* m_level_sale_cells = nullptr; // column 4
    widgets::OnScreenRowWidgets* m_char_disp_cells = nullptr;  // column 5
    QStringList m_char_names;                                  // merchant character names of the last render
    bool m_rendering = false;   // editors' signals are ignored while rows are rebuilt
    bool m_in_row_save = false; // a row save is under way (its warning may move focus)
};

} // namespace forgeboard
