/*
 * Holds one hot-table row as a column list shared across the pass plus its own values. It renders
 * them through TableTextWriter::valueText, either by column name or as name=text lines.
 */
#include "services/host/table/tdbrow.h"

#include "core/reflection/reflect.h"

// Only these four fields are properties; values are reached through values, Get and valueAt.
ZR_REGISTER(TDBRow, "x.db.table")
{
    c.prop("Key", &TDBRow::Key);
    c.prop("doJson", &TDBRow::doJson);
    c.prop("tn", &TDBRow::tn);
    c.prop("ID", &TDBRow::ID);
}

void TDBRow::setRow(std::shared_ptr<const QList<TableColumn>> columns, QList<QVariant> values)
{
    m_columns = std::move(columns);
    m_values = std::move(values);
}

QStringList TDBRow::values() const
{
    QStringList lines;
    if (!m_columns)
        return lines;
    // Stops at the shorter of the two lists, so a short value list never reads out of range.
    for (int i = 0; i < m_columns->size() && i < m_values.size(); ++i) {
        const TableColumn& c = m_columns->at(i);
        if (c.type != TableColumnType::Other)
            lines << c.name + u'=' + TableTextWriter::valueText(m_values[i]);
    }
    return lines;
}

QString TDBRow::Get(const QString& s) const
{
    if (!m_columns)
        return QString();
    for (int i = 0; i < m_columns->size() && i < m_values.size(); ++i) {
        const TableColumn& c = m_columns->at(i);
        // Columns of type Other never match, and the first case-insensitive match wins.
        if (c.type != TableColumnType::Other && c.name.compare(s, Qt::CaseInsensitive) == 0)
            return TableTextWriter::valueText(m_values[i]);
    }
    return QString();
}
