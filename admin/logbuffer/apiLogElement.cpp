#include "admin/logbuffer/apiLogElement.h"

void createApiLogElement() {}
