/*
 * Implements a tree of named nodes that own their children through raw pointers, with attribute
 * lookup, path lookup and teardown. Adding a child hands over its ownership and detaching gives it
 * back; the parent pointer is a plain back link. Path lookups first go through pathStart, which
 * picks the starting node and the remaining components, and then through walk, which follows them
 * down or up.
 */
#include "base/text/xml/xmlNode.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "base/util/textHelpers.h"

xmlNode::xmlNode(const std::string& name, const std::string& text) : m_name(name), m_text(text) {}

// The node does not take itself out of its parent's list, so a node that still has a parent must
// be detached first or deleted through deleteChild.
xmlNode::~xmlNode() { destroyTree(); }

void xmlNode::destroyTree() {
    // an explicit stack: a deep tree must not exhaust the call stack
    std::vector<xmlNode*> pending(m_children.begin(), m_children.end());
    // Emptied before the deletions, so the node holds no pointers to freed children when it lives
    // on after this call.
    m_children.clear();
    while (!pending.empty()) {
        xmlNode* node = pending.back();
        pending.pop_back();
        // The grandchildren are taken over and the node's own list is emptied before the delete.
        // Its destructor calls destroyTree again, which then finds nothing; otherwise the same
        // nodes would be freed twice.
        pending.insert(pending.end(), node->m_children.begin(), node->m_children.end());
        node->m_children.clear();
        delete node;
    }
}

void deleteXmlNode(xmlNode* node) { delete node; }

void xmlNode::addAttribute(const attribute_t& attribute) { m_attributes.push_back(attribute); }

// The child must not be null or still be in another node's list: it is not removed there, and two
// owners would both delete it.
void xmlNode::addChild(xmlNode* child) {
    child->m_parent = this;
    m_children.push_back(child);
}

// Inserts in front of position, which must belong to this node's list; its end() appends.
void xmlNode::insertChild(childList::iterator position, xmlNode* child) {
    child->m_parent = this;
    m_children.insert(position, child);
}

// position must point at an element, not at end(), and is invalid afterwards. The caller has to
// delete the node or attach it again.
xmlNode* xmlNode::detachChild(childList::iterator position) {
    xmlNode* child = *position;
    child->m_parent = nullptr;
    m_children.erase(position);
    return child;
}

bool xmlNode::deleteChild(xmlNode* child) {
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        if (*it == child) {
            // This invalidates the iterator, so the loop must be left at once. Children are
            // compared by address, and deeper descendants are not searched.
            deleteChild(it);
            return true;
        }
    }
    return false;
}

void xmlNode::deleteChild(childList::iterator position) { delete detachChild(position); }

// With duplicate names the first one wins; end() means not found.
xmlNode::attributeList::const_iterator xmlNode::findAttribute(const std::string& name) const {
    for (auto it = m_attributes.begin(); it != m_attributes.end(); ++it) {
        if (it->first == name) return it;
    }
    return m_attributes.end();
}

xmlNode::attributeList::iterator xmlNode::findAttribute(const std::string& name) {
    for (auto it = m_attributes.begin(); it != m_attributes.end(); ++it) {
        if (it->first == name) return it;
    }
    return m_attributes.end();
}

// The reference points into the attribute list and lasts as long as that attribute does.
const xmlNode::attribute_t& xmlNode::requiredAttribute(const std::string& name) const {
    auto it = findAttribute(name);
    if (it == m_attributes.end()) throw std::runtime_error("attribute " + name + " in node " + m_name + " not found.");
    return *it;
}

std::string xmlNode::attribute(const std::string& name, const std::string& defaultValue) const {
    auto it = findAttribute(name);
    // The default stands in for a missing attribute, not for an empty one.
    return it == m_attributes.end() ? defaultValue : it->second;
}

std::string xmlNode::attribute(const std::string& name) const { return requiredAttribute(name).second; }

void xmlNode::getAttribute(const std::string& name, std::string& value) const { value = requiredAttribute(name).second; }

void xmlNode::getAttribute(const std::string& name, double& value) const {
    // Only absence throws. Text without a leading number gives 0, and trailing text is ignored, so
    // "12px" reads as 12.
    value = std::atof(requiredAttribute(name).second.c_str());
}

void xmlNode::getAttribute(const std::string& name, int& value) const {
    value = std::atoi(requiredAttribute(name).second.c_str());
}

namespace {

// Where a path starts and which components remain to be walked; false when it leads nowhere.
bool pathStart(xmlNode* self, const std::string& path, xmlNode*& start, std::vector<std::string>& components,
               bool& onlyRoot) {
    // The output arguments are meaningful only when true is returned.
    onlyRoot = false;
    if (path.empty() || !self) return false;
    components = tokenize(path, '/');
    start = self;
    if (path[0] == '/') {
        xmlNode* top = self;
        while (top->parent()) top = top->parent();
        start = top;
        if (components.empty()) {
            onlyRoot = true;
            return true;
        }
        // The first component has to name the root and is then removed, because walk looks among
        // children. "/root/a" leaves just "a", to be searched from the root.
        if (components.front() != top->name()) return false;
        components.erase(components.begin());
    }
    return true;
}

// Follows the first count components and returns null as soon as one has no match; ".." at the
// root ends the same way, as its parent is null.
xmlNode* walk(xmlNode* node, const std::vector<std::string>& components, std::size_t count) {
    for (std::size_t i = 0; i < count && node; ++i) {
        const std::string& component = components[i];
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            node = node->parent();
            continue;
        }
        // The first child of that name is taken with no way back: if a later sibling of the same
        // name holds the rest of the path, it is not found.
        xmlNode* found = nullptr;
        for (xmlNode* child : node->children()) {
            if (child->name() == component) {
                found = child;
                break;
            }
        }
        node = found;
    }
    return node;
}

} // namespace

xmlNode* xmlNode::nodeAtPath(const std::string& path) {
    xmlNode* start = nullptr;
    std::vector<std::string> components;
    bool onlyRoot = false;
    if (!pathStart(this, path, start, components, onlyRoot)) return nullptr;
    if (onlyRoot) return start;
    // For a path such as "/root" no components remain, so walk returns the start node itself.
    return walk(start, components, components.size());
}

xmlNode::nodeList xmlNode::nodesAtPath(const std::string& path) {
    nodeList result;
    xmlNode* start = nullptr;
    std::vector<std::string> components;
    bool onlyRoot = false;
    // An empty list must be ruled out here, since components.size() - 1 would wrap around below. A
    // path that names just the root therefore gives no nodes.
    if (!pathStart(this, path, start, components, onlyRoot) || onlyRoot || components.empty()) return result;
    const std::string last = components.back();
    xmlNode* node = walk(start, components, components.size() - 1);
    if (!node) return result;
    // The last component is compared as a plain name and may match several children: "a/b" gives
    // the b children of the first a. The nodes stay owned by the tree.
    for (xmlNode* child : node->m_children) {
        if (child->m_name == last) result.push_back(child);
    }
    return result;
}
