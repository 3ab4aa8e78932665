#pragma once
// TAJInfo: the metadata of one annotated JSON value ("$field-meta" members), with its printing options
// and the display text of JSON (JSONUnescape).
#include "core/reflection/object.h"
#include "core/serializer/jsonnode.h"

#include <QList>
#include <QString>

#include <memory>
#include <stdexcept>
#include <utility>

// An escape that JSONUnescape cannot turn into text; the message names its position.
class EAJOError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TAJStringOptions : public TObject {
    ZR_OBJECT(TAJStringOptions, TObject)
public:
    bool RemoveEsc = true;
    int indent = 2;
    bool RemoveQuotes = false;
    bool RemoveCommas = false;
    bool FEscChars = false;
};

class TAJInfo : public TObject {
    ZR_OBJECT(TAJInfo, TObject)
public:
    ~TAJInfo() override;
    void create() override;

    // The value described. A record made from text or by ArraytoList holds its value itself;
    // one registered for a value of the caller's refers to it.
    JsonNode* jv = nullptr;
    void holdValue(JsonNode v);

    // Metadata name ("$" field "-" meta) to its value as text, in the order first added.
    QList<std::pair<QString, QString>> Props;
    bool prepared = false;
    std::unique_ptr<TAJStringOptions> StringOptions;

    void AddProp(const QString& afield, const QString& aprop, const QString& avalue);
    QString Prop(const QString& afield, const QString& aprop) const;
    void dtype(const QString& afield, const QString& avalue) { AddProp(afield, QStringLiteral("dtype"), avalue); }
    void Order(const QString& afield, int avalue) { AddProp(afield, QStringLiteral("order"), QString::number(avalue)); }
    void hl(const QString& afield, int alevel) { AddProp(afield, QStringLiteral("hl"), QString::number(alevel)); }
    void hl1(const QString& afield) { hl(afield, 1); }
    void hl2(const QString& afield) { hl(afield, 2); }
    void hl3(const QString& afield) { hl(afield, 3); }
    void hltop(const QString& afield, int apos)
    {
        hl1(afield);
        Order(afield, apos);
    }
    bool isHL(const QString& afield) const { return !Prop(afield, QStringLiteral("hl")).isEmpty(); }
    // -1 for an empty field name, and when the level is missing or not a number.
    int getHL(const QString& afield) const;

    // Writes every recorded metadata member into the value and into the objects of its arrays.
    void prepare();
    void DoObject(JsonNode& jo);
    void DoArray(JsonNode& ja);
    // The value printed with StringOptions.indent blanks per level, made display text when
    // RemoveEsc is on; empty (and logged) when that fails.
    QString jvString();

    // Display text from JSON text: escapes replaced (\n by CRLF, \r dropped), the rest copied,
    // quotes included. A broken escape raises EAJOError "Invalid escape at position p" with the
    // backslash's position counted from 1. A \u surrogate pair gives its one character; half a
    // pair gives U+FFFD.
    static QString JSONUnescape(const QString& Source, const QString& CRLF);

private:
    std::unique_ptr<JsonNode> m_held;
};
