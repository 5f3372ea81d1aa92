// The expat reader that builds an xmlNode tree.

#include <expat.h>

#include <memory>
#include <stdexcept>

#include "base/text/xml/xmlNode.h"
#include "base/util/numberText.h"
#include "base/util/textHelpers.h"

namespace {

// One instance lives on the stack of xmlParse and is shared by all handlers. `current` is the
// element still open and `root` the top of the tree; both are raw pointers, so xmlParse must
// either return `root` or delete it.
struct parseState {
    XML_Parser parser = nullptr;
    xmlNode* current = nullptr;
    xmlNode* root = nullptr;
    int depth = 0;
    bool keepBlanks = false;
    bool tooDeep = false;
    unsigned long tooDeepLine = 0;
};

parseState& stateOf(void* handlerArgument) {
    return *static_cast<parseState*>(XML_GetUserData(static_cast<XML_Parser>(handlerArgument)));
}

void XMLCALL xmlStartElement(void* handlerArgument, const XML_Char* name, const XML_Char** attributes) {
    parseState& state = stateOf(handlerArgument);
    // `depth` is the number of elements already open, so exactly kXmlMaxDepth nested levels are
    // accepted and the next start tag is refused.
    if (state.depth >= kXmlMaxDepth) {
        // refuse before building anything: the parse ends and the tree is freed
        state.tooDeep = true;
        state.tooDeepLine = XML_GetCurrentLineNumber(state.parser);
        XML_StopParser(state.parser, XML_FALSE);
        return;
    }
    // The unique_ptr owns the node until release() hands it to the parent or to `root`; `raw`
    // stays usable after that.
    std::unique_ptr<xmlNode> node(new xmlNode(name, std::string()));
    xmlNode* raw = node.get();
    // an empty-element tag has no end tag of its own: its span is this tag's
    const std::size_t begin = static_cast<std::size_t>(XML_GetCurrentByteIndex(state.parser));
    // The end is one past the last byte: `<a/>` at byte 10 gives 10 to 14.
    raw->setSource(begin, begin + static_cast<std::size_t>(XML_GetCurrentByteCount(state.parser)));
    if (state.current) {
        // The parent's setting is inherited before the attributes are read, so an xml:space on
        // this element overrides it.
        raw->setPreserveSpace(state.current->preserveSpace());
        state.current->addChild(node.release());
    } else {
        state.root = node.release();
    }
    // The count covers names and values together: two attributes give 4, and i takes 0 and 2.
    // Attributes defaulted by a DTD come after these and are left out.
    const int specified = XML_GetSpecifiedAttributeCount(state.parser);
    for (int i = 0; i + 1 < specified; i += 2) {
        raw->addAttribute(xmlNode::attribute_t(attributes[i], attributes[i + 1]));
        if (std::string(attributes[i]) == "xml:space") raw->setPreserveSpace(std::string(attributes[i + 1]) == "preserve");
    }
    state.current = raw;
    ++state.depth;
}

void XMLCALL xmlEndElement(void* handlerArgument, const XML_Char*) {
    parseState& state = stateOf(handlerArgument);
    xmlNode* node = state.current;
    if (!node) return;
    // Expat reports 0 bytes for the end of an empty-element tag, which keeps the span set at the
    // start. For `<a>x</a>` at byte 0, the start sets 0 to 3 and the end tag, at byte 4 with 4
    // bytes, widens it to 0 to 8.
    const int endTagBytes = XML_GetCurrentByteCount(state.parser);
    if (endTagBytes > 0) {
        node->setSource(node->sourceBegin(),
                        static_cast<std::size_t>(XML_GetCurrentByteIndex(state.parser)) + static_cast<std::size_t>(endTagBytes));
    }
    // Stripping waits for the end tag because the text arrives in pieces; stripping each piece
    // would lose blanks inside the text.
    if (!state.keepBlanks && !node->preserveSpace()) node->text() = stripWhitespace(node->text());
    // The root has no parent, so `current` stays on it after it closes.
    if (node->parent()) state.current = node->parent();
    --state.depth;
}

void XMLCALL xmlCharacterData(void* handlerArgument, const XML_Char* data, int length) {
    parseState& state = stateOf(handlerArgument);
    // Expat may split one run of text over several calls and does not terminate `data`, hence the
    // append with an explicit length.
    if (state.current) state.current->text().append(data, static_cast<std::size_t>(length));
}

void XMLCALL xmlStartCdata(void* handlerArgument) {
    parseState& state = stateOf(handlerArgument);
    // One CDATA section keeps the blanks of the element's whole text, and child elements opened
    // after it inherit the setting.
    if (state.current) state.current->setPreserveSpace(true);
}

struct parserFree {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

} // namespace

xmlNode* xmlParse(const char* text, std::size_t length, xmlTextBlanks blanks) {
    std::unique_ptr<XML_ParserStruct, parserFree> parser(XML_ParserCreate(nullptr));
    if (!parser) throw std::runtime_error("XML parser error: out of memory at line 0");
    parseState state;
    state.parser = parser.get();
    state.keepBlanks = blanks == xmlTextBlanks::keep;
    XML_UseParserAsHandlerArg(parser.get());
    XML_SetElementHandler(parser.get(), xmlStartElement, xmlEndElement);
    XML_SetCharacterDataHandler(parser.get(), xmlCharacterData);
    XML_SetUserData(parser.get(), &state);
    XML_SetStartCdataSectionHandler(parser.get(), xmlStartCdata);

    const XML_Status status = XML_Parse(parser.get(), text, static_cast<int>(length), XML_TRUE);
    if (status == XML_STATUS_OK && !state.tooDeep) return state.root;

    // `root` is still null if the parse failed before the first element, and the delete then does
    // nothing.
    delete state.root;
    // Tested before expat's own error, which after XML_StopParser would only say that parsing was
    // aborted.
    if (state.tooDeep) {
        throw std::runtime_error("XML parser error: nesting too deep at line " + toString(state.tooDeepLine));
    }
    const unsigned long line = XML_GetCurrentLineNumber(parser.get());
    const XML_LChar* reason = XML_ErrorString(XML_GetErrorCode(parser.get()));
    throw std::runtime_error(std::string("XML parser error: ") + (reason ? reason : "unknown error") + " at line " + toString(line));
}

xmlNode* xmlParse(const uniString::utf8& text) { return xmlParse(text.charPtr(), text.size()); }

xmlNode* xmlParseString(const std::string& text) { return xmlParse(text.data(), text.size()); }
