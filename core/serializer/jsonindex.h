#pragma once
// JsonIndex: a JSON document read once into a flat table of its values that point into the text.
// What the serializer fills objects from: the whole text is read through the token reader before
// any object changes (a malformed text changes nothing), but no value gets a string of its own.
// Names and texts are views into the text (only those with escapes are resolved, once each);
// integers are kept as numbers. The values of an array or object follow it in the table, each
// knowing how many entries its own values take, so a walk steps over a member in one step.
#include "core/serializer/jsonnode.h"

#include <QString>
#include <QStringView>

#include <vector>

class XJSONReader;

class JsonIndex {
public:
    class Value;

    // Steps through the elements of an array or the members of an object.
    class Items {
    public:
        class Iterator {
        public:
            explicit Iterator(const Value* at) : m_at(at) {}
            const Value& operator*() const { return *m_at; }
            Iterator& operator++()
            {
                m_at += m_at->m_span;
                return *this;
            }
            bool operator==(const Iterator& o) const { return m_at == o.m_at; }
            bool operator!=(const Iterator& o) const { return m_at != o.m_at; }

        private:
            const Value* m_at;
        };
        Items(const Value* first, const Value* end) : m_first(first), m_end(end) {}
        Iterator begin() const { return Iterator(m_first); }
        Iterator end() const { return Iterator(m_end); }

    private:
        const Value* m_first;
        const Value* m_end;
    };

    // One value of the document; its API follows JsonNode's where the serializer reads both.
    class Value : public JsonKindQueries<Value> {
    public:
        using Kind = JsonNode::Kind;

        Kind kind() const { return m_kind; }
        bool toBool() const { return m_bool; }
        // A number token that is an integer of 64 bits, and its value.
        bool isInteger() const { return m_kind == Kind::Number && m_integer; }
        qint64 integer() const { return m_int; }

        // The member's name (escapes resolved), for a member of an object.
        QStringView name() const { return QStringView(m_name, m_nameSize); }
        // A string's content, or a number token as JsonNode keeps it.
        QString text() const;
        // The same as a view, for all but integers (whose token is their value).
        QStringView textView() const { return m_integer ? QStringView() : QStringView(m_text, m_size); }
        // As JsonNode's: a string's content, a number's token, true, false, null; the printed
        // form for arrays and objects.
        QString valueText() const;
        QString escapedText() const;

        int count() const { return m_kind == Kind::Array || m_kind == Kind::Object ? int(m_size) : 0; }
        Items items() const { return Items(this + 1, this + m_span); }
        // As JsonNode::member.
        const Value* member(QStringView name, bool caseSensitive = true) const;

        // The value as a document of its own (for the rare value that must be printed).
        JsonNode toNode() const;

    private:
        friend class JsonIndex;
        // 32 bytes: a document of many small members is a table several times its text's size
        // otherwise.
        const QChar* m_name = nullptr;
        quint32 m_nameSize = 0;
        quint32 m_span = 1; // entries this value takes, its own included
        union {
            const QChar* m_text = nullptr; // string content; a non-integer number's token
            qint64 m_int;
        };
        quint32 m_size = 0; // the text's length; elements or members
        Kind m_kind = Kind::Null;
        bool m_bool = false;
        bool m_integer = false;
    };

    // Reads the whole text, which must be one object or array; false where the token reader
    // refuses it or anything follows it (nothing is kept then). The text must outlive the index.
    bool read(const QString& text);

    const Value& root() const { return m_values.front(); }

private:
    void readValue(XJSONReader& r, QStringView name);
    // Keeps a view: as it stands when it lies in the text, else in a string of the index's own.
    QStringView keep(QStringView view);
    QStringView own(QString text);
    static void setText(Value& v, QStringView text);

    std::vector<Value> m_values;
    // Texts that are not in the document as they stand (escapes resolved, numbers that are not
    // integers). Views into them stay valid when the list grows: a moved QString keeps its data.
    std::vector<QString> m_own;
    const QChar* m_begin = nullptr;
    const QChar* m_end = nullptr;
};
