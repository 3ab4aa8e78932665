/*
 * Gets a hot table's text from the table service client and logs only its size. It can then swap
 * the text for the annotated-JSON pass's escaped form, and it can load the text into an object.
 * Any exception, a missing client included, is logged and answered with an empty string.
 */
#include "services/host/table/txddb.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "core/serializer/tajinfo.h"
#include "core/serializer/tajo.h"
#include "core/serializer/tjserial.h"
#include "services/client/table/txdbservice.h"

ZR_REGISTER(tXDDB, "x.data.table")
{}

tXDDB* xddb = nullptr;

tXDDB::~tXDDB() = default;

QString tXDDB::GetHotTable(const QString& atable, TObject* aobject, bool doAJO)
{
    try {
        // A missing client or service is thrown so that the single catch below logs it and answers
        // empty, as any other failure does.
        if (!client || !client->svc())
            throw std::runtime_error("no table service client");
        QString text = client->svc()->GetHotTable(atable);
        if (text.isEmpty()) {
            vyrn().error(QStringLiteral("GetHotTable"), atable);
            return QString();
        }
        // Tables are logged by size: a row may hold a PIN.
        vyrn().Send(QStringLiteral("GetHotTable ") + atable, text.size());
        if (doAJO) {
            if (const std::unique_ptr<TAJInfo> info = aJ().joInfo(text); info && info->jv) {
                text = info->jv->escapedText();
                vyrn().Send(QStringLiteral("Used AJO"), text.size());
            }
        }
        if (aobject)
            return GSZ().LoadobjectJS(aobject, text);
        return text;
    } catch (...) {
        vyrn().error(QStringLiteral("tXDDB.GetHotTable"), currentExceptionText());
        return QString();
    }
}
