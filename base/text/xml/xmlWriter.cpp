// Prints a tree as indented XML text; texts and attribute values are escaped.

#include <vector>

#include "base/text/xml/xmlNode.h"

namespace {

void writeEscaped(std::ostream& out, const std::string& text) { out << xmlEscapeEntities(uniString::utf8(text)).toStdString(); }

// The line break comes before the tag, so output starts with an empty line, and the text follows
// the tag with no break that would become part of it.
void writeOpening(std::ostream& out, const xmlNode* node, int depth) {
    out << std::endl;
    xmlIndent(out, depth);
    out << "<" << node->name();
    for (const auto& attribute : node->attributes()) {
        out << " " << attribute.first << "=\"";
        writeEscaped(out, attribute.second);
        out << "\"";
    }
    out << ">";
    writeEscaped(out, node->text());
}

// Only an element with children gets its end tag on a line of its own; a leaf stays together as
// `<a>x</a>`.
void writeClosing(std::ostream& out, const xmlNode* node, int depth) {
    if (!node->hasNoChildren()) {
        out << std::endl;
        xmlIndent(out, depth);
    }
    out << "</" << node->name() << ">";
}

// An element whose end tag is still to be written; `next` is the child to open when this frame is
// on top again.
struct frame {
    const xmlNode* node;
    int depth;
    xmlNode::childList::const_iterator next;
};

} // namespace

std::ostream& xmlIndent(std::ostream& out, int depth) {
    for (int i = 0; i < depth; ++i) out << '\t';
    return out;
}

std::ostream& xmlWriteNode(std::ostream& out, const xmlNode* node, int depth) {
    if (!node) return out;
    // an explicit stack: a tree built by hand may be deeper than the call stack allows
    std::vector<frame> stack;
    writeOpening(out, node, depth);
    stack.push_back(frame{node, depth, node->children().begin()});
    while (!stack.empty()) {
        frame& top = stack.back();
        if (top.next == top.node->children().end()) {
            writeClosing(out, top.node, top.depth);
            stack.pop_back();
            continue;
        }
        // `next` moves on before the child is pushed, so the frame resumes at the following
        // sibling. `top` must not be used after the push_back below, which may move the frames.
        const xmlNode* child = *top.next++;
        const int childDepth = top.depth + 1;
        writeOpening(out, child, childDepth);
        stack.push_back(frame{child, childDepth, child->children().begin()});
    }
    return out;
}

// A null node writes just the final line break.
std::ostream& xmlWriteDocument(std::ostream& out, const xmlNode* node) {
    xmlWriteNode(out, node, 0);
    return out << std::endl;
}
