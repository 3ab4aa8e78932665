#pragma once
// JsonNode: the option-driven serializer's JSON document, an ordered tree of values.
// An ordered tree of values that keeps members in the order written, duplicates included, parsed
// through the JSON token reader and printed through the token writer in the escaped or the plain
// form.
#include "core/serializer/jsonkindqueries.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <vector>

class JsonNode : public JsonKindQueries<JsonNode> {
public:
    enum class Kind : unsigned char { Null, Boolean, Number, String, Array, Object };

    JsonNode() = default;
    static JsonNode null() { return JsonNode(); }
    static JsonNode boolean(bool b);
    static JsonNode string(QString s);
    static JsonNode integer(qint64 v);
    static JsonNode number(double v); // up to 15 significant digits, "." as separator
    static JsonNode rawNumber(QString text); // a number token as it was read
    static JsonNode array();
    static JsonNode object();

    Kind kind() const { return m_kind; }
    bool toBool() const { return m_bool; }

    // The document model's value text: a string's content, a number's digits, true or false,
    // null; the printed form for arrays and objects.
    QString valueText() const;
    // A string's content or a number's token, without a copy.
    const QString& text() const { return m_text; }
    // The value printed compactly in the escaped form (strings with their quotes).
    QString escapedText() const;

    // Arrays and objects: elements in order; for objects names() runs alongside.
    const std::vector<JsonNode>& items() const { return m_items; }
    const std::vector<QString>& names() const { return m_names; }
    int count() const { return int(m_items.size()); }
    void reserve(size_t n)
    {
        m_items.reserve(n);
        if (m_kind == Kind::Object)
            m_names.reserve(n);
    }
    void append(JsonNode v) { m_items.push_back(std::move(v)); }
    void addMember(QString name, JsonNode v)
    {
        m_names.push_back(std::move(name));
        m_items.push_back(std::move(v));
    }

    // The first member of that name in document order; exact, or ASCII letters without regard
    // to case. nullptr when none matches (or this is not an object).
    const JsonNode* member(QStringView name, bool caseSensitive = true) const;
    // Whether two member names match: exactly, or ASCII letters without regard to case.
    static bool sameName(QStringView a, QStringView b, bool caseSensitive)
    {
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i) {
            char16_t x = a[i].unicode(), y = b[i].unicode();
            if (x == y)
                continue; // most names are spelled as the property is
            if (caseSensitive)
                return false;
            if (x >= u'A' && x <= u'Z')
                x += 32;
            if (y >= u'A' && y <= u'Z')
                y += 32;
            if (x != y)
                return false;
        }
        return true;
    }
    // The index of the first member of that name (exact); -1 when none has it.
    int indexOfMember(QStringView name) const;

    // Editing arrays and objects in place; i must be a valid index (insertMember: up to count).
    JsonNode& item(int i) { return m_items[size_t(i)]; }
    JsonNode takeAt(int i);
    void insertMember(int i, QString name, JsonNode v);
    // Keeps the first n elements (members); n at most count().
    void truncate(int n);

    enum class Form { Escaped, Plain };
    // Compact, or indented by four blanks with CR LF line breaks and a blank after each colon.
    QByteArray print(Form form, bool indent = false) const;
    // Indented by `blanks` blanks per level (0 or less: compact).
    QByteArray printIndented(Form form, int blanks) const;
    // The same text as QString::fromUtf8(print(form, indent)), written as UTF-16 directly.
    QString printText(Form form, bool indent = false) const;

    // Any JSON value, a scalar too. False with the reason in `error` for text that is not
    // exactly one JSON value. Keywords are read without regard to case, as the token reader
    // does.
    static bool parse(QStringView text, JsonNode* result, QString* error = nullptr);

private:
    Kind m_kind = Kind::Null;
    bool m_bool = false;
    QString m_text; // string content or number token
    std::vector<JsonNode> m_items;
    std::vector<QString> m_names;
};
