#pragma once
// TEvent: a handler bound to an object (a member function and its object), with MethodKey and MethodRef.
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>

class TObject;

// The identity of a member function ("code"): the bytes of its member pointer and the class
// it belongs to. Two bound handlers are the same when code and bound object are the same.
struct MethodKey {
    std::array<unsigned char, 2 * sizeof(void*)> bytes {};
    const std::type_info* owner = nullptr;

    bool isSet() const { return owner != nullptr; }
    bool operator==(const MethodKey& o) const
    {
        return bytes == o.bytes && (owner == o.owner || (owner && o.owner && *owner == *o.owner));
    }

    template<class C, class F> static MethodKey of(F C::*pm)
    {
        static_assert(sizeof(pm) <= sizeof(bytes));
        MethodKey k;
        std::memcpy(k.bytes.data(), &pm, sizeof(pm));
        k.owner = &typeid(C);
        return k;
    }
};

// A method bound to an object, without its signature: what a method-kind property holds.
struct MethodRef {
    MethodKey code;
    const void* data = nullptr; // the bound object
    TObject* object = nullptr; // the same object when it is a reflected one
    std::shared_ptr<const void> fn; // a std::function of the signature `sig`
    const std::type_info* sig = nullptr;

    bool assigned() const { return code.isSet(); }
    bool operator==(const MethodRef& o) const { return code == o.code && data == o.data; }
};

namespace reflect_detail {
template<class O> TObject* asObject(O* o)
{
    if constexpr (std::is_base_of_v<TObject, O>)
        return o;
    else
        return nullptr;
}
} // namespace reflect_detail

// A typed event: a method pointer bound to an object, fired only when assigned.
template<class... Args> class TEvent {
public:
    using Function = std::function<void(Args...)>;

    TEvent() = default;

    template<class O, class C, class R> TEvent(O* obj, R (C::*pm)(Args...))
    {
        static_assert(std::is_base_of_v<C, O>);
        m_ref.code = MethodKey::of(pm);
        m_ref.data = static_cast<const void*>(obj);
        m_ref.object = reflect_detail::asObject(obj);
        m_ref.fn = std::make_shared<Function>([obj, pm](Args... a) { (obj->*pm)(a...); });
        m_ref.sig = &typeid(Function);
    }

    // A handler given as code key, object and callable (used by invoke-by-name).
    static TEvent fromRef(const MethodRef& r)
    {
        TEvent e;
        if (r.assigned() && r.sig && *r.sig == typeid(Function))
            e.m_ref = r;
        return e;
    }

    bool assigned() const { return m_ref.assigned(); }
    explicit operator bool() const { return assigned(); }
    void operator()(Args... a) const
    {
        if (assigned())
            (*static_cast<const Function*>(m_ref.fn.get()))(a...);
    }
    bool operator==(const TEvent& o) const { return m_ref == o.m_ref; }
    const MethodRef& ref() const { return m_ref; }
    void clear() { m_ref = MethodRef(); }

private:
    MethodRef m_ref;
};

using TNotifyEvent = TEvent<TObject*>;
