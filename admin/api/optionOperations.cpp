// Reading and changing the standard options by name.

#include <exception>
#include <vector>

#include "admin/api/apiAnswer.h"
#include "admin/api/apiLog.h"
#include "admin/api/apiOperations.h"
#include "base/text/outside/outsideText.h"
#include "config/config.h"

namespace {

// The options apiGetOptions asks for. apiSetOptions doesn't consult this list, so it passes on
// names that are missing here. The list is built on the first call and then reused.
const std::vector<uniString::utf8>& shownOptions() {
    static const std::vector<uniString::utf8> names = {
        "serverintrofile", "serverbackupfile", "log", "screenlog", "djdebug", "flashpolicyserverdebug",
        "fileconverterdebug", "flashpolicyserverport", "flashpolicyfile", "capturedebug", "shuffledebug",
        "quelmardebug", "zintdebug", "gaindebug", "playlistdebug", "mp3encdebug", "mp3decdebug", "resamplerdebug",
        "rgcalcdebug", "apidebug", "calendardebug", "sourcerelaydebug", "sourceandendpointmanagerdebug", "logfile",
        "streamtitle", "streamurl", "public", "genre", "zup", "irc", "icq", "shuffle", "autodumpsourcetime", "xfade",
        "xfadethreshold", "playlists", "archive", "djport", "djport2", "djcipher", "djbroadcasts", "djfilepattern",
        "adminport", "adminpassword", "adminuser", "capturedevice", "captureinput", "capturesamplerate",
        "capturechannels", "usemetadata", "metadatapattern", "applyreplaygain", "defaultreplaygain", "djreplaygain",
        "djcapture", "capturereplaygain", "calculatereplaygain", "replaygainrunahead", "replaygaintmpdir",
        "replaygaindontwrite", "enhancereplaygain", "zintmetadatafudgefactor", "quelmarmetadatafudgefactor",
        "vuimagedirectory", "vuimagesuffix", "vuimagemimetype", "configrewrite", "calendarfile", "calendarrewrite",
        "nextlookahead"};
    return names;
}

// Used in both directions: apiGetOptions masks these values, and apiSetOptions skips them when the
// mask comes back. A secret option added to the list above must be added here as well, or its
// value is shown in the answer.
bool isSecretOption(const std::string& name) { return name == "adminpassword" || name == "djcipher"; }

} // namespace

std::string apiGetOptions(const apiFields& fields, const apiContext&) {
    std::string answer = answerHead(fields, gRestartRequired) + "<data>\n<options>\n";
    try {
        // The lambda formats one option at a time. The text is appended after the whole call
        // returns, so a failure leaves no half-written list, just the error element. The closing
        // tags follow in both cases.
        answer += gOptions
                      .getOptions(shownOptions(),
                                  [](const uniString::utf8& key, const uniString::utf8& value) {
                                      const std::string name = key.toStdString();
                                      const std::string text = value.toStdString();
                                      return uniString::utf8(xmlElement(name, isSecretOption(name) ? maskedSecret(text) : text));
                                  })
                      .toStdString();
    } catch (const std::exception& failure) {
        apiLog().error(std::string("Internal error in API_getoptions() call ") + logEscape(failure.what()));
        answer += xmlElement("error", failure.what());
    }
    return answer + "</options>\n</data>\n" + answerEnd;
}

std::string apiSetOptions(const apiFields& fields, const apiContext&) {
    config::textMap changes;
    for (const auto& field : fields) {
        // These two fields belong to the request itself and would otherwise be handed to
        // setOptions as option names.
        if (field.first == "op" || field.first == "seq") continue;
        // the mask shown for a secret gives it back unchanged
        if (isSecretOption(field.first) && field.second == apiSecretMask) continue;
        // The mask has no special meaning for other options: sent as streamtitle, it is passed on
        // as ordinary text.
        changes[field.first] = field.second;
    }
    std::string body;
    try {
        // The changes go over in one call after the loop. On success body stays empty.
        gOptions.setOptions(changes);
    } catch (const std::exception& failure) {
        body = xmlElement("error", failure.what());
    }
    // Read after setOptions, so a restart the new values call for is reported at once.
    return answerHead(fields, false) + body + restartLine(gRestartRequired) + answerEnd;
}
