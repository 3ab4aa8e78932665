#pragma once
// txixTree: the property inspector's tree of rows without widgets.
// Reading an object's published properties into rows, the filter on qualified names, generic lists
// with reflective add and remove, the texts of list rows, and the re-reading that marks changed
// values. UI thread only.
#include "ui/inspector/cfgclasses.h"
#include "ui/inspector/ixnode.h"

#include "core/reflection/reflect.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

enum class txixGenericOPtion { goNotify, goDoandNotify };
ZR_ENUM(txixGenericOPtion, goNotify, goDoandNotify)

using txixValChangedEvent = TEvent<TObject*, txixNode*>;
using TObjectInspectorGetGenericName = TEvent<TObject*, TObject*, int, QString&>;
using TObjectInspectorGenericAdded = TEvent<TObject*, TObject*, TObject*, txixNode*>;

// What a view of the tree needs to hear to stay in step with it.
class txixTreeListener {
public:
    virtual ~txixTreeListener() = default;
    virtual void beginReset() {}
    virtual void endReset() {}
    virtual void beginInsert(txixNode* /*parent*/, int /*row*/) {}
    virtual void endInsert() {}
    virtual void beginRemove(txixNode* /*parent*/, int /*row*/) {}
    virtual void endRemove() {}
    virtual void nodeChanged(txixNode* /*node*/) {}
    virtual void activeNodeChanged(txixNode* /*node*/) {}
};

// A sorted list of names, each once, compared without regard to case.
class txixNameList {
public:
    void Add(const QString& s);
    void Clear() { m_names.clear(); }
    bool contains(const QString& s) const;
    const QStringList& names() const { return m_names; }

private:
    QStringList m_names;
};

class txixTree : public TObject {
    ZR_OBJECT(txixTree, TObject)
public:
    txixTree();
    ~txixTree() override;

    // ---- settings
    txixNameList exList, incList;
    txIncMode IncMode = txIncMode::xEx;
    bool ShowLists = true;
    bool ShowListObjects = true;
    bool ExtendedListNode = false;
    int ListCountCol = 1;
    int ListAddCol = -1;
    int ListRemoveCOl = -1;
    QString ListAdd = QStringLiteral("Add");
    QString ListRemove = QStringLiteral("Remove");
    int ListWidth = 0;
    txixGenericOPtion ListAddOption = txixGenericOPtion::goNotify;
    txixGenericOPtion ListDeleteOption = txixGenericOPtion::goNotify;
    bool AllowGenericRename = true;
    bool BRLineBreaks = false;
    bool ShowChanges = false;
    bool ShowListAdd = true;
    bool ShowListRemove = true;

    txixValChangedEvent onValChanged;
    TObjectInspectorGetGenericName onGetGenericName;
    TObjectInspectorGenericAdded onGenericAdded;
    TObjectInspectorGenericAdded onGenericDeleted;

    // The object events are told as sender; the widget passes itself.
    TObject* sender = this;
    void setListener(txixTreeListener* l) { m_listener = l; }

    // ---- the tree
    TObject* getaObject() const { return m_object; }
    void setaObject(TObject* o);
    txixNode* root() { return &m_root; }
    const txixNode* root() const { return &m_root; }
    int columnCount() const { return int(m_cols.size()); }
    void setColumnCount(int n);
    txColData& column(int i) { return *m_cols.at(std::size_t(i)); }
    int columnLeft(int i) const;
    int columnWidth(int i) const { return m_widths.at(std::size_t(i)); }
    void setColumnWidth(int i, int w);
    // Every row, depth first.
    void forEach(const std::function<void(txixNode*)>& f);
    txixNode* findRow(const QString& path); // column-0 texts joined by "/"

    // ---- reading
    void ap(const QString& name) { exList.Add(name); }
    bool isAllowed(const QString& q);
    QString qualifiedName(const QString& name, const txixNode* context) const;
    void ReadProperty(TObject* o, const PropInfo* p, txixNode* parent, txixNode* replace);
    void ReadObject(TObject* o, txixNode* parent);
    // Reads the shown object afresh into a new set of rows.
    void InternalRebuildList(bool update = true);
    // The cell's text as painted: the remembered-text check, line breaks, list texts.
    QString DoGetNodeText(txixNode* n, int col);
    void UpdateValues();

    // ---- lists
    static bool isGenericList(const ClassInfo& c);
    static int listCount(TObject* list);
    static TObject* listAt(TObject* list, int i);
    const ClassInfo* GetListType(TObject* list) const;
    TObject* CreateListObject(const ClassInfo& c) const;
    TObject* AddtoObjectList(TObject* list);
    int RemoveFromObjectList(TObject* list, TObject* element);
    TValue GP(TObject* o, const QString& name) const;
    bool SP(TObject* o, const QString& name, const TValue& v) const;
    void DoNodeAnchorClick(txixNode* n, const QString& target);
    void DoAddItem(txixNode* n);
    void DoDeleteItem(txixNode* n);
    // Asked after list rows change; the widget sizes its columns (defaults to nothing).
    std::function<void(int delayMs)> onAutoSize;

    // ---- active row
    txixNode* activeNode() const { return m_active; }
    void setActiveNode(txixNode* n);

    // ---- tree changes that views hear about
    txixNode* addChild(txixNode* parent);
    void deleteNode(txixNode* n);

private:
    void rebuild();
    void readList(TObject* list, txixNode* row);
    txixNode* addElementRow(txixNode* listRow, TObject* element, TObject* list, bool added);
    void setCell(txixNode* n, int col, const QString& t);

    TObject* m_object = nullptr;
    std::vector<std::unique_ptr<txColData>> m_cols;
    std::vector<int> m_widths;
    txixNode m_root {this, nullptr}; // after the columns: its side data reads their count
    txixNode* m_active = nullptr;
    txixTreeListener* m_listener = nullptr;
};
