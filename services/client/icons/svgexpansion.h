#pragma once
// SvgExpansion: how many elements and characters of text drawing an SVG goes through, every <use> followed.
// A renderer draws a <use> by drawing what it names once more: a few kilobytes of <use> elements
// can make it walk a million rectangles, or lay out a million characters of text as outlines,
// before a pixel is drawn. The document is fed in reading order; the totals count each element
// (and the text characters inside <text> and <textArea>) as often as drawing reaches it, <defs>
// included, so they bound what any renderer of the document walks. A <use> draws one element of
// the id it names: where several elements share that id, the largest of them is counted. The
// totals take time linear in the elements and uses, however the ids repeat.
#include <QHash>
#include <QString>
#include <QStringView>
#include <QXmlStreamAttributes>

#include <vector>

class SvgExpansion {
public:
    void startElement(QStringView name, const QXmlStreamAttributes& attributes);
    // Character data of the element last started and not yet ended.
    void characters(QStringView text);
    void endElement();

    struct Totals {
        qint64 elements = 0;
        qint64 textCharacters = 0;
        // A <use> reaches itself (through what it names); the totals are then saturated.
        bool loop = false;
    };
    // Each total stops at `saturateAt`, so that no sum overflows however the uses multiply.
    Totals totals(qint64 saturateAt) const;

private:
    struct Node {
        int parent = -1;
        int firstChild = -1;
        int lastChild = -1;
        int nextSibling = -1;
        qint64 characters = 0;
        QString uses; // the id a <use> names; empty otherwise
    };
    std::vector<Node> m_nodes;
    // The elements of each id, in reading order.
    QHash<QString, std::vector<int>> m_ids;
    std::vector<int> m_open;
    int m_textDepth = 0;
};
