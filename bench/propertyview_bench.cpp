// Building and re-reading the property tree for a 1,000-property object and for a
// list of 1k and 10k records, against filling a QStandardItemModel with the same texts (what a
// plain two-column tree costs). Sizes grow tenfold so that the growth can be read. The lookup
// over every row for a key no name begins with, on the tree and typed over the property view itself,
// against Qt's own recursive match.
#include "ui/inspector/ixlookup.h"
#include "ui/inspector/ixtree.h"
#include "ui/inspector/txix.h"
#include "ui/inspector/valuetext.h"

#include "core/reflection/objectlist.h"

#include <QApplication>
#include <QStandardItemModel>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// An object whose class is described at run time with n integer properties p0000 ...
class tWide : public TObject {
public:
    explicit tWide(const ClassInfo& c, int n) : m_class(c), values(std::size_t(n)) {}
    const ClassInfo& classInfo() const override { return m_class; }
    const ClassInfo& m_class;
    std::vector<int> values;
};

const ClassInfo& wideClass(int n)
{
    static std::map<int, ClassInfo*> made;
    auto& c = made[n];
    if (!c) {
        c = new ClassInfo(QStringLiteral("tWide%1").arg(n), QStringLiteral("bench"), &TObject::staticClass());
        for (int i = 0; i < n; ++i) {
            PropInfo p;
            p.name = QStringLiteral("p%1").arg(i, 4, 10, QLatin1Char('0'));
            p.type = typeOf<int>();
            p.getter = [i](const TObject* o) {
                return TValue::from(static_cast<const tWide*>(o)->values[std::size_t(i)]);
            };
            p.setter = [i](TObject* o, const TValue& v) {
                static_cast<tWide*>(o)->values[std::size_t(i)] = v.toInt();
                return true;
            };
            c->addProperty(std::move(p));
        }
        c->finish();
    }
    return *c;
}

} // namespace

class tBenchRec : public TObject {
    ZR_OBJECT(tBenchRec, TObject)
public:
    QString name;
    int n = 0;
};

ZR_REGISTER(tBenchRec, "bench")
{
    c.prop("name", &tBenchRec::name);
    c.prop("n", &tBenchRec::n);
}

class tBenchHolder : public TObject {
    ZR_OBJECT(tBenchHolder, TObject)
public:
    TObjectList<tBenchRec> recs;
};

ZR_REGISTER(tBenchHolder, "bench")
{
    c.prop("recs", &tBenchHolder::recs);
}

static std::unique_ptr<tBenchHolder> makeHolder(int n)
{
    auto h = std::make_unique<tBenchHolder>();
    for (int i = 0; i < n; ++i) {
        auto* r = newObject<tBenchRec>();
        r->name = QStringLiteral("r%1").arg(i);
        r->n = i;
        h->recs.Add(r);
    }
    return h;
}

// The texts the tree shows, filled into a standard model the plain way.
static void fillStandard(QStandardItemModel& m, TObject* o, QStandardItem* parent)
{
    for (const PropInfo* p : o->classInfo().properties(PropOrder::ByName)) {
        QList<QStandardItem*> row {new QStandardItem(p->name), new QStandardItem()};
        if (p->kind() == TypeKind::Class) {
            TObject* v = p->get(o).toObject();
            if (auto* list = dynamic_cast<IObjectContainer*>(v)) {
                row[1]->setText(QString::number(list->Count()) + QStringLiteral(" items"));
                for (int i = 0; i < list->Count(); ++i) {
                    QList<QStandardItem*> e {new QStandardItem(), new QStandardItem()};
                    fillStandard(m, list->ObjectAt(i), e[0]);
                    row[0]->appendRow(e);
                }
            }
        } else {
            row[1]->setText(propertyText(*p, o));
        }
        if (parent)
            parent->appendRow(row);
        else
            m.appendRow(row);
    }
}

static void BM_TreeWide(benchmark::State& st)
{
    tWide o(wideClass(int(st.range(0))), int(st.range(0)));
    for (auto _ : st) {
        txixTree m;
        m.setaObject(&o);
        benchmark::DoNotOptimize(m.root()->children.size());
    }
    st.SetComplexityN(st.range(0));
}
BENCHMARK(BM_TreeWide)->Arg(100)->Arg(1000)->Complexity()->Unit(benchmark::kMillisecond);

static void BM_StandardWide(benchmark::State& st)
{
    tWide o(wideClass(int(st.range(0))), int(st.range(0)));
    for (auto _ : st) {
        QStandardItemModel m;
        fillStandard(m, &o, nullptr);
        benchmark::DoNotOptimize(m.rowCount());
    }
    st.SetComplexityN(st.range(0));
}
BENCHMARK(BM_StandardWide)->Arg(100)->Arg(1000)->Complexity()->Unit(benchmark::kMillisecond);

static void BM_TreeList(benchmark::State& st)
{
    auto h = makeHolder(int(st.range(0)));
    for (auto _ : st) {
        txixTree m;
        m.setaObject(h.get());
        benchmark::DoNotOptimize(m.root()->children.size());
    }
    st.SetComplexityN(st.range(0));
}
BENCHMARK(BM_TreeList)->Arg(1000)->Arg(10000)->Complexity()->Unit(benchmark::kMillisecond);

static void BM_StandardList(benchmark::State& st)
{
    auto h = makeHolder(int(st.range(0)));
    for (auto _ : st) {
        QStandardItemModel m;
        fillStandard(m, h.get(), nullptr);
        benchmark::DoNotOptimize(m.rowCount());
    }
    st.SetComplexityN(st.range(0));
}
BENCHMARK(BM_StandardList)->Arg(1000)->Arg(10000)->Complexity()->Unit(benchmark::kMillisecond);

// Re-reading every value in place (a periodic refresh) against setting the same
// texts again on the standard model's items.
static void BM_TreeListRefresh(benchmark::State& st)
{
    auto h = makeHolder(int(st.range(0)));
    txixTree m;
    m.setaObject(h.get());
    for (auto _ : st)
        m.UpdateValues();
    st.SetComplexityN(st.range(0));
}
BENCHMARK(BM_TreeListRefresh)->Arg(1000)->Arg(10000)->Complexity()->Unit(benchmark::kMillisecond);

static void BM_StandardListRefresh(benchmark::State& st)
{
    auto h = makeHolder(int(st.range(0)));
    QStandardItemModel m;
    fillStandard(m, h.get(), nullptr);
    QStandardItem* list = m.item(0, 0);
    for (auto _ : st)
        for (int i = 0; i < list->rowCount(); ++i) {
            QStandardItem* e = list->child(i, 0);
            auto* rec = h->recs[i];
            for (int k = 0; k < e->rowCount(); ++k) {
                const PropInfo* p = rec->classInfo().property(e->child(k, 0)->text());
                e->child(k, 1)->setText(propertyText(*p, rec));
            }
        }
    st.SetComplexityN(st.range(0));
}
BENCHMARK(BM_StandardListRefresh)->Arg(1000)->Arg(10000)->Complexity()->Unit(benchmark::kMillisecond);

// A key typed over the tree that no row's name begins with: every row of the list and of its
// elements is looked at once.
static void BM_TreeLookupMiss(benchmark::State& st)
{
    auto h = makeHolder(int(st.range(0)));
    txixTree m;
    m.setaObject(h.get());
    txixLookup l;
    l.enabled = true;
    txixLookupQuery q;
    q.text = QStringLiteral("z");
    q.textOf = [](txixNode* n, int) { return n->textAt(0); };
    for (auto _ : st)
        benchmark::DoNotOptimize(lookupRow(m.root(), l, q));
    st.SetComplexityN(st.range(0));
}
BENCHMARK(BM_TreeLookupMiss)->Arg(1000)->Arg(10000)->Complexity()->Unit(benchmark::kMillisecond);

// The same key typed over the property view: its own texts, hidden and collapsed rows.
// The view is a widget: it needs an application, which needs no screen.
static void ensureApplication()
{
    static int argc = 1;
    static char name[] = "propertyview_bench";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
}

static void BM_ViewLookupMiss(benchmark::State& st)
{
    ensureApplication();
    auto h = makeHolder(int(st.range(0)));
    txix ix;
    ix.DisableTestSizing = true;
    ix.setaObject(h.get());
    for (auto _ : st)
        ix.keyboardSearch(QStringLiteral("z"));
    st.SetComplexityN(st.range(0));
}
BENCHMARK(BM_ViewLookupMiss)->Arg(1000)->Arg(10000)->Complexity()->Unit(benchmark::kMillisecond);

static void BM_StandardMatchMiss(benchmark::State& st)
{
    auto h = makeHolder(int(st.range(0)));
    QStandardItemModel m;
    fillStandard(m, h.get(), nullptr);
    const QModelIndex start = m.index(0, 0);
    for (auto _ : st)
        benchmark::DoNotOptimize(m.match(start, Qt::DisplayRole, QStringLiteral("z"), 1,
                                         Qt::MatchStartsWith | Qt::MatchRecursive | Qt::MatchWrap));
    st.SetComplexityN(st.range(0));
}
BENCHMARK(BM_StandardMatchMiss)->Arg(1000)->Arg(10000)->Complexity()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
