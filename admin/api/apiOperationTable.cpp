/*
 * Maps op names to the functions that the dispatcher calls. A name without an entry is refused as
 * a bad request, so a new operation needs its line here besides its declaration; one that changes
 * settings also belongs in changesSettings of the dispatcher.
 */
#include "admin/api/apiOperations.h"

const std::map<std::string, apiOperation>& apiOperationTable() {
    // Built on the first call and constant afterwards, so iterators into it stay valid.
    static const std::map<std::string, apiOperation> table = {
        {"test", &apiTest},
        {"getoptions", &apiGetOptions},
        {"getendpoints", &apiGetEndpoints},
        {"logdata", &apiLogData},
        {"getstatus", &apiGetStatus},
        {"setoptions", &apiSetOptions},
        {"setendpoint", &apiSetEndpoint},
        {"deleteendpoint", &apiDeleteEndpoint},
        {"listplaylists", &apiListPlaylists},
        {"playlistdata", &apiPlaylistData},
        {"addplaylist", &apiAddPlaylist},
        {"deleteplaylist", &apiDeletePlaylist},
        {"listevents", &apiListEvents},
        {"deleteevent", &apiDeleteEvent},
        {"addevent", &apiAddEvent},
        {"abortevent", &apiAbortEvent},
        {"listdjs", &apiListDJs},
        {"deletedj", &apiDeleteDJ},
        {"adddj", &apiAddDJ},
        {"modifydj", &apiModifyDJ},
        {"kickdj", &apiKickDJ},
        {"unkickdj", &apiUnkickDJ},
        {"nexttrack", &apiNextTrack},
        {"capture", &apiCapture},
        {"quit", &apiQuit},
        {"restart", &apiRestart},
    };
    return table;
}
