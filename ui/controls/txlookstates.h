#pragma once
// txLookStates: the Normal, Hot and Down states of a look and the one in force.
// The fill and the outline of a styled rectangle each hold one such set. A state tells its owner
// when one of its setters gives it a value; only a change to the state in force goes on to
// onChanged.
#include "core/reflection/method.h"
#include "core/reflection/object.h"

#include <memory>

template<class State> class txLookStates : public TObject {
public:
    State* Normal() const { return m_normal.get(); }
    State* Hot() const { return m_hot.get(); }
    State* Down() const { return m_down.get(); }
    State* Active() const { return m_active; }
    void StateChanged(TObject* sender)
    {
        if (sender && sender == m_active)
            onChanged(sender);
    }

    TNotifyEvent onChanged; // the sender is a state

protected:
    // Makes the three states (Normal in force), each owned by `owner`; defined where the looks are.
    template<class Owner> void makeStates(Owner* owner);
    // Puts `state` in force unless it is missing or not enabled.
    void activate(State* state)
    {
        if (!state || !state->enabled)
            return;
        m_active = state;
        onChanged(state);
    }

    std::unique_ptr<State> m_normal, m_hot, m_down;
    State* m_active = nullptr;
};
