/*
 * Checks the property lister that aRTTI() returns. GetProps lists a registered class's property
 * names, GetPropsR expands class-typed properties into dotted child names, and GetPropVal reads
 * one property as text. The classes here are registered with ZR_REGISTER, and the tests expect a
 * class's own registrations in their order, followed by its ancestors'. A FacadeLog captures one
 * "DoType" line for each class property the lister descends into. Descent follows declared
 * property types, not the objects held, and stops where a declared type would repeat on the
 * current path.
 */
#include "core/reflection/reflect.h"
#include "core/serializer/tartti.h"
#include "tests/core/persistence/facadelog.h"

#include <gtest/gtest.h>

#include <memory>

enum class tRttiStyle { Light, Dark, Theme };
// Gives tRttiStyle its enumerator names, which GetPropVal reports for ixStyle instead of a number
// ("Dark" for the default).
ZR_ENUM(tRttiStyle, Light, Dark, Theme)

// A font with an ancestor: the descent lists only what the font class declares itself.
class tRttiFontBase : public TPersistent {
    ZR_OBJECT(tRttiFontBase, TPersistent)
public:
    int Charset = 1;
};

class tRttiFont : public tRttiFontBase {
    ZR_OBJECT(tRttiFont, tRttiFontBase)
public:
    int Size = 12;
    QString Name = QStringLiteral("DejaVu Sans");
    TNotifyEvent onChange;
    int getHandle() const { return 0; }
};

class tRttiPanel : public TPersistent {
    ZR_OBJECT(tRttiPanel, TPersistent)
public:
    // The panel owns Font and frees it. Font stays null in every test here.
    ~tRttiPanel() override { delete Font; }
    QString Caption = QStringLiteral("Panel");
    tRttiFont* Font = nullptr;
    TNotifyEvent onClick;
    int Width = 100;
    bool Visible = true;
    tRttiStyle ixStyle = tRttiStyle::Dark;
    // Serves only as the setter of the getter-less "WriteOnly" property.
    void setOnly(int) {}
    QStringList List;
};

class tRttiWidePanel : public tRttiPanel {
    ZR_OBJECT(tRttiWidePanel, tRttiPanel)
public:
    int Depth = 3;
};

// Declared types that lead back to themselves.
class tRttiNode;
class tRttiLeaf : public TPersistent {
    ZR_OBJECT(tRttiLeaf, TPersistent)
public:
    // Declared as tRttiNode, whose Leaf is a tRttiLeaf, so the two declared types lead to each
    // other.
    tRttiNode* Owner = nullptr;
    int Tag = 0;
};

class tRttiNode : public TPersistent {
    ZR_OBJECT(tRttiNode, TPersistent)
public:
    // A property whose declared type is its own class, the shortest cycle.
    tRttiNode* Next = nullptr;
    tRttiLeaf* Leaf = nullptr;
    QString Title;
};

ZR_REGISTER(tRttiFontBase, "x.test.rtti")
{
    c.prop("Charset", &tRttiFontBase::Charset);
}

ZR_REGISTER(tRttiFont, "x.test.rtti")
{
    c.prop("Size", &tRttiFont::Size);
    c.prop("Name", &tRttiFont::Name);
    c.prop("onChange", &tRttiFont::onChange);
    // A getter-only property marked public. GetProps lists it, but the descent under Font in
    // GetPropsR leaves it out, together with onChange and the inherited Charset.
    c.prop("Handle", &tRttiFont::getHandle).isPublic();
}

ZR_REGISTER(tRttiPanel, "x.test.rtti")
{
    c.prop("Caption", &tRttiPanel::Caption);
    c.prop("Font", &tRttiPanel::Font);
    c.prop("onClick", &tRttiPanel::onClick);
    c.prop("Width", &tRttiPanel::Width);
    // Registered with a null getter. GetProps still lists it, but GetPropsR omits it, as it omits
    // the onClick event and the public List.
    c.prop("WriteOnly", nullptr, &tRttiPanel::setOnly);
    c.prop("Visible", &tRttiPanel::Visible);
    c.prop("ixStyle", &tRttiPanel::ixStyle);
    c.prop("List", &tRttiPanel::List).isPublic();
}

ZR_REGISTER(tRttiWidePanel, "x.test.rtti")
{
    c.prop("Depth", &tRttiWidePanel::Depth);
}

ZR_REGISTER(tRttiLeaf, "x.test.rtti")
{
    c.prop("Owner", &tRttiLeaf::Owner);
    c.prop("Tag", &tRttiLeaf::Tag);
}

ZR_REGISTER(tRttiNode, "x.test.rtti")
{
    c.prop("Next", &tRttiNode::Next);
    c.prop("Leaf", &tRttiNode::Leaf);
    c.prop("Title", &tRttiNode::Title);
}

TEST(PropertyLister, NoObjectOrTheListerItselfGivesEmptyLists)
{
    EXPECT_TRUE(aRTTI().GetProps(nullptr).isEmpty());
    EXPECT_TRUE(aRTTI().GetPropsR(nullptr).isEmpty());
    // Passing the lister itself is treated like passing no object.
    EXPECT_TRUE(aRTTI().GetProps(&aRTTI()).isEmpty());
    EXPECT_TRUE(aRTTI().GetPropsR(&aRTTI()).isEmpty());
    EXPECT_EQ(aRTTI().GetPropVal(nullptr, QStringLiteral("x")), QString());
    EXPECT_EQ(aRTTI().GetPropVal(&aRTTI(), QStringLiteral("x")), QString());
    // Every call returns the same instance.
    EXPECT_EQ(&aRTTI(), &aRTTI());
}

TEST(PropertyLister, GetPropsListsEveryPropertyOwnDeclarationsFirst)
{
    std::unique_ptr<tRttiWidePanel> p(newObject<tRttiWidePanel>());
    EXPECT_EQ(
        aRTTI().GetProps(p.get()),
        (QStringList {"Depth", "Caption", "Font", "onClick", "Width", "WriteOnly", "Visible", "ixStyle", "List"}));
    std::unique_ptr<tRttiFont> f(newObject<tRttiFont>());
    EXPECT_EQ(aRTTI().GetProps(f.get()), (QStringList {"Size", "Name", "onChange", "Handle", "Charset"}));
}

TEST(PropertyLister, GetPropsRDescendsRightAfterAClassProperty)
{
    FacadeLog log;
    std::unique_ptr<tRttiWidePanel> p(newObject<tRttiWidePanel>());
    // The descent follows the declared type: the panel holds no font object.
    ASSERT_EQ(p->Font, nullptr);
    EXPECT_EQ(aRTTI().GetPropsR(p.get()),
              (QStringList {"Depth", "Caption", "Font", "Font.Size", "Font.Name", "Width", "Visible", "ixStyle"}));
    // Exactly one descent happens: Font is the panel's only class property, and the descent lists
    // only tRttiFont's own readable, non-event properties.
    EXPECT_EQ(log.linesOf(QStringLiteral("TaRTTI")), QStringList {"DoType Font = x.test.rtti.tRttiFont"});
}

TEST(PropertyLister, GetPropsRStopsAtACycleOfDeclaredTypes)
{
    FacadeLog log;
    std::unique_ptr<tRttiNode> n(newObject<tRttiNode>());
    // From a node, Next is the root's own type and is not expanded. Leaf is expanded once, and
    // Leaf.Owner is a tRttiNode already on the path, so it stops there.
    EXPECT_EQ(aRTTI().GetPropsR(n.get()), (QStringList {"Next", "Leaf", "Leaf.Owner", "Leaf.Tag", "Title"}));
    EXPECT_EQ(log.linesOf(QStringLiteral("TaRTTI")), QStringList {"DoType Leaf = x.test.rtti.tRttiLeaf"});

    std::unique_ptr<tRttiLeaf> l(newObject<tRttiLeaf>());
    // Starting from a leaf, the cycle is cut one level deeper: Owner expands to the node's
    // properties, but the node's Next and Leaf repeat types already on the path and are not
    // expanded.
    EXPECT_EQ(aRTTI().GetPropsR(l.get()), (QStringList {"Owner", "Owner.Next", "Owner.Leaf", "Owner.Title", "Tag"}));
}

TEST(PropertyLister, GetPropValReadsAnyPropertyAsText)
{
    std::unique_ptr<tRttiWidePanel> p(newObject<tRttiWidePanel>());
    struct Row {
        const char* name;
        QString prop;
        QString expected;
    };
    const std::vector<Row> rows = {
        {"text", "Caption", "Panel"},   {"integer of an ancestor", "width", "100"},
        {"own integer", "DEPTH", "3"},  {"enumeration by its name", "ixStyle", "Dark"},
        {"Boolean", "Visible", "True"}, {"no object in a class property", "Font", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(aRTTI().GetPropVal(p.get(), row.prop), row.expected);
    }
    // An unregistered name throws EPropertyNotFound instead of returning empty text.
    EXPECT_THROW(aRTTI().GetPropVal(p.get(), QStringLiteral("Height")), EPropertyNotFound);
}
