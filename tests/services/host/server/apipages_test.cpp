// The host's API pages and its OpenAPI document: the document is valid OpenAPI 3 (an independent
// validator run by node), every path in it answers as it says, and a real browser (Debian's
// Chromium, headless, every host but loopback unreachable) renders every operation on the
// Swagger UI and ReDoc pages from the host's own files.
#include "core/io/httptransfer.h"
#include "core/reflection/reflect.h"
#include "services/client/dns/idnsservice.h"
#include "services/client/table/idbservice.h"
#include "services/host/server/txdserver.h"
#include "tests/support/recordinglog.h"
#include "tests/support/testhome.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace {
// Every kind of argument and result the wire knows.
const ServiceContract& kindsContract()
{
    static const ServiceContract c {
        QStringLiteral("IKindsService"),
        QStringLiteral("{5C0D6F3A-1B52-4C0B-9B9E-6A4F3E2D1C10}"),
        &iXServiceContract(),
        {
            {QStringLiteral("Sum"),
             HttpVerb::Get,
             {{QStringLiteral("a"), WireType::Integer, {}}, {QStringLiteral("b"), WireType::Integer, {}}},
             WireType::Integer,
             {}},
            {QStringLiteral("Half"), HttpVerb::Get, {{QStringLiteral("x"), WireType::Float, {}}}, WireType::Float, {}},
            {QStringLiteral("Not"),
             HttpVerb::Get,
             {{QStringLiteral("b"), WireType::Boolean, {}}},
             WireType::Boolean,
             {}},
            {QStringLiteral("Big"), HttpVerb::Get, {{QStringLiteral("n"), WireType::Int64, {}}}, WireType::Int64, {}},
            {QStringLiteral("EchoString"),
             HttpVerb::Post,
             {{QStringLiteral("Value"), WireType::Text, {}}},
             WireType::Text,
             {}},
            {QStringLiteral("Pick"),
             HttpVerb::Post,
             {{QStringLiteral("item"), WireType::Object, QStringLiteral("tHostIP")}},
             WireType::Object,
             QStringLiteral("tHostIP")},
            {QStringLiteral("Hosts"), HttpVerb::Get, {}, WireType::List, QStringLiteral("tHostIP")},
            {QStringLiteral("Any"), HttpVerb::Get, {{QStringLiteral("s"), WireType::Text, {}}}, WireType::Variant, {}},
            {QStringLiteral("Touch"), HttpVerb::Post, {}, WireType::None, {}},
            {QStringLiteral("Fail"), HttpVerb::Get, {}, WireType::Boolean, {}},
        },
    };
    return c;
}

class tKindsHosted : public txInterfacedObject {
    ZR_OBJECT(tKindsHosted, txInterfacedObject)
public:
    WireAnswer Call(const ServiceOperation& op, const QJsonObject& args) override
    {
        const QString& n = op.name;
        if (n == QLatin1String("Sum"))
            return wireValue(args[QStringLiteral("a")].toInteger() + args[QStringLiteral("b")].toInteger());
        if (n == QLatin1String("Half"))
            return wireValue(args[QStringLiteral("x")].toDouble() / 2);
        if (n == QLatin1String("Not"))
            return wireValue(!args[QStringLiteral("b")].toBool());
        if (n == QLatin1String("Big"))
            return wireValue(args[QStringLiteral("n")].toInteger() * 2);
        if (n == QLatin1String("EchoString"))
            return wireValue(args[QStringLiteral("Value")].toString());
        if (n == QLatin1String("Pick")) {
            const QJsonValue item = args[QStringLiteral("item")];
            return wireObject(item.isObject() ? QJsonDocument(item.toObject()).toJson(QJsonDocument::Compact)
                                              : QByteArray());
        }
        if (n == QLatin1String("Hosts"))
            return {200, R"([{"Hostname":"h1","ip":"127.0.0.1"}])"};
        if (n == QLatin1String("Any"))
            return wireValue(args[QStringLiteral("s")].toString().isEmpty() ? QJsonValue() : QJsonValue(42));
        if (n == QLatin1String("Touch"))
            return wireObject({});
        if (n == QLatin1String("Fail"))
            throw std::runtime_error("no");
        return txInterfacedObject::Call(op, args);
    }
};
} // namespace

ZR_REGISTER(tKindsHosted, "x.test")
{}

namespace {
QString webUIDir()
{
    return QStringLiteral(ZELVO_WEBUI_DIR);
}

// The pages' files come from the npm packages the set-up installs into the build tree.
::testing::AssertionResult pageFilesInstalled()
{
    for (const char* f : {"/swagger-ui-dist/package.json", "/redoc/bundles/redoc.standalone.js"})
        if (!QFile::exists(webUIDir() + QLatin1String(f)))
            return ::testing::AssertionFailure()
                << "missing " << webUIDir().toStdString() << f << " (scripts/webui.sh installs it)";
    return ::testing::AssertionSuccess();
}

// The host with a service of every kind and the project's own contracts; those have no
// implementation here, so their operations answer 500, which the document says they may.
class ApiPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_old = logProvider();
        setLogProvider(&log);
        host.reset(newObject<tXDServer>());
        host->port = 0;
        host->Name = QStringLiteral("xdata");
        host->webUIDir = webUIDir();
        host->addService(kindsContract(),
                         [] { return std::unique_ptr<txInterfacedObject>(newObject<tKindsHosted>()); });
        for (const ServiceContract* c : {&IDBServiceContract(), &IDNSServiceContract()})
            host->addService(*c, [] { return std::unique_ptr<txInterfacedObject>(newObject<txInterfacedObject>()); });
        ASSERT_TRUE(host->start()) << host->getError().toStdString();
    }
    void TearDown() override
    {
        host.reset();
        setLogProvider(m_old);
    }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(host->listeningPort()); }
    HttpResponse get(const QString& path) const
    {
        HttpRequest r;
        r.url = origin() + path;
        r.inactivityTimeoutMs = 5000;
        return httpTransfer(r);
    }
    QJsonObject document() const
    {
        const HttpResponse r = get(QStringLiteral("/xdata/openapi.json"));
        EXPECT_EQ(r.status, 200) << r.error.toStdString();
        return QJsonDocument::fromJson(r.body).object();
    }
    // "/<Service>/<Operation>" of every operation the host serves.
    std::set<QString> routes() const
    {
        std::set<QString> r;
        for (const ServiceContract* c : host->services())
            for (const ServiceOperation* op : c->allOperations())
                r.insert(c->route(*op));
        return r;
    }

    TestHome home;
    RecordingLog log;
    std::unique_ptr<tXDServer> host;

private:
    TLogProvider* m_old = nullptr;
};

// Checks a JSON value against the document's schema (the parts of OpenAPI 3.0 the document
// uses), references resolved in the document. Empty when it fits; otherwise why not.
QString misfit(const QJsonValue& v, QJsonObject schema, const QJsonObject& doc, const QString& at = QStringLiteral("$"))
{
    if (schema.contains(QStringLiteral("$ref"))) {
        QJsonValue target = doc;
        const QString ref = schema[QStringLiteral("$ref")].toString();
        for (const QString& part : ref.mid(2).split(u'/'))
            target = target.toObject().value(part);
        if (!target.isObject())
            return at + QStringLiteral(": unresolved ") + ref;
        schema = target.toObject();
    }
    if (v.isNull())
        return schema[QStringLiteral("nullable")].toBool() ? QString()
                                                           : at + QStringLiteral(": null where none may be");
    const QString type = schema[QStringLiteral("type")].toString();
    if (type.isEmpty())
        return {};
    if (type == QLatin1String("object")) {
        if (!v.isObject())
            return at + QStringLiteral(": not an object");
        const QJsonObject o = v.toObject();
        for (const QJsonValue& r : schema[QStringLiteral("required")].toArray())
            if (!o.contains(r.toString()))
                return at + QStringLiteral(": misses ") + r.toString();
        const QJsonObject props = schema[QStringLiteral("properties")].toObject();
        for (auto it = props.begin(); it != props.end(); ++it)
            if (o.contains(it.key()))
                if (QString why = misfit(o[it.key()], it.value().toObject(), doc, at + u'.' + it.key()); !why.isEmpty())
                    return why;
        return {};
    }
    if (type == QLatin1String("array")) {
        if (!v.isArray())
            return at + QStringLiteral(": not an array");
        int i = 0;
        for (const QJsonValue& e : v.toArray())
            if (QString why =
                    misfit(e, schema[QStringLiteral("items")].toObject(), doc, at + QStringLiteral("[%1]").arg(i++));
                !why.isEmpty())
                return why;
        return {};
    }
    const bool fits = (type == QLatin1String("string") && v.isString()) ||
        (type == QLatin1String("boolean") && v.isBool()) || (type == QLatin1String("number") && v.isDouble()) ||
        (type == QLatin1String("integer") && v.isDouble() && v.toDouble() == double(v.toInteger()));
    return fits ? QString() : at + QStringLiteral(": not a ") + type;
}

// An argument of that schema, as a query text and as JSON.
QJsonValue sample(const QJsonObject& schema)
{
    const QString type = schema[QStringLiteral("type")].toString();
    if (type == QLatin1String("integer"))
        return 3;
    if (type == QLatin1String("number"))
        return 1.5;
    if (type == QLatin1String("boolean"))
        return true;
    if (type == QLatin1String("string"))
        return QStringLiteral("x y");
    return QJsonValue(); // objects: null, which every object argument takes
}

QString queryText(const QJsonValue& v)
{
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 17);
    return v.toString();
}

TEST_F(ApiPagesTest, TheDocumentIsValidOpenApi3AndListsEveryRouteOnce)
{
    const QJsonObject doc = document();
    ASSERT_FALSE(doc.isEmpty());
    std::set<QString> documented;
    const QJsonObject paths = doc[QStringLiteral("paths")].toObject();
    for (auto it = paths.begin(); it != paths.end(); ++it)
        documented.insert(it.key());
    EXPECT_EQ(documented, routes());
    EXPECT_EQ(doc[QStringLiteral("servers")].toArray().at(0)[QStringLiteral("url")].toString(),
              QStringLiteral("/xdata"));

    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    ASSERT_FALSE(node.isEmpty()) << "node is needed to validate the document";
    ASSERT_TRUE(QFile::exists(webUIDir() + QStringLiteral("/oas-validator/package.json")))
        << "the validator is installed by scripts/webui.sh into " << webUIDir().toStdString();
    QFile file(home.file(QStringLiteral("openapi.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(doc).toJson());
    file.close();

    const auto validate = [&](const QString& path) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NODE_PATH"), webUIDir());
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(node, {QStringLiteral(ZELVO_SOURCE_DIR "/tests/services/host/server/validate_openapi.js"), path});
        EXPECT_TRUE(p.waitForFinished(60000));
        return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAll()));
    };
    const auto [code, out] = validate(file.fileName());
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("valid OpenAPI 3"))) << out.toStdString();

    // The validator refuses a broken document: a path that does not start with "/".
    QJsonObject broken = doc;
    QJsonObject brokenPaths = paths;
    brokenPaths.insert(QStringLiteral("Kinds/Sum"), paths.begin().value());
    broken.insert(QStringLiteral("paths"), brokenPaths);
    QFile bad(home.file(QStringLiteral("broken.json")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(QJsonDocument(broken).toJson());
    bad.close();
    EXPECT_NE(validate(bad.fileName()).first, 0);
}

TEST_F(ApiPagesTest, EveryPathAnswersAsDocumented)
{
    const QJsonObject doc = document();
    const QJsonObject paths = doc[QStringLiteral("paths")].toObject();
    ASSERT_FALSE(paths.isEmpty());
    for (auto p = paths.begin(); p != paths.end(); ++p) {
        const QJsonObject ops = p.value().toObject();
        for (auto o = ops.begin(); o != ops.end(); ++o) {
            SCOPED_TRACE((o.key() + u' ' + p.key()).toStdString());
            const QJsonObject op = o.value().toObject();
            HttpRequest r;
            r.method = o.key().toUpper().toLatin1();
            r.inactivityTimeoutMs = 5000;
            QUrlQuery query;
            for (const QJsonValue& param : op[QStringLiteral("parameters")].toArray())
                query.addQueryItem(param[QStringLiteral("name")].toString(),
                                   queryText(sample(param[QStringLiteral("schema")].toObject())));
            r.url = origin() + QStringLiteral("/xdata") + p.key();
            if (!query.isEmpty())
                r.url += u'?' + query.toString(QUrl::FullyEncoded);
            if (op.contains(QStringLiteral("requestBody"))) {
                const QJsonObject schema = op[QStringLiteral("requestBody")][QStringLiteral("content")]
                                             [QStringLiteral("application/json")][QStringLiteral("schema")]
                                                 .toObject();
                QJsonObject body;
                const QJsonObject props = schema[QStringLiteral("properties")].toObject();
                for (auto it = props.begin(); it != props.end(); ++it)
                    body.insert(it.key(), sample(it.value().toObject()));
                r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
                r.headers << HttpHeader {"Content-Type", "application/json"};
            }
            const HttpResponse answer = httpTransfer(r);
            ASSERT_TRUE(answer.ok()) << answer.error.toStdString();
            const QJsonObject responses = op[QStringLiteral("responses")].toObject();
            const QString status = QString::number(answer.status);
            ASSERT_TRUE(responses.contains(status)) << "undocumented status " << answer.status;
            const QJsonObject content = responses[status][QStringLiteral("content")].toObject();
            if (content.isEmpty()) {
                EXPECT_TRUE(answer.body.isEmpty()) << answer.body.toStdString();
                continue;
            }
            QJsonParseError pe;
            const QJsonDocument body = QJsonDocument::fromJson(answer.body, &pe);
            ASSERT_EQ(pe.error, QJsonParseError::NoError) << answer.body.toStdString();
            const QJsonValue value = body.isArray() ? QJsonValue(body.array()) : QJsonValue(body.object());
            EXPECT_EQ(
                misfit(value, content[QStringLiteral("application/json")][QStringLiteral("schema")].toObject(), doc),
                QString())
                << answer.body.toStdString();
        }
    }
}

TEST_F(ApiPagesTest, PagesAreTheHostsOwnFilesAndNothingElseOfThePackages)
{
    ASSERT_TRUE(pageFilesInstalled());
    struct Row {
        const char* name;
        QString path;
        int status;
        QByteArray contentType;
    };
    const std::vector<Row> rows {
        {"Swagger UI page", QStringLiteral("/xdata/SwaggerUI"), 200, "text/html; charset=utf-8"},
        {"its script", QStringLiteral("/xdata/SwaggerUI/swagger-ui-bundle.js"), 200, "text/javascript; charset=utf-8"},
        {"its style", QStringLiteral("/xdata/SwaggerUI/swagger-ui.css"), 200, "text/css; charset=utf-8"},
        {"ReDoc page", QStringLiteral("/xdata/redoc"), 200, "text/html; charset=utf-8"},
        {"its script", QStringLiteral("/xdata/redoc/redoc.standalone.js"), 200, "text/javascript; charset=utf-8"},
        {"the package's own start page", QStringLiteral("/xdata/SwaggerUI/index.html"), 404, {}},
        {"the package's file list", QStringLiteral("/xdata/SwaggerUI/package.json"), 404, {}},
        {"a way out of the folder", QStringLiteral("/xdata/SwaggerUI/..%2F..%2Fredoc%2Fpackage.json"), 404, {}},
        {"ReDoc's other bundle", QStringLiteral("/xdata/redoc/redoc.lib.js"), 404, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const HttpResponse r = get(row.path);
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
        if (row.status == 200) {
            EXPECT_EQ(r.header("Content-Type"), row.contentType);
            EXPECT_GT(r.body.size(), 100);
        }
    }
    // The pages load nothing from elsewhere: every address in them is the host's own.
    for (const QString& page : {QStringLiteral("/xdata/SwaggerUI"), QStringLiteral("/xdata/redoc")}) {
        const QByteArray html = get(page).body;
        EXPECT_FALSE(html.contains("http:")) << html.toStdString();
        EXPECT_FALSE(html.contains("https:")) << html.toStdString();
        EXPECT_FALSE(html.contains("//cdn")) << html.toStdString();
    }
}

TEST_F(ApiPagesTest, TheBrowserRendersEveryOperationOnBothPages)
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        GTEST_SKIP() << "Debian's chromium is not installed (./test installs it from packages.txt)";
    ASSERT_TRUE(pageFilesInstalled());
    QTemporaryDir profile;
    ASSERT_TRUE(profile.isValid());

    for (const QString& page : {QStringLiteral("/xdata/SwaggerUI"), QStringLiteral("/xdata/redoc")}) {
        SCOPED_TRACE(page.toStdString());
        QProcess browser;
        browser.setProcessChannelMode(QProcess::SeparateChannels);
        // Names resolve to nothing and every address but loopback goes to a proxy that does
        // not exist, so the page can only have been built from what the host served.
        browser.start(chromium,
                      {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                       QStringLiteral("--no-first-run"), QStringLiteral("--disable-extensions"),
                       QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                       QStringLiteral("--disable-sync"), QStringLiteral("--disable-default-apps"),
                       QStringLiteral("--user-data-dir=") + profile.path(),
                       QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"),
                       QStringLiteral("--proxy-server=http://127.0.0.1:9"),
                       QStringLiteral("--proxy-bypass-list=127.0.0.1"), QStringLiteral("--virtual-time-budget=20000"),
                       QStringLiteral("--dump-dom"), origin() + page});
        ASSERT_TRUE(browser.waitForStarted(10000));
        const bool finished = browser.waitForFinished(120000);
        if (!finished)
            browser.kill();
        ASSERT_TRUE(finished);
        const QString dom = QString::fromUtf8(browser.readAllStandardOutput());
        ASSERT_FALSE(dom.isEmpty()) << browser.readAllStandardError().toStdString();
        for (const QString& route : routes())
            EXPECT_TRUE(dom.contains(route)) << route.toStdString() << " is not on the page";
        // The page is rendered, not merely the HTML the host sent.
        EXPECT_GT(dom.size(), 5000);
    }
}
} // namespace
