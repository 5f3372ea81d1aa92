#pragma once
// A DJ's login as the source clients send it: "name:password".

#include "base/text/unicode/uniString.h"

// Splits at the first ':' (the password may hold more of them); false, with both outputs left alone,
// when there is none.
bool splitDJLogin(const uniString::utf8& text, uniString::utf8& name, uniString::utf8& password);
