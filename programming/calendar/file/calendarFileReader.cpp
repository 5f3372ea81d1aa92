#include "programming/calendar/file/calendarFileReader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/files/regularFile.h"
#include "base/logging/logger.h"
#include "base/text/outside/outsideText.h"
#include "base/text/xml/xmlNode.h"
#include "base/util/fileHelpers.h"
#include "base/util/numberText.h"

namespace {

void badEntry(const std::string& text)
{
    gLogger->post(Wexo_logger::errorMessage("[CALENDARMGR] Bad entry" + text));
}

std::vector<char> readWholeFile(std::FILE* file)
{
    // a folder or a device has no size to read: its "end" can be anywhere
    struct stat status {};
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode))
        throw std::runtime_error("could not get file size.");
    if (std::fseek(file, 0, SEEK_END) != 0)
        throw std::runtime_error("could not seek to end of file.");
    const long size = std::ftell(file);
    if (size < 0)
        throw std::runtime_error("could not get file size.");
    if (std::fseek(file, 0, SEEK_SET) != 0)
        throw std::runtime_error("could not seek to beginning of file.");
    std::vector<char> buffer(static_cast<std::size_t>(size));
    if (size > 0 && std::fread(buffer.data(), 1, buffer.size(), file) != buffer.size())
        throw std::runtime_error("error reading from file.");
    return buffer;
}

void readEvent(xmlNode& event, std::size_t n, calendarFileSink& sink)
{
    const std::string number = toString(static_cast<unsigned long>(n));
    const std::string type = event.attribute("type", "");
    const xmlNode* calendar = event.nodeAtPath("calendar");
    if (!calendar) {
        badEntry(". missing calendar node. Entry number " + number);
        return;
    }
    const std::string starttime = calendar->attribute("starttime", "");
    const std::string startdate = calendar->attribute("startdate", "");
    const std::string enddate = calendar->attribute("enddate", "");
    const std::string duration = calendar->attribute("duration", "");
    const std::string timeoffset = calendar->attribute("timeoffset", "");
    const std::string repeat = calendar->attribute("repeat", "");

    if (type == "playlist") {
        const xmlNode* playlist = event.nodeAtPath("playlist");
        if (!playlist)
            badEntry(". Missing playlist subtag for entry number " + number);
        else if (playlist->text().empty())
            badEntry(". playlist is empty. Entry number " + number);
        else
            sink.addPlaylistEvent(startdate, enddate, starttime, duration, timeoffset, repeat,
                                  playlist->attribute("loopatend", ""), playlist->attribute("shuffle", ""),
                                  playlist->attribute("priority", ""), uniString::utf8(playlist->text()));
    } else if (type == "relay") {
        const xmlNode* relay = event.nodeAtPath("relay");
        if (!relay) {
            badEntry(". Missing relay subtag for entry number " + number);
            return;
        }
        const std::string url = relay->attribute("url", "");
        // one event without a url must not cost the events after it
        if (url.empty())
            badEntry(". relay url is empty. Entry number " + number);
        else
            sink.addRelayEvent(startdate, enddate, starttime, duration, timeoffset, repeat, url,
                               relay->attribute("priority", ""));
    } else if (type == "dj") {
        const xmlNode* dj = event.nodeAtPath("dj");
        if (!dj)
            badEntry(". Missing dj subtag for entry number " + number);
        else if (dj->text().empty())
            badEntry(". dj name is empty for entry number " + number);
        else
            sink.addDJEvent(startdate, enddate, starttime, duration, timeoffset, repeat, dj->attribute("archive", ""),
                            dj->attribute("priority", ""), uniString::utf8(dj->text()));
    } else {
        badEntry(" type (" + type + ") for entry number " + number);
    }
}

} // namespace

calendarFileLoad readCalendarFile(const uniString::utf8& path, calendarFileSink& sink)
{
    const std::string prefix = "[CALENDARMGR] Could not load calendar file (" + logEscape(path.toStdString()) + ") ";
    bool missing = false;
    try {
        // a FIFO or a device named as the calendar would block start-up: only a regular file is read
        std::string why;
        errno = 0;
        uniqueFile file = fopenRegularFile(path.toStdString(), why);
        if (!file) {
            missing = errno == ENOENT;
            const bool special = fileExists(path) && !isRegularFile(path.toStdString());
            throw std::runtime_error(special ? "could not open file: not a regular file." : "could not open file.");
        }
        const std::vector<char> buffer = readWholeFile(file.get());
        file.reset();
        std::unique_ptr<xmlNode> document(xmlParse(buffer.data(), buffer.size()));
        if (!document)
            throw std::runtime_error("xml parse failed");
        std::size_t n = 0;
        for (xmlNode* event : document->nodesAtPath("/eventlist/event"))
            readEvent(*event, n++, sink);
        return calendarFileLoad::loaded;
    } catch (const std::exception& e) {
        gLogger->post(Wexo_logger::errorMessage(prefix + e.what()));
    } catch (...) {
        gLogger->post(Wexo_logger::errorMessage(prefix + "due to an unknown exception"));
    }
    return missing ? calendarFileLoad::missing : calendarFileLoad::failed;
}
