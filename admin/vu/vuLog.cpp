/*
 * The channel is a function-local static, built once on the first call.
 */
#include "admin/vu/vuLog.h"

logChannel& vuLog() {
    static logChannel channel;
    return channel;
}
