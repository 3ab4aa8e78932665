/*
 * Builds the inspector's tree of rows from an object's reflected properties and keeps it in step
 * with the object. txixTree reads each shown property into a row, recursing into class-typed
 * values; list properties become list rows whose elements get their own rows. Every structural
 * change is reported to the listener as a begin/end pair, except during rebuild, where the
 * listener is detached so it hears one reset. DoGetNodeText turns stored texts into the mark-up
 * the view paints, including the "add" and "Delete" links that DoNodeAnchorClick handles. Adding
 * and removing elements goes through the list's own reflected Add and Remove methods.
 */
#include "ui/inspector/ixtree.h"

#include "ui/inspector/valuetext.h"

#include "core/exceptiontext.h"
#include "core/reflection/objectlist.h"
#include "core/logger.h"

#include <QSet>

#include <algorithm>
#include <exception>

ZR_REGISTER(txixTree, "ui")
{}

int txixNode::row() const
{
    // The hidden root has no siblings, so its position is 0.
    if (!parent)
        return 0;
    // Views ask for a row's position all the time; rows are only appended or removed, so the
    // last position, or the one before it after a removal above, is nearly always right.
    const auto& c = parent->children;
    // Example: a row at position 5 whose earlier sibling at 2 was removed now sits at 4; the
    // second guess, hint minus one, finds it without a scan.
    for (int guess : {m_rowHint, m_rowHint - 1})
        if (guess >= 0 && std::size_t(guess) < c.size() && c[std::size_t(guess)].get() == this)
            return m_rowHint = guess;
    for (std::size_t i = 0; i < c.size(); ++i)
        if (c[i].get() == this)
            return m_rowHint = int(i);
    // Reached only when the row is not among its parent's children.
    return -1;
}

void txixNode::setText(int col, const QString& t)
{
    // Pads with empty texts so that `col` exists; setting column 3 on a two-text row adds two
    // empty texts first.
    while (text.size() <= col)
        text << QString();
    text[col] = t;
}

void txixNameList::Add(const QString& s)
{
    // Names differing only in case count as the same, so the list holds each name once.
    if (contains(s))
        return;
    // Inserting at the case-insensitive lower bound keeps the names sorted without case.
    const auto at = std::lower_bound(m_names.begin(), m_names.end(), s, [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    m_names.insert(at, s);
}

bool txixNameList::contains(const QString& s) const
{
    return std::any_of(m_names.begin(), m_names.end(),
                       [&](const QString& n) { return n.compare(s, Qt::CaseInsensitive) == 0; });
}

txixTree::txixTree()
{
    // Every tree starts with two columns: the property name and its value text.
    setColumnCount(2);
    NodeMan().addTree(this);
}

txixTree::~txixTree()
{
    NodeMan().removeTree(this);
}

void txixTree::setColumnCount(int n)
{
    // m_widths and m_cols grow and shrink together, so a column's index is valid in both; each new
    // column is 100 wide and knows its own index.
    while (int(m_cols.size()) < n) {
        m_widths.push_back(100);
        m_cols.push_back(std::make_unique<txColData>(this, int(m_cols.size())));
    }
    while (int(m_cols.size()) > n) {
        m_cols.pop_back();
        m_widths.pop_back();
    }
}

int txixTree::columnLeft(int i) const
{
    int left = 0;
    // Sums the widths of the columns before `i`; with two columns of 100, columnLeft(1) is 100 and
    // any `i` of 2 or more gives 200.
    for (int c = 0; c < i && c < int(m_widths.size()); ++c)
        left += m_widths[std::size_t(c)];
    return left;
}

void txixTree::setColumnWidth(int i, int w)
{
    // An index outside the columns is ignored.
    if (i >= 0 && i < int(m_widths.size()))
        m_widths[std::size_t(i)] = w;
}

// Pre-order walk: each row is passed to `f` before its children; the row handed in, here the root,
// is not passed itself.
static void visit(txixNode* n, const std::function<void(txixNode*)>& f)
{
    for (std::size_t i = 0; i < n->children.size(); ++i) {
        txixNode* c = n->children[i].get();
        f(c);
        visit(c, f);
    }
}

void txixTree::forEach(const std::function<void(txixNode*)>& f)
{
    visit(&m_root, f);
}

txixNode* txixTree::findRow(const QString& path)
{
    txixNode* n = &m_root;
    // Each part of the path is matched exactly against column 0 texts, one tree level per part;
    // the first sibling that matches is taken.
    for (const QString& part : path.split(u'/')) {
        txixNode* next = nullptr;
        for (auto& c : n->children)
            if (c->textAt(0) == part) {
                next = c.get();
                break;
            }
        if (!next)
            return nullptr;
        n = next;
    }
    return n;
}

txixNode* txixTree::addChild(txixNode* parent)
{
    // A null parent means a top-level row under the hidden root.
    if (!parent)
        parent = &m_root;
    // New rows are only ever appended, so the listener is told the position just past the last
    // child.
    const int row = int(parent->children.size());
    if (m_listener)
        m_listener->beginInsert(parent, row);
    parent->children.push_back(std::make_unique<txixNode>(this, parent));
    // Seeds row()'s hint so its first lookup needs no scan.
    parent->children.back()->m_rowHint = row;
    txixNode* n = parent->children.back().get();
    // Every new row starts with two empty column texts.
    n->text = QStringList(QString()) << QString();
    if (m_listener)
        m_listener->endInsert();
    return n;
}

void txixTree::deleteNode(txixNode* n)
{
    if (!n || n->isRoot())
        return;
    // If the active row is `n` or lies below it, it is cleared first, so the tree never keeps an
    // active row that is about to be destroyed.
    for (txixNode* a = m_active; a; a = a->parent)
        if (a == n) {
            setActiveNode(nullptr);
            break;
        }
    txixNode* parent = n->parent;
    const int row = n->row();
    if (m_listener)
        m_listener->beginRemove(parent, row);
    // Erasing destroys the row and, through the owning pointers, every row below it.
    parent->children.erase(parent->children.begin() + row);
    if (m_listener)
        m_listener->endRemove();
}

void txixTree::setActiveNode(txixNode* n)
{
    m_active = n;
    if (m_listener)
        m_listener->activeNodeChanged(n);
}

void txixTree::setaObject(TObject* o)
{
    m_object = o;
    // The old rows are about to go, so the active row is cleared before the rebuild.
    setActiveNode(nullptr);
    rebuild();
}

void txixTree::InternalRebuildList(bool)
{
    if (m_active)
        setActiveNode(nullptr); // the active row is about to go
    rebuild();
    vyrn().Send(QStringLiteral("InternalRebuildList"));
}

void txixTree::rebuild()
{
    TObject* o = m_object;
    if (m_listener)
        m_listener->beginReset();
    // While detached, addChild and setCell send nothing; the listener is put back before endReset.
    txixTreeListener* l = m_listener;
    m_listener = nullptr; // one reset instead of a message per row
    m_root.children.clear();
    if (o)
        ReadObject(o, nullptr);
    m_listener = l;
    if (m_listener)
        m_listener->endReset();
}

void txixTree::ReadObject(TObject* o, txixNode* parent)
{
    if (!o)
        return;
    // Properties are read in name order; a null parent puts their rows at the top level.
    for (const PropInfo* p : o->classInfo().properties(PropOrder::ByName))
        ReadProperty(o, p, parent, nullptr);
}

QString txixTree::qualifiedName(const QString& name, const txixNode* context) const
{
    QString q = name;
    for (const txixNode* n = context; n && !n->isRoot(); n = n->parent)
        q = (n->data.ObjectData ? n->data.ObjectData->ClassName() : n->textAt(0)) + u'.' + q;
    return q;
}

bool txixTree::isAllowed(const QString& q)
{
    // In xEx mode a name passes unless excluded; in any other mode it must be on the inclusion
    // list. Rejected names are reported.
    const bool ok = IncMode == txIncMode::xEx ? !exList.contains(q) : incList.contains(q);
    if (!ok)
        vyrn().Send(QStringLiteral("Not Allowed"), q);
    return ok;
}

bool txixTree::isGenericList(const ClassInfo& c)
{
    // Walks the class and all its ancestors, matching by class-name prefix.
    for (const ClassInfo* k = &c; k; k = k->parent())
        if (k->name().startsWith(QLatin1String("TList<")) || k->name().startsWith(QLatin1String("TObjectList<")))
            return true;
    return false;
}

void txixTree::ReadProperty(TObject* o, const PropInfo* p, txixNode* parent, txixNode* replace)
{
    // `replace` is an existing row to refill in place, as UpdateValues does, instead of a new
    // child of `parent`.
    if (!o || !p || !p->hasGetter() || !p->isShown())
        return;
    const QString name = p->name;
    const TypeKind kind = p->kind();
    // With nothing excluded every name passes: the qualified name is not built at all.
    const bool everyName = IncMode == txIncMode::xEx && exList.names().isEmpty();
    // The filter runs before the kind check, so a rejected method property is still reported as
    // not allowed.
    if (!everyName && !isAllowed(qualifiedName(name, replace ? replace : parent)))
        return;
    if (kind == TypeKind::Method || kind == TypeKind::Unknown)
        return;
    txixNode* row = replace ? replace : addChild(parent);
    row->setText(0, name);
    row->prop = p;
    row->owner = o;
    vyrn().Send(QStringLiteral("Read Property"), name);
    if (kind == TypeKind::Class) {
        TObject* value = p->get(o).toObject();
        // A class property whose value is null keeps a row showing only its name.
        if (!value)
            return;
        const ClassInfo* declared = p->propertyClass();
        // A component held by a component-typed property is shown by its Name and not expanded.
        if (declared && declared->inheritsFrom(u"TComponent") && value->classInfo().inheritsFrom(u"TComponent")) {
            setCell(row, 1, GP(value, QStringLiteral("Name")).toString());
            return;
        }
        if (isGenericList(value->classInfo()) && ShowLists) {
            readList(value, row);
            return;
        }
        setCell(row, 1, u'(' + value->ClassName() + u')');
        // An object met again on its own path (a property that leads back to an owner) is
        // shown by its class name only: reading it again would never end.
        for (txixNode* a = row; a && !a->isRoot(); a = a->parent)
            if (a->owner == value)
                return;
        // The inspected object itself is never read again below its own rows.
        if (value == m_object)
            return;
        ReadObject(value, row);
        return;
    }
    const QString text = propertyText(*p, o);
    // An empty text leaves the cell as it was, so on a refill the previous value text stays.
    if (!text.isEmpty())
        setCell(row, 1, text);
}

void txixTree::setCell(txixNode* n, int col, const QString& t)
{
    // Setting is skipped only when the column already exists with the same text; an empty text for
    // a missing column still creates it.
    if (n->textAt(col) == t && col < n->text.size())
        return;
    n->setText(col, t);
    if (m_listener)
        m_listener->nodeChanged(n);
}

int txixTree::listCount(TObject* list)
{
    // Object containers are asked first, then value containers; any other object counts as empty.
    if (auto* c = dynamic_cast<IObjectContainer*>(list))
        return c->Count();
    if (auto* c = dynamic_cast<IValueContainer*>(list))
        return c->Count();
    return 0;
}

TObject* txixTree::listAt(TObject* list, int i)
{
    // Only object containers yield elements; elements of value containers come back as null.
    if (auto* c = dynamic_cast<IObjectContainer*>(list))
        return i >= 0 && i < c->Count() ? c->ObjectAt(i) : nullptr;
    return nullptr;
}

void txixTree::readList(TObject* list, txixNode* row)
{
    row->data.ObjectData = list;
    row->data.readOnly = true;
    row->data.isListObject = true;
    row->data.objectList = list;
    if (ExtendedListNode)
        row->extended = true;
    QSet<const TObject*> shown;
    // Elements that already have rows, and elements met again later in the list, get no new row;
    // null elements always get one.
    for (const auto& c : row->children)
        if (c->data.ObjectData)
            shown.insert(c->data.ObjectData);
    const int n = listCount(list);
    for (int i = 0; i < n; ++i) {
        TObject* element = listAt(list, i);
        if (element && shown.contains(element))
            continue;
        if (element)
            shown.insert(element);
        txixNode* child = addElementRow(row, element, list, false);
        // Records the element's position in the list, which counts skipped duplicates too.
        child->data.objectIndex = i;
    }
}

txixNode* txixTree::addElementRow(txixNode* listRow, TObject* element, TObject* list, bool added)
{
    txixNode* child = addChild(listRow);
    child->data.ObjectData = element;
    child->data.objectList = list;
    child->data.isListItem = true;
    // Elements read from the list are read-only; elements just added through the tree are not.
    child->data.readOnly = !added;
    if (ShowListObjects && element)
        ReadObject(element, child);
    return child;
}

QString txixTree::DoGetNodeText(txixNode* n, int col)
{
    QString t = n->textAt(col);
    txNodeData& d = n->data;
    // A text differing from the last non-empty text returned for this column marks the row changed
    // and fires onValChanged; only columns that lastText covers are tracked.
    if (col < d.lastText.size()) {
        const QString old = d.lastText[col];
        if (!old.isEmpty() && old != t) {
            d.setChanged(true);
            onValChanged(sender, n);
        }
        d.lastText[col] = t;
    }
    // Cells are drawn as mark-up: a value is shown as the text it is, and only the mark-up the
    // tree builds itself (line breaks, list links and their indents) is interpreted.
    if (!d.isListObject && !d.isListItem)
        t = t.toHtmlEscaped();
    // Runs after escaping, so the inserted <BR> survives as mark-up.
    if (BRLineBreaks)
        t.replace(QLatin1String("\r\n"), QLatin1String("<BR>"), Qt::CaseInsensitive);
    if (!d.isListObject && !d.isListItem)
        return t;
    QString name;
    onGetGenericName(sender, d.ObjectData, col, name);
    auto indent = [](int pad) {
        return pad > 0 ? QStringLiteral("<IND x=\"") + QString::number(pad) + QStringLiteral("\">") : QString();
    };
    static const QString linkEnd = QStringLiteral("</FONT></a>");
    if (d.isListObject) {
        QString count;
        if (col == ListCountCol)
            count = QString::number(listCount(d.ObjectData)) + QStringLiteral(" items");
        QString add;
        if (col == ListAddCol) {
            // The link is padded to line up at ListWidth characters; with ListWidth 40, ListAdd of
            // 3 characters, "5 items" (7) and no name, pad is 30, an indent of 30 non-breaking
            // spaces. A pad of 0 or less adds no indent.
            const int pad = ListWidth - int(ListAdd.size()) - int(count.size()) - int(name.size());
            add = QStringLiteral("<a href=\"add\"><FONT color=\"gcLightGreen\">") + indent(pad) + ListAdd + linkEnd;
        }
        const QString r = (name.isEmpty() ? QString() : name + QStringLiteral("  ")) + count + add;
        // When neither a name, a count nor a link was produced, the row's own text is kept.
        if (!r.isEmpty())
            t = r;
        return t;
    }
    if (!name.isEmpty())
        t = name;
    if (col == ListRemoveCOl) {
        const int pad = ListWidth - int(ListRemove.size()) - int(t.size());
        t += QStringLiteral("<a href=\"Delete\"><FONT  color=\"gcred\">") + indent(pad) + ListRemove + linkEnd;
    }
    return t;
}

void txixTree::UpdateValues()
{
    vyrn().Send(QStringLiteral("Update Values"));
    forEach([this](txixNode* n) {
        // Only column 1 is compared, so a row is marked changed when its value text differs after
        // the refill.
        const QString old = n->textAt(1);
        try {
            if (n->owner && n->prop) {
                vyrn().Send(QStringLiteral("Updating ") + n->textAt(0));
                // Class-typed rows are not refilled, so their subtrees are left as read.
                if (n->prop->kind() != TypeKind::Class)
                    ReadProperty(n->owner, n->prop, nullptr, n);
            }
            if (n->textAt(1) != old)
                n->data.setChanged(true);
        } catch (...) {
            vyrn().error(QStringLiteral("UpdateValues ") + n->textAt(0), currentExceptionText());
        }
    });
    // A single notice with a null row stands for the whole tree.
    if (m_listener)
        m_listener->nodeChanged(nullptr);
}

TValue txixTree::GP(TObject* o, const QString& name) const
{
    // A null object, a missing property or a throwing getter all give an empty TValue.
    if (!o)
        return TValue();
    try {
        const PropInfo* p = o->classInfo().property(name, true);
        return p ? p->get(o) : TValue();
    } catch (...) {
        vyrn().error(QStringLiteral("GP ") + name, currentExceptionText());
        return TValue();
    }
}

bool txixTree::SP(TObject* o, const QString& name, const TValue& v) const
{
    if (!o)
        return false;
    try {
        const PropInfo* p = o->classInfo().property(name, true);
        // False when there is no such property, it has no setter, or setting fails.
        return p && p->hasSetter() && p->set(o, v);
    } catch (...) {
        vyrn().error(QStringLiteral("SP ") + name, currentExceptionText());
        return false;
    }
}

// The class of the parameter named "Value" of the list's `method`, when it is class-typed.
static const ClassInfo* valueParamClass(TObject* list, const QString& method)
{
    if (!list)
        return nullptr;
    const MethodInfo* m = list->classInfo().method(method);
    if (!m)
        return nullptr;
    for (const ParamInfo& p : m->params)
        if (p.name.compare(QLatin1String("Value"), Qt::CaseInsensitive) == 0)
            return p.type && p.type->kind == TypeKind::Class ? p.type->declaredClass() : nullptr;
    return nullptr;
}

const ClassInfo* txixTree::GetListType(TObject* list) const
{
    return valueParamClass(list, QStringLiteral("Add"));
}

TObject* txixTree::CreateListObject(const ClassInfo& c) const
{
    return c.newInstance();
}

TObject* txixTree::AddtoObjectList(TObject* list)
{
    // The element class is the class of the "Value" parameter of the list's Add method; without
    // one, nothing is made.
    const ClassInfo* c = GetListType(list);
    if (!c)
        return nullptr;
    // The new item is owned here until Add accepts it; on an exception or a refusal it is deleted
    // on return, and it is released only after Add succeeds.
    std::unique_ptr<TObject> item(CreateListObject(*c));
    if (!item)
        return nullptr;
    vyrn().Send(QStringLiteral("NewItem"), item.get());
    bool taken = false;
    try {
        taken = list->classInfo().invoke(list, u"Add", {TValue(item.get())});
    } catch (...) {
        vyrn().error(QStringLiteral("NewItem"), currentExceptionText());
        return nullptr;
    }
    if (!taken) {
        vyrn().error(QStringLiteral("NewItem"), QStringLiteral("the list did not take the new element"));
        return nullptr;
    }
    return item.release();
}

int txixTree::RemoveFromObjectList(TObject* list, TObject* element)
{
    // The list must have a Remove method taking a class-typed "Value"; the result is the list's
    // new count, or -1 on failure.
    if (!valueParamClass(list, QStringLiteral("Remove")))
        return -1;
    try {
        if (!list->classInfo().invoke(list, u"Remove", {TValue(element)}))
            return -1;
    } catch (...) {
        vyrn().error(QStringLiteral("Removal"), currentExceptionText());
        return -1;
    }
    return listCount(list);
}

void txixTree::DoNodeAnchorClick(txixNode* n, const QString& target)
{
    if (!n)
        return;
    vyrn().Send(QStringLiteral("Anchor"), target);
    if (n->data.ObjectData)
        vyrn().Send(QStringLiteral("ObjectData"), n->data.ObjectData);
    else
        vyrn().Send(QStringLiteral("ObjectData"), QStringLiteral("NIL"));
    if (n->owner)
        vyrn().Send(QStringLiteral("DataObject"), n->owner);
    else
        vyrn().Send(QStringLiteral("DataObject"), QStringLiteral("NIL"));
    // The targets match the hrefs built in DoGetNodeText, compared case-sensitively: "add" on a
    // list row and "Delete" on an element row.
    if (target == QLatin1String("add") && n->data.isListObject) {
        TObject* list = n->data.ObjectData;
        TObject* made = AddtoObjectList(list);
        if (!made)
            return;
        txixNode* child = addElementRow(n, made, list, true);
        // List rows are not escaped in DoGetNodeText, so this placeholder is drawn in italics.
        child->setText(0, QStringLiteral("<i>unnamed</i>"));
        vyrn().Send(QStringLiteral("made"), made);
        setActiveNode(child);
        onGenericAdded(sender, made, list, child);
        if (onAutoSize)
            onAutoSize(10);
    } else if (target == QLatin1String("Delete") && n->data.isListItem) {
        vyrn().Send(QStringLiteral("Removal"));
        // The row goes only when the list actually removed the element.
        if (RemoveFromObjectList(n->data.objectList, n->data.ObjectData) != -1)
            deleteNode(n);
        if (onAutoSize)
            onAutoSize(10);
    }
}

void txixTree::DoAddItem(txixNode* n)
{
    if (!n)
        return;
    // An element row stands for its list row, unless that parent is the hidden root.
    if (n->data.isListItem && n->parent && !n->parent->isRoot())
        n = n->parent;
    if (ListAddOption == txixGenericOPtion::goDoandNotify) {
        vyrn().Send(QStringLiteral("additem goDoandNotify"));
        if (n->data.isListObject) {
            TObject* list = n->data.ObjectData;
            if (TObject* made = AddtoObjectList(list)) {
                txixNode* child = addElementRow(n, made, list, true);
                vyrn().Send(QStringLiteral("made"), made);
                setActiveNode(child);
                onGenericAdded(sender, made, list, child);
            }
        }
    } else {
        vyrn().Send(QStringLiteral("additem notify"));
        // In notify-only mode nothing is created; the handler gets a null element and the list
        // object.
        onGenericAdded(sender, nullptr, n->data.ObjectData, n);
    }
    if (onAutoSize)
        onAutoSize(0);
}

void txixTree::DoDeleteItem(txixNode* n)
{
    if (!n)
        return;
    if (ListDeleteOption == txixGenericOPtion::goDoandNotify) {
        if (n->data.isListItem) {
            vyrn().Send(QStringLiteral("Removal"));
            TObject* list = n->data.objectList;
            // The handler hears of the removal before the row goes, so the row it gets is
            // still whole.
            const bool removed = RemoveFromObjectList(list, n->data.ObjectData) != -1;
            onGenericDeleted(sender, nullptr, list, n);
            if (removed)
                deleteNode(n);
        }
    } else {
        // In notify-only mode nothing is removed; the handler gets the element and its list.
        onGenericDeleted(sender, n->data.ObjectData, n->data.objectList, n);
    }
    if (onAutoSize)
        onAutoSize(0);
}
