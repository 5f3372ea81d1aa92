/*
 * One channel, built on the first call and shared by all callers.
 */
#include "admin/api/apiLog.h"

logChannel& apiLog() {
    static logChannel channel;
    return channel;
}
