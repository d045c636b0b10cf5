// The data a command reports, as an ordered tree, printed either as text for
// people or as JSON for programs. Fields keep the order they were added in,
// so the JSON field order is stable; every JSON document starts with the
// schema version.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace resmod {

constexpr int kJsonSchema = 1;

class Node {
public:
    enum class Kind { Null, Bool, Int, Text, Object, Array };

    Node() = default;
    static Node Object() { return Node(Kind::Object); }
    static Node Array() { return Node(Kind::Array); }
    static Node Int(int64_t v, bool hex = false);
    static Node Text(std::string v);
    static Node Bool(bool v);

    // Object fields; a key added twice keeps its first place.
    Node& Add(const std::string& key, Node value);
    Node& Add(const std::string& key, int64_t v) { return Add(key, Int(v)); }
    Node& Add(const std::string& key, int v) { return Add(key, Int(v)); }
    Node& Add(const std::string& key, unsigned v) { return Add(key, Int(v)); }
    Node& Add(const std::string& key, const char* v) { return Add(key, Text(v ? v : "")); }
    Node& Add(const std::string& key, const std::string& v) { return Add(key, Text(v)); }
    Node& Add(const std::string& key, bool v) { return Add(key, Bool(v)); }
    Node& AddHex(const std::string& key, int64_t v) { return Add(key, Int(v, true)); }
    // A file name: with "<key>_hex", its bytes, when the JSON cannot show
    // them as they are (GBK converted, bytes escaped).
    Node& AddName(const std::string& key, const std::string& name);
    // Array items.
    Node& Push(Node value);

    Kind kind() const { return m_kind; }
    const std::vector<std::pair<std::string, Node>>& fields() const { return m_fields; }
    const std::vector<Node>& items() const { return m_items; }
    const Node* Find(const std::string& key) const;
    int64_t int_value() const { return m_int; }
    bool bool_value() const { return m_bool; }
    const std::string& text() const { return m_text; }

    // JSON with two-space indentation; the caller puts "schema" first.
    // Written by nlohmann::ordered_json, text values as Utf8Text.
    std::string Json() const;
    // "key: value" lines; arrays of flat objects one item per line; text
    // values as ShownText.
    std::string Plain() const;

private:
    explicit Node(Kind k) : m_kind(k) {}
    void WritePlain(std::string& out, int indent) const;
    std::string Scalar() const;
    bool Flat() const;

    Kind m_kind = Kind::Null;
    bool m_bool = false;
    bool m_hex = false;
    int64_t m_int = 0;
    std::string m_text;
    std::vector<std::pair<std::string, Node>> m_fields;
    std::vector<Node> m_items;
};

// A document: an object whose first field is the schema version.
Node Document(const char* kind);

} // namespace resmod
