#pragma once
// TDBRow, one row of a hot table: its key, its column values and its row object.
#include "core/reflection/object.h"
#include "services/client/table/tabletextwriter.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class TDBRow : public TObject {
    ZR_OBJECT(TDBRow, TObject)
public:
    QString Key;
    bool doJson = false;
    QString tn;
    int ID = 0;
    // The row object's compact text (ASCII, as the table text holds it); empty without doJson.
    QByteArray JsonObject;

    // Takes one row: `values` in the order of `columns`. The columns are shared by every row of
    // a pass.
    void setRow(std::shared_ptr<const QList<TableColumn>> columns, QList<QVariant> values);

    // One "name=text" line per column read (columns of a type the table text leaves out are not
    // read), in column order; text is empty for null.
    QStringList values() const;
    // The text of the column named s (without regard to case); empty when there is none.
    QString Get(const QString& s) const;
    // The raw value of a column by its index in the pass's columns.
    const QVariant& valueAt(int i) const { return m_values[i]; }

private:
    std::shared_ptr<const QList<TableColumn>> m_columns;
    QList<QVariant> m_values;
};
