#pragma once
// TTableWriter: the table service's row writer, one JSON object into one row; and tVType.
// One JSON object into one row of a served table, selected by its key column, edited when it exists
// and inserted when it does not, with the members that may be written put into the columns of the
// same names as bound values; and tVType, how a key value is compared.
#include "core/reflection/object.h"
#include "core/reflection/typeinfo.h"
#include "services/host/table/txdb.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSqlField>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <utility>

class QSqlQuery;
enum tVType { vtUnknown = 0, vtString = 1, vtInt = 2 };
ZR_ENUM(tVType, vtUnknown, vtString, vtInt)

class TTableWriter : public TObject {
    ZR_OBJECT(TTableWriter, TObject)
public:
    ~TTableWriter() override;
    // Runs init.
    void create() override;
    // Makes the writer's database connection (this thread's); RF "ID", AOGOnlyOnNew on.
    void init();

    QString tn;
    QString kf;
    QString RF = QStringLiteral("ID");
    bool kfauto = false;
    bool IgnoreID = false;
    bool ForceKFInt = false;
    bool AOGOnlyOnNew = true;
    QString Query; // declared; nothing reads it

    QSqlQuery* getq() const;

    // Writes the object into one row and answers the row's RF value as the database has it
    // after the write; null (QVariant::fromValue(nullptr)) when nothing was written: a table
    // that is not served, a key or return field or a member that is not one of its columns, a
    // missing key (unless the key column is filled by the database), a failed statement.
    //
    // A number is written as its column's type and as it was sent: whole numbers into integer
    // columns exactly (64 bits signed or unsigned, beyond them as their digits, which the server
    // refuses out of range), into DECIMAL columns their digits, floats as floats, a day count into
    // a date-time column as that date-time. A text into a date-time column is the wall time it
    // names to the microsecond (the server keeps what the column holds). A value the column
    // cannot hold as it was sent (a date-time outside the years 1 to 9999, a text that names
    // no date-time) writes nothing and answers null. `source`, the text aJO was read from, gives
    // the numbers a double cannot hold; without it they go as doubles. A key that the
    // database fills (auto-increment) given as null, 0 or -1 inserts a row without it. An edit
    // changes the selected row only. Two requests that both find no row insert it once: a key
    // the table keeps unique is inserted by one and edited by the other; for any other key
    // writers of it wait for each other (a lock on the server) and look again.
    QVariant WriteObject(const QJsonObject& aJO, const QString& source = QString());
    // The text as a JSON object; text that is not one is logged and answers null.
    QVariant WriteObject(const QString& J);
    // The object's JSON (the published properties, without the class member).
    QVariant writeObject(TObject* aObject);

    // -1 failure, 1 the row exists and will be edited, 2 a row will be inserted. Needs the
    // table's columns (WriteObject reads them first).
    int SelectAdd(const QString& afield, const QVariant& aval);

    // The member aName (exactly, else without regard to case): a text, a whole number (64 bits),
    // a float or a Boolean; invalid for anything else (absent, null, object, array).
    QVariant GetVal(const QJsonObject& aJO, const QString& aName) const;
    QVariant GetKeyVal(const QJsonObject& aJO) const { return GetVal(aJO, kf); }
    tVType VT(const QVariant& aval) const;

    // Inserts a row of defaults and answers its key column's value; null on failure.
    QVariant NewRecord();
    // Deletes the rows whose "id" is one of ids (-1 entries left out). Runs nothing when no id
    // is left.
    void RemoveRecords(const QList<int>& ids);

    // A JSON value as the value bound for a column of that field's type (null for a JSON null,
    // object or array); nullopt for one the column cannot hold as it was sent. `numberText`: a
    // number's text as the JSON held it, taken where a double does not hold it.
    static std::optional<QVariant> columnValue(const QSqlField& field, const QJsonValue& v,
                                               QStringView numberText = {});
    // A column value read back as the wire carries it (date-times as day counts).
    static QJsonValue wireValue(const QVariant& v);

private:
    bool loadColumns();
    // A member's value for its column (columnValue), with the number's text from the source.
    std::optional<QVariant> boundValue(const QSqlField& field, const QString& member, const QJsonValue& v) const;
    std::optional<QString> realColumn(const QString& name) const;
    bool autoKey(const QVariant& key) const;
    QVariant readBack(const QString& column, const QString& where, const QVariant& whereValue);
    // A member that is not a column is left out of the row, and only its name is logged (its
    // value may be a PIN sent under the wrong name); a name never reaches a statement unchecked.
    void logSkippedMembers(const QJsonObject& aJO) const;
    // The key as it is bound for its column (of the column's type; a whole number with
    // ForceKFInt); nullopt (logged) when ForceKFInt finds no whole number.
    std::optional<QVariant> boundKeyOf(const QJsonObject& aJO, const QString& key, const QVariant& keyValue) const;
    // Where the row just inserted is found again: the number the database handed out, else its
    // primary key or its key as written.
    std::pair<QString, QVariant> insertedRow(const QString& key, const QVariant& boundKey) const;
    // Edits the row SelectAdd found with m_values; throws when the statement fails.
    void updateRow();
    // The members written for a row found (mode 1) or new (mode 2), added to m_values.
    void collectValues(const QJsonObject& aJO, int mode);
    // Inserts m_values as a new row: the rows inserted, -1 after a failure (one numbered
    // `unlogged` not logged).
    int insertRow(int unlogged);

    std::unique_ptr<txdb> m_db;
    // The text the object being written was read from, and its numbers' texts once needed.
    QString m_source;
    mutable std::optional<QHash<QString, QString>> m_numberTexts;
    QSqlRecord m_columns;
    QString m_autoColumn; // the column the database numbers; empty when none
    QString m_primaryKey;
    QStringList m_uniqueColumns;
    // What SelectAdd found: the edited row's locator, or the key to put into the new row.
    QString m_whereColumn;
    QVariant m_whereValue;
    QList<QPair<QString, QVariant>> m_values;
};
