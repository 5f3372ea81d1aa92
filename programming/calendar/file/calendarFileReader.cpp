#include "programming/calendar/file/calendarFileReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "base/files/fileFingerprint.h"
#include "base/files/regularFile.h"
#include "base/text/outside/outsideText.h"
#include "base/text/xml/xmlNode.h"
#include "base/util/fileHelpers.h"
#include "base/util/numberText.h"
#include "base/util/textHelpers.h"
#include "programming/calendar/calendarLog.h"

namespace {

void badEntry(const std::string& text)
{
    calendarLog().error("[CALENDARMGR] Bad entry" + text);
}

std::vector<char> readWholeFile(std::FILE* file, struct stat& status)
{
    // a folder or a device has no size to read: its "end" can be anywhere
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

// The event's name or url must not be only blanks; the blanks around one are kept.
bool blank(const std::string& text) { return stripWhitespace(text).empty(); }

// an add that refuses the event's text skips that event: the rest of the file still loads
template <typename add>
uint32_t addOrSkip(const std::string& number, const std::string& name, add addEvent)
{
    try {
        return addEvent();
    } catch (const std::exception& refusal) {
        calendarLog().warning("[CALENDARMGR] Bad entry (" + logEscape(name) + "). " +
                              refusal.what() + ". Entry number " + number + " is skipped");
    }
    return 0;
}

// the id of the event made from the element, 0 when it was skipped
uint32_t readEvent(xmlNode& event, std::size_t n, calendarFileSink& sink)
{
    const std::string number = toString(static_cast<unsigned long>(n));
    const std::string type = event.attribute("type", "");
    const xmlNode* calendar = event.nodeAtPath("calendar");
    if (!calendar) {
        badEntry(". missing calendar node. Entry number " + number);
        return 0;
    }
    const std::string starttime = calendar->attribute("starttime", "");
    const std::string startdate = calendar->attribute("startdate", "");
    const std::string enddate = calendar->attribute("enddate", "");
    const std::string duration = calendar->attribute("duration", "");
    const std::string timeoffset = calendar->attribute("timeoffset", "");
    const std::string repeat = calendar->attribute("repeat", "");

    if (type == "playlist") {
        const xmlNode* playlist = event.nodeAtPath("playlist");
        if (!playlist) {
            badEntry(". Missing playlist subtag for entry number " + number);
            return 0;
        }
        if (blank(playlist->text())) {
            badEntry(". playlist is empty. Entry number " + number);
            return 0;
        }
        return addOrSkip(number, playlist->text(), [&] {
            return sink.addPlaylistEvent(startdate, enddate, starttime, duration, timeoffset, repeat,
                                         playlist->attribute("loopatend", ""), playlist->attribute("shuffle", ""),
                                         playlist->attribute("priority", ""), uniString::utf8(playlist->text()));
        });
    }
    if (type == "relay") {
        const xmlNode* relay = event.nodeAtPath("relay");
        if (!relay) {
            badEntry(". Missing relay subtag for entry number " + number);
            return 0;
        }
        const std::string url = relay->attribute("url", "");
        // one event without a url must not cost the events after it
        if (url.empty()) {
            badEntry(". relay url is empty. Entry number " + number);
            return 0;
        }
        return addOrSkip(number, url, [&] {
            return sink.addRelayEvent(startdate, enddate, starttime, duration, timeoffset, repeat, url,
                                      relay->attribute("priority", ""));
        });
    }
    if (type == "dj") {
        const xmlNode* dj = event.nodeAtPath("dj");
        if (!dj) {
            badEntry(". Missing dj subtag for entry number " + number);
            return 0;
        }
        if (blank(dj->text())) {
            badEntry(". dj name is empty for entry number " + number);
            return 0;
        }
        return addOrSkip(number, dj->text(), [&] {
            return sink.addDJEvent(startdate, enddate, starttime, duration, timeoffset, repeat,
                                   dj->attribute("archive", ""), uniString::utf8(dj->text()));
        });
    }
    badEntry(" type (" + logEscape(type) + ") for entry number " + number);
    return 0;
}

// The element as the file holds it, when those bytes stand as an element of their own in a UTF-8
// file (they may not: another encoding, an entity of the file's own DTD); otherwise its form from the
// parsed tree, or for an event the event's own form (empty).
std::string elementText(const std::vector<char>& buffer, const xmlNode& element, bool ofEvent)
{
    const std::size_t begin = element.sourceBegin();
    const std::size_t end = element.sourceEnd();
    if (begin < end && end <= buffer.size()) {
        const std::string bytes(buffer.data() + begin, end - begin);
        if (bytes.find('\0') == std::string::npos) {
            try {
                std::unique_ptr<xmlNode> alone(xmlParse(bytes.data(), bytes.size()));
                if (alone)
                    return bytes + "\n";
            } catch (const std::exception&) {
            }
        }
    }
    if (ofEvent)
        return std::string();
    std::ostringstream tree;
    xmlWriteNode(tree, &element, 0);
    std::string text = tree.str();
    text.erase(0, text.find('<'));
    return text + "\n";
}

// where the root's start tag ends: its first '>' outside a quoted attribute value
std::size_t startTagEnd(const std::vector<char>& buffer, std::size_t begin)
{
    char quote = 0;
    for (std::size_t i = begin; i < buffer.size(); ++i) {
        const char c = buffer[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return buffer.size();
}

// What stands between two elements of the event list (comments, processing instructions), without
// the blanks around it; empty when there is nothing or it does not stand on its own.
std::string keptBetween(const std::vector<char>& buffer, std::size_t begin, std::size_t end)
{
    if (begin >= end || end > buffer.size())
        return std::string();
    const std::string text = stripWhitespace(std::string(buffer.data() + begin, end - begin));
    if (text.empty() || text.find('\0') != std::string::npos)
        return std::string();
    const std::string alone = "<x>" + text + "</x>";
    try {
        std::unique_ptr<xmlNode> parsed(xmlParse(alone.data(), alone.size()));
        if (parsed)
            return text + "\n";
    } catch (const std::exception&) {
    }
    return std::string();
}

} // namespace

calendarFileLoad readCalendarFile(const uniString::utf8& path, calendarFileSink& sink)
{
    calendarFileLayout unused;
    return readCalendarFile(path, sink, unused);
}

calendarFileLoad readCalendarFile(const uniString::utf8& path, calendarFileSink& sink, calendarFileLayout& layout)
{
    layout.clear();
    const std::string prefix = "[CALENDARMGR] Could not load calendar file (" + logEscape(path.toStdString()) + ") ";
    bool missing = false;
    try {
        // a FIFO or a device named as the calendar would block start-up: only a regular file is read
        std::string why;
        errno = 0;
        uniqueFile file = fopenRegularFile(path.toStdString(), why);
        if (!file) {
            missing = errno == ENOENT;
            if (missing)
                layout.setSource(path.toStdString(), fileFingerprint::absent());
            const bool special = fileExists(path) && !isRegularFile(path.toStdString());
            throw std::runtime_error(special ? "could not open file: not a regular file." : "could not open file.");
        }
        struct stat status {};
        const std::vector<char> buffer = readWholeFile(file.get(), status);
        file.reset();
        fileFingerprint::hasher hash;
        hash.add(buffer.data(), buffer.size());
        layout.setSource(path.toStdString(), fileFingerprint::of(status, hash.value()));
        // the blanks around a name are part of it
        std::unique_ptr<xmlNode> document(xmlParse(buffer.data(), buffer.size(), xmlTextBlanks::keep));
        if (!document)
            throw std::runtime_error("xml parse failed");
        if (document->name() != "eventlist")
            return calendarFileLoad::loaded;
        std::size_t n = 0;
        std::size_t gapBegin = startTagEnd(buffer, document->sourceBegin());
        const auto keepGap = [&](std::size_t gapEnd) {
            const std::string kept = keptBetween(buffer, gapBegin, gapEnd);
            if (!kept.empty())
                layout.addRead(0, kept);
        };
        for (xmlNode* element : document->children()) {
            keepGap(element->sourceBegin());
            gapBegin = element->sourceEnd();
            const bool isEvent = element->name() == "event";
            const uint32_t id = isEvent ? readEvent(*element, n++, sink) : 0;
            layout.addRead(id, elementText(buffer, *element, id != 0));
        }
        const std::size_t rootEnd = std::min(document->sourceEnd(), buffer.size());
        for (std::size_t at = rootEnd; at >= gapBegin + 2; --at) {
            if (buffer[at - 2] == '<' && buffer[at - 1] == '/') {
                keepGap(at - 2);
                break;
            }
        }
        return calendarFileLoad::loaded;
    } catch (const std::exception& e) {
        calendarLog().error(prefix + e.what());
    } catch (...) {
        calendarLog().error(prefix + "due to an unknown exception");
    }
    return missing ? calendarFileLoad::missing : calendarFileLoad::failed;
}
