/*
 * Drives the update button's controller and its version window through real widgets. Each test
 * builds the update thread from an optional saved settings file in a test home, sets the thread's
 * flags, and creates the button on a shown bar. It then reads back the controller's tag, the
 * button's text and colours, the saved file, and pixels of the rendered window. The fixture owns
 * the home, the log capture, the bar and the controller, and TearDown drops the controller and bar
 * before destroying the thread. Looping tests call TearDown by hand between cases so each case
 * starts from a fresh thread, and the last test runs a real check against a file-service fixture.
 */
#include "app/update/txappupdateui.h"

#include "app/update/tappupdateform.h"
#include "app/update/reloadanimation.h"
#include "app/update/txverinfo.h"
#include "ui/controls/txfont.h"
#include "ui/inspector/txix.h"

#include "app/update/buildinfo.h"
#include "app/update/txappupdate.h"
#include "app/update/txappupdatecfg.h"
#include "core/persistence/xj.h"
#include "core/reflection/reflect.h"
#include "tests/app/capturelog.h"
#include "tests/app/update/updatefiles.h"
#include "tests/support/pictures.h"
#include "tests/support/peers/fsfixture.h"
#include "tests/support/peers/peerprocess.h"
#include "tests/support/testfiles.h"
#include "tests/support/testhome.h"
#include "core/io/httptransfer.h"
#include "ui/controls/txbutton.h"
#include "ui/controls/txlabel.h"

#include <QApplication>
#include <QHeaderView>
#include <QScrollArea>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QtCore/qtestsupport_core.h>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>

QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    return new QApplication(argc, argv);
}

namespace {

// A left press and release inside the button, as the pointer gives them.
void click(QWidget* w)
{
    // Press and release land at the widget's centre, in local and global coordinates: a 100x30
    // widget is hit at (50, 15).
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    const QPointF global = w->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    // The release reports NoButton as the held buttons, because the left button is already up when
    // a release arrives.
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
}

// The settings file name: makeUpdate writes it through the home, and savedSettings reads it back
// from the home's CFG folder.
const QString kSettings = QStringLiteral("(txAppUpdateCFG).json");

class UpdateButtonTest : public ::testing::Test {
protected:
    void SetUp() override { initJsonFacade(); }

    // The controller and its bar are released before the update thread is destroyed. Tests call
    // this by hand between cases, so the reset pointers make a second call from the framework
    // reach only destroyAppUpdate.
    void TearDown() override
    {
        ui.reset();
        bar.reset();
        destroyAppUpdate();
    }

    // The update thread as start-up makes it (not started), with `settings` as its saved file
    // when not empty.
    txAppUpdate* makeUpdate(const QByteArray& settings = {})
    {
        // An empty argument writes nothing, so a file left by an earlier case would still be read.
        // Cases that need a clean start remove that file first.
        if (!settings.isEmpty()) {
            EXPECT_TRUE(home.writeSetting(kSettings, settings));
        }
        return InitAppUpdate(0, false);
    }

    txButton* makeButton()
    {
        // A fresh bar each time gives the button a shown parent of known size. Showing the bar
        // lets isVisible report the controller's own choice.
        bar = std::make_unique<QWidget>();
        bar->resize(400, 60);
        // The fixture owns the controller through ui, and createButton puts the controller's
        // button on the bar.
        ui.reset(newObject<txAppUpdateUI>());
        txButton* b = ui->createButton(bar.get());
        bar->show();
        return b;
    }

    // Gives an empty object when the file cannot be opened, so a file that was never saved reads
    // as having no keys.
    QJsonObject savedSettings() const
    {
        QFile f(home.file(QStringLiteral("CFG/") + kSettings));
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    }

    TestHome home;
    CaptureLog logged;
    std::unique_ptr<QWidget> bar;
    std::unique_ptr<txAppUpdateUI> ui;
};

TEST_F(UpdateButtonTest, StateAtCreationFollowsTheUpdateThread)
{
    struct Case {
        const char* name;
        QByteArray settings;
        bool needsUpdate;
        int tag;
        QString text;
    };
    const QString build = QStringLiteral("Build %1").arg(thisBuild().build);
    // The last case sets the order of precedence: with a found update and WasUpdated saved
    // together, the button offers the update rather than the acknowledgement.
    const std::vector<Case> cases = {
        {"nothing pending shows the build", {}, false, txAppUpdateUI::kBuild, build},
        {"first start after an update", R"({"WasUpdated":true})", false, txAppUpdateUI::kWasUpdated, "I got updated!"},
        {"an update was found", {}, true, txAppUpdateUI::kUpdateAvailable, "Update Available"},
        {"a found update comes before the acknowledgement", R"({"WasUpdated":true})", true,
         txAppUpdateUI::kUpdateAvailable, "Update Available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the WasUpdated file from the second case would still be there for the
        // third. The third passes no settings, so makeUpdate would not overwrite it.
        QFile::remove(home.file(QStringLiteral("CFG/") + kSettings));
        txAppUpdate* au = makeUpdate(c.settings);
        ASSERT_NE(au, nullptr);
        // The flag is set before the button exists, because these cases check the state the
        // controller picks at creation.
        au->setNeedsUpdate(c.needsUpdate);
        txButton* b = makeButton();
        EXPECT_EQ(ui->tag(), c.tag);
        EXPECT_EQ(b->gettext(), c.text);
        EXPECT_TRUE(b->isVisible());
        // In every state, the label's colour comes from the controller's text colour.
        EXPECT_EQ(b->lbl->getFontColor(), ui->getTextColor());
        // Ends this case's controller, bar and thread so the next case's makeUpdate starts over.
        TearDown();
    }
}

TEST_F(UpdateButtonTest, WithoutTheUpdateThreadTheButtonIsHidden)
{
    txButton* b = makeButton();
    // With no update thread, the button is created hidden, the tag stays 0 and the absence is
    // logged.
    EXPECT_FALSE(b->isVisible());
    EXPECT_EQ(ui->tag(), 0);
    EXPECT_TRUE(logged.has(QStringLiteral("xAppUpdate not assigned")));
    // A click on the hidden button still has to return; nothing is checked after it.
    click(b);
}

TEST_F(UpdateButtonTest, AcknowledgingAnUpdateSavesItAndTheNextStartShowsTheBuild)
{
    makeUpdate(R"({"WasUpdated":true})");
    txButton* b = makeButton();
    ASSERT_EQ(ui->tag(), txAppUpdateUI::kWasUpdated);

    // The click moves the tag to kBuild, clears WasUpdated in memory and writes false to the saved
    // file.
    click(b);
    EXPECT_EQ(ui->tag(), txAppUpdateUI::kBuild);
    EXPECT_EQ(b->gettext(), txAppUpdateUI::buildText());
    EXPECT_FALSE(xAppUpdate()->cfg->getWasUpdated());
    EXPECT_EQ(savedSettings().value(QStringLiteral("WasUpdated")), QJsonValue(false));
    EXPECT_TRUE(logged.has(QStringLiteral("btn click")));

    // The next start reads the saved settings.
    TearDown();
    // No settings are passed, so the new thread sees only what the click saved. A kBuild tag here
    // shows WasUpdated stayed false across the restart.
    makeUpdate();
    makeButton();
    EXPECT_EQ(ui->tag(), txAppUpdateUI::kBuild);
}

TEST_F(UpdateButtonTest, AskingForTheUpdateHandsTheRequestToTheThread)
{
    txAppUpdate* au = makeUpdate();
    au->setNeedsUpdate(true);
    // A refused update earlier in this run must not keep the asked-for one from running.
    au->setcancelled(true);
    txButton* b = makeButton();
    ASSERT_EQ(ui->tag(), txAppUpdateUI::kUpdateAvailable);

    // The button stays in kUpdateAvailable after the click. Only the request and cancel flags and
    // the temp parameter change, so the thread can act on them.
    click(b);
    EXPECT_TRUE(au->getUpdateRequested());
    EXPECT_FALSE(au->getcancelled());
    EXPECT_EQ(au->cfg->getTempParam(), "noHide=1");
    EXPECT_TRUE(ui->UpdateRequested);
    EXPECT_EQ(ui->tag(), txAppUpdateUI::kUpdateAvailable);
}

TEST_F(UpdateButtonTest, TheBuildStateOpensTheVersionWindow)
{
    makeUpdate();
    txButton* b = makeButton();
    int shown = 0;
    // showVersion is replaced by a counter, so no window is built. Two clicks give two calls and
    // change neither the tag nor the thread's request.
    ui->showVersion = [&] { ++shown; };
    click(b);
    click(b);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(ui->tag(), txAppUpdateUI::kBuild);
    EXPECT_FALSE(xAppUpdate()->getUpdateRequested());
}

TEST_F(UpdateButtonTest, AnUpdateFoundAfterTheWindowOpenedIsOffered)
{
    txAppUpdate* au = makeUpdate();
    txButton* b = makeButton();
    ASSERT_EQ(ui->tag(), txAppUpdateUI::kBuild);
    au->setNeedsUpdate(true);
    // The controller notices the changed flag on its own, so the wait allows three of its watch
    // periods before failing.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return ui->tag() == txAppUpdateUI::kUpdateAvailable; }, txAppUpdateUI::kWatchMs * 3));
    EXPECT_EQ(b->gettext(), "Update Available");
}

TEST_F(UpdateButtonTest, ColoursReachTheButton)
{
    makeUpdate();
    txButton* b = makeButton();
    // Dark mode and light mode each set the label colour and the button's hot fill, and light mode
    // also sets the heading colour.
    ui->SetDarkMode(true);
    EXPECT_EQ(b->lbl->getFontColor(), 0xFFFFFFFFu);
    EXPECT_EQ(b->Fill()->Hot()->getcolor(), 0x00121212u);
    ui->SetDarkMode(false);
    EXPECT_EQ(b->lbl->getFontColor(), 0xFF000000u);
    EXPECT_EQ(b->Fill()->Hot()->getcolor(), 0xFF87CEEBu);
    EXPECT_EQ(ui->HeadingColor, 0xFF4682B4u);
}

TEST_F(UpdateButtonTest, TheControllerMayGoBeforeOrAfterItsButton)
{
    makeUpdate();
    makeButton();
    // First the bar goes before the controller; then, with a new bar, the controller goes before
    // the bar. Both orders must end without a crash.
    bar.reset();
    ui.reset();
    makeButton();
    ui.reset();
    bar.reset();
}

} // namespace

namespace {

// Every row name of the inspector as it shows them, the whole tree down.
QStringList rowNames(txix* ix)
{
    QStringList names;
    // A depth-first walk: each row's name is added before its children. std::function lets the
    // lambda call itself for every child index.
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = 0; r < ix->items().rowCount(parent); ++r) {
            const QModelIndex i = ix->items().index(r, 0, parent);
            names << i.data(Qt::DisplayRole).toString();
            walk(i);
        }
    };
    walk({});
    return names;
}

TEST_F(UpdateButtonTest, TheBuildStateOpensTheVersionWindowWithItsPagesAndInspectors)
{
    txAppUpdate* au = makeUpdate();
    txButton* b = makeButton();
    ASSERT_EQ(ui->tag(), txAppUpdateUI::kBuild);
    click(b);
    // The click in the build state opened this window, and getForm hands it out for inspection.
    TAppUpdateFormVCL* form = ui->getForm();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), "Version Information");
    QStringList tabs;
    for (int i = 0; i < form->pc->count(); ++i)
        tabs << form->pc->tabText(i);
    EXPECT_EQ(tabs, (QStringList {"Version Info", "Release Notes", "AUto Update"}));
    EXPECT_EQ(form->bChecknow->text(), "Check for new version now");

    ASSERT_NE(form->ThisVer, nullptr);
    // The two version inspectors show the thread's current and last version objects. The status
    // and settings inspectors both show the same cfg object, one as read-only info and one as an
    // editor.
    EXPECT_EQ(form->ThisVer->getaObject(), au->cfg->ThisVersion);
    EXPECT_EQ(form->OldVer->getaObject(), au->cfg->getLastVersion());
    EXPECT_EQ(form->ThisVer->ColTextRight, "This version     ");
    EXPECT_EQ(form->OldVer->ColTextRight, "Previous version     ");
    EXPECT_EQ(form->info->ColTextLeft, "Status");
    EXPECT_EQ(form->cfg->ColTextLeft, "Settings");
    EXPECT_EQ(form->info->getixType(), txixType::ixInfo);
    EXPECT_EQ(form->cfg->getixType(), txixType::ixEdit);
    EXPECT_EQ(form->info->getaObject(), au->cfg);
    EXPECT_EQ(form->cfg->getaObject(), au->cfg);

    struct Shown {
        const char* name;
        txix* ix;
        QStringList shown, hidden;
    };
    // CopyParams is in both shown lists, the one field present on both the status page and the
    // settings page.
    const std::vector<Shown> rows {
        {"the status",
         form->info,
         {"Enabled", "WasUpdated", "LastCheck", "LastResult", "CopyParams", "Error"},
         {"Auto", "RestartParams", "LogEnable", "CheckInterval", "LastVersion", "AOG"}},
        {"the settings",
         form->cfg,
         {"Auto", "RestartParams", "LogEnable", "CheckInterval", "CopyParams"},
         {"AOG", "LastVersion", "WasUpdated", "LastResult", "LastCheck", "Error", "Enabled"}},
    };
    for (const Shown& row : rows) {
        SCOPED_TRACE(row.name);
        const QStringList names = rowNames(row.ix);
        for (const QString& n : row.shown)
            EXPECT_TRUE(names.contains(n)) << n.toStdString() << " in " << names.join(',').toStdString();
        for (const QString& n : row.hidden)
            EXPECT_FALSE(names.contains(n)) << n.toStdString();
    }

    // The controller's colours are all 0 (never set): the window draws in the default set, not
    // in transparent text.
    EXPECT_EQ(quint32(ui->getTextColor()), 0u);
    // With the controller's colours at 0, every inspector gets the form's own default text,
    // background and heading colours.
    EXPECT_EQ(quint32(form->info->TextColor), TAppUpdateFormVCL::kDefaultText);
    EXPECT_EQ(quint32(form->info->BGColor), TAppUpdateFormVCL::kDefaultBG);
    EXPECT_EQ(quint32(form->cfg->CL()->headerFontColor), TAppUpdateFormVCL::kDefaultHeading);
    EXPECT_EQ(quint32(form->info->CL()->headerFontColor), TAppUpdateFormVCL::kDefaultHeading);
    EXPECT_EQ(quint32(form->ThisVer->TextColor), TAppUpdateFormVCL::kDefaultText);

    // The status page re-reads its values while it shows.
    form->pc->setCurrentWidget(form->pCFG);
    EXPECT_TRUE(form->auTimer->isActive());
    // Its two inspectors show their headings.
    for (txix* ix : {form->info, form->cfg}) {
        EXPECT_FALSE(ix->header()->isHidden()) << ix->objectName().toStdString();
        EXPECT_EQ(ix->header()->height(), 32) << ix->objectName().toStdString();
    }
    // Half a second lets the page lay out and paint before it is rendered and saved as a picture.
    QTest::qWait(500);
    const QImage page = renderWidget(*form);
    savePicture(page, QStringLiteral("version-window-auto-update"));
    // The names of both inspectors start at one x: the first dark pixel of each one's first row.
    const auto firstInk = [&](txix* ix) {
        // The first row's rectangle is mapped from the inspector's viewport into the form, because
        // the rendered page uses form coordinates. Each one-pixel column is then scanned left to
        // right; the first one with a pixel of gray below 128 gives x, or -1 if the row has no
        // ink.
        const QRect row = ix->visualRect(ix->model()->index(0, 0));
        const QRect r(ix->viewport()->mapTo(form, row.topLeft()), row.size());
        for (int x = r.left(); x <= r.right(); ++x)
            if (countPixels(page, QRect(x, r.top(), 1, r.height()), [](QRgb c) { return qGray(c) < 128; }) > 0)
                return x;
        return -1;
    };
    const int statusX = firstInk(form->info), settingsX = firstInk(form->cfg);
    // A -1 from a row with no dark pixel fails here, before the two positions are compared.
    ASSERT_GT(statusX, 0);
    ASSERT_GT(settingsX, 0);
    // Up to 2 px apart is allowed: 40 and 42 pass, 40 and 43 fail.
    EXPECT_LE(std::abs(statusX - settingsX), 2)
        << "Status names at x " << statusX << ", Settings names at x " << settingsX;
    form->pc->setCurrentWidget(form->pVer);
    EXPECT_FALSE(form->auTimer->isActive());

    // "Check for new version now" asks the thread at once; another click shows the same window.
    form->bChecknow->click();
    EXPECT_TRUE(au->getUpdateRequested());
    // After the window is hidden, the build-state click shows the same form again rather than a
    // new one, and shows() counts both showings.
    form->hide();
    click(b);
    EXPECT_EQ(ui->getForm(), form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->shows(), 2);
    TearDown();
}

// One row of the version page as drawn: ThisVer's name and value and, at the same height,
// OldVer's value with the (hidden) name of the field it shows.
struct DrawnRow {
    QString name, value, oldName, oldValue;
    // oldY starts at -1 so that a ThisVer row with no OldVer row beside it fails the equality with
    // its y.
    int y = 0, oldY = -1;
};

std::vector<DrawnRow> drawnRows(TAppUpdateFormVCL* form)
{
    std::vector<DrawnRow> rows;
    // Writes column c's text into text but always returns the centre y of column 1 of row r. So
    // the name and value of one row report the same height.
    const auto cell = [form](txix* ix, int r, int c, QString& text) {
        const QModelIndex i = ix->items().index(r, c);
        text = i.data(Qt::DisplayRole).toString();
        return ix->viewport()->mapTo(form, ix->visualRect(ix->items().index(r, 1)).center()).y();
    };
    for (int r = 0; r < form->ThisVer->items().rowCount({}); ++r) {
        DrawnRow row;
        cell(form->ThisVer, r, 0, row.name);
        row.y = cell(form->ThisVer, r, 1, row.value);
        // OldVer may have fewer rows than ThisVer. Rows past its count keep empty old text and
        // oldY -1.
        if (r < form->OldVer->items().rowCount({})) {
            cell(form->OldVer, r, 0, row.oldName);
            row.oldY = cell(form->OldVer, r, 1, row.oldValue);
        }
        rows.push_back(row);
    }
    return rows;
}

// Where a column's heading is drawn, in the window's coordinates.
QRect headingRect(TAppUpdateFormVCL* form, txix* ix, int column)
{
    QHeaderView* h = ix->header();
    // The section's x comes from the header's current scrolled position, so the rectangle is where
    // the heading is actually drawn.
    const QRect section(h->sectionViewportPosition(column), 0, h->sectionSize(column), h->height());
    return QRect(h->viewport()->mapTo(form, section.topLeft()), section.size());
}

TEST_F(UpdateButtonTest, TheVersionPageDrawsThisAndThePreviousVersionRowByRow)
{
    struct Case {
        const char* name;
        bool afterUpdate;
    };
    // programPath may return an empty path for the older build. The newer build is looked up by
    // name and checked with QFile::exists.
    const QString olderProgram = PeerProcess::programPath();
    const QString newerProgram = PeerProcess::programPath(QStringLiteral("zelvo-remote-next"));
    for (const Case& c : {Case {"before an update", false}, Case {"after the update to the newer build", true}}) {
        SCOPED_TRACE(c.name);
        VersionBlock thisVersion = thisBuild(), previous;
        if (c.afterUpdate) {
            // Missing builds fail this case and move on to the next case, instead of skipping the
            // whole test.
            if (olderProgram.isEmpty() || !QFile::exists(newerProgram)) {
                ADD_FAILURE() << "the two builds of the update test are not there (ZELVO_TOOLS_DIR)";
                continue;
            }
            // The older build swaps in the newer and records itself as the previous version, as
            // the update does; the newer then starts with those settings.
            previous = readVersionBlock(olderProgram);
            thisVersion = readVersionBlock(newerProgram);
            // The newer build must be exactly one build ahead, for example 41 and then 42.
            ASSERT_EQ(thisVersion.build, previous.build + 1);
            txAppUpdate* older = makeUpdate();
            older->cfg->ThisVersion->ReadFrom(olderProgram);
            ASSERT_TRUE(older->cfg->SetUpdated());
            // Destroying the older thread lets the next makeUpdate start as the newer program
            // would, from the settings SetUpdated saved.
            destroyAppUpdate();
        }
        txAppUpdate* au = makeUpdate();
        if (c.afterUpdate)
            au->cfg->ThisVersion->ReadFrom(newerProgram);
        txButton* b = makeButton();
        if (c.afterUpdate) {
            // After the update, the first click acknowledges it and moves the tag to kBuild; only
            // the second click below opens the window.
            ASSERT_EQ(ui->tag(), txAppUpdateUI::kWasUpdated);
            click(b);
            EXPECT_EQ(ui->tag(), txAppUpdateUI::kBuild);
        }
        click(b);
        TAppUpdateFormVCL* form = ui->getForm();
        ASSERT_NE(form, nullptr);
        // The rows are read only after SizeTimer has run and stopped, with up to 10 s allowed and
        // a further 200 ms for painting.
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->SizeTimer && !form->SizeTimer->isActive(); }, 10000));
        QTest::qWait(200);

        const std::vector<DrawnRow> rows = drawnRows(form);
        ASSERT_FALSE(rows.empty());
        std::map<QString, DrawnRow> byName;
        for (const DrawnRow& row : rows) {
            SCOPED_TRACE(row.name.toStdString());
            byName[row.name] = row;
            EXPECT_EQ(row.oldY, row.y) << "each previous value stands in its own field's row";
            // Names match ignoring case. FileDateTime is the one field whose row beside it carries
            // another name, fileDate.
            const bool sameField = row.oldName.compare(row.name, Qt::CaseInsensitive) == 0 ||
                (row.name == QLatin1String("FileDateTime") && row.oldName == QLatin1String("fileDate"));
            EXPECT_TRUE(sameField) << "beside " << row.oldName.toStdString();
        }
        for (const char* hidden : {"About", "VersionInfoAvailable", "AOG", "Tag", "FilePath"})
            EXPECT_EQ(byName.count(QLatin1String(hidden)), 0u) << hidden;
        EXPECT_EQ(byName["Build"].value, QString::number(thisVersion.build));
        EXPECT_EQ(byName["FileVersion"].value, thisVersion.text());
        // Before an update, previous stays default-constructed, so the old Build reads 0 while the
        // old FileVersion is empty.
        EXPECT_EQ(byName["Build"].oldValue, QString::number(previous.build)) << "the empty record has build 0";
        EXPECT_EQ(byName["FileVersion"].oldValue, c.afterUpdate ? previous.text() : QString());
        EXPECT_EQ(byName["MinorVersion"].oldValue, QString::number(previous.minor));

        // Both headings whole, in dark text, and both columns inside the page's visible area.
        EXPECT_EQ(form->ThisVer->ColTextRight, "This version     ");
        EXPECT_EQ(form->OldVer->ColTextRight, "Previous version     ");
        const QImage img = renderWidget(*form);
        savePicture(img, QStringLiteral("version-window-%1").arg(c.afterUpdate ? "after-update" : "before-update"));
        // The page's visible area is the scroll area's viewport, mapped into form coordinates.
        const QRect visible(form->sbVer->viewport()->mapTo(form, QPoint(0, 0)), form->sbVer->viewport()->size());
        for (txix* ix : {form->ThisVer, form->OldVer}) {
            SCOPED_TRACE(ix->objectName().toStdString());
            EXPECT_GE(ix->columnWidth(1), ix->headingWidth(1));
            const QRect heading = headingRect(form, ix, 1);
            EXPECT_TRUE(visible.contains(heading)) << "the column lies inside the page";
            // Finds the rightmost pixel darker than 110 inside the heading, one pixel in from each
            // edge. Finding one proves dark text; stopping short of the right edge, less the
            // margin, shows the text was not clipped.
            const int ink = rightmostInk(img, heading.adjusted(1, 1, -1, -1), 110);
            EXPECT_GE(ink, heading.left()) << "the heading is drawn in a dark colour";
            EXPECT_LT(ink, heading.right() - ix->ColHMargin) << "the heading is not cut at the column's edge";
        }
        // The previous version's column starts one pixel after this version's ends, so no gap or
        // overlap separates them.
        EXPECT_EQ(headingRect(form, form->OldVer, 1).left(), headingRect(form, form->ThisVer, 1).right() + 1)
            << "the previous version stands right beside this one";
        TearDown();
    }
}

TEST_F(UpdateButtonTest, TheStatusPageTurnsItsReloadPictureAndShowsTallRows)
{
    makeUpdate();
    click(makeButton());
    TAppUpdateFormVCL* form = ui->getForm();
    ASSERT_NE(form, nullptr);
    ASSERT_NE(form->skReload, nullptr);
    // The picture is built with the form but stays still while the version page is current.
    EXPECT_FALSE(form->skReload->isRunning()) << "still on the version page";

    form->pc->setCurrentWidget(form->pCFG);
    QTest::qWait(300);
    ReloadAnimation* sk = form->skReload;
    // In front of the status heading, in its top right corner.
    EXPECT_EQ(sk->parentWidget(), form->info);
    // 28x28 pixels, 2 px in from the top and right edges: an info inspector 300 px wide puts it at
    // x 270, y 2.
    EXPECT_EQ(sk->geometry(), QRect(form->info->width() - 2 - 28, 2, 28, 28));
    for (txix* ix : {form->info, form->cfg}) {
        SCOPED_TRACE(ix->objectName().toStdString());
        const QModelIndex first = ix->items().index(0, 1);
        ASSERT_TRUE(first.isValid());
        // Rows reach kRowHeight only once painted, which the 300 ms wait above allows for.
        EXPECT_EQ(ix->visualRect(first).height(), TAppUpdateFormVCL::kRowHeight) << "after the rows were painted";
    }

    const int drawn = sk->framesShown();
    // At least five new frames within 10 s show it animates; it must then stop on its own after
    // one turn.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sk->framesShown() >= drawn + 5; }, 10000)) << "its frames are drawn";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sk->isRunning(); }, 10000)) << "one turn, then it rests";
    const QImage resting = sk->grab().toImage();
    // Calling the timer's reading step directly must restart the turn, without waiting for auTimer
    // to fire.
    form->auTimerTimer();
    EXPECT_TRUE(sk->isRunning()) << "each new reading of the values turns it again";
    // Four frame periods give the picture time to move off its resting frame before it is grabbed.
    QTest::qWait(ReloadAnimation::kFrameMs * 4);
    EXPECT_NE(sk->grab().toImage(), resting) << "a turning frame differs from the resting one";
    savePicture(renderWidget(*form), QStringLiteral("version-window-status-turning"));

    form->pc->setCurrentWidget(form->pVer);
    EXPECT_FALSE(sk->isRunning()) << "leaving the page stops it";
    EXPECT_FALSE(form->auTimer->isActive());
    // After the page change, the frame count must stay fixed through five frame periods.
    const int stopped = sk->framesShown();
    QTest::qWait(ReloadAnimation::kFrameMs * 5);
    EXPECT_EQ(sk->framesShown(), stopped) << "no frame is drawn on a page that is not shown";
    TearDown();
}

TEST(UpdateForm, AColourOfZeroMeansTheDefault)
{
    // Only an exact 0 picks the default; any other value passes through unchanged, whatever its
    // alpha bits.
    EXPECT_EQ(TAppUpdateFormVCL::colourOr(0, 0xFF4682B4), 0xFF4682B4u);
    EXPECT_EQ(TAppUpdateFormVCL::colourOr(0x00222222, 0xFFFFFFFF), 0x00222222u)
        << "a set colour is kept, even with no alpha";
}

} // namespace

namespace {

// The button's state after a real check against the file-service fixture: the program an hour
// old, the server's copy ten minutes old with its digest; then the same bytes on the server.
TEST_F(UpdateButtonTest, TheStateFollowsACheckAgainstTheFileService)
{
    // The test is skipped, not failed, when the fixture's tools folder is not configured.
    if (FsFixtureProcess::toolsDir().isEmpty())
        GTEST_SKIP() << "ZELVO_TOOLS_DIR is not set";
    FsFixtureProcess files;
    ASSERT_TRUE(files.start(home.file(QStringLiteral("fs/files")), home.file(QStringLiteral("fs/ca"))))
        << files.errorString().toStdString();
    // HTTP transfers trust the fixture's own CA while the loop runs; the empty path after the loop
    // clears it again.
    setHttpCaFile(files.caFile());
    const QString program = home.file(QStringLiteral("bin/zelvo-remote"));
    const QString served = home.file(QStringLiteral("fs/files/xApps/zelvo-remote/zelvo-remote"));
    // Two real executables give two distinct byte sets; the assertion below guards that they
    // differ.
    const QByteArray oldExe = readFile(QStringLiteral("/bin/false"));
    const QByteArray newExe = readFile(QStringLiteral("/bin/true"));
    ASSERT_NE(oldExe, newExe);

    struct Row {
        const char* name;
        QByteArray servedBytes;
        int tag;
    };
    const std::vector<Row> rows {
        {"a newer copy is offered", newExe, txAppUpdateUI::kUpdateAvailable},
        {"the same bytes with a newer time are not", oldExe, txAppUpdateUI::kBuild},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(writeFile(program, oldExe));
        ASSERT_TRUE(setAge(program, 3600));
        ASSERT_TRUE(writeFile(served, row.servedBytes));
        ASSERT_TRUE(setAge(served, 600));
        // The .sha256 file holds the hex digest, two spaces and the file name. In the second row
        // the served bytes equal the program's, so the digests match and the button stays at
        // kBuild even though the served copy is newer.
        ASSERT_TRUE(writeFile(served + QStringLiteral(".sha256"), sha256Of(row.servedBytes) + "  zelvo-remote\n"));
        txAppUpdate* au = makeUpdate();
        // The thread is pointed at the aged program and at the fixture's base before GetEXE runs
        // the check. The button made afterwards reads the thread's result.
        au->setAppFullFN(program);
        au->setServer(files.base());
        ASSERT_TRUE(au->GetEXE()) << au->geterror().toStdString();
        makeButton();
        EXPECT_EQ(ui->tag(), row.tag);
        TearDown();
    }
    setHttpCaFile(QString());
}

} // namespace
