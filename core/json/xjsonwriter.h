#pragma once
// XJSONWriter: the streaming JSON writer, which checks punctuation and tracks the member path.
// Appends tokens to a stream, checks JSON's punctuation with a stack of scopes, and tracks the
// dotted member path of the object being written (root, root.Font, root.Items.Item0) so the
// persistence engine can select properties by path. No document tree. In the System style the
// output is 7-bit ASCII: everything from 128 up is a \u escape.
#include "core/json/xjsonscope.h"
#include "core/json/xjsonstreamwriter.h"

#include <QString>
#include <QStringView>

#include <array>
#include <memory>

// How string values and names are escaped. System: the engine's own 7-bit text (quote,
// backslash, control characters and everything from 128 up as \u escapes). Escaped and Plain
// are the two printings of the option-driven serializer's document: both write \" \\ \b \f \n
// \r \t and other control characters as \u escapes; Escaped also writes "/" as "\/" and every
// UTF-16 code unit from 128 up as a \u escape, Plain writes those as UTF-8.
enum class XJSONStringStyle { System, Escaped, Plain };

class XJSONWriter {
public:
    struct ECannotWriteName : EXJSONError {
        ECannotWriteName() : EXJSONError("Cannot write name in current Json scope") {}
    };
    struct EMultipleRootNotAllowed : EXJSONError {
        EMultipleRootNotAllowed() : EXJSONError(xjsontext::MultipleRootNotAllowed) {}
    };
    struct EObjectOrArrayExpected : EXJSONError {
        EObjectOrArrayExpected() : EXJSONError(xjsontext::ObjectOrArrayExpected) {}
    };
    struct EInvalidNesting : EXJSONError {
        EInvalidNesting() : EXJSONError("Invalid nesting. Not all arrays/objects were properly closed.") {}
    };
    struct EMissingValue : EXJSONError {
        EMissingValue() : EXJSONError("Json value missing") {}
    };
    struct ETooManyDepthLevels : EXJSONError {
        ETooManyDepthLevels() : EXJSONError(xjsontext::TooManyDepthLevels) {}
    };
    struct EEmptyJson : EXJSONError {
        EEmptyJson() : EXJSONError("Json is still empty. Cannot perform operation.") {}
    };
    struct EEmptyName : EXJSONError {
        EEmptyName() : EXJSONError("Cannot write empty name") {}
    };

    // The text reaches the target when the writer is destroyed (or Flush is called).
    explicit XJSONWriter(QIODevice* stream);
    explicit XJSONWriter(QByteArray* target);
    ~XJSONWriter();

    XJSONWriter(const XJSONWriter&) = delete;
    XJSONWriter& operator=(const XJSONWriter&) = delete;

    // n > 0: CR LF and n blanks per level, ": " between name and value; otherwise compact.
    int GetIndentLength() const { return int(FIndent.size()); }
    void SetIndentLength(int n);
    void SetStringStyle(XJSONStringStyle s) { FStyle = s; }
    // A document may be a single string, number, Boolean or null (off: an object or an array).
    void SetScalarRootAllowed(bool on) { FScalarRoot = on; }

    XJSONWriter& WriteBeginObject();
    XJSONWriter& WriteEndObject();
    XJSONWriter& WriteBeginArray();
    XJSONWriter& WriteEndArray();
    XJSONWriter& WriteName(const QString& name);
    XJSONWriter& WriteString(QStringView text);
    XJSONWriter& WriteRawString(QStringView text); // quoted, not escaped
    XJSONWriter& WriteBoolean(bool b);
    XJSONWriter& WriteNull();
    XJSONWriter& WriteDouble(double d);
    XJSONWriter& WriteInteger(qint64 i);
    // A number token exactly as given (a number read from a document, written back unchanged).
    XJSONWriter& WriteRawNumber(QByteArrayView text);
    // Requires the document to hold exactly one closed root value.
    void Close();
    bool closed() const { return FClosed; }

    // Hands the text written so far to the stream; false when the stream refused it.
    bool Flush() { return FWriter.Flush(); }
    // The text not yet flushed.
    const QByteArray& pending() const { return FWriter.buffer(); }
    // Drops the text not yet flushed (after a failed write).
    void discard() { FWriter.clear(); }
    // The member name written and not yet emitted.
    const QString& pendingName() const;

    // Dotted path of the object being written.
    QString fFullName;
    // Element name inside an object list (Items.Item0), set by the persistence engine.
    QString fObjName;

    // Up to 15 significant digits, "." as decimal separator, fixed notation from 1E-4 up to
    // 1E15, else scientific (2.5, 1E-5, 1.23456789012346E17); "NAN", "INF", "-INF".
    static QByteArray FloatToText(double d);
    // The same text written into `out` (at least FloatTextMax characters); its length.
    static constexpr int FloatTextMax = 32;
    static int FloatToChars(double d, char* out);
    // The text as the writer puts it between quotes.
    static QByteArray EscapeString(QStringView text, XJSONStringStyle style = XJSONStringStyle::System);
    // The same written at `out`, which has room for EscapedMax bytes per UTF-16 code unit; the
    // end of what was written.
    static constexpr qsizetype EscapedMax = 6;
    static char* EscapeInto(char* out, QStringView text, XJSONStringStyle style);

private:
    XJSONScope PeekScope() const;
    void ReplaceTop(XJSONScope s);
    void Push(XJSONScope s);
    void NewLine();
    void NewLineIndented();
    void BeforeName();
    void BeforeValue(bool opensContainer);
    void WriteDeferredName();
    void OpenItem(bool array);
    void CloseItem(bool array);
    void InternalWriteString(QStringView text);
    void ChopFullName();
    char* ValueRoom(qsizetype n);
    QStringView nameView() const { return QStringView(FNameData, FNameLength); }

    XJSONStreamWriter FWriter;
    std::array<XJSONScope, XJSONMaxStack> FStack {};
    int FStackSize = 0;
    QByteArray FIndent;
    QByteArray FSeparator;
    bool FClosed = false;
    bool FScalarRoot = false;
    XJSONStringStyle FStyle = XJSONStringStyle::System;
    // The member name written and not yet emitted: in FShortName, or in FLongName past its size.
    bool FHasName = false;
    std::array<char16_t, 48> FShortName;
    QString FLongName;
    const char16_t* FNameData = nullptr;
    qsizetype FNameLength = 0;
    mutable QString FPendingName;
    const QString FNoName;
};
