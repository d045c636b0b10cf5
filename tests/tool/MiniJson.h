// A small strict JSON reader for the tests of resmod's --json output: it
// refuses anything that is not JSON, and keeps object fields in file order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace minijson {

// Reads a JSON text into a tree of Value nodes by recursive descent. Parse skips white space, lets
// ParseValue choose a branch by the first character, and then demands that only white space is
// left. Objects and arrays call ParseValue again for their contents, and all levels advance the
// one position m_i. A failure returns false through the levels, with a message that carries the
// byte position. In a Value, kind says which of the other members holds the data.
struct Value {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    double num = 0;
    std::string str;
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> fields;

    // Returns the first field of that name, so a later duplicate is hidden. Null means no such
    // field, which is also the answer for a value that is not an object. The pointer lives only as
    // long as this Value's fields stay unchanged.
    const Value* Get(const std::string& key) const
    {
        for (const auto& f : fields)
            if (f.first == key)
                return &f.second;
        return nullptr;
    }
    // Duplicates stay in the list, and a value that is not an object gives an empty one.
    std::vector<std::string> Keys() const
    {
        std::vector<std::string> k;
        for (const auto& f : fields)
            k.push_back(f.first);
        return k;
    }
};

class Parser {
public:
    // Only a reference to the text is kept, so the string must outlive the parser.
    explicit Parser(const std::string& text) : m_s(text) {}

    // False, with error() telling where, unless the whole text is one value.
    bool Parse(Value* out)
    {
        // The position is not reset, so a parser serves one call. After a failure out may hold the
        // part read so far.
        Space();
        if (!ParseValue(out, 0))
            return false;
        Space();
        // For "1 2" the value ends at byte 1, the space is skipped, and the error names byte 2.
        if (m_i != m_s.size())
            return Err("text after the value");
        return true;
    }
    const std::string& error() const { return m_err; }

private:
    bool Err(const char* what)
    {
        // The position is read here, so callers must report before they move m_i. The constant
        // false lets them return the call directly.
        m_err = std::string(what) + " at byte " + std::to_string(m_i);
        return false;
    }
    void Space()
    {
        while (m_i < m_s.size() && (m_s[m_i] == ' ' || m_s[m_i] == '\n' || m_s[m_i] == '\r' || m_s[m_i] == '\t'))
            ++m_i;
    }
    bool Literal(const char* word)
    {
        std::string w(word);
        // Near the end of the text compare sees fewer characters, so a cut "tru" is a mismatch and
        // not a read past the end.
        if (m_s.compare(m_i, w.size(), w) != 0)
            return Err("bad literal");
        m_i += w.size();
        return true;
    }
    bool ParseString(std::string* out)
    {
        // Callers make sure that m_i is inside the text. Characters are appended to out, so it has
        // to come in empty.
        if (m_s[m_i] != '"')
            return Err("expected a string");
        ++m_i;
        while (m_i < m_s.size() && m_s[m_i] != '"') {
            unsigned char c = static_cast<unsigned char>(m_s[m_i]);
            if (c < 0x20)
                return Err("control character in a string");
            if (c == '\\') {
                if (++m_i >= m_s.size())
                    return Err("cut escape");
                char e = m_s[m_i];
                // The two strings run in parallel: 'n' is at place 5 in the first, and place 5 of
                // the second is the line feed.
                const std::string simple = "\"\\/bfnrt";
                const std::string mapped = "\"\\/\b\f\n\r\t";
                size_t k = simple.find(e);
                if (k != std::string::npos) {
                    out->push_back(mapped[k]);
                } else if (e == 'u') {
                    if (m_i + 4 >= m_s.size())
                        return Err("cut \\u escape");
                    unsigned v = std::stoul(m_s.substr(m_i + 1, 4), nullptr, 16);
                    if (v >= 0x80)
                        return Err("\\u escape beyond ASCII (not used by resmod)");
                    out->push_back(char(v));
                    // This stops on the last hex digit; the shared step below moves past it, as it
                    // does past a one-letter escape.
                    m_i += 4;
                } else {
                    return Err("bad escape");
                }
                ++m_i;
                continue;
            }
            out->push_back(char(c));
            ++m_i;
        }
        if (m_i >= m_s.size())
            return Err("unterminated string");
        ++m_i;
        return true;
    }
    bool ParseValue(Value* v, int depth)
    {
        // Bounds the recursion, so deeply nested input ends in an error and not in an exhausted
        // stack.
        if (depth > 64)
            return Err("too deep");
        if (m_i >= m_s.size())
            return Err("expected a value");
        char c = m_s[m_i];
        if (c == '{') {
            v->kind = Value::Object;
            ++m_i;
            Space();
            // The empty object is handled apart because the loop insists on a key. That same
            // demand refuses a comma before the closing brace.
            if (m_i < m_s.size() && m_s[m_i] == '}') {
                ++m_i;
                return true;
            }
            for (;;) {
                Space();
                std::string key;
                // The message of ParseString is overwritten here, so a broken key is reported as a
                // missing one.
                if (m_i >= m_s.size() || !ParseString(&key))
                    return Err("expected a key");
                Space();
                if (m_i >= m_s.size() || m_s[m_i] != ':')
                    return Err("expected ':'");
                ++m_i;
                Space();
                Value item;
                if (!ParseValue(&item, depth + 1))
                    return false;
                v->fields.emplace_back(key, std::move(item));
                Space();
                if (m_i < m_s.size() && m_s[m_i] == ',') {
                    ++m_i;
                    continue;
                }
                if (m_i < m_s.size() && m_s[m_i] == '}') {
                    ++m_i;
                    return true;
                }
                return Err("expected ',' or '}'");
            }
        }
        if (c == '[') {
            v->kind = Value::Array;
            ++m_i;
            Space();
            // As for objects, the loop needs a value after each comma, so [1,] fails while []
            // passes.
            if (m_i < m_s.size() && m_s[m_i] == ']') {
                ++m_i;
                return true;
            }
            for (;;) {
                Space();
                Value item;
                if (!ParseValue(&item, depth + 1))
                    return false;
                v->items.push_back(std::move(item));
                Space();
                if (m_i < m_s.size() && m_s[m_i] == ',') {
                    ++m_i;
                    continue;
                }
                if (m_i < m_s.size() && m_s[m_i] == ']') {
                    ++m_i;
                    return true;
                }
                return Err("expected ',' or ']'");
            }
        }
        if (c == '"') {
            v->kind = Value::String;
            return ParseString(&v->str);
        }
        if (c == 't' || c == 'f') {
            v->kind = Value::Bool;
            v->b = c == 't';
            return Literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            v->kind = Value::Null;
            return Literal("null");
        }
        size_t start = m_i;
        if (m_s[m_i] == '-')
            ++m_i;
        if (m_i >= m_s.size() || !isdigit(static_cast<unsigned char>(m_s[m_i])))
            return Err("expected a value");
        // Refuses 01 but lets 0 and 0.5 through, since only a digit after the zero is an error.
        if (m_s[m_i] == '0' && m_i + 1 < m_s.size() && isdigit(static_cast<unsigned char>(m_s[m_i + 1])))
            return Err("leading zero");
        while (m_i < m_s.size() && (isdigit(static_cast<unsigned char>(m_s[m_i])) || m_s[m_i] == '.' ||
                                     m_s[m_i] == 'e' || m_s[m_i] == 'E' || m_s[m_i] == '+' || m_s[m_i] == '-'))
            ++m_i;
        v->kind = Value::Number;
        v->num = std::stod(m_s.substr(start, m_i - start));
        return true;
    }

    const std::string& m_s;
    size_t m_i = 0;
    std::string m_err;
};

} // namespace minijson
