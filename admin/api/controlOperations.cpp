// The operations that look at and steer the station as a whole.

#include <stdexcept>
#include <vector>

#include "admin/api/apiAnswer.h"
#include "admin/api/apiOperations.h"
#include "admin/logbuffer/apiLogElement.h"
#include "audio/capture/capture.h"
#include "audio/decodethread/decode.h"
#include "base/util/stopFlag.h"
#include "base/util/xmlEscape.h"
#include "config/config.h"
#include "inputs/relay/sourceRelay.h"
#include "outputs/broadcast/baseBroadcaster.h"
#include "outputs/manager/sourceAndEndpointManager.h"
#include "programming/dj/djMgr.h"
#include "programming/playlists/playlistMgr.h"

namespace {

std::string line(const std::string& name, const std::string& text) { return xmlElement(name, text) + "\n"; }
std::string line(const std::string& name, int64_t number) { return xmlElement(name, number) + "\n"; }

// Describes one source, the first that is active in the order capture, DJ, relay, playlist. The
// text opens the activesource element and leaves it open; apiGetStatus writes the end tag.
std::string activeSourceLines() {
    if (captureActive) {
        return "<activesource source=\"capture\">\n" + line("device", gOptions.capturedevice().toStdString()) +
               line("input", gOptions.captureinput().toStdString()) + line("samplerate", gOptions.capturesamplerate()) +
               line("channels", gOptions.capturechannels());
    }
    // The call fills these variables, and they are used only when it reports an active DJ.
    djInfo dj;
    uniString::utf8 streamType;
    uniString::utf8 address;
    uint32_t port = 0;
    if (gDjMgr != nullptr && gDjMgr->getActiveDJ(dj, streamType, address, port)) {
        return "<activesource source=\"dj\">\n" + line("name", dj.name.toStdString()) + line("ip", address.toStdString()) +
               line("port", static_cast<int64_t>(port)) + line("sourcetype", streamType.toStdString());
    }
    uniString::utf8 relayType;
    int64_t bitrate = 0;
    uniString::utf8 url;
    if (gSourceRelay.isCreated() && gSourceRelay.getInfo(relayType, bitrate, url)) {
        return "<activesource source=\"relay\">\n" + line("url", url.toStdString()) +
               line("sourcetype", relayType.toStdString()) + line("bitrate", bitrate);
    }
    uniString::utf8 name, file, current, next;
    // The playlist is the fallback and is not tested for activity. Without a manager the four
    // texts stay empty and their elements are still written.
    if (gPlaylistMgr != nullptr) gPlaylistMgr->getStatus(name, file, current, next);
    return "<activesource source=\"playlist\">\n" + line("nexttrack", next.toStdString()) +
           line("currenttrack", current.toStdString()) + line("name", name.toStdString()) +
           line("file", file.toStdString());
}

std::string endpointLines() {
    std::vector<endpointConfig> configured;
    gOptions.getEndpointMap(configured);
    const uint64_t running = gSourceAndEndpointManager.broadcasterCount();
    std::string lines;
    // Configured endpoints and running broadcasters are matched by position, so the order of both
    // lists must agree. The shorter one sets the end: with three configured and two running, two
    // elements are written.
    for (uint64_t i = 0; i < configured.size() && i < running; ++i) {
        baseBroadcaster& sender = gSourceAndEndpointManager.broadcasterAt(i);
        // An unnamed endpoint is called by its position counted from 0, so the third one becomes
        // "endpoint2".
        const std::string name = configured[i].name.empty() ? "endpoint" + std::to_string(i) : configured[i].name.toStdString();
        // std::to_string takes the byte count in its own type, while line would convert it to
        // int64_t.
        lines += "<endpoint>\n" + line("name", name) + "<bytessent>" + std::to_string(sender.getBytesSent()) +
                 "</bytessent>\n" + line("status", sender.getStatus().toStdString()) + "</endpoint>\n";
    }
    return lines;
}

} // namespace

std::string apiTest(const apiFields& fields, const apiContext&) {
    std::string answer = answerHead(fields, gRestartRequired) + "<data>\n";
    // Echoes every field, op and seq included, in the byte order of their names. The value must
    // follow directly on the key: apiDebugCopy searches for exactly "<key>password</key><value>"
    // to keep secrets out of the debug log, and a line end between the two would defeat that.
    for (const auto& field : fields)
        answer += "<param>\n" + xmlElement("key", field.first) + xmlElement("value", field.second) + "</param>\n";
    return answer + "</data>\n" + answerEnd;
}

std::string apiGetStatus(const apiFields& fields, const apiContext&) {
    const std::string head = answerHead(fields, gRestartRequired);
    // The activesource end tag here closes what activeSourceLines opened.
    return head + "<data>\n<status>\n" + activeSourceLines() + "</activesource>\n<endpointlist>\n" + endpointLines() +
           "</endpointlist>\n</status>\n</data>\n" + answerEnd;
}

std::string apiLogData(const apiFields& fields, const apiContext&) {
    std::string answer = answerHead(fields, gRestartRequired);
    // The shared pointer keeps the buffer alive while its lines are taken, even if the current
    // buffer is replaced meanwhile.
    const std::shared_ptr<apiLogBuffer> buffer = currentApiLogBuffer();
    const std::vector<Wexo_logger::message> lines = buffer ? buffer->take() : std::vector<Wexo_logger::message>();
    // With no buffer or no lines the data element is left out altogether, so the answer is just
    // the head and the end.
    if (!lines.empty()) {
        answer += "<data>\n<logdata>\n";
        for (const auto& entry : lines) {
            // Type 'M' is reported as 'E'; the other types go out as they are.
            const char type = entry.type() == 'M' ? 'E' : static_cast<char>(entry.type());
            answer += "<entry date=\"" + answerEscape(entry.timestamp().toStdString()) + "\" type=\"" +
                      answerEscape(std::string(1, type)) + "\">\n";
            for (const auto& field : entry.fields()) {
                // A field without a name is skipped; the others become one "name:value" line each.
                if (field.first.empty()) continue;
                answer += answerEscape(field.first.toStdString()) + ":" + answerEscape(field.second.toStdString()) + "\n";
            }
            answer += "</entry>";
        }
        answer += "</logdata>\n</data>\n";
    }
    return answer + answerEnd;
}

std::string apiNextTrack(const apiFields& fields, const apiContext&) {
    const std::string head = answerHead(fields, gRestartRequired);
    // Only a flag is set, so the answer does not tell whether the track has changed yet.
    nextTrackRequested = 1;
    return head + answerEnd;
}

std::string apiCapture(const apiFields& fields, const apiContext& context) {
    std::string answer = answerHead(fields, gRestartRequired);
    const std::string& state = fieldOf(fields, "state");
    // Checked before anything is switched, so a bad request leaves capture as it was. A missing
    // state reads as the empty text and ends here too.
    if (state != "on" && state != "off") return answer + errorElement("Invalid state parameter " + state) + answerEnd;
    if (state == "on") {
        // Calling an empty std::function throws, so a context without a poster is tested for
        // first.
        if (context.postMainMessage) context.postMainMessage(apiCaptureStartMessage);
        gOptions.setCaptureOn();
    } else {
        if (context.postMainMessage) context.postMainMessage(apiCaptureStopMessage);
        gOptions.setCaptureOff();
    }
    // Parameters that are accepted without effect. Each one present adds its warning, even with an
    // empty value, and capture is switched all the same.
    static const std::pair<const char*, const char*> warnings[] = {
        {"mode", "mode parameter not supported"},
        {"duration", "duration parameter not yet supported"},
        {"volume", "volume parameter not yet supported"},
        {"undervolume", "undervolume parameter not yet supported"},
    };
    for (const auto& warning : warnings)
        if (hasField(fields, warning.first)) answer += xmlElement("warning", warning.second);
    return answer + answerEnd;
}

std::string apiQuit(const apiFields& fields, const apiContext&) {
    const std::string head = answerHead(fields, gRestartRequired);
    // This records the request to stop and returns, so the answer can still be built and handed
    // back.
    setStopRequested(true);
    return head + answerEnd;
}

// Nothing is restarted here. The dispatcher recognises the op name "restart" and sets the reply's
// restart flag, which apiDispatch returns to its caller; renaming the operation means changing
// that comparison too.
std::string apiRestart(const apiFields& fields, const apiContext&) { return answerHead(fields, gRestartRequired) + answerEnd; }
