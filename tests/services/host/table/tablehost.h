#pragma once
// TableHostTest: the table service as the tests run it, our host over a scratch database.
// Our host on loopback with the table service over a scratch copy of the MariaDB fixture's
// database, its settings written as a program would find them, and the project's own table client
// pointed at it.
#include "core/io/httptransfer.h"
#include "core/reflection/reflect.h"
#include "services/client/table/txdbservice.h"
#include "services/host/server/txdserver.h"
#include "services/host/table/dbsettings.h"
#include "services/host/table/tdbservice.h"
#include "services/host/table/tdbservicecfg.h"
#include "tests/support/peers/mariadbfixture.h"
#include "tests/support/printto.h"
#include "tests/support/recordinglog.h"
#include "tests/support/testhome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QSqlRecord>

#include <gtest/gtest.h>

#include <memory>

class TableHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_old = logProvider();
        setLogProvider(&log);
        db = std::make_unique<ScratchDatabase>(QStringLiteral("svc"));
        ASSERT_TRUE(db->ok()) << db->errorString().toStdString();
        QJsonObject settings = db->tableServiceSettings();
        settings.insert(QStringLiteral("Tables"), tables().join(QLatin1Char(',')));
        addSettings(settings);
        ASSERT_TRUE(home.writeSetting(QStringLiteral("tDBserviceCFG.json"), QJsonDocument(settings).toJson()));
        cfg.reset(newObject<tDBserviceCFG>());
        host.reset(newObject<tXDServer>());
        host->port = 0;
        host->Name = QStringLiteral("xdata");
        addTableService(*host);
        ASSERT_TRUE(host->start()) << host->getError().toStdString();
        client.reset(newService<txDBService>(base()));
        ASSERT_NE(client->svc(), nullptr);
    }
    void TearDown() override
    {
        client.reset();
        host.reset();
        cfg.reset();
        setDBSettings(DBSettings());
        db.reset();
        setLogProvider(m_old);
    }
    // More of the table service's settings, for a test that needs them.
    virtual void addSettings(QJsonObject&) const {}
    virtual QStringList tables() const
    {
        return {QStringLiteral("USERS"),    QStringLiteral("CUSTOMERS"),
                QStringLiteral("DEVICES"),  QStringLiteral("LINKUsersDevices"),
                QStringLiteral("MEASURES"), QStringLiteral("SETTINGS")};
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/xdata").arg(host->listeningPort()); }

    // One POST straight to the host, for calls made from many threads at once.
    HttpResponse post(const QString& operation, const QJsonObject& args) const
    {
        HttpRequest r;
        r.method = "POST";
        r.url = base() + QStringLiteral("/DBService/") + operation;
        r.body = QJsonDocument(args).toJson(QJsonDocument::Compact);
        r.headers << HttpHeader {"Content-Type", "application/json"};
        r.inactivityTimeoutMs = 20000;
        return httpTransfer(r);
    }

    // Every row of every table, in key order: what "unchanged" is compared with.
    QString dump()
    {
        QStringList out;
        for (const QString& t : tables()) {
            out << t + QLatin1Char(':');
            QSqlQuery q(db->db());
            q.exec(QStringLiteral("SELECT * FROM `%1` ORDER BY 1").arg(t));
            while (q.next()) {
                QStringList row;
                for (int i = 0; i < q.record().count(); ++i)
                    row << (q.value(i).isNull() ? QStringLiteral("<null>") : q.value(i).toString());
                out << row.join(QLatin1Char('|'));
            }
        }
        return out.join(QLatin1Char('\n'));
    }

    TestHome home;
    RecordingLog log;
    std::unique_ptr<ScratchDatabase> db;
    std::unique_ptr<tDBserviceCFG> cfg;
    std::unique_ptr<tXDServer> host;
    std::unique_ptr<txDBService> client;

private:
    TLogProvider* m_old = nullptr;
};
