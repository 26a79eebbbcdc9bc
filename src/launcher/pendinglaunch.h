#pragma once

// What starts the target once a background task ends: the countdown reached zero while the
// check ran, or the component setup the operator chose launches when it is done. One at a time.
class PendingLaunch
{
public:
    enum Kind { None, AfterCheck, AfterSetup };

    void set(Kind kind) { m_kind = kind; }
    // Whether a launch waited for the end of `kind`; that wait is over then.
    bool take(Kind kind)
    {
        if (m_kind != kind)
            return false;
        m_kind = None;
        return true;
    }

private:
    Kind m_kind = None;
};
