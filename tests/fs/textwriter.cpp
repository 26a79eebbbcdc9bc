// Rewrites one file with writeTextFile forever, alternating two large texts; the test kills it.
#include "fs/textfiles.h"

#include <QCoreApplication>
#include <QString>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QString texts[2] = {QString(512 * 1024, QLatin1Char('a')), QString(768 * 1024, QLatin1Char('b'))};
    for (unsigned long round = 0;; ++round) {
        if (!Fs::writeTextFile(path, texts[round % 2]))
            return 1;
    }
}
