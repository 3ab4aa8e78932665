#pragma once
// RequestTarget: a request's target read once, as the token check, the upgrade rule and the routes all see it.
// The path is percent-decoded and its dot segments removed; an absolute-form target
// ("http://host/path") gives its path, and its authority stands for the Host field. canonical()
// writes it back in origin form with every byte that a URL parser could read two ways
// percent-encoded (a path's second "/" too when it begins with "//", which a URL parser takes
// for an authority), so that parsing it again gives back the same path.
#include <QByteArray>
#include <QByteArrayView>

#include <optional>

struct RequestTarget {
    QByteArray path; // decoded; begins with "/", or is "*"
    QByteArray query; // as sent, without its "?"
    bool hasQuery = false;
    QByteArray authority; // of an absolute-form target; empty for any other

    QByteArray canonical() const;
};

// Nothing when the target cannot be read without doubt: a byte outside the visible ASCII
// characters, a fragment, a "%" without two hex digits (in the path or the query), a control
// character once the path is decoded, a scheme other than http or https, user information, or a
// form this host does not serve.
std::optional<RequestTarget> readRequestTarget(QByteArrayView raw);

// The value of one hex digit of either case; -1 for any other byte.
int hexDigitValue(char c);
