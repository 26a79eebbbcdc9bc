#include "ui/taskprogressbar.h"

QString TaskProgressBar::text() const
{
    // A format with placeholders has nothing to fill them with while busy.
    if (minimum() == 0 && maximum() == 0 && !format().contains(QLatin1Char('%')))
        return format();
    return QProgressBar::text();
}
