// Listing, changing and deleting the output endpoints.

#include <exception>
#include <cctype>
#include <list>

#include "admin/api/apiAnswer.h"
#include "admin/api/apiOperations.h"
#include "base/util/xmlEscape.h"
#include "config/config.h"

namespace {

// an element may be named after the encoder only when the name is one XML accepts everywhere
bool isPlainElementName(const std::string& name) {
    // The empty test must come first, as name[0] is read next. The casts matter because isalpha is
    // undefined for negative char values, and the test against 127 keeps out letters that only the
    // current locale accepts.
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0])) || static_cast<unsigned char>(name[0]) > 127)
        return false;
    for (const char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // "mp3" passes, "a b" fails at the space, and "3gp" has already failed on its first
        // character.
        if (byte > 127 || !(std::isalnum(byte) || c == '-' || c == '_' || c == '.')) return false;
    }
    return true;
}

// Builds the XML of one endpoint for listing, setting and deleting alike. Both secrets go through
// maskedSecret here, so the callers need no masking of their own.
std::string endpointForm(const endpointConfig& endpoint) {
    const endpointConfig::encoderSettings_t& coding = endpoint.encoderSettings;
    const endpointConfig::outputSettings_t& output = endpoint.outputSettings;
    const std::string encoder = coding.encoder.toStdString();
    std::string form = "<endpoint>\n" + xmlElement("name", endpoint.name.toStdString()) + "\n<encoder type=\"" +
                       answerEscape(encoder) + "\">\n" + xmlElement("bitrate", coding.bitrate) +
                       xmlElement("samplerate", coding.samplerate) + xmlElement("channels", coding.channels);
    // The type attribute above can carry any encoder name because it is escaped, but an element
    // name can't be escaped. An encoder called "a b" therefore appears in the attribute alone.
    // Plain names other than mp3 get an empty element.
    if (isPlainElementName(encoder)) {
        form += "<" + encoder + ">\n";
        if (encoder == "mp3") form += xmlElement("quality", coding.mp3quality) + xmlElement("mode", coding.mp3mode);
        form += "</" + encoder + ">\n";
    }
    form += "</encoder>\n<network protocol=\"" + std::to_string(output.outprotocol) + "\">\n" +
            xmlElement("ip", output.serverip.toStdString()) + xmlElement("port", output.serverport);
    // The protocol number picks the block of login details: 1 writes quelmar, 2 and 3 write zint.
    // With another number the network element holds just the ip and port.
    if (output.outprotocol == 1) {
        form += "<quelmar>\n" + xmlElement("password", maskedSecret(output.password.toStdString())) + "</quelmar>\n";
    } else if (output.outprotocol == 2 || output.outprotocol == 3) {
        form += "<zint>\n" + xmlElement("streamid", output.zintstreamid) +
                xmlElement("userid", output.zintuserid.toStdString()) +
                xmlElement("auth", maskedSecret(output.zintauth.toStdString())) +
                xmlFlagElement("radiometadata", output.zintradiometadata) +
                xmlFlagElement("newmetadata", output.zintnewmetadata) + "</zint>\n";
    }
    return form + "</network>\n</endpoint>\n";
}

// Copies the fields whatever the protocol and checks none of them. A secret sent as the mask is
// still the mask in the result, so apiSetEndpoint has to replace it before storing.
endpointConfig endpointFromFields(const apiFields& fields) {
    endpointConfig endpoint;
    endpoint.name = fieldOf(fields, "name");
    endpoint.encoderSettings.encoder = fieldOf(fields, "encoder");
    endpoint.encoderSettings.bitrate = fieldNumber(fields, "bitrate");
    endpoint.encoderSettings.samplerate = fieldNumber(fields, "samplerate");
    endpoint.encoderSettings.channels = fieldNumber(fields, "channels");
    endpoint.encoderSettings.mp3quality = fieldNumber(fields, "quality");
    endpoint.encoderSettings.mp3mode = fieldNumber(fields, "mode");
    endpoint.outputSettings.outprotocol = fieldNumber(fields, "protocol");
    endpoint.outputSettings.serverip = fieldOf(fields, "ip");
    endpoint.outputSettings.serverport = fieldNumber(fields, "port");
    endpoint.outputSettings.password = fieldOf(fields, "password");
    endpoint.outputSettings.zintstreamid = fieldNumber(fields, "streamid");
    endpoint.outputSettings.zintuserid = fieldOf(fields, "userid");
    endpoint.outputSettings.zintauth = fieldOf(fields, "auth");
    // Any number but 0 switches the flag on.
    endpoint.outputSettings.zintradiometadata = fieldNumber(fields, "radiometadata") != 0;
    endpoint.outputSettings.zintnewmetadata = fieldNumber(fields, "newmetadata") != 0;
    return endpoint;
}

// Writes to found on a match alone; after false it still holds what the caller put there.
bool findEndpoint(const uniString::utf8& name, endpointConfig& found) {
    for (const endpointConfig& endpoint : gOptions.getEndpoints())
        if (endpoint.name == name) {
            found = endpoint;
            return true;
        }
    return false;
}

} // namespace

std::string apiGetEndpoints(const apiFields& fields, const apiContext&) {
    std::string answer = answerHead(fields, gRestartRequired) + "<data>\n<endpointlist>\n";
    const uniString::utf8 name = fieldOf(fields, "name");
    for (const endpointConfig& endpoint : gOptions.getEndpoints())
        if (name.empty() || endpoint.name == name) answer += endpointForm(endpoint);
    return answer + "</endpointlist>\n</data>\n" + answerEnd;
}

std::string apiSetEndpoint(const apiFields& fields, const apiContext&) {
    endpointConfig submitted = endpointFromFields(fields);
    std::string body;
    try {
        endpointConfig stored;
        // One masked secret is enough to need the stored endpoint.
        const bool masked = submitted.outputSettings.password == uniString::utf8(apiSecretMask) ||
                            submitted.outputSettings.zintauth == uniString::utf8(apiSecretMask);
        const bool known = findEndpoint(submitted.name, stored);
        // The mask means "keep the stored secret", and an unknown name has none to keep. Refusing
        // here comes before setEndpointByName, so nothing is changed.
        if (masked && !known) {
            body = "<error>Password must be given for a new endpoint</error>\n";
        } else {
            // The real secrets go into this copy and not into submitted. Each is swapped by
            // itself: a new password sent with a masked auth changes the password and keeps the
            // stored auth.
            endpointConfig toStore = submitted;
            if (toStore.outputSettings.password == uniString::utf8(apiSecretMask))
                toStore.outputSettings.password = stored.outputSettings.password;
            if (toStore.outputSettings.zintauth == uniString::utf8(apiSecretMask))
                toStore.outputSettings.zintauth = stored.outputSettings.zintauth;
            gOptions.setEndpointByName(toStore);
            // Reached after the endpoint was stored; if storing throws, body is still empty and
            // the handler below fills it with the error.
            body = endpointForm(submitted);
        }
    } catch (const std::exception& failure) {
        body = errorElement(failure.what());
    }
    // gRestartRequired is read after the change, so a restart that the change itself calls for
    // shows in this answer.
    return answerHead(fields, false) + restartLine(gRestartRequired) + body + answerEnd;
}

std::string apiDeleteEndpoint(const apiFields& fields, const apiContext&) {
    const std::string& name = fieldOf(fields, "name");
    endpointConfig removed;
    // removed receives the deleted endpoint, which can no longer be looked up by then. The body is
    // built in its own statement so that the deletion is done before gRestartRequired is read
    // below.
    const std::string body = gOptions.deleteEndpoint(name, removed)
                                 ? endpointForm(removed)
                                 : "<error>Endpoint " + answerEscape(name) + " not found</error>\n";
    return answerHead(fields, false) + body + restartLine(gRestartRequired) + answerEnd;
}
