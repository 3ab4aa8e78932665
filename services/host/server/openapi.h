#pragma once
// OpenAPI: the document of a host's services, made from their contract descriptions.
// The same descriptions that route and check the host's calls, so the document cannot describe a
// route the host does not answer.
#include "services/client/base/contract.h"

#include <QByteArray>
#include <QString>

#include <vector>

struct OpenApiOptions {
    QString title;
    QString version;
    // The base path of every route ("/xdata"; empty for none).
    QString basePath;
    // Calls need a bearer token (401 without one), or may go without one.
    bool bearer = false;
    bool bearerOptional = true;
    // POST bodies above this many bytes are refused (413); 0 documents no limit.
    qint64 maxRequestBytes = 0;
};

// The document as compact JSON text: one path per operation ("/<Service>/<Operation>"), GET
// arguments as required query parameters, POST arguments as one JSON object, and every answer
// the wire convention gives for it.
QByteArray openApiDocument(const std::vector<const ServiceContract*>& contracts, const OpenApiOptions& options);
