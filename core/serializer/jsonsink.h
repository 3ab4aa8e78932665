#pragma once
// JsonSink: where the option-driven serializer puts what it writes, a document or the text itself.
// A JSON document (JsonTreeSink) or the printed text itself (JsonTextSink), fed token by token,
// with marks to take back what was written since (a member that turns out to have no value, or
// whose value failed).
#include "core/serializer/jsonnode.h"

#include <QString>

#include <optional>
#include <vector>

class JsonSink {
public:
    // Where the output stood; opaque to the writer.
    struct Mark {
        size_t length = 0;
        size_t depth = 0;
        size_t count = 0;
        size_t faults = 0;
    };

    virtual ~JsonSink() = default;

    virtual void null() = 0;
    virtual void boolean(bool b) = 0;
    virtual void integer(qint64 v) = 0;
    virtual void number(double v) = 0; // up to 15 significant digits, "." as separator
    virtual void string(const QString& s) = 0;
    // Opens an object or an array as the next value; end() closes the innermost one.
    virtual void beginObject(size_t expectedMembers = 0) = 0;
    virtual void beginArray() = 0;
    virtual void end() = 0;
    // The name of the next member of the object open now.
    virtual void name(const QString& n) = 0;

    virtual Mark mark() const = 0;
    // Takes back everything written since the mark; containers opened since are dropped.
    virtual void rollback(const Mark& m) = 0;
};

// Builds the document, as JsonNode's factories would.
class JsonTreeSink final : public JsonSink {
public:
    void null() override { put(JsonNode::null()); }
    void boolean(bool b) override { put(JsonNode::boolean(b)); }
    void integer(qint64 v) override { put(JsonNode::integer(v)); }
    void number(double v) override { put(JsonNode::number(v)); }
    void string(const QString& s) override { put(JsonNode::string(s)); }
    void beginObject(size_t expectedMembers) override;
    void beginArray() override;
    void end() override;
    void name(const QString& n) override { m_pendingName = n; }
    Mark mark() const override;
    void rollback(const Mark& m) override;

    // The value written at the top; nothing when none was.
    std::optional<JsonNode> take() { return std::move(m_root); }

private:
    void put(JsonNode n);

    struct Open {
        JsonNode node;
        QString nameInParent;
    };
    std::vector<Open> m_open;
    QString m_pendingName;
    std::optional<JsonNode> m_root;
};

// Prints straight into UTF-16, compact or indented by four blanks with CR LF line breaks and a
// blank after each colon, in the escaped form (non-ASCII as \u escapes, "/" as "\/") or the
// plain one. What the token writer refuses (an empty member name, nesting beyond its stack) is
// raised by text(), as printing the document would raise it, unless it was taken back.
class JsonTextSink final : public JsonSink {
public:
    JsonTextSink(JsonNode::Form form, bool indent) : m_escaped(form == JsonNode::Form::Escaped), m_indent(indent) {}

    void null() override;
    void boolean(bool b) override;
    void integer(qint64 v) override;
    void number(double v) override;
    void string(const QString& s) override;
    void beginObject(size_t expectedMembers) override;
    void beginArray() override;
    void end() override;
    void name(const QString& n) override;
    Mark mark() const override
    {
        return {size_t(m_len), m_open.size(), m_open.empty() ? 0 : m_open.back().count, m_faults.size()};
    }
    void rollback(const Mark& m) override;

    // The text written; raises the first refusal that was not taken back.
    QString text();

    // Every value of a document, as the serializer would write them.
    void print(const JsonNode& n);

private:
    enum class Fault { EmptyName, TooDeep };
    struct Open {
        bool object;
        size_t count;
    };

    char16_t* room(qsizetype n)
    {
        if (m_len + n > m_out.size()) {
            m_out.resize(qMax(m_out.size() * 2, m_len + n + 1024));
            m_buf = reinterpret_cast<char16_t*>(m_out.data());
        }
        char16_t* at = m_buf + m_len;
        m_len += n;
        return at;
    }
    void put(char16_t c) { *room(1) = c; }
    void put(const char16_t* s, qsizetype n);
    void putLatin1(const char* s, qsizetype n);
    void newLine(size_t depth);
    void beforeValue();
    void begin(bool object);
    void hexEscape(char16_t c);
    void quoted(const QString& text);

    QString m_out;
    char16_t* m_buf = nullptr;
    qsizetype m_len = 0;
    std::vector<Open> m_open;
    std::vector<Fault> m_faults;
    const bool m_escaped;
    const bool m_indent;
};
