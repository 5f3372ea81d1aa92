#pragma once
// A tree of XML elements built by the expat reader, with path and attribute lookups.

#include <cstddef>
#include <list>
#include <ostream>
#include <string>
#include <utility>

#include "base/text/unicode/uniString.h"

class xmlNode {
public:
    typedef std::pair<std::string, std::string> attribute_t;
    typedef std::list<attribute_t> attributeList;
    typedef std::list<xmlNode*> childList;
    typedef std::list<xmlNode*> nodeList;

    xmlNode(const std::string& name, const std::string& text);
    xmlNode(const xmlNode&) = delete;
    xmlNode& operator=(const xmlNode&) = delete;
    ~xmlNode(); // destroyTree

    std::string& name() { return m_name; }
    const std::string& name() const { return m_name; }
    std::string& text() { return m_text; }
    const std::string& text() const { return m_text; }
    attributeList& attributes() { return m_attributes; }
    const attributeList& attributes() const { return m_attributes; }
    xmlNode* parent() const { return m_parent; }
    childList& children() { return m_children; }
    const childList& children() const { return m_children; }
    bool preserveSpace() const { return m_preserveSpace; }
    void setPreserveSpace(bool on) { m_preserveSpace = on; }
    // where the parse found the element, from its '<' to the end of its end tag (or of its empty tag)
    std::size_t sourceBegin() const { return m_sourceBegin; }
    std::size_t sourceEnd() const { return m_sourceEnd; }
    void setSource(std::size_t begin, std::size_t end)
    {
        m_sourceBegin = begin;
        m_sourceEnd = end;
    }

    bool hasNoChildren() const { return m_children.empty(); }
    void addAttribute(const attribute_t& attribute);
    // the parent takes ownership of the child
    void addChild(xmlNode* child);
    void insertChild(childList::iterator position, xmlNode* child);
    // gives the child back to the caller
    xmlNode* detachChild(childList::iterator position);
    bool deleteChild(xmlNode* child);
    void deleteChild(childList::iterator position);

    attributeList::const_iterator findAttribute(const std::string& name) const;
    attributeList::iterator findAttribute(const std::string& name);
    std::string attribute(const std::string& name, const std::string& defaultValue) const;
    std::string attribute(const std::string& name) const; // throws when absent
    void getAttribute(const std::string& name, std::string& value) const;
    void getAttribute(const std::string& name, double& value) const;
    void getAttribute(const std::string& name, int& value) const;

    // '/'-separated; a leading '/' starts at the root, whose name must come first
    xmlNode* nodeAtPath(const std::string& path);
    nodeList nodesAtPath(const std::string& path);

    // frees every descendant without recursion; the node itself stays
    void destroyTree();

private:
    const attribute_t& requiredAttribute(const std::string& name) const;

    std::string m_name;
    attributeList m_attributes;
    std::string m_text;
    xmlNode* m_parent = nullptr;
    childList m_children;
    bool m_preserveSpace = false;
    std::size_t m_sourceBegin = 0;
    std::size_t m_sourceEnd = 0;
};

void deleteXmlNode(xmlNode* node);

// What a parse does with the blanks around element text: strip them (unless xml:space="preserve" or
// CDATA says otherwise), or keep every text as the document holds it.
enum class xmlTextBlanks { strip, keep };

// The root of the parsed document, owned by the caller (delete it, or deleteXmlNode).
// Throws std::runtime_error "XML parser error: ... at line N"; nothing of a half-built tree survives.
xmlNode* xmlParse(const char* text, std::size_t length, xmlTextBlanks blanks = xmlTextBlanks::strip);
xmlNode* xmlParse(const uniString::utf8& text);
xmlNode* xmlParseString(const std::string& text);

// deepest element nesting a parse accepts
const int kXmlMaxDepth = 256;

std::ostream& xmlIndent(std::ostream& out, int depth);
// texts and attribute values are escaped
std::ostream& xmlWriteNode(std::ostream& out, const xmlNode* node, int depth);
std::ostream& xmlWriteDocument(std::ostream& out, const xmlNode* node);

// the five entities; what XML 1.0 forbids dropped; every byte of 0x80 and above as the reference of
// its Latin-1 value
std::string xmlEscapeCharRefs(const std::string& text);
// the five entities only; every other byte unchanged
uniString::utf8 xmlEscapeEntities(const uniString::utf8& text);
