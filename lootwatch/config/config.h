#pragma once
// The farm window's settings (FarmSettings) kept as one JSON file in the farm data folder, and the
// data folder itself. Everything here may be called from any thread.
#include "core/json.h"

#include <QString>
#include <QVariantMap>

namespace config {

// Name of the settings file inside the data folder.
inline constexpr char CONFIG_FILE_NAME[] = "farm_ayarlari.json";

// Sets the data folder that DATA_DIR names from now on; an empty text goes back to the default
// folder. The folder is created when something is first written into it.
void set_data_dir(const QString& dir);

// The data folder as an absolute path: the one last set, else default_data_dir().
QString DATA_DIR();

// The user's local data folder of the suite, the same one the desk uses by default.
QString default_data_dir();

// When the arguments ask for help (--help or -h): prints the usage of the farm program `argv[0]`,
// `what` it does and where its data folder is to standard output, and answers true; the caller
// then does nothing else (no window, no folder, no file).
bool print_help_if_asked(int argc, char** argv, const QString& what);

// Full path of the settings file in DATA_DIR.
QString config_path();

// The settings as last saved; a key never saved is missing. A missing, unreadable or broken file
// (not JSON, or not an object at the top) gives an empty record, so every reader takes its default.
QVariantMap load_config();

// Writes the whole record atomically: UTF-8, indent 2, non-ASCII kept, the folder created when
// missing. On failure the previous file stays as it was, the result is false and *error tells why.
bool save_config(const QVariantMap& cfg, QString* error = nullptr);

// The default farm spots (FarmSlotMap): spot name -> (item name -> counted flag), in a fixed order.
// Every inner value is a core::OrderedMap of bools. "Stone Golem" is among the spots.
const core::OrderedMap& DEFAULT_SLOTS();

} // namespace config
