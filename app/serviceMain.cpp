// Belongs to the vandrel executable itself (not to a library): the process entry calls it.
#include "app/vandrelService.h"
#include "base/service/processEntry.h"

int serviceMain(const argumentList& arguments) {
    stdServiceUnix<vandrel_service, config> service;
    return service.runService(arguments);
}
