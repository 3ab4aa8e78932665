#pragma once
// JsonSink: where the option-driven serializer puts what it writes, a document or the text itself.
// A JSON document (JsonTreeSink) or the printed text itself (JsonTextSink in UTF-16, JsonUtf8Sink
// in UTF-8), fed token by token, with marks to take back what was written since (a member that
// turns out to have no value, or whose value failed).
#include "core/serializer/jsonnode.h"

#include <QString>

#include <optional>
#include <type_traits>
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
    // About `more` characters are coming: a text sink makes room for them in one step.
    virtual void reserve(size_t more) { (void)more; }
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

// Prints straight into UTF-16 (Unit char16_t, a QString) or UTF-8 (Unit char, a QByteArray),
// compact or indented by four blanks with CR LF line breaks and a blank after each colon, in
// the escaped form (non-ASCII as \u escapes, "/" as "\/") or the plain one. Both print the same
// text in their encoding. What the token writer refuses (an empty member name, nesting beyond
// its stack) is raised by text(), as printing the document would raise it, unless it was taken
// back.
template<class Unit> class JsonPrintSink final : public JsonSink {
public:
    using Text = std::conditional_t<std::is_same_v<Unit, char>, QByteArray, QString>;

    JsonPrintSink(JsonNode::Form form, bool indent) : m_escaped(form == JsonNode::Form::Escaped), m_indent(indent) {}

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
    void reserve(size_t more) override;

    // The text written; raises the first refusal that was not taken back.
    Text text();

    // Every value of a document, as the serializer would write them.
    void print(const JsonNode& n);

private:
    enum class Fault { EmptyName, TooDeep };
    struct Open {
        bool object;
        size_t count;
    };

    // The buffer grows by doubling, so a document costs a few reallocations whatever its size.
    // Out of line, so that room() is small enough to be inlined at every write.
    Q_NEVER_INLINE void grow(qsizetype needed) { setRoom(qMax(m_out.size() * 2, needed + 1024)); }
    // Exactly that much room: resize alone would round a large buffer up to the next power of
    // two, memory that is mapped fresh (and faulted in page by page) on every call.
    void setRoom(qsizetype size)
    {
        m_out.reserve(size);
        m_out.resize(size);
        m_buf = reinterpret_cast<Unit*>(m_out.data());
    }
    Unit* room(qsizetype n)
    {
        if (m_len + n > m_out.size())
            grow(m_len + n);
        Unit* at = m_buf + m_len;
        m_len += n;
        return at;
    }
    void put(Unit c) { *room(1) = c; }
    void put(const Unit* s, qsizetype n);
    void putLatin1(const char* s, qsizetype n);
    void newLine(size_t depth);
    void beforeValue();
    void begin(bool object);
    void hexEscape(char16_t c);
    void quoted(const QString& text);

    Text m_out;
    Unit* m_buf = nullptr;
    qsizetype m_len = 0;
    std::vector<Open> m_open;
    std::vector<Fault> m_faults;
    const bool m_escaped;
    const bool m_indent;
};

using JsonTextSink = JsonPrintSink<char16_t>;
using JsonUtf8Sink = JsonPrintSink<char>;
