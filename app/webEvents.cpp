#include "app/webEvents.h"

bool handleWebEvent(apiServer*) { return false; }
