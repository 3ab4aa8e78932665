#pragma once
// GuardedValue<T>: one process-wide setting behind its own mutex, read and replaced whole.
#include <mutex>
#include <utility>

// For the module-level settings that any thread may read while another sets them (service
// addresses, limits, the current token): readers get a copy, never a reference into the
// guarded value. A function-local static of this type is safe to make from any thread.
template<class T> class GuardedValue {
public:
    GuardedValue() = default;
    explicit GuardedValue(T value) : m_value(std::move(value)) {}
    GuardedValue(const GuardedValue&) = delete;
    GuardedValue& operator=(const GuardedValue&) = delete;

    T get() const
    {
        std::lock_guard g(m_lock);
        return m_value;
    }
    void set(T value)
    {
        std::lock_guard g(m_lock);
        m_value = std::move(value);
    }

private:
    mutable std::mutex m_lock;
    T m_value {};
};
