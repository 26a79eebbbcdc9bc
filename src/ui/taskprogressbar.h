#pragma once

#include <QProgressBar>

// The task panel's bar. QProgressBar draws no text in its busy form (range 0-0); this one shows
// its format there, so the operator reads what the panel says while a step cannot be measured.
class TaskProgressBar : public QProgressBar
{
public:
    using QProgressBar::QProgressBar;

    QString text() const override;
};
