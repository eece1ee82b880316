#pragma once
// The merchant side's system dialogs (settings, network, reset), which talk to the data service
// themselves and leave their results for the shell, and the entry forms of the price archive, the
// reference price book and the custom items, which hand their record back.
#include "setupforms/entry_dialogs.h"
#include "setupforms/logic.h"
#include "setupforms/network_dialog.h"
#include "setupforms/reset_dialog.h"
#include "setupforms/settings_dialog.h"
