#pragma once
// Secrets: whether an object, or an object it holds, has a secret property.
// Files that hold one are written readable by their owner only.
class TObject;

// Follows properties that hold objects and the elements of object containers, each object once.
bool holdsSecrets(const TObject* o);
