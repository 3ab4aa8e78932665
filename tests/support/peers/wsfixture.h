#pragma once
// WS fixture: the web-service fixture, device facts and bounded waits the service-client tests share.
// The web-service fixture for the whole test program (its CA trusted for the program's TLS), a
// stand-in for the device information, and bounded waits that keep the test's event loop turning.
#include "core/io/httptransfer.h"
#include "core/reflection/object.h"
#include "core/reflection/reflect.h"
#include "logging/deviceinfo/devicefacts.h"
#include "services/client/ws/twsclientbase.h"
#include "tests/core/persistence/facadelog.h"
#include "tests/support/testhome.h"
#include "tests/support/peers/suitefixture.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// The device information as the log library gives it: a reflected object behind the
// TLogInfoSource seam.
class tTestDeviceInfo : public TObject, public TLogInfoSource {
    ZR_OBJECT(tTestDeviceInfo, TObject)
public:
    QString DeviceName = QStringLiteral("TESTPC");
    QString ip = QStringLiteral("127.0.0.1");
    QString AppVer = QStringLiteral("1.0 \"beta\"");
    int gathered = 0;

    QString getDeviceIP() const { return ip; }
    void GetInfoIf() override { ++gathered; }
    QStringList SL() override { return {QStringLiteral("DeviceName=TESTPC")}; }
    QString DeviceIP() override { return ip; }
};

// Each test program includes this header from one file only.
ZR_REGISTER(tTestDeviceInfo, "x.test")
{
    c.prop("DeviceName", &tTestDeviceInfo::DeviceName);
    c.prop("DeviceIP", &tTestDeviceInfo::getDeviceIP);
    c.prop("AppVer", &tTestDeviceInfo::AppVer);
}

class ServiceFixtureTest : public PeerSuite<WebFixtureProcess> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PeerSuite::SetUp());
        setWsCurGuid(QString());
    }
    void TearDown() override
    {
        PeerSuite::TearDown();
        setWsCurGuid(QString());
    }

    // Turns the event loop until `done` holds or the time is up; the last value of `done`.
    static bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            fixture().settle(10);
        }
        return true;
    }

    TestHome home;
    FacadeLog log;
};
