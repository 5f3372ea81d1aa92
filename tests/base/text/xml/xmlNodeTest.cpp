/*
 * Checks the XML tree from parsing to writing: trimming of text, attributes, source offsets, error
 * messages, the depth limit, path lookup, ownership of children and escaping. Documents are mostly
 * parsed from short strings and the resulting nodes compared with table rows. A parsed tree comes
 * back as a raw pointer to its root, which the caller must free; most tests hand it to a
 * unique_ptr at once. Deleting the root frees the nodes below it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "base/text/xml/xmlNode.h"

namespace {

typedef std::unique_ptr<xmlNode> tree;

tree parse(const std::string& text) { return tree(xmlParseString(text)); }

// Gives depth elements inside one another, so 2 produces "<n><n></n></n>".
std::string nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<n>";
    for (int i = 0; i < depth; ++i) text += "</n>";
    return text;
}

std::string parseError(const std::string& text) {
    try {
        // Deletes the tree in case the text parses after all; the function then returns an empty
        // string, which matches no expected message.
        delete xmlParseString(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(xmlParse, textIsTrimmedUnlessSpaceIsPreserved) {
    // Trimming applies to the joined text of an element, not to its pieces: " hello " and " world
    // " around the child become "hello  world" with both inner blanks kept. A CDATA section
    // switches trimming off for its element, so even the blanks outside the section remain. The
    // xml:space setting is inherited until a child overrides it.
    struct {
        std::string document;
        std::string path; // relative to the root
        std::string text;
    } cases[] = {
        {"<a> hello <b>x</b> world </a>", ".", "hello  world"},
        {"<a> hello <b>x</b> world </a>", "b", "x"},
        {"<a xml:space=\"preserve\"> t </a>", ".", " t "},
        {"<a xml:space=\"preserve\"><b> inherited </b></a>", "b", " inherited "},
        {"<a xml:space=\"preserve\"><b xml:space=\"default\"> own </b></a>", "b", "own"},
        {"<a>  <![CDATA[ <raw> & ]]>  </a>", ".", "   <raw> &   "},
        {"<a>&lt;&amp;&#233;</a>", ".", "<&\xC3\xA9"},
        {"<a>\n  line one\n  line two\n</a>", ".", "line one\n  line two"},
    };
    for (const auto& c : cases) {
        tree root = parse(c.document);
        xmlNode* node = root->nodeAtPath(c.path);
        ASSERT_NE(node, nullptr) << c.document;
        EXPECT_EQ(node->text(), c.text) << c.document;
    }
}

TEST(xmlParse, keepsTextBlanksWhenAskedAndKnowsWhereEachElementStands) {
    // The declaration before the root makes the offsets differ from those counted from "<a>", so a
    // wrong starting point would show.
    const std::string document = "<?xml version=\"1.0\"?>\n<a>\n  <b k=\"v\"> dj </b>\n<c/><d>&lt;x&gt;<e/></d>\n</a>";
    tree root(xmlParse(document.data(), document.size(), xmlTextBlanks::keep));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->nodeAtPath("b")->text(), " dj ");
    // A null source stands for the root, whose expected text is computed below because it runs to
    // the end of the document.
    const struct {
        const char* path;
        const char* source;
    } cases[] = {
        {".", nullptr}, {"b", "<b k=\"v\"> dj </b>"}, {"c", "<c/>"}, {"d", "<d>&lt;x&gt;<e/></d>"}, {"d/e", "<e/>"},
    };
    for (const auto& c : cases) {
        const xmlNode* node = root->nodeAtPath(c.path);
        ASSERT_NE(node, nullptr) << c.path;
        const std::string expected = c.source ? c.source : document.substr(document.find("<a>"));
        // The end offset lies one past the last character of the element, so the difference is its
        // length. Both count from the start of the whole document.
        EXPECT_EQ(document.substr(node->sourceBegin(), node->sourceEnd() - node->sourceBegin()), expected) << c.path;
    }
}

TEST(xmlParse, takesSpecifiedAttributesInOrderOnly) {
    // The DTD declares a default for d, but only attributes written in the tag are stored, so the
    // count is 2 and d falls back to the caller's value.
    tree root = parse("<!DOCTYPE a [<!ATTLIST a d CDATA \"dflt\">]><a z=\"1\" y=\"&quot;2\"/>");
    ASSERT_EQ(root->attributes().size(), 2u);
    EXPECT_EQ(root->attributes().front(), xmlNode::attribute_t("z", "1"));
    EXPECT_EQ(root->attributes().back(), xmlNode::attribute_t("y", "\"2"));
    EXPECT_EQ(root->attribute("d", "none"), "none");
    EXPECT_EQ(root->attribute("z", "none"), "1");
    try {
        root->attribute("x");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "attribute x in node a not found.");
    }
    int number = 42;
    // A missing attribute throws before the output is touched, so number still holds 42.
    EXPECT_THROW(root->getAttribute("x", number), std::runtime_error);
    EXPECT_EQ(number, 42);
    root->getAttribute("z", number);
    EXPECT_EQ(number, 1);
}

TEST(xmlParse, malformedDocumentsNameTheLine) {
    struct {
        std::string document;
        std::string message;
    } cases[] = {
        {"", "XML parser error: no element found at line 1"},
        {"<a>\n<b>\n</a>", "XML parser error: mismatched tag at line 3"},
        {"<a>\n<b>\n", "XML parser error: no element found at line 3"},
        {"<a></a><b/>", "XML parser error: junk after document element at line 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(parseError(c.document), c.message) << c.document;
}

TEST(xmlParse, refusesNestingDeeperThanTheLimit) {
    tree deepest = parse(nested(kXmlMaxDepth));
    // Starts at 1 to count the root, so a tree exactly at the limit must give kXmlMaxDepth.
    int depth = 1;
    for (xmlNode* node = deepest.get(); !node->hasNoChildren(); node = node->children().front()) ++depth;
    EXPECT_EQ(depth, kXmlMaxDepth);

    EXPECT_EQ(parseError(nested(kXmlMaxDepth + 1)), "XML parser error: nesting too deep at line 1");
    EXPECT_EQ(parseError("<a>\n" + nested(100000) + "</a>"), "XML parser error: nesting too deep at line 2");
}

TEST(xmlNodePaths, followAbsoluteAndRelativePaths) {
    tree root = parse("<eventlist><event n=\"1\"><b>first</b><b>second</b></event><other/><event n=\"2\"/></eventlist>");
    xmlNode* event = root->nodeAtPath("event");
    ASSERT_NE(event, nullptr);
    xmlNode* b = event->nodeAtPath("b");
    ASSERT_NE(b, nullptr);

    // The first step of an absolute path names the root itself, so "/eventlist" finds it and
    // "/other/x" fails. Extra slashes are ignored, names are case-sensitive, and an empty path or
    // a step above the root gives null. Where several children match, the first in document order
    // is returned.
    struct {
        xmlNode* from;
        std::string path;
        xmlNode* expected;
    } single[] = {
        {b, "/eventlist", root.get()}, {b, "/", root.get()},        {b, "/other/x", nullptr},
        {b, "/wrong", nullptr},        {root.get(), "event//b/", b}, {root.get(), "event/b", b},
        {root.get(), "..", nullptr},   {b, ".", b},                 {b, "../..", root.get()},
        {b, "", nullptr},              {root.get(), "Event", nullptr},
    };
    for (const auto& c : single) EXPECT_EQ(c.from->nodeAtPath(c.path), c.expected) << c.path;

    xmlNode::nodeList events = b->nodesAtPath("/eventlist/event");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events.front()->attribute("n"), "1");
    EXPECT_EQ(events.back()->attribute("n"), "2");
    EXPECT_EQ(root->nodesAtPath("event/b").size(), 2u);
    // The list form does not return the root, although nodeAtPath finds it with the same absolute
    // paths.
    EXPECT_TRUE(root->nodesAtPath("/eventlist").empty());
    EXPECT_TRUE(root->nodesAtPath("/").empty());
    EXPECT_TRUE(root->nodesAtPath("event/..").empty());
    EXPECT_TRUE(root->nodesAtPath("missing/b").empty());
}

TEST(xmlNodeTree, childrenMoveInAndOutOfOwnership) {
    tree root(new xmlNode("r", ""));
    xmlNode* first = new xmlNode("first", "");
    // The parent owns the child from here on; first stays usable only as long as the tree keeps
    // that node.
    root->addChild(first);
    root->insertChild(root->children().begin(), new xmlNode("zeroth", ""));
    EXPECT_EQ(root->children().front()->name(), "zeroth");
    EXPECT_EQ(first->parent(), root.get());

    // Detaching clears the parent and hands ownership back to the caller, so the node needs its
    // own unique_ptr.
    tree detached(root->detachChild(root->children().begin()));
    EXPECT_EQ(detached->parent(), nullptr);
    EXPECT_EQ(root->children().size(), 1u);

    xmlNode stranger("s", "");
    // The node lives on the stack and is not a child, so it must be refused and left undeleted.
    EXPECT_FALSE(root->deleteChild(&stranger));
    EXPECT_TRUE(root->deleteChild(first));
    EXPECT_TRUE(root->hasNoChildren());
}

TEST(xmlNodeTree, aVeryDeepTreeIsFreedWithoutRecursion) {
    // deeper than any call stack would allow for a recursive walk
    const int depth = 200000;
    tree root(new xmlNode("n", ""));
    xmlNode* node = root.get();
    // Starts at 1 because the root already counts. Adding at the remembered deepest node avoids
    // walking down again for each level.
    for (int i = 1; i < depth; ++i) {
        xmlNode* child = new xmlNode("n", "");
        node->addChild(child);
        node = child;
    }
    EXPECT_NE(root->nodeAtPath("n/n/n"), nullptr);
    // Frees the tree inside the test body, so the release itself is part of what is tested.
    root.reset();
}

TEST(xmlWriter, writesIndentedEscapedText) {
    tree root(new xmlNode("r", "t<&"));
    root->addAttribute(xmlNode::attribute_t("q", "a\"b"));
    root->addChild(new xmlNode("c", "x"));
    root->addChild(new xmlNode("e", ""));
    std::ostringstream out;
    xmlWriteDocument(out, root.get());
    // Text follows its start tag directly, each child goes on its own line with a tab for its
    // depth, and an empty element is still written with both tags.
    EXPECT_EQ(out.str(), "\n<r q=\"a&quot;b\">t&lt;&amp;\n\t<c>x</c>\n\t<e></e>\n</r>\n");

    tree again = parse(out.str());
    // The line breaks and tabs added for layout become part of the root's text when read back; the
    // text matches again only because the parser trims them.
    EXPECT_EQ(again->text(), "t<&");
    EXPECT_EQ(again->attribute("q"), "a\"b");
}

TEST(xmlEscaping, charRefsAndEntities) {
    EXPECT_EQ(xmlEscapeCharRefs("a<b"), "a&lt;b");
    // XML 1.0 has no way to write these, not even as references
    EXPECT_EQ(xmlEscapeCharRefs("a\x07\x01\x1F" "b"), "ab");
    // Bytes are taken one at a time as Latin-1, so E9 becomes one reference, and the two UTF-8
    // bytes of the same letter become two.
    EXPECT_EQ(xmlEscapeCharRefs("\xE9"), "&#233;");
    EXPECT_EQ(xmlEscapeCharRefs("\t\n\r'\"&>"), "\t\n\r&apos;&quot;&amp;&gt;");
    EXPECT_EQ(xmlEscapeCharRefs(std::string("\0", 1)), "");
    EXPECT_EQ(xmlEscapeCharRefs("\xC3\xA9"), "&#195;&#169;");
    // The entity form replaces only markup; the control and the high byte pass through unchanged.
    EXPECT_EQ(xmlEscapeEntities(uniString::utf8("\x07\xE9<")).toStdString(), "\x07\xE9&lt;");
}

} // namespace
