/*
 * Searches an object graph depth-first for a secret property. visit() checks an object's own and
 * public properties, follows class-kind properties through their getters, then walks the elements
 * of an object container. The shared seen set stops cycles and repeat visits, and the first secret
 * found ends the whole walk with true.
 */
#include "core/reflection/secrets.h"

#include "core/reflection/classinfo.h"
#include "core/reflection/object.h"
#include "core/reflection/objectlist.h"

#include <QSet>

namespace {
bool visit(const TObject* o, QSet<const TObject*>& seen)
{
    // Null and already-seen objects add nothing, which is what ends a cycle.
    if (!o || seen.contains(o))
        return false;
    seen.insert(o);
    const ClassInfo& c = o->classInfo();
    QList<const PropInfo*> props = c.properties();
    props += c.publicProperties();
    for (const PropInfo* p : std::as_const(props)) {
        if (p->isSecret())
            return true;
        // A getter that fails holds nothing to look at.
        if (p->kind() == TypeKind::Class && p->hasGetter()) {
            try {
                if (visit(p->get(o).toObject(), seen))
                    return true;
            } catch (...) {}
        }
    }
    if (const auto* list = dynamic_cast<const IObjectContainer*>(o)) {
        for (int i = 0; i < list->Count(); ++i)
            if (visit(list->ObjectAt(i), seen))
                return true;
    }
    return false;
}
} // namespace

bool holdsSecrets(const TObject* o)
{
    QSet<const TObject*> seen;
    return visit(o, seen);
}
