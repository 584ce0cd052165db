#pragma once
// A small HTML tokenizer and the filter that keeps only what cannot reach
// outside a sandboxed frame. Not a general HTML parser: it reads the markup a
// document converter writes, and whatever it cannot place it drops.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quicklook/attachments.hpp"

namespace tessel::quicklook {

enum class TokKind : std::uint8_t { Text, Tag, Close, Skip };

struct Attr {
    std::string_view name;   // ASCII lower case
    std::string_view value;  // references decoded
};

// One token's storage: offsets into the token list's text pool, so that a
// page of tiny tags costs a few bytes per token and never a string each.
struct TokRec {
    TokKind kind;
    bool self_closing;
    std::uint32_t off, len;
    std::uint32_t first_attr, attr_count;
};
struct AttrRec {
    std::uint32_t name_off, name_len, value_off, value_len;
};

class Tokens;

class AttrList {
public:
    class iterator {
    public:
        iterator(const std::string* pool, const AttrRec* at) : m_pool(pool), m_at(at) {}
        Attr operator*() const;
        iterator& operator++() {
            ++m_at;
            return *this;
        }
        bool operator==(const iterator& o) const { return m_at == o.m_at; }

    private:
        const std::string* m_pool;
        const AttrRec* m_at;
    };
    AttrList() = default;
    AttrList(const std::string* pool, std::span<const AttrRec> recs) : m_pool(pool), m_recs(recs) {}
    iterator begin() const { return {m_pool, m_recs.data()}; }
    iterator end() const { return {m_pool, m_recs.data() + m_recs.size()}; }
    std::size_t size() const { return m_recs.size(); }
    bool empty() const { return m_recs.empty(); }
    // The value of the first attribute of that name.
    std::optional<std::string_view> first(std::string_view name) const;

private:
    const std::string* m_pool = nullptr;
    std::span<const AttrRec> m_recs;
};

// A token as read: `text` is the raw character data of Text, the lower-case
// name of Tag and Close, and empty for Skip.
struct Tok {
    TokKind kind;
    std::string_view text;
    bool self_closing;
    AttrList attrs;
    std::string_view name() const { return text; }
};

class Tokens {
public:
    std::size_t size() const { return m_toks.size(); }
    bool empty() const { return m_toks.empty(); }
    Tok operator[](std::size_t i) const;

private:
    friend Tokens tokenize(std::string_view text);
    std::string m_pool;  // the page, then decoded values and lowered names
    std::vector<TokRec> m_toks;
    std::vector<AttrRec> m_attrs;
};

// Only this much of a text is read; every caller's pages are far smaller.
inline constexpr std::size_t TOKENIZE_LIMIT = std::size_t{1} << 30;

Tokens tokenize(std::string_view text);

std::string decode_entities(std::string_view text);

struct Parsed {
    Tokens tokens;
    std::vector<std::string> styles;      // style texts in page order, as written
    std::vector<std::uint32_t> body;      // indices of the kept tokens
    std::optional<std::uint32_t> body_tag;  // the last body start tag
    std::optional<std::uint32_t> viewport_width;

    AttrList body_attrs() const { return body_tag ? tokens[*body_tag].attrs : AttrList(); }
};

Parsed parse(std::string_view page, Inliner& inliner);

std::string attrs_html(std::string_view tag, const AttrList& attrs, Inliner& inliner);

// The kept tokens written out again, at the end of `out`.
void emit_into(std::string& out, const Tokens& tokens, std::span<const std::uint32_t> which, Inliner& inliner);
std::string emit(const Tokens& tokens, std::span<const std::uint32_t> which, Inliner& inliner);
inline std::string emit(const Parsed& parsed, Inliner& inliner) { return emit(parsed.tokens, parsed.body, inliner); }

bool class_has(const AttrList& attrs, std::string_view word);

// Whether a value, read loosely as a browser would, points outside the page.
bool names_elsewhere(std::string_view value);

bool is_kept_data_image(std::string_view value);

// Unicode white space removed at both ends.
std::string_view trim(std::string_view text);

// The whole text reads as a decimal number (sign, digits, point, exponent).
std::optional<double> read_decimal(std::string_view text);

}  // namespace tessel::quicklook
