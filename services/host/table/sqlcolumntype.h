#pragma once
// SQL column type: the table-service column type of a database column as Qt SQL describes it.
// MariaDB's own type code decides where the driver gives one, else the value type.
#include "services/client/table/tabletextwriter.h"

class QSqlField;
class QSqlRecord;

TableColumnType sqlColumnType(const QSqlField& f);
// Every column of a record, in order, with its name and type.
QList<TableColumn> sqlTableColumns(const QSqlRecord& r);
