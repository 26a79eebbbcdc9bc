#pragma once

#include <QString>
#include <QStringView>

// Scripts repeat the same names and literals over and over; handing out one shared string per word
// saves an allocation for every repetition.
class WordCache
{
public:
    // A string holding these characters, shared with earlier requests for them on this thread.
    static QString get(QStringView word);
};
