#pragma once
// Form helpers that the other merchant modules share: the server and merchant-character combo
// boxes and the picture chooser.
#include <QString>
#include <QVariantMap>

class QComboBox;
class QWidget;

namespace dealforms {

// Server names of the settings as plain items; `selected` when it is one of them, else the first.
// With `keep_unlisted` a `selected` name that the settings no longer list (a record's stored
// server) is added after them and chosen, so a record saved untouched keeps its server.
// Signals stay blocked throughout, so no selection change is reported.
void _fill_servers(QComboBox* combo, const QVariantMap& settings, const QString& selected,
                   bool keep_unlisted = false);

// The general-stock item (data "") when `include_empty`, then every merchant character of the
// state in stored order (data: its name), then an extra item for a `selected` name that no
// character has; the item whose data equals `selected` becomes current. Signals stay blocked.
void _fill_chars(QComboBox* combo, const QVariantMap& state, const QString& selected = QString(),
                 bool include_empty = true);

// Lets the user pick a picture file and answers it as a "data:image/...;base64," URI, or an empty
// text when nothing usable was chosen (a warning tells why when the file is too big or unreadable).
QString _pick_image_as_data_uri(QWidget* parent);

} // namespace dealforms
