// Another program of the suite on the settings file: takes a read lock ("read": a transaction that
// has read) or an exclusive one ("exclusive"), says "held", keeps it until a line arrives on its
// standard input, then lets go, says "released" and ends.
#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[2]);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        db.setDatabaseName(QString::fromLocal8Bit(argv[1]));
        if (!db.open())
            return 1;
        QSqlQuery query(db);
        const bool held = mode == QLatin1String("exclusive")
            ? query.exec(QStringLiteral("BEGIN EXCLUSIVE"))
            : query.exec(QStringLiteral("BEGIN")) && query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))
                && query.next();
        if (!held) {
            std::fprintf(stderr, "lock failed: %s\n", qPrintable(query.lastError().text()));
            return 1;
        }
        query.finish();
        std::printf("held\n");
        std::fflush(stdout);

        char line[16];
        if (!std::fgets(line, sizeof line, stdin)) {
            // The test went away; let go all the same.
        }
        query.exec(QStringLiteral("ROLLBACK"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    std::printf("released\n");
    std::fflush(stdout);
    return 0;
}
