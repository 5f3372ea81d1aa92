/*
 * Gives each frame id as a reference to one string that lives until static destruction at program
 * end. The strings are function-local statics: the first call builds one, with concurrent first
 * calls kept apart by the language, and later calls return the same object without allocating.
 * This also lets another file's static initialiser use an id without depending on the order of
 * initialisation.
 */
#include "metadata/core/frameIds.h"

namespace ID3V2 {

const std::string& TIT2()
{
    static const std::string id("TIT2");
    return id;
}

const std::string& TPE1()
{
    static const std::string id("TPE1");
    return id;
}

const std::string& TALB()
{
    static const std::string id("TALB");
    return id;
}

// id3v2FrameFactory has a row for this id under its own literal, not through this function, so a
// changed spelling has to be changed there too.
const std::string& TCON()
{
    static const std::string id("TCON");
    return id;
}

const std::string& TYER()
{
    static const std::string id("TYER");
    return id;
}

const std::string& COMM()
{
    static const std::string id("COMM");
    return id;
}

const std::string& APIC()
{
    static const std::string id("APIC");
    return id;
}

const std::string& TXXX()
{
    static const std::string id("TXXX");
    return id;
}

// Like TPOS, this id gets the part_t value type in id3v2FrameFactory.
const std::string& TRCK()
{
    static const std::string id("TRCK");
    return id;
}

const std::string& TPOS()
{
    static const std::string id("TPOS");
    return id;
}

const std::string& TPE2()
{
    static const std::string id("TPE2");
    return id;
}

const std::string& TPE3()
{
    static const std::string id("TPE3");
    return id;
}

const std::string& TPE4()
{
    static const std::string id("TPE4");
    return id;
}

const std::string& TCOM()
{
    static const std::string id("TCOM");
    return id;
}

const std::string& TCOP()
{
    static const std::string id("TCOP");
    return id;
}

const std::string& TOWN()
{
    static const std::string id("TOWN");
    return id;
}

const std::string& TPUB()
{
    static const std::string id("TPUB");
    return id;
}

const std::string& TSRC()
{
    static const std::string id("TSRC");
    return id;
}

const std::string& TSSE()
{
    static const std::string id("TSSE");
    return id;
}

const std::string& TBPM()
{
    static const std::string id("TBPM");
    return id;
}

const std::string& USLT()
{
    static const std::string id("USLT");
    return id;
}

const std::string& POPM()
{
    static const std::string id("POPM");
    return id;
}

} // namespace ID3V2
