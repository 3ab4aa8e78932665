// The property view's enumerations: their registered names and the numbers their values are saved as.
#include "ui/inspector/cfgclasses.h"

#include <gtest/gtest.h>

#include <vector>

// Each enumeration's info is fetched through zrEnumInfo with a null pointer of that type, so the
// pointer's type alone picks the info; its registered type name and its value names are then
// compared in declared order.
TEST(PropertyViewEnumerations, NamesAndOrdinals)
{
    struct Row {
        const char* name;
        const EnumInfo& info;
        QString typeName;
        QStringList names;
    };
    const std::vector<Row> rows = {
        {"item kind", zrEnumInfo(static_cast<txixType*>(nullptr)), "txixType", {"ixInfo", "ixEdit"}},
        {"line style",
         zrEnumInfo(static_cast<txIXLineStyle*>(nullptr)),
         "txIXLineStyle",
         {"lsNone", "lsBottom", "lsLeft"}},
        {"background", zrEnumInfo(static_cast<txBGStyle*>(nullptr)), "txBGStyle", {"bgTrans", "bgSingleColor"}},
        {"include mode", zrEnumInfo(static_cast<txIncMode*>(nullptr)), "txIncMode", {"xInc", "xEx"}},
        {"style", zrEnumInfo(static_cast<txIXStyle*>(nullptr)), "txIXStyle", {"Light", "Dark", "Theme"}},
        {"tree root", zrEnumInfo(static_cast<txfstvRoot*>(nullptr)), "txfstvRoot", {"roPathName", "roServerName"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.info.name(), row.typeName);
        EXPECT_EQ(row.info.names(), row.names);
    }
    // These casts tie values to their place in the name lists above: Theme is third of Light,
    // Dark, Theme, so 2, and reordering an enumeration would change the numbers.
    EXPECT_EQ(int(txIXStyle::Theme), 2);
    EXPECT_EQ(int(txIXLineStyle::lsLeft), 2);
    EXPECT_EQ(int(txfstvRoot::roServerName), 1);
}
