/*
 * Lets callers name a frame id through a function, so a misspelt name fails to compile instead of
 * quietly missing a lookup. The references may be kept, since each call returns the same string.
 */
#pragma once
// Named ID3v2 frame ids, created on first use.

#include <string>

namespace ID3V2 {

const std::string& TIT2();
const std::string& TPE1();
const std::string& TALB();
const std::string& TCON();
const std::string& TYER();
const std::string& COMM();
const std::string& APIC();
const std::string& TXXX();
const std::string& TRCK();
const std::string& TPOS();
const std::string& TPE2();
const std::string& TPE3();
const std::string& TPE4();
const std::string& TCOM();
const std::string& TCOP();
const std::string& TOWN();
const std::string& TPUB();
const std::string& TSRC();
const std::string& TSSE();
const std::string& TBPM();
const std::string& USLT();
const std::string& POPM();

} // namespace ID3V2
