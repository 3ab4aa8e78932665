#pragma once
// tAJO: the annotated JSON processor, which applies and removes a document's "$field-meta" members.
// Records the "$field-meta" members of a document in its metadata record, applies "dtype" and
// "order" to the data members, and removes the metadata.
#include "core/reflection/object.h"
#include "core/reflection/typeinfo.h"
#include "core/serializer/jsonnode.h"
#include "core/serializer/tajinfo.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>

class tAJC;

enum class tAJODateFormat { dfShort, dfLong };
ZR_ENUM(tAJODateFormat, dfShort, dfLong)

class tAJO : public TObject {
    ZR_OBJECT(tAJO, TObject)
public:
    bool AutoDates = false;
    tAJODateFormat fmtDates = tAJODateFormat::dfShort;
    bool timeAgoDates = false;

    // The record of a value of the caller's, made on first use. It lives as long as this
    // processor, which is why a processor belongs to whoever processes a document.
    TAJInfo& joInfo(JsonNode& jv);
    // A new record holding the parsed text, the caller's to keep; nullptr (logged) for text that
    // is not JSON. Nothing is kept here, so a shared processor does not grow with calls.
    std::unique_ptr<TAJInfo> joInfo(const QString& aJson);

    // Objects and arrays are processed; any other value is left alone. The metadata goes into
    // joInfo(jv), except the outermost object's own when noinfo is set.
    void parse(JsonNode& jv, bool noinfo);
    void parseObject(JsonNode& Origjv, JsonNode& ajo, bool noinfo);
    void parseArray(JsonNode& Origjv, JsonNode& ja, bool noinfo);
    // apair: the index of the metadata member in ajo.
    void ProcessAJC(JsonNode& Origjv, JsonNode& ajo, int apair);
    // Raises EAJOError for a position that is not a whole number or lies outside the object.
    void ProcessOrder(JsonNode& Origjv, JsonNode& ajo, int apair);

    // The meta name of a "$field-meta" name; empty for a data member's name.
    static QString isProp(const QString& s);
    // The field of a "$field-meta" name (double quotes ignored); empty for a data member's name.
    static QString propField(const QString& s);
    static tAJC* GetAJC(const QString& s);
    TAJInfo* GetInfo(bool noRemove) { return nullptr; }

    // An object with one member per element of the JSON array j, named by the element's
    // namefield member (which leaves the element), each marked as a top headline at position 0.
    // Elements that are not objects or lack namefield are skipped; text that is not an array
    // raises EAJOError.
    std::unique_ptr<TAJInfo> ArraytoList(const QString& j, const QString& namefield);

private:
    std::mutex m_lock; // infoList
    std::map<const JsonNode*, std::unique_ptr<TAJInfo>> infoList;
};

// The shared processor.
tAJO& aJ();
