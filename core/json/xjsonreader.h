#pragma once
// XJSONReader: the streaming JSON token reader, with its peek states and tokens.
#include "core/json/xjsonscope.h"
#include "core/json/xjsonstreamreader.h"

#include <QString>

#include <array>
#include <exception>
#include <memory>
#include <stdexcept>

class QIODevice;

// Peek states of the reader (what DoPeek found at the current position).
enum XJSONState : quint8 {
    jstNone,
    jstBeginObject,
    jstEndObject,
    jstBeginArray,
    jstEndArray,
    jstTrue,
    jstFalse,
    jstNull,
    jstDoubleQuoted,
    jstBuffered,
    jstDoubleQuotedName,
    jstInt64,
    jstNumber,
    jstEOF,
};

// What Peek reports.
enum XJSONToken : quint8 {
    jstoBeginObject,
    jstoEndObject,
    jstoBeginArray,
    jstoEndArray,
    jstoName,
    jstoBoolean,
    jstoNull,
    jstoText,
    jstoNumber,
    jstoEOF,
};

// Pull reader of one JSON document: one token at a time, no tree. Keeps the scope stack that
// enforces JSON's punctuation (at most 255 open arrays and objects) and the dotted member path
// of the object being read (root, root.Font, root.Items.Item1) for the persistence engine.
//
// The input is outside input: every malformed text raises one of the nested exceptions, all
// derived from EXJSONError, and never reads past the end of the text.
class XJSONReader {
public:
    class EReaderError : public EXJSONError {
    public:
        using EXJSONError::EXJSONError;
    };
    class EInvalidStateException : public EReaderError {
    public:
        explicit EInvalidStateException(XJSONState expected);
        XJSONState expected() const { return m_expected; }

    private:
        XJSONState m_expected;
    };
#define XJSONREADER_ERROR(Name)                                                                                        \
    class Name : public EReaderError {                                                                                 \
    public:                                                                                                            \
        Name();                                                                                                        \
    };
    XJSONREADER_ERROR(EUnterminatedArray)
    XJSONREADER_ERROR(EUnterminatedObject)
    XJSONREADER_ERROR(ENameExpected)
    XJSONREADER_ERROR(EColonExpected)
    XJSONREADER_ERROR(EMultipleRootNotAllowed)
    XJSONREADER_ERROR(EExpectedValue)
    XJSONREADER_ERROR(EObjectOrArrayExpected)
    XJSONREADER_ERROR(ETooManyDepthLevels)
#undef XJSONREADER_ERROR
    // A bad escape inside a string value, or a text that is not the number it must be.
    class EConvertError : public EReaderError {
    public:
        using EReaderError::EReaderError;
    };

    explicit XJSONReader(const QString& text);
    explicit XJSONReader(QIODevice* source);
    ~XJSONReader();
    XJSONReader(const XJSONReader&) = delete;
    XJSONReader& operator=(const XJSONReader&) = delete;

    XJSONToken Peek()
    {
        return tokenOf(state());
    }
    bool HasNext() // false at the end of the current array or object
    {
        const XJSONState s = state();
        return s != jstEndObject && s != jstEndArray;
    }
    bool IsNull()
    {
        return Peek() == jstoNull;
    }
    bool Eof()
    {
        return Peek() == jstoEOF;
    }

    void ReadBeginObject();
    void ReadEndObject();
    void ReadBeginArray();
    void ReadEndArray();
    QString ReadName(); // as written: escapes are not resolved
    QString PeekName();
    QString ReadString();
    // The same without a string of their own: views that stay valid until the next read. A
    // name is a view into the input (kept in fDeferredName too, whose buffer is reused); a text
    // value is a view into the input when it holds no escape, else into one reused buffer.
    QStringView ReadNameView();
    QStringView ReadStringView();
    bool ReadBoolean();
    void ReadNull();
    int ReadInteger();
    qint64 ReadInt64();
    double ReadDouble();
    void SkipValue();
    // The same reads without an exception where the value does not fit: false, and the value is
    // left as the throwing read leaves it (so that read, called next, raises what it would have
    // raised, and SkipValue drops the value). A malformed text still raises. Exceptions cost
    // microseconds each, and a document can hold a million members that do not fit.
    bool TryReadInt64(qint64& value);
    bool TryReadInteger(int& value);
    bool TryReadDouble(double& value);
    bool TryReadBoolean(bool& value);
    bool TryReadString(QString& value);

    static QString ChopName(const QString& path)
    {
        return xjsonChopName(path);
    }

    // Scopes in use (1 = only the document level); the engine uses it to skip the rest of a
    // value that failed part-way.
    int depth() const
    {
        return m_stackSize;
    }
    XJSONScope topScope() const
    {
        return m_stack[m_stackSize - 1];
    }
    XJSONState peekedState() const
    {
        return m_peeked;
    }
    // True once the text was found malformed: every later read raises the same fault again, so
    // nothing past a syntax error is ever taken for data.
    bool malformed() const
    {
        return bool(m_fault);
    }
    // Characters consumed so far (for error reports).
    qsizetype position() const
    {
        return m_pos;
    }

    // Member paths (see the class comment); the engine reads and sets them directly.
    QString fFullName;
    QString fDeferredName; // the last member name read
    QString fObjName; // list element name set by the engine (Items.Item1)

private:
    XJSONState state()
    {
        if (m_peeked == jstNone)
            m_peeked = peekChecked();
        return m_peeked;
    }
    static XJSONToken tokenOf(XJSONState s)
    {
        switch (s) {
        case jstBeginObject:
            return jstoBeginObject;
        case jstEndObject:
            return jstoEndObject;
        case jstBeginArray:
            return jstoBeginArray;
        case jstEndArray:
            return jstoEndArray;
        case jstTrue:
        case jstFalse:
            return jstoBoolean;
        case jstNull:
            return jstoNull;
        case jstDoubleQuoted:
        case jstBuffered:
            return jstoText;
        case jstDoubleQuotedName:
            return jstoName;
        case jstInt64:
        case jstNumber:
            return jstoNumber;
        case jstEOF:
        case jstNone:
            break;
        }
        return jstoEOF;
    }
    XJSONState peekChecked();
    XJSONState DoPeek();
    XJSONState peekValue(bool atDocument, bool wasEmptyArray);
    XJSONState peekKeyword();
    XJSONState peekNumber();
    XJSONState peekNumberChecked(qsizetype start);
    int nextNonWhitespace();
    void skipChar();
    QStringView internalReadQuoted();
    void skipQuoted();
    QString numberText() const;
    double peekedNumberValue();
    void keepName(QStringView name);
    void push(XJSONScope s);
    void pop();
    void replaceTop(XJSONScope s)
    {
        m_stack[m_stackSize - 1] = s;
    }

    std::unique_ptr<XJSONStreamReader> FReader; // owns the text
    // The text and the cursor, held here so the scanning loops work on plain locals.
    const char16_t* m_data = nullptr;
    qsizetype m_size = 0;
    qsizetype m_pos = 0;
    std::array<XJSONScope, XJSONMaxStack> m_stack {};
    int m_stackSize = 1;
    XJSONState m_peeked = jstNone;
    qint64 FPeekedInt64 = 0;
    // A peeked number's text is where it stands in the input; a short decimal fraction is
    // converted while it is scanned (m_numberExact).
    qsizetype m_numberStart = 0;
    int m_numberLength = 0;
    bool m_numberExact = false;
    double m_numberValue = 0;
    QString FPeekedString; // buffered text, escapes already resolved
    QString m_unescaped; // the last text value with escapes, resolved (reused)
    bool m_quotedEscaped = false; // the text internalReadQuoted gave holds an escape
    std::exception_ptr m_fault;
};

// Resolves the escapes of a JSON string value; raises XJSONReader::EConvertError for a bad one.
QString xjsonUnescape(QStringView raw);
// The same into `out`, whose buffer is reused; `raw` must not be a view into `out`.
void xjsonUnescapeInto(QStringView raw, QString& out);
