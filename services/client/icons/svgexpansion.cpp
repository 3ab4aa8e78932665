#include "services/client/icons/svgexpansion.h"

#include <algorithm>

namespace {
bool svgElementHoldsText(QStringView name)
{
    return name == QLatin1String("text") || name == QLatin1String("textArea");
}

qint64 saturatedSum(qint64 a, qint64 b, qint64 cap)
{
    return a >= cap - b ? cap : a + b;
}
} // namespace

void SvgExpansion::startElement(QStringView name, const QXmlStreamAttributes& attributes)
{
    const int index = int(m_nodes.size());
    Node node;
    node.parent = m_open.empty() ? -1 : m_open.back();
    for (const QXmlStreamAttribute& a : attributes) {
        // Prefixes are names here, as the renderer reads them: "xlink:href" and "href" alike.
        if (a.name() == QLatin1String("id"))
            m_ids[a.value().trimmed().toString()].push_back(index);
        else if (a.name() == QLatin1String("href") && name == QLatin1String("use")) {
            const QStringView ref = a.value().trimmed();
            if (ref.startsWith(u'#'))
                node.uses = ref.mid(1).trimmed().toString();
        }
    }
    if (node.parent >= 0) {
        Node& parent = m_nodes[size_t(node.parent)];
        if (parent.lastChild >= 0)
            m_nodes[size_t(parent.lastChild)].nextSibling = index;
        else
            parent.firstChild = index;
        parent.lastChild = index;
    }
    m_nodes.push_back(std::move(node));
    m_open.push_back(index);
    if (svgElementHoldsText(name) || m_textDepth > 0)
        ++m_textDepth;
}

void SvgExpansion::characters(QStringView text)
{
    if (m_textDepth > 0 && !m_open.empty())
        m_nodes[size_t(m_open.back())].characters += text.size();
}

void SvgExpansion::endElement()
{
    if (m_open.empty())
        return;
    m_open.pop_back();
    if (m_textDepth > 0)
        --m_textDepth;
}

SvgExpansion::Totals SvgExpansion::totals(qint64 saturateAt) const
{
    // Post-order with an explicit stack (documents nest deeply) over a graph of the elements and,
    // after them, one node per id that a <use> names: an element leads to its children and to
    // the id it uses, an id to its elements. An element counts itself and all it leads to; an id,
    // the largest of its elements. Each edge is followed once.
    const int elementCount = int(m_nodes.size());
    std::vector<const std::vector<int>*> idElements; // of node elementCount + i
    std::vector<int> usedId(m_nodes.size(), -1);
    {
        QHash<QString, int> idNode;
        for (int n = 0; n < elementCount; ++n) {
            const QString& id = m_nodes[size_t(n)].uses;
            const auto elements = id.isEmpty() ? m_ids.constEnd() : m_ids.constFind(id);
            if (elements == m_ids.constEnd())
                continue;
            auto known = idNode.constFind(id);
            if (known == idNode.constEnd()) {
                known = idNode.insert(id, elementCount + int(idElements.size()));
                idElements.push_back(&*elements);
            }
            usedId[size_t(n)] = *known;
        }
    }
    const size_t all = m_nodes.size() + idElements.size();
    enum : char { Unseen, Open, Done };
    std::vector<char> state(all, Unseen);
    std::vector<qint64> elements(all, 0);
    std::vector<qint64> characters(all, 0);
    Totals t;
    const auto successors = [&](int n, const auto& visit) {
        if (n >= elementCount) {
            for (const int e : *idElements[size_t(n - elementCount)])
                visit(e);
            return;
        }
        for (int c = m_nodes[size_t(n)].firstChild; c >= 0; c = m_nodes[size_t(c)].nextSibling)
            visit(c);
        if (usedId[size_t(n)] >= 0)
            visit(usedId[size_t(n)]);
    };
    std::vector<std::pair<int, bool>> stack; // node, all its successors done
    for (int root = 0; root < elementCount; ++root) {
        if (m_nodes[size_t(root)].parent >= 0)
            continue;
        stack.push_back({root, false});
        while (!stack.empty()) {
            const auto [n, finishing] = stack.back();
            stack.pop_back();
            if (finishing) {
                const bool id = n >= elementCount;
                qint64 e = id ? 0 : 1;
                qint64 c = id ? 0 : m_nodes[size_t(n)].characters;
                successors(n, [&](int s) {
                    e = id ? std::max(e, elements[size_t(s)]) : saturatedSum(e, elements[size_t(s)], saturateAt);
                    c = id ? std::max(c, characters[size_t(s)]) : saturatedSum(c, characters[size_t(s)], saturateAt);
                });
                elements[size_t(n)] = std::min(e, saturateAt);
                characters[size_t(n)] = std::min(c, saturateAt);
                state[size_t(n)] = Done;
                continue;
            }
            if (state[size_t(n)] == Done)
                continue;
            state[size_t(n)] = Open;
            stack.push_back({n, true});
            successors(n, [&](int s) {
                if (state[size_t(s)] == Open) {
                    // A node still open is an ancestor on this walk: a use that reaches itself.
                    t.loop = true;
                    elements[size_t(s)] = saturateAt;
                    characters[size_t(s)] = saturateAt;
                } else if (state[size_t(s)] == Unseen) {
                    stack.push_back({s, false});
                }
            });
        }
        t.elements = saturatedSum(t.elements, elements[size_t(root)], saturateAt);
        t.textCharacters = saturatedSum(t.textCharacters, characters[size_t(root)], saturateAt);
    }
    if (t.loop) {
        t.elements = saturateAt;
        t.textCharacters = saturateAt;
    }
    return t;
}
