#pragma once
// PlexoOverDatabaseTest: the Plexo managers against our own table service over a scratch copy of the
// MariaDB fixture's database (the seeded Plexo tables), with a log watch that fails the test when any
// record carries a seeded PIN. A test that uses it includes tests/support/peers/mariadbfixture.h
// itself, which gives it the database server.
#include "tests/support/peers/mariadbfixture.h"

#include "app/plexo/plexoread.h"
#include "app/plexo/tcdeviceman.h"
#include "app/plexo/tcuserman.h"
#include "core/persistence/xj.h"
#include "core/reflection/reflect.h"
#include "services/client/table/txdbservice.h"
#include "services/host/server/txdserver.h"
#include "services/host/table/dbsettings.h"
#include "services/host/table/tablereaders.h"
#include "services/host/table/tdbservice.h"
#include "services/host/table/tdbservicecfg.h"
#include "tests/support/printto.h"
#include "tests/support/recordinglog.h"
#include "tests/support/testhome.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <mutex>

namespace {

const QStringList kPins = {QStringLiteral("pin7Rq4x"), QStringLiteral("pin2Mv8k"), QStringLiteral("pin5Tz1w")};

template<class T> std::unique_ptr<T> manager(const QString& uri)
{
    std::unique_ptr<T> m(newService<T>());
    m->GetAllOnConnect = true;
    m->SetURI(uri);
    return m;
}

class PlexoOverDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_old = logProvider();
        setLogProvider(&log);
        log.watch = [this](const LogCall& c) {
            QString text = c.name + QLatin1Char(' ') + c.value.toString();
            if (c.object)
                text += QLatin1Char(' ') + xjLog(c.object);
            for (const QString& pin : kPins)
                if (text.contains(pin)) {
                    std::lock_guard g(m_leakLock);
                    m_leaks << text;
                }
        };
        db = std::make_unique<ScratchDatabase>(QStringLiteral("plexo"));
        ASSERT_TRUE(db->ok()) << db->errorString().toStdString();
        ASSERT_TRUE(home.writeSetting(QStringLiteral("tDBserviceCFG.json"),
                                      QJsonDocument(db->tableServiceSettings()).toJson()));
        cfg.reset(newObject<tDBserviceCFG>());
        host.reset(newObject<tXDServer>());
        host->port = 0;
        host->Name = QStringLiteral("xdata");
        addTableService(*host);
        ASSERT_TRUE(host->start()) << host->getError().toStdString();
        // The readers' first pass comes within about a second; the managers ask again meanwhile.
        setPlexoReadLimits({100, 5000});
        if (makeManagers()) {
            UserMan = manager<tcUserMan>(base()).release();
            DeviceMan = manager<tcDeviceMan>(base()).release();
        }
    }
    void TearDown() override
    {
        delete std::exchange(DeviceMan, nullptr);
        delete std::exchange(UserMan, nullptr);
        setPlexoReadLimits({});
        TableReaders().stopAll();
        host.reset();
        cfg.reset();
        setDBSettings(DBSettings());
        db.reset();
        log.watch = nullptr;
        setLogProvider(m_old);
        std::lock_guard g(m_leakLock);
        EXPECT_TRUE(m_leaks.isEmpty()) << m_leaks.join(u'\n').toStdString();
    }

    // Off for a test whose program makes them itself.
    virtual bool makeManagers() const { return true; }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/xdata").arg(host->listeningPort()); }

    TestHome home;
    RecordingLog log;
    std::unique_ptr<ScratchDatabase> db;
    std::unique_ptr<tDBserviceCFG> cfg;
    std::unique_ptr<tXDServer> host;

private:
    TLogProvider* m_old = nullptr;
    std::mutex m_leakLock;
    QStringList m_leaks;
};

} // namespace
