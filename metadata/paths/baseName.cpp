/*
 * Cuts names out of paths: baseName takes the last component first and drops the extension second,
 * so a dot in a folder name is not mistaken for one.
 */
#include "metadata/paths/baseName.h"

uniString::utf8 textBeforeLast(const uniString::utf8& text, const uniString::utf8& separator)
{
    const std::size_t at = text.rfind(separator);
    return at == uniString::utf8::npos ? text : uniString::utf8(text.substr(0, at));
}

uniString::utf8 stripExtension(const uniString::utf8& name)
{
    return textBeforeLast(name, uniString::utf8("."));
}

uniString::utf8 baseName(const uniString::utf8& path)
{
    const std::size_t separator = path.find_last_of(uniString::utf8("/\\:"));
    // A path that ends in a separator gives an empty name.
    const uniString::utf8 last = separator == uniString::utf8::npos ? path : uniString::utf8(path.substr(separator + 1));
    return uniString::validUtf8OrLatin1(stripExtension(last));
}
