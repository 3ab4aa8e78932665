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
    // Post-order over children and use targets, with an explicit stack (documents nest deeply).
    enum : char { Unseen, Open, Done };
    std::vector<char> state(m_nodes.size(), Unseen);
    std::vector<qint64> elements(m_nodes.size(), 0);
    std::vector<qint64> characters(m_nodes.size(), 0);
    Totals t;
    const auto successors = [this](int n, const auto& visit) {
        for (int c = m_nodes[size_t(n)].firstChild; c >= 0; c = m_nodes[size_t(c)].nextSibling)
            visit(c);
        if (!m_nodes[size_t(n)].uses.isEmpty())
            for (const int target : m_ids.value(m_nodes[size_t(n)].uses))
                visit(target);
    };
    std::vector<std::pair<int, bool>> stack; // node, all its successors done
    for (int root = 0; root < int(m_nodes.size()); ++root) {
        if (m_nodes[size_t(root)].parent >= 0)
            continue;
        stack.push_back({root, false});
        while (!stack.empty()) {
            const auto [n, finishing] = stack.back();
            stack.pop_back();
            if (finishing) {
                qint64 e = 1;
                qint64 c = m_nodes[size_t(n)].characters;
                successors(n, [&](int s) {
                    e = saturatedSum(e, elements[size_t(s)], saturateAt);
                    c = saturatedSum(c, characters[size_t(s)], saturateAt);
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
