#pragma once
// The merchant side's record forms and their shared helpers. Each form fills itself from the
// AppState and a record, checks its input on OK and leaves its result in `result_payload`.
#include "dealforms/char_dialogs.h"
#include "dealforms/helpers.h"
#include "dealforms/inventory_dialog.h"
#include "dealforms/sale_dialogs.h"
#include "dealforms/upgrade_dialogs.h"
