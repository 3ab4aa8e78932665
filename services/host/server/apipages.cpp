#include "services/host/server/apipages.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace {
struct PageFile {
    const char* name;
    const char* contentType;
};

// Only what the pages below load; nothing else of the packages is served.
constexpr PageFile SwaggerFiles[] = {
    {"swagger-ui.css", "text/css; charset=utf-8"},
    {"swagger-ui-bundle.js", "text/javascript; charset=utf-8"},
    {"favicon-32x32.png", "image/png"},
    {"favicon-16x16.png", "image/png"},
};
constexpr PageFile RedocFiles[] = {
    {"redoc.standalone.js", "text/javascript; charset=utf-8"},
};

// A text as a JavaScript string literal (quotes included).
QString jsString(const QString& s)
{
    const QByteArray array = QJsonDocument(QJsonArray {s}).toJson(QJsonDocument::Compact);
    // Neither "</script>" nor an HTML comment may end the script early.
    return QString::fromUtf8(array.mid(1, array.size() - 2)).replace(QLatin1String("<"), QLatin1String("\\u003c"));
}
} // namespace

QByteArray apiPageHtml(ApiPage page, const QString& basePath, const QString& title)
{
    const QString spec = basePath + QStringLiteral("/openapi.json");
    const QString t = title.toHtmlEscaped();
    QString html;
    if (page == ApiPage::SwaggerUI) {
        const QString dir = (basePath + QStringLiteral("/SwaggerUI/")).toHtmlEscaped();
        // validatorUrl null: Swagger UI would otherwise send the document to its public validator.
        html = QStringLiteral(
                   "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>%1</title>"
                   "<link rel=\"icon\" type=\"image/png\" href=\"%2favicon-32x32.png\">"
                   "<link rel=\"stylesheet\" href=\"%2swagger-ui.css\"></head>\n"
                   "<body><div id=\"swagger-ui\"></div>\n<script src=\"%2swagger-ui-bundle.js\"></script>\n"
                   "<script>window.ui = SwaggerUIBundle({url: %3, dom_id: \"#swagger-ui\", tryItOutEnabled: true, "
                   "validatorUrl: null, deepLinking: false});</script>\n</body></html>\n")
                   .arg(t, dir, jsString(spec));
    } else {
        const QString dir = (basePath + QStringLiteral("/redoc/")).toHtmlEscaped();
        html =
            QStringLiteral(
                "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>%1</title>"
                "<style>body{margin:0;padding:0}</style></head>\n"
                "<body><redoc spec-url=\"%2\"></redoc>\n<script src=\"%3redoc.standalone.js\"></script>\n</body></html>\n")
                .arg(t, spec.toHtmlEscaped(), dir);
    }
    return html.toUtf8();
}

std::optional<ApiPageFile> apiPageFile(ApiPage page, const QString& webUIDir, const QString& name, QString* why)
{
    const bool swagger = page == ApiPage::SwaggerUI;
    const QString package = swagger ? QStringLiteral("swagger-ui-dist") : QStringLiteral("redoc/bundles");
    const auto serve = [&](const PageFile& f) -> std::optional<ApiPageFile> {
        QFile file(QDir(webUIDir).filePath(package + u'/' + QString::fromLatin1(f.name)));
        if (!file.open(QIODevice::ReadOnly)) {
            if (why)
                *why = file.fileName() + QStringLiteral(": ") + file.errorString();
            return std::nullopt;
        }
        return ApiPageFile {QByteArray(f.contentType), file.readAll()};
    };
    if (swagger) {
        for (const PageFile& f : SwaggerFiles)
            if (name == QLatin1String(f.name))
                return serve(f);
    } else {
        for (const PageFile& f : RedocFiles)
            if (name == QLatin1String(f.name))
                return serve(f);
    }
    return std::nullopt;
}
