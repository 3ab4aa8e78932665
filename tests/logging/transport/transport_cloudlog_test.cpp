// The network transport behind the front end's seam: the record "connected", the connection
// object's life, object data as compressed JSON (what the viewer gets and what it must never
// get), the log host setting. Records go to the broker's stand-in on a loopback port.
#include "core/reflection/reflect.h"
#include "logging/transport/cloudlog.h"
#include "logging/transport/logconnection.h"
#include "logging/transport/proto/logwire.h"
#include "logging/transport/txcloudlogger.h"
#include "tests/support/peers/transport_logpeer.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#if defined(__SANITIZE_THREAD__)
// libzmq is not built for ThreadSanitizer: its lock-free queues look like races from outside.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libzmq.so\n";
}
#endif

namespace {

constexpr const char* kFixturePin = "4711-SECRET-PIN";

enum class TSampleFlag { sfRed, sfGreen, sfBlue };
ZR_ENUM(TSampleFlag, sfRed, sfGreen, sfBlue)

} // namespace

// A small reflected class with what object data has to handle: texts and numbers, a reference
// that may be empty, point deeper, or point back, a set, a listed public member and a secret.
class TTransportSample : public TObject {
    ZR_OBJECT(TTransportSample, TObject)
public:
    QString name;
    int count = 0;
    double ratio = 0;
    TTransportSample* next = nullptr;
    TSet<TSampleFlag> flags;
    QString pw;
    QString note;
};

ZR_REGISTER(TTransportSample, "tests.transport")
{
    c.prop("name", &TTransportSample::name);
    c.prop("count", &TTransportSample::count);
    c.prop("ratio", &TTransportSample::ratio);
    c.prop("next", &TTransportSample::next);
    c.prop("flags", &TTransportSample::flags);
    c.prop("pw", &TTransportSample::pw).secret();
    c.prop("note", &TTransportSample::note).isPublic();
}

namespace {

QString addressText(const TObject* o)
{
    return QString::number(quintptr(o), 16).toUpper().rightJustified(16, u'0');
}

QJsonObject parse(const QString& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    return doc.object();
}

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

struct CreateSink {
    std::atomic<int> calls {0};
    std::atomic<TLogConnection*> last {nullptr};
    std::atomic<bool> senderEmpty {true};
    void created(TObject* sender, TLogConnection* c)
    {
        ++calls;
        last = c;
        if (sender)
            senderEmpty = false;
    }
};

class TransportCloudLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
        setLogTransport(&cloud);
    }
    void TearDown() override
    {
        // The class events follow the installed transport: leave none behind that points
        // into this test.
        cloud.setOnLoggerCreate(TLoggerCreateEvent());
        cloud.setOnSend(TLogSendEvent());
        setLogTransport(nullptr);
    }

    LogPeerProcess peer;
    CreateSink created; // outlives the transport that calls it
    CloudLog cloud;
};

TEST_F(TransportCloudLog, ConnectSendsTheRecordConnected)
{
    cloud.Connect(peer.endpoint(), QStringLiteral("test"));
    const std::optional<PeerRecord> r = peer.nextRecord();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->service, "test");
    EXPECT_EQ(r->textString(), QStringLiteral("connected"));
    EXPECT_EQ(r->level, 3);
    EXPECT_EQ(r->format, -1);
    EXPECT_EQ(r->logClass, QByteArray()); // present and empty
    EXPECT_EQ(r->data, std::nullopt);
    EXPECT_EQ(r->messageData, std::nullopt);
    EXPECT_TRUE(r->raw.contains(QByteArray::fromHex("38014a00"))) << r->raw.toHex().toStdString();
    EXPECT_EQ(r->clientId, cloud.GetClientID());
    EXPECT_NE(cloud.GetClientID(), 0.0);
    EXPECT_EQ(cloud.StateText(), QStringLiteral("Connected"));
}

TEST_F(TransportCloudLog, TheConnectionIsMadeByTheFirstRecordAndMadeAgainAfterDisconnect)
{
    cloud.setOnLoggerCreate(TLoggerCreateEvent(&created, &CreateSink::created));
    EXPECT_FALSE(cloud.hasConnection());
    EXPECT_EQ(cloud.GetClientID(), 0.0);
    const int threadsBefore = threadCount();

    cloud.Connect(peer.endpoint(), QStringLiteral("test"));
    ASSERT_TRUE(peer.nextRecord());
    cloud.Send(QStringLiteral("second"), 2, QString(), 0, {}, QStringLiteral("tZV"), {});
    const std::optional<PeerRecord> second = peer.nextRecord();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->service, "test"); // no service given: the transport's own
    EXPECT_EQ(created.calls.load(), 1);
    EXPECT_TRUE(created.senderEmpty.load());
    auto* first = dynamic_cast<TxCloudLogger*>(created.last.load());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->clientID(), cloud.GetClientID());
    const double firstId = cloud.GetClientID();

    cloud.Disconnect();
    EXPECT_FALSE(cloud.hasConnection());
    EXPECT_EQ(threadCount(), threadsBefore); // its thread is joined
    QThread::msleep(5); // a later moment: a new client id
    cloud.Send(QStringLiteral("again"), 3, QString(), 0, {}, QString(), {});
    const std::optional<PeerRecord> again = peer.nextRecord();
    ASSERT_TRUE(again);
    EXPECT_EQ(created.calls.load(), 2);
    EXPECT_NE(cloud.GetClientID(), firstId);
    EXPECT_EQ(again->clientId, cloud.GetClientID());
    EXPECT_EQ(peer.newClients().size(), 2);
}

TEST_F(TransportCloudLog, RecordsBeforeConnectGoToTheBuiltInBrokerAndTheSameConnectionMovesOn)
{
    cloud.setOnLoggerCreate(TLoggerCreateEvent(&created, &CreateSink::created));
    // The built-in address is a loopback port nobody serves here; the record waits for a broker.
    EXPECT_EQ(cloud.service(), QStringLiteral("Default"));
    cloud.Send(QStringLiteral("early error"), 3, QString(), 0, {}, QStringLiteral("tZV"), {});
    ASSERT_EQ(created.calls.load(), 1);
    const std::shared_ptr<TxCloudLogger> l = cloud.logger();
    ASSERT_TRUE(l);
    EXPECT_EQ(l->Broker(), cloud.broker());
    const double id = cloud.GetClientID();

    cloud.Connect(peer.endpoint(), QStringLiteral("test"));
    // ZeroMQ took nothing for the address nobody served, so the waiting record moves on with
    // the connection, under the service it was logged for.
    const std::optional<PeerRecord> early = peer.nextRecord();
    ASSERT_TRUE(early);
    EXPECT_EQ(early->textString(), QStringLiteral("early error"));
    EXPECT_EQ(early->service, "Default");
    const std::optional<PeerRecord> r = peer.nextRecord();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->textString(), QStringLiteral("connected"));
    EXPECT_EQ(r->service, "test");
    EXPECT_EQ(created.calls.load(), 1); // the same connection object
    EXPECT_EQ(cloud.GetClientID(), id);
    EXPECT_EQ(l->Broker(), peer.endpoint());
}

TEST_F(TransportCloudLog, ObjectDataArrivesAsCompressedJsonWithoutSecrets)
{
    cloud.Connect(peer.endpoint(), QStringLiteral("test"));
    ASSERT_TRUE(peer.nextRecord());
    std::unique_ptr<TTransportSample> a(newObject<TTransportSample>());
    std::unique_ptr<TTransportSample> b(newObject<TTransportSample>());
    a->name = QStringLiteral("amp \u00e9");
    a->count = 3;
    a->pw = QString::fromLatin1(kFixturePin);
    a->next = b.get();
    b->name = QStringLiteral("inner");
    b->pw = QString::fromLatin1(kFixturePin);
    b->next = a.get(); // back to the outer one
    cloud.SetLogLevel(TxLogLevel::Info); // as after Init

    const TLogRecord sent = cloud.Send(QStringLiteral("state"), a.get(), TMemberVisibility::mvPublished,
                                       CloudLog::kMaxNesting, 1, QString(), QStringLiteral("TTransportSample"), {});
    ASSERT_FALSE(sent.isEmpty());
    const std::optional<PeerRecord> r = peer.nextRecord();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->format, 3);
    ASSERT_TRUE(r->inflated) << "object data did not inflate";
    const QJsonObject o = parse(QString::fromUtf8(*r->inflated));
    EXPECT_EQ(o.value(QStringLiteral("@Class")).toString(), QStringLiteral("TTransportSample"));
    EXPECT_EQ(o.value(QStringLiteral("name")).toString(), QStringLiteral("amp \u00e9"));
    EXPECT_EQ(o.value(QStringLiteral("count")).toString(), QStringLiteral("3"));
    EXPECT_EQ(o.value(QStringLiteral("pw")).toString(), QStringLiteral("***"));
    const QJsonObject inner = o.value(QStringLiteral("next")).toObject();
    EXPECT_EQ(inner.value(QStringLiteral("name")).toString(), QStringLiteral("inner"));
    EXPECT_EQ(inner.value(QStringLiteral("next")).toString(),
              QStringLiteral("(TTransportSample @ %1)").arg(addressText(a.get())));
    // The PIN is in no byte of the record, compressed or not.
    for (const QByteArray& where : {r->raw, *r->inflated})
        EXPECT_FALSE(where.contains(kFixturePin));
}

TEST_F(TransportCloudLog, ObjectFormSendsNothingBelowTheLevelOrWithoutAnObject)
{
    cloud.Connect(peer.endpoint(), QStringLiteral("test"));
    ASSERT_TRUE(peer.nextRecord());
    std::unique_ptr<TTransportSample> a(newObject<TTransportSample>());
    cloud.SetLogLevel(TxLogLevel::Warning);
    EXPECT_TRUE(
        cloud.Send(QStringLiteral("low"), a.get(), TMemberVisibility::mvPublished, 5, 1, QString(), QString(), {})
            .isEmpty());
    EXPECT_TRUE(
        cloud.Send(QStringLiteral("none"), nullptr, TMemberVisibility::mvPublished, 5, 3, QString(), QString(), {})
            .isEmpty());
    cloud.Send(QStringLiteral("marker"), 3, QString(), 0, {}, QString(), {});
    const std::optional<PeerRecord> r = peer.nextRecord();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->textString(), QStringLiteral("marker"));
}

// A program that logs and ends its log connection at once (an early exit, a failed start): what
// it logged still arrives, the record "connected" first and the rest in order; so does a burst
// logged just before the end of a connection that was made long before.
TEST_F(TransportCloudLog, RecordsOfAConnectionThatEndsAtOnceAllArriveInOrder)
{
    struct Row {
        const char* name;
        bool made; // the connection was made and carried a record before
        int records;
        std::function<void(std::unique_ptr<CloudLog>&)> end;
    };
    const std::vector<Row> rows = {
        {"Disconnect", false, 200, [](std::unique_ptr<CloudLog>& t) { t->Disconnect(); }},
        {"the transport ends with the program", false, 200, [](std::unique_ptr<CloudLog>& t) { t.reset(); }},
        {"a burst before the end of a made connection", true, 5000, [](std::unique_ptr<CloudLog>& t) { t.reset(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto transport = std::make_unique<CloudLog>();
        transport->Connect(peer.endpoint(), QStringLiteral("test"));
        QStringList arrived;
        if (row.made) {
            const std::optional<PeerRecord> r = peer.nextRecord();
            ASSERT_TRUE(r);
            arrived << r->textString();
        }
        for (int i = 1; i <= row.records; ++i)
            transport->Send(QStringLiteral("record %1").arg(i), 3, QString(), 0, {}, QString(), {});
        const auto start = std::chrono::steady_clock::now();
        row.end(transport);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        transport.reset();

        while (arrived.size() < row.records + 1) {
            const std::optional<PeerRecord> r = peer.nextRecord();
            if (!r)
                break;
            arrived << r->textString();
        }
        std::fprintf(stderr, "%s: %d of %d records arrived; the end took %lld ms\n", row.name, int(arrived.size()),
                     row.records + 1, qlonglong(took.count()));
        ASSERT_EQ(arrived.size(), row.records + 1);
        EXPECT_EQ(arrived.first(), QStringLiteral("connected"));
        for (int i = 1; i <= row.records; ++i)
            ASSERT_EQ(arrived[i], QStringLiteral("record %1").arg(i));
    }
}

TEST(TransportObjectJson, MembersNestingAndRepeats)
{
    std::unique_ptr<TTransportSample> a(newObject<TTransportSample>());
    std::unique_ptr<TTransportSample> b(newObject<TTransportSample>());
    std::unique_ptr<TTransportSample> c(newObject<TTransportSample>());
    a->name = QStringLiteral("a");
    a->ratio = 0.1;
    a->flags = {TSampleFlag::sfRed, TSampleFlag::sfBlue};
    a->note = QStringLiteral("listed");
    a->next = b.get();
    b->name = QStringLiteral("b");
    b->next = c.get();
    c->name = QStringLiteral("c");

    struct Case {
        const char* name;
        TTransportSample* object;
        TMemberVisibility visibility;
        int maxNesting;
        const char* want; // the exact text
    };
    const std::vector<Case> cases = {
        {"published members only; the empty reference; every value a string", c.get(), TMemberVisibility::mvPublished,
         5,
         R"js({"@Class":"TTransportSample","name":"c","count":"0","ratio":"0","next":"(empty)","flags":"[]","pw":"***"})js"},
        {"a chain cut at the nesting limit: the member is left out entirely", a.get(), TMemberVisibility::mvPublished,
         2,
         R"js({"@Class":"TTransportSample","name":"a","count":"0","ratio":"0.1","next":{"@Class":"TTransportSample","name":"b","count":"0","ratio":"0","flags":"[]","pw":"***"},"flags":"[sfRed,sfBlue]","pw":"***"})js"},
        {"listed public members come first when asked for", c.get(), TMemberVisibility::mvPublic, 5,
         R"js({"@Class":"TTransportSample","note":"","name":"c","count":"0","ratio":"0","next":"(empty)","flags":"[]","pw":"***"})js"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const QString json = CloudLog::ObjectToJson(t.object, t.visibility, t.maxNesting);
        EXPECT_EQ(json.toStdString(), std::string(t.want));
        parse(json); // a standard reader takes it
    }
    EXPECT_EQ(CloudLog::ObjectToJson(nullptr, TMemberVisibility::mvPublished, 5), QString());

    // An object met twice in one call is written out once; here it refers to itself.
    c->next = c.get();
    const QJsonObject self = parse(CloudLog::ObjectToJson(c.get(), TMemberVisibility::mvPublished, 5));
    EXPECT_EQ(self.value(QStringLiteral("next")).toString(),
              QStringLiteral("(TTransportSample @ %1)").arg(addressText(c.get())));
}

TEST(TransportLogHost, DefaultsAndAddress)
{
    std::unique_ptr<tLogHostCFG> full(newObject<tLogHostCFG>());
    EXPECT_EQ(full->host, QStringLiteral("vyrnlog.zelvo.example"));
    EXPECT_EQ(full->port, 7337);
    EXPECT_EQ(full->service, QStringLiteral("test"));
    EXPECT_EQ(full->address(), QStringLiteral("tcp://vyrnlog.zelvo.example:7337"));
    full->host = QStringLiteral("127.0.0.1");
    full->port = 40000;
    EXPECT_EQ(full->address(), QStringLiteral("tcp://127.0.0.1:40000"));
    // Published, so the settings file carries them.
    EXPECT_TRUE(tLogHostCFG::staticClass().isPublishedProperty(u"host"));
    EXPECT_TRUE(tLogHostCFG::staticClass().isPublishedProperty(u"port"));
    EXPECT_TRUE(tLogHostCFG::staticClass().isPublishedProperty(u"service"));
}

} // namespace
