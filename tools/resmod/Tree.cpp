/*
 * Builds an ordered tree of values and prints it in two forms. Callers fill it through the static
 * makers, Add and Push, usually starting from Document. Json copies the tree into an nlohmann
 * ordered_json value and dumps that. Plain walks the tree itself: Flat decides whether a node fits
 * on one line, Scalar writes the values on that line, and WritePlain recurses two spaces deeper
 * for the rest.
 */
#include "Tree.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "Gbk.h"

namespace resmod {

// The hex flag matters only to the plain text, where 255 shows as 0xff; the JSON holds the number
// 255 either way.
Node Node::Int(int64_t v, bool hex)
{
    Node n(Kind::Int);
    n.m_int = v;
    n.m_hex = hex;
    return n;
}

Node Node::Text(std::string v)
{
    Node n(Kind::Text);
    n.m_text = std::move(v);
    return n;
}

Node Node::Bool(bool v)
{
    Node n(Kind::Bool);
    n.m_bool = v;
    return n;
}

// If the key is already there, the new value is dropped and the existing field is returned. The
// search is linear. The reference lasts only until another field is added, as the vector may then
// move its elements.
Node& Node::Add(const std::string& key, Node value)
{
    for (auto& f : m_fields)
        if (f.first == key)
            return f.second;
    m_fields.emplace_back(key, std::move(value));
    return m_fields.back().second;
}

Node& Node::Push(Node value)
{
    m_items.push_back(std::move(value));
    return m_items.back();
}

const Node* Node::Find(const std::string& key) const
{
    for (auto& f : m_fields)
        if (f.first == key)
            return &f.second;
    return nullptr;
}

std::string Node::Scalar() const
{
    switch (m_kind) {
    case Kind::Null: return "-";
    case Kind::Bool: return m_bool ? "yes" : "no";
    case Kind::Int: {
        char buf[32];
        // The cast shows a negative value as its 64-bit pattern: -1 gives 0xffffffffffffffff.
        if (m_hex)
            std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(m_int));
        else
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(m_int));
        return buf;
    }
    case Kind::Text: return ShownText(m_text);
    // Parentheses keep a list together within a line of fields, as in "id=1 size=(2 3)".
    case Kind::Array: {
        std::string out = "(";
        for (size_t k = 0; k < m_items.size(); ++k)
            out += (k ? " " : "") + m_items[k].Scalar();
        return out + ")";
    }
    default: return "";
    }
}

// An object may hold arrays of plain values and still be flat, but no object, not even an empty
// one. Empty arrays and objects count as flat.
bool Node::Flat() const
{
    if (m_kind == Kind::Array) {
        for (auto& i : m_items)
            if (i.m_kind == Kind::Object || i.m_kind == Kind::Array)
                return false;
        return true;
    }
    if (m_kind != Kind::Object)
        return true;
    for (auto& f : m_fields)
        if (!f.second.Flat() || f.second.m_kind == Kind::Object)
            return false;
    return true;
}

namespace {

// Text values pass through Utf8Text: the JSON stays valid UTF-8 whatever
// bytes a file name holds (AddName keeps the raw bytes beside it).
nlohmann::ordered_json ToJson(const Node& n)
{
    switch (n.kind()) {
    case Node::Kind::Null: return nullptr;
    case Node::Kind::Bool: return n.bool_value();
    case Node::Kind::Int: return n.int_value();
    case Node::Kind::Text: return Utf8Text(n.text());
    case Node::Kind::Object: {
        // Made explicitly as an object, so that one without fields prints as {} and not null;
        // arrays likewise.
        nlohmann::ordered_json o = nlohmann::ordered_json::object();
        for (const auto& f : n.fields())
            o[Utf8Text(f.first)] = ToJson(f.second);
        return o;
    }
    case Node::Kind::Array: {
        nlohmann::ordered_json a = nlohmann::ordered_json::array();
        for (const Node& i : n.items())
            a.push_back(ToJson(i));
        return a;
    }
    }
    return nullptr;
}

} // namespace

std::string Node::Json() const
{
    // With the replace handler, dump puts U+FFFD for invalid UTF-8 where the default would throw.
    return ToJson(*this).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

Node& Node::AddName(const std::string& key, const std::string& name)
{
    bool changed = false;
    // Called for the flag alone: the field keeps the name's raw bytes, and conversion waits until
    // printing.
    Utf8Text(name, &changed);
    Node& n = Add(key, name);
    if (changed)
        Add(key + "_hex", HexBytes(name));
    return n;
}

void Node::WritePlain(std::string& out, int indent) const
{
    const std::string pad(size_t(indent), ' ');
    if (m_kind == Kind::Object) {
        for (auto& f : m_fields) {
            const Node& v = f.second;
            if (v.m_kind == Kind::Object) {
                // An empty object takes the other branch, which leaves just its key line.
                if (v.Flat() && !v.m_fields.empty()) {
                    out += pad + f.first + ":";
                    for (auto& g : v.m_fields)
                        out += " " + g.first + "=" + g.second.Scalar();
                    out += "\n";
                } else {
                    out += pad + f.first + ":\n";
                    v.WritePlain(out, indent + 2);
                }
            } else if (v.m_kind == Kind::Array) {
                if (v.Flat()) {
                    out += pad + f.first + ":";
                    for (auto& i : v.m_items)
                        out += " " + i.Scalar();
                    out += "\n";
                } else {
                    // The number after the key is the item count; the items follow, indented.
                    out += pad + f.first + ": " + std::to_string(v.m_items.size()) + "\n";
                    v.WritePlain(out, indent + 2);
                }
            } else {
                out += pad + f.first + ": " + v.Scalar() + "\n";
            }
        }
        return;
    }
    if (m_kind == Kind::Array) {
        for (size_t n = 0; n < m_items.size(); ++n) {
            const Node& i = m_items[n];
            if (i.m_kind == Kind::Object && i.Flat()) {
                out += pad + "[" + std::to_string(n) + "]";
                for (auto& g : i.m_fields)
                    out += " " + g.first + "=" + g.second.Scalar();
                out += "\n";
            } else if (i.m_kind == Kind::Object) {
                out += pad + "[" + std::to_string(n) + "]\n";
                i.WritePlain(out, indent + 2);
            } else {
                out += pad + i.Scalar() + "\n";
            }
        }
        return;
    }
    // Reached only when Plain is called on a single value, since the recursion enters objects and
    // arrays alone.
    out += pad + Scalar() + "\n";
}

std::string Node::Plain() const
{
    std::string out;
    WritePlain(out, 0);
    return out;
}

Node Document(const char* kind)
{
    Node doc = Node::Object();
    doc.Add("schema", kJsonSchema);
    doc.Add("kind", kind);
    return doc;
}

} // namespace resmod
