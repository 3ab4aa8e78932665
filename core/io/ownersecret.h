#pragma once
// readOwnerSecret: the first line of a file that holds a secret.
// It is taken only when no one but the file's owner may read the file.
#include <QString>

#include <optional>

// The file's first line without its line break; nullopt, with the reason in `why` (which never
// carries the secret), when the file is missing, unreadable, or readable by others than its owner.
std::optional<QString> readOwnerSecret(const QString& path, QString* why = nullptr);
