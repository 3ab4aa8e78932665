#pragma once
// API pages: the host's Swagger UI and ReDoc pages, served from the host itself.
// Swagger UI and ReDoc over its OpenAPI document, as HTML of our own that loads the pages' scripts
// from the host itself (from the npm packages swagger-ui-dist and redoc installed below the host's
// webUIDir), so a browser fetches nothing from anywhere else.
#include <QByteArray>
#include <QString>

#include <optional>

enum class ApiPage { SwaggerUI, ReDoc };

// The page, for a host whose routes begin with basePath ("/xdata", or empty).
QByteArray apiPageHtml(ApiPage page, const QString& basePath, const QString& title);

struct ApiPageFile {
    QByteArray contentType;
    QByteArray body;
};
// One of the few files a page loads, by its name below the page's path; nullopt for any other
// name, and for a file that cannot be read (the reason goes to `why`).
std::optional<ApiPageFile> apiPageFile(ApiPage page, const QString& webUIDir, const QString& name,
                                       QString* why = nullptr);
