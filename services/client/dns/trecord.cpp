#include "services/client/dns/trecord.h"

#include "core/reflection/reflect.h"

ZR_REGISTER(tRecord, "dns.types")
{
    c.prop("RecordType", &tRecord::getRecordType, &tRecord::setRecordType);
    c.prop("host", &tRecord::host);
    c.prop("ttl", &tRecord::ttl);
    c.prop("failover", &tRecord::failover);
    c.prop("status", &tRecord::status);
    c.prop("dynamicurl_status", &tRecord::dynamicurl_status);
    c.prop("id", &tRecord::id);
    c.prop("Value", &tRecord::Value);
    c.prop("priority", &tRecord::priority);
    c.prop("ZoneName", &tRecord::ZoneName);
    c.prop("APIStatus", &tRecord::APIStatus);
}

void tRecord::create()
{
    inherited::create();
    // The same defaults as the field initialisers, set again so any record that create runs on
    // ends with ttl "60" and priority 1.
    ttl = QStringLiteral("60");
    priority = 1;
}

void tRecord::copyFrom(const tRecord* aRecord, bool noID)
{
    // A null source or a copy onto itself does nothing.
    if (!aRecord || aRecord == this)
        return;
    // getRecordType upper-cases, so a source type "a" is stored as "A"; priority and APIStatus
    // keep this record's values.
    m_RecordType = aRecord->getRecordType();
    host = aRecord->host;
    ttl = aRecord->ttl;
    failover = aRecord->failover;
    status = aRecord->status;
    dynamicurl_status = aRecord->dynamicurl_status;
    if (!noID)
        id = aRecord->id;
    Value = aRecord->Value;
    ZoneName = aRecord->ZoneName;
}
