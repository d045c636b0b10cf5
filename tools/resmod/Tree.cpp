/*
 * Builds and prints a tree of values that keeps its fields in the order of adding. Callers fill it
 * through Add and Push, then ask for Json or Plain, each of which starts a recursive writer that
 * appends to one string. Both writers use Flat to decide what fits on a single line; the plain one
 * also uses Scalar for values within a line. A node's kind alone decides what is printed, so
 * fields added to a node that is not an object do not show up.
 */
#include "Tree.h"

#include <cstdio>

namespace resmod {

// The hex flag affects plain text only; JSON has no hexadecimal numbers, so WriteJson prints the
// value in decimal.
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

// A key already present returns the existing field and drops the new value. The reference points
// into a vector, so another Add on the same node may invalidate it; finish filling a child before
// adding its sibling.
Node& Node::Add(const std::string& key, Node value)
{
    for (auto& f : m_fields)
        if (f.first == key)
            return f.second;
    m_fields.emplace_back(key, std::move(value));
    return m_fields.back().second;
}

// As with Add, the reference holds only until the next Push on this node.
Node& Node::Push(Node value)
{
    m_items.push_back(std::move(value));
    return m_items.back();
}

// Searches linearly and returns null for a missing key. The pointer is lost once a later Add makes
// the vector grow.
const Node* Node::Find(const std::string& key) const
{
    for (auto& f : m_fields)
        if (f.first == key)
            return &f.second;
    return nullptr;
}

std::string JsonQuote(const std::string& s)
{
    std::string out = "\"";
    // Unsigned, because with a signed char bytes from 0x80 up would be negative, pass the test for
    // control characters and be escaped. They are copied as they are, so the text must already be
    // UTF-8 for the JSON to be valid.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

// The one-line form used by WritePlain. An array of 1 and 2 becomes "(1 2)", and a hex value of -1
// prints as 0xffffffffffffffff. An object yields an empty string.
std::string Node::Scalar() const
{
    switch (m_kind) {
    case Kind::Null: return "-";
    case Kind::Bool: return m_bool ? "yes" : "no";
    case Kind::Int: {
        char buf[32];
        if (m_hex)
            std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(m_int));
        else
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(m_int));
        return buf;
    }
    case Kind::Text: return m_text;
    case Kind::Array: {
        std::string out = "(";
        for (size_t k = 0; k < m_items.size(); ++k)
            out += (k ? " " : "") + m_items[k].Scalar();
        return out + ")";
    }
    default: return "";
    }
}

// Tells whether a node fits on one line. An array may hold only scalars; an object may also hold
// such arrays, but no object, not even an empty one. So {a: 1, b: [1, 2]} is flat and {a: {}} is
// not. Scalars and empty containers are flat.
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

// Starts at the current position and adds no final newline, so the caller writes the padding or
// key before it and the comma after it. The indent is that of the closing bracket; children sit
// two spaces deeper.
void Node::WriteJson(std::string& out, int indent) const
{
    const std::string pad(size_t(indent + 2), ' ');
    switch (m_kind) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += m_bool ? "true" : "false"; return;
    case Kind::Int: out += std::to_string(m_int); return;
    case Kind::Text: out += JsonQuote(m_text); return;
    case Kind::Object:
        if (m_fields.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        for (size_t i = 0; i < m_fields.size(); ++i) {
            out += pad + JsonQuote(m_fields[i].first) + ": ";
            m_fields[i].second.WriteJson(out, indent + 2);
            out += i + 1 < m_fields.size() ? ",\n" : "\n";
        }
        out += std::string(size_t(indent), ' ') + "}";
        return;
    case Kind::Array:
        if (m_items.empty()) {
            out += "[]";
            return;
        }
        if (Flat()) {
            out += "[";
            for (size_t i = 0; i < m_items.size(); ++i) {
                m_items[i].WriteJson(out, indent + 2);
                if (i + 1 < m_items.size())
                    out += ", ";
            }
            out += "]";
            return;
        }
        out += "[\n";
        for (size_t i = 0; i < m_items.size(); ++i) {
            out += pad;
            m_items[i].WriteJson(out, indent + 2);
            out += i + 1 < m_items.size() ? ",\n" : "\n";
        }
        out += std::string(size_t(indent), ' ') + "]";
        return;
    }
}

std::string Node::Json() const
{
    std::string out;
    WriteJson(out, 0);
    return out + "\n";
}

// Unlike WriteJson, writes whole lines with their own padding and newline. A flat object becomes
// "key: a=1 b=2"; any other opens a deeper block under "key:". An array that is not flat shows its
// length first, so two flat objects give "key: 2", then "[0] a=1" and "[1] a=2" two spaces deeper.
void Node::WritePlain(std::string& out, int indent) const
{
    const std::string pad(size_t(indent), ' ');
    if (m_kind == Kind::Object) {
        for (auto& f : m_fields) {
            const Node& v = f.second;
            if (v.m_kind == Kind::Object) {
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
                // Scalars get a line each, and an array within the array is folded into its
                // bracketed form.
                out += pad + i.Scalar() + "\n";
            }
        }
        return;
    }
    out += pad + Scalar() + "\n";
}

std::string Node::Plain() const
{
    std::string out;
    WritePlain(out, 0);
    return out;
}

// The order of the two calls puts the schema first in the output. Since Add keeps the first value
// of a key, a later "schema" or "kind" from the caller has no effect.
Node Document(const char* kind)
{
    Node doc = Node::Object();
    doc.Add("schema", kJsonSchema);
    doc.Add("kind", kind);
    return doc;
}

} // namespace resmod
