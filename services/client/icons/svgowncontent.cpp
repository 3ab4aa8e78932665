#include "services/client/icons/svgowncontent.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {
// A reference the picture resolves inside itself: a fragment of the document or a data: address.
bool svgRefIsOwn(QStringView value)
{
    const QStringView v = value.trimmed();
    return v.isEmpty() || v.startsWith(u'#') || v.startsWith(QLatin1String("data:"), Qt::CaseInsensitive);
}

bool svgAttrReachesOut(const QXmlStreamAttribute& a)
{
    return a.name() == QLatin1String("href") && !svgRefIsOwn(a.value());
}

bool svgElementReachesOut(const QXmlStreamReader& xml)
{
    for (const QXmlStreamAttribute& a : xml.attributes())
        if (svgAttrReachesOut(a))
            return true;
    return false;
}

// As Qt's SVG reader reads it: prefixes are names, so that an undeclared "xlink:" still reads,
// and an href is found whatever its prefix.
void svgReaderAsQtReads(QXmlStreamReader& xml)
{
    xml.setNamespaceProcessing(false);
}
} // namespace

QByteArray svgOwnContent(const QByteArray& svg, QString* why)
{
    const auto refuse = [why](const QString& reason) {
        if (why)
            *why = reason;
        return QByteArray();
    };
    bool reachesOut = false;
    {
        QXmlStreamReader xml(svg);
        svgReaderAsQtReads(xml);
        while (!xml.atEnd()) {
            switch (xml.readNext()) {
            case QXmlStreamReader::DTD:
                return refuse(QStringLiteral("the SVG has a DOCTYPE (entities are not taken)"));
            case QXmlStreamReader::ProcessingInstruction:
                reachesOut = true;
                break;
            case QXmlStreamReader::StartElement:
                reachesOut = reachesOut || svgElementReachesOut(xml);
                break;
            default:
                break;
            }
        }
        if (xml.hasError())
            return refuse(QStringLiteral("the SVG is not well-formed: %1 (line %2)")
                              .arg(xml.errorString())
                              .arg(xml.lineNumber()));
    }
    if (!reachesOut)
        return svg;

    QByteArray out;
    QXmlStreamWriter writer(&out);
    QXmlStreamReader xml(svg);
    svgReaderAsQtReads(xml);
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::ProcessingInstruction || token == QXmlStreamReader::Invalid)
            continue;
        if (token != QXmlStreamReader::StartElement) {
            writer.writeCurrentToken(xml);
            continue;
        }
        if (xml.name() == QLatin1String("image") && svgElementReachesOut(xml)) {
            // A picture made only of what it names has nothing of its own to draw.
            xml.skipCurrentElement();
            continue;
        }
        // By the names as written: with prefixes taken as names, namespace declarations are
        // attributes like the others.
        writer.writeStartElement(xml.qualifiedName().toString());
        for (const QXmlStreamAttribute& a : xml.attributes())
            if (!svgAttrReachesOut(a))
                writer.writeAttribute(a.qualifiedName().toString(), a.value().toString());
    }
    if (xml.hasError() || writer.hasError())
        return refuse(QStringLiteral("the SVG could not be rewritten: %1").arg(xml.errorString()));
    return out;
}
