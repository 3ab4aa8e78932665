#pragma once
// One record of a zone at the maker's DNS service (an address record, a name record, ...).
#include "core/objects/tao.h"

#include <QString>

class tRecord : public TAO {
    ZR_OBJECT(tRecord, TAO)
public:
    // ttl "60", priority 1, the rest empty or 0 (also what a bare record holds, as a reader
    // makes the records of a list).
    void create() override;

    // Reading gives the type in upper case.
    QString getRecordType() const { return m_RecordType.toUpper(); }
    void setRecordType(const QString& v) { m_RecordType = v; }
    QString host; // empty for the zone's own name
    QString ttl = QStringLiteral("60");
    QString failover;
    int status = 0;
    int dynamicurl_status = 0;
    QString id;
    QString Value; // an address for address records
    int priority = 1;
    QString ZoneName;
    QString APIStatus;

    QString J; // nothing sets it

    // Copies everything but priority and APIStatus (the type upper-cased); the id unless noID.
    void copyFrom(const tRecord* aRecord, bool noID);

private:
    QString m_RecordType;
};
