#pragma once
// The upgrade tab of the merchant shell and the session arithmetic it shares with the data service.
#include "forgeboard/core/amount_text.h"
#include "forgeboard/core/session_metrics.h"
#include "forgeboard/upgrade_tab.h"
