/*
 * Turns the calendar's entries into the file's text and puts that text on disk. The layout yields
 * the body piece by piece, and the same start, pieces and end go either into one string or through
 * a replacement file that takes effect only at its commit. The write-back sits on top: it picks
 * the target from the caller's changed flag and records the new fingerprint in the layout after a
 * normal save. I/O failures end as log lines and a false result.
 */
#include "programming/calendar/file/calendarFileWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/files/safeFileReplace.h"
#include "base/text/outside/outsideText.h"
#include "programming/calendar/calendarLog.h"

namespace {

const char* const kFileStart = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<eventlist>\n";
const char* const kFileEnd = "</eventlist>\n";

// Turns a failed write into an exception, because the layout's callback returns nothing and could
// not otherwise stop the walk over the pieces. writeCalendarFile catches it.
void writeWhole(safeFileReplace& file, const std::string& piece)
{
    if (!file.write(piece))
        throw std::runtime_error("I/O error writing to file");
}

} // namespace

uniString::utf8 calendarFileText(const calendarEntryMap& entries, const calendarFileLayout& layout)
{
    std::string text(kFileStart);
    layout.forEachPiece(entries, [&text](const std::string& piece) { text += piece; });
    text += kFileEnd;
    return uniString::utf8(text);
}

uniString::utf8 calendarFileText(const calendarEntryMap& entries) { return calendarFileText(entries, calendarFileLayout()); }

bool writeCalendarFile(const uniString::utf8& path, const calendarEntryMap& entries, const calendarFileLayout& layout,
                       fileFingerprint* written)
{
    try {
        safeFileReplace file(path.toStdString(), true);
        if (!file.open())
            throw std::runtime_error("Could not open file.");
        writeWhole(file, kFileStart);
        layout.forEachPiece(entries, [&file](const std::string& piece) { writeWhole(file, piece); });
        writeWhole(file, kFileEnd);
        // Everything before this point can fail without touching the target, since a throw leaves
        // the block before the commit.
        if (!file.commit())
            throw std::runtime_error("I/O error writing to file");
        // Read only after the commit succeeded, so a failed save leaves the caller's fingerprint
        // as it was.
        if (written)
            *written = file.written();
        return true;
    } catch (const std::exception& e) {
        calendarLog().error(std::string("[CALENDARMGR] ") + e.what());
    } catch (...) {
        calendarLog().error("[CALENDARMGR] Unknown exception");
    }
    return false;
}

bool writeCalendarFile(const uniString::utf8& path, const calendarEntryMap& entries)
{
    return writeCalendarFile(path, entries, calendarFileLayout());
}

bool writeBackCalendarFile(const uniString::utf8& path, const calendarEntryMap& entries, calendarFileLayout& layout,
                           bool changed)
{
    if (changed) {
        // For "cal.xml" this is "cal.xml.new". No fingerprint is taken and setSource is not called
        // here, so the layout goes on remembering the source it had before.
        const uniString::utf8 beside = path + uniString::utf8(".new");
        if (!writeCalendarFile(beside, entries, layout))
            return false;
        calendarLog().warning("[CALENDARMGR] Calendar file " + logEscape(path.toStdString()) +
                              " changed on disk since the station read it and is not overwritten; the station's "
                              "calendar was written to " + logEscape(beside.toStdString()) + " (calendarrewrite)");
        return true;
    }
    fileFingerprint written;
    if (!writeCalendarFile(path, entries, layout, &written))
        return false;
    layout.setSource(path.toStdString(), written);
    return true;
}

bool setAsideBadCalendarFile(const uniString::utf8& path)
{
    const std::string from = path.toStdString();
    const std::string to = from + ".bad";
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        // Saved at once, because building the message or logging it could overwrite errno.
        const int error = errno;
        calendarLog().error("[CALENDARMGR] Could not move calendar file " + from + " to " + to + ": " +
                            std::strerror(error));
        return false;
    }
    calendarLog().warning("[CALENDARMGR] Calendar file " + from + " could not be loaded; it was kept as " + to);
    return true;
}
